// Performance-mixer feedback: the latest list of object identifiers, relayed
// to the listeners on the client's receive thread.

#include "ClientTestSupport.h"

#include "client/RemotePerformanceMixerFeedback.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{

using namespace ClientTest;
using Lumerant::RemotePerformanceMixerFeedback;

// Records each list and the name of the thread it came on. The test reads both only after a
// checkpoint succeeds, because the calls are made on the receive thread.
struct RecordingFeedbackListener : RemotePerformanceMixerFeedback::Listener
{
    void performanceMixerFeedback (const std::vector<std::int64_t>& ids) override
    {
        lists.push_back (ids);
        threads.push_back (currentThreadName());
    }

    // Written on the receive thread, read after a checkpoint.
    std::vector<std::vector<std::int64_t>> lists;
    std::vector<std::string> threads;
};

// Builds a publish message for object objectId that carries the ids in the order given. The
// default of 1 is the identifier the cases expect the mixer to hear; "otherObjectNotHeard" sends
// to 2 and expects no call.
ServerPublishMessage feedback (std::vector<std::int64_t> ids, std::int64_t objectId = 1)
{
    ServerPublishMessage m;
    m.set_object_id (objectId);
    auto* n = m.mutable_performance_mixer_feedback();
    for (const auto id : ids)
        n->add_feedback_object_id (id);
    return m;
}

// One run: the messages are published in order, and expected holds one list per message the
// listener should hear, so an empty expected means no call at all.
struct FeedbackCase
{
    const char* name;
    std::vector<ServerPublishMessage> messages;
    std::vector<std::vector<std::int64_t>> expected;
};

// Lets gtest print a case by its name.
void PrintTo (const FeedbackCase& c, std::ostream* os) { *os << c.name; }

class RemotePerformanceMixerFeedbackTest : public ::testing::TestWithParam<FeedbackCase>
{
};

TEST_P (RemotePerformanceMixerFeedbackTest, ListenersSeeEachListAsItCame)
{
    RecordingFeedbackListener listener;
    InstrumentConnection connection (Transport::inproc, 45000);
    connection.connectAndSubscribe();
    RemotePerformanceMixerFeedback* mixer = connection.client->getPerformanceMixerFeedback();
    ASSERT_NE (mixer, nullptr);
    mixer->addListener (&listener);

    for (const auto& m : GetParam().messages)
        connection.sim->publish (m);
    // The listener's vectors are compared only once the checkpoint succeeds; before that the
    // receive thread may still be delivering.
    ASSERT_TRUE (connection.client->checkpoint (eventBoundMs));

    EXPECT_EQ (listener.lists, GetParam().expected);
    for (const auto& thread : listener.threads)
        EXPECT_EQ (thread, "Client");
    mixer->removeListener (&listener);
}

// Each case's name becomes the test name. Duplicates and order are kept, an empty list still
// reaches the listener, and other message kinds bring no call.
INSTANTIATE_TEST_SUITE_P (
    Sequences, RemotePerformanceMixerFeedbackTest,
    ::testing::Values (FeedbackCase { "duplicatesAndOrderKept", { feedback ({ 5, 9, 5 }) }, { { 5, 9, 5 } } },
                       FeedbackCase { "secondReplacesFirst", { feedback ({ 1, 2, 3 }), feedback ({ 4 }) }, { { 1, 2, 3 }, { 4 } } },
                       FeedbackCase { "emptyListStillCalls", { feedback ({ 7 }), feedback ({}) }, { { 7 }, {} } },
                       FeedbackCase { "otherKindsIgnored", { layerSelected (1), synthRunning (true) }, {} },
                       FeedbackCase { "otherObjectNotHeard", { feedback ({ 3 }, 2) }, {} }),
    [] (const auto& p) { return std::string (p.param.name); });

} // namespace
