// The sound library's first fill of its sample-collection map and its
// handling of the library's notifications, against the simulated instrument.

#include "ClientTestSupport.h"

#include "client/RemoteSoundLibrary.h"
#include "client/SoundLibraryBase.h"

#include "API/Message/SoundLibraryMessages.pb.h"

#include <gtest/gtest.h>

#include <Poco/UUID.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using namespace ClientTest;
using Lumerant::SoundLibraryBase;
using VeskProtocolMessage::GetAllSampleCollectionInfoRequest;
using VeskProtocolMessage::GetAllSampleCollectionInfoResponse;

// A collection UUID with the given source byte (byte 4 of the network form).
Poco::UUID collectionUuid (unsigned char source, unsigned char last)
{
    char bytes[16] = { 'V', 'e', 's', 'k', static_cast<char> (source), 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, static_cast<char> (last) };
    Poco::UUID uuid;
    uuid.copyFrom (bytes);
    return uuid;
}

std::string bytesOf (const Poco::UUID& uuid)
{
    char bytes[16];
    uuid.copyTo (bytes);
    return std::string (bytes, 16);
}

// Each callback becomes one line of text in calls, so a test can check the whole sequence of
// notifications, and their order, with one vector comparison.
class RecordingLibraryListener : public SoundLibraryBase::Listener
{
public:
    void sampleCollectionsAdded (SoundLibraryBase&, const SoundLibraryBase::CollectionNames& added) override
    {
        calls.push_back ("added " + describe (added));
    }
    void sampleCollectionsRemoved (SoundLibraryBase&, const SoundLibraryBase::CollectionNames& removed) override
    {
        calls.push_back ("removed " + describe (removed));
    }
    void sampleCollectionPreloadChanged (SoundLibraryBase&, const Poco::UUID& uuid, bool preload) override
    {
        calls.push_back ("preload " + uuid.toString() + (preload ? " on" : " off"));
    }
    void soundsAdded (SoundLibraryBase&, const Lumerant::SparseSet<std::int64_t>& ids) override { calls.push_back ("sounds added " + describe (ids)); }
    void soundsRemoved (SoundLibraryBase&, const Lumerant::SparseSet<std::int64_t>& ids) override { calls.push_back ("sounds removed " + describe (ids)); }
    void soundsChanged (SoundLibraryBase&, const Lumerant::SparseSet<std::int64_t>& ids) override { calls.push_back ("sounds changed " + describe (ids)); }
    void soundLibraryDeleted (SoundLibraryBase&) override { calls.push_back ("deleted"); }

    // Written on the receive thread, read by the test after a checkpoint.
    std::vector<std::string> calls;

private:
    // Writes each entry as the name, "=", then the first 13 characters of the UUID text, which are
    // the first two hyphen groups; entries are joined by commas. An empty set gives an empty
    // string, so a listener line would read just "added ".
    static std::string describe (const SoundLibraryBase::CollectionNames& names)
    {
        std::string text;
        for (const auto& [uuid, name] : names)
            text += (text.empty() ? "" : ",") + name + "=" + uuid.toString().substr (0, 13);
        return text;
    }

    // Lists every id the set holds, not its ranges, so a stored range from 10 up to 12 is written
    // as "10,11".
    static std::string describe (const Lumerant::SparseSet<std::int64_t>& ids)
    {
        std::string text;
        for (const auto v : ids.values())
            text += (text.empty() ? "" : ",") + std::to_string (v);
        return text;
    }
};

class RemoteSoundLibraryTest : public ::testing::Test
{
protected:
    // The violation check runs after the disconnect, so it also covers that final exchange.
    void TearDown() override
    {
        connection.client->disconnect();
        connection.expectNoViolations();
    }

    // Appends an entry to the reply that connectLibrary later hands to the simulated instrument,
    // so it must be called first. A uuidLength below 16 cuts the UUID bytes short, which builds an
    // entry that is not a whole UUID.
    void addCollection (const Poco::UUID& uuid, const std::string& name, std::uint64_t storage, std::uint64_t ram,
                        bool preload, std::size_t uuidLength = 16)
    {
        auto* info = collections.add_collection_info();
        info->set_name (name);
        info->set_uuid (bytesOf (uuid).substr (0, uuidLength));
        info->set_storage_size_bytes (storage);
        info->set_ram_size_bytes (ram);
        info->set_preload (preload);
    }

    // The collections are handed over with the handler, so the instrument's
    // thread reads them only after the test has written them.
    Lumerant::RemoteSoundLibrary& connectLibrary()
    {
        // The handler is registered before connecting because the library fills its map during
        // connectAndSubscribe. The capture copies collections at this point, so later
        // addCollection calls do not reach this connection.
        connection.sim->on<GetAllSampleCollectionInfoRequest, GetAllSampleCollectionInfoResponse> (
            "SoundLibraryService", "GetAllSampleCollectionInfo",
            [reply = collections] (const auto&, auto& response, auto&) { response = reply; });
        connection.connectAndSubscribe();
        auto* library = connection.client->getSoundLibrary();
        EXPECT_NE (library, nullptr);
        // The listener is attached only after the first fill has run.
        library->addListener (&listener);
        return *library;
    }

    // The checkpoint waits, for at most eventBoundMs, until the client has handled the published
    // message, so listener.calls is complete before the test reads it. If the wait fails, the test
    // stops here.
    void publish (const ServerPublishMessage& message)
    {
        connection.sim->publish (message);
        ASSERT_TRUE (connection.client->checkpoint (eventBoundMs));
    }

    RecordingLibraryListener listener;
    GetAllSampleCollectionInfoResponse collections;
    InstrumentConnection connection { Transport::inproc, 44000 };
};

// Five entries are sent and three survive. The second entry for UUID (0,1) is ignored and the
// first one's values are kept. The 15-byte UUID is skipped. Source bytes 0, 1 and 7 give three
// different source names, and 7 falls back to "Unknown".
TEST_F (RemoteSoundLibraryTest, FirstFillTakesTheEntriesOfAnOkReply)
{
    addCollection (collectionUuid (0, 1), "Factory", 1000, 500, true);
    addCollection (collectionUuid (1, 2), "Partner", 2000, 0, false);
    addCollection (collectionUuid (7, 3), "Odd", 0, 0, false);
    addCollection (collectionUuid (0, 1), "Duplicate", 9, 9, false); // the first entry of a UUID wins
    addCollection (collectionUuid (2, 4), "Short", 1, 1, false, 15); // not a whole UUID

    auto& library = connectLibrary();
    const auto map = library.getSampleCollections();

    ASSERT_EQ (map.size(), 3u);
    const auto& factory = map.at (collectionUuid (0, 1));
    EXPECT_EQ (factory.name, "Factory");
    EXPECT_EQ (factory.sourceName, "Vesk");
    EXPECT_EQ (factory.storageSizeBytes, 1000u);
    EXPECT_EQ (factory.ramSizeBytes, 500u);
    EXPECT_TRUE (factory.preload);
    EXPECT_EQ (map.at (collectionUuid (1, 2)).sourceName, "Ferrow");
    EXPECT_EQ (map.at (collectionUuid (7, 3)).sourceName, "Unknown");
    EXPECT_TRUE (listener.calls.empty());
    EXPECT_TRUE (library.areSampleCollectionsKnown());
    // The fill asks the instrument exactly once per connection.
    EXPECT_EQ (connection.sim->log().count ("SoundLibraryService", "GetAllSampleCollectionInfo"), 1u);
}

TEST_F (RemoteSoundLibraryTest, FailedFillLeavesTheMapEmptyAndUnknown)
{
    // An error status, and a failure answer that still lists a collection.
    for (const auto& fault : { InstrumentSim::Fault::errorStatus (-5, "not now"),
                               InstrumentSim::Fault::resultCode (VeskProtocolMessage::RESULT_GENERIC_FAILURE) })
    {
        // Each round rebuilds the reply and the faults from scratch, then disconnects at its end,
        // so the next round's connectLibrary starts a new session.
        collections.Clear();
        addCollection (collectionUuid (0, 1), "Factory", 1000, 500, true);
        connection.sim->clearFaults();
        connection.sim->addFault ("SoundLibraryService", "GetAllSampleCollectionInfo", fault);
        auto& library = connectLibrary();
        EXPECT_TRUE (library.getSampleCollections().empty());
        EXPECT_FALSE (library.areSampleCollectionsKnown());
        connection.client->disconnect();
        // The disconnect tells the listener "deleted", as the library-end test shows, so the
        // record is emptied before the next round.
        listener.calls.clear();
    }
}

// expectedNames describes the entire map after the message, so a UUID missing from it must be
// missing from the map. expectedPreload checks only the UUIDs it lists. An empty expectedCalls
// means the message must produce no callback.
struct NotificationCase
{
    const char* name;
    std::function<ServerPublishMessage()> message;
    std::vector<std::string> expectedCalls;
    std::map<std::string, std::string> expectedNames; // UUID text -> name, for the whole map afterwards
    std::map<std::string, bool> expectedPreload = {};
};

// Lets gtest print a failing case by its name.
void PrintTo (const NotificationCase& c, std::ostream* os) { *os << c.name; }

// known is the one collection every notification case starts with; fresh has source byte 1 and is
// not in the map at first.
const Poco::UUID known = collectionUuid (0, 1);
const Poco::UUID fresh = collectionUuid (1, 9);

// Kind 300 builds sounds added and 301 sounds removed; any other kind builds sounds changed. The
// ranges are stored as flat start/end pairs with an exclusive end. For example {10, 12, 20, 21}
// yields ids 10, 11 and 20.
ServerPublishMessage soundsMessage (int kind, std::vector<std::int64_t> ranges)
{
    ServerPublishMessage m;
    m.set_object_id (1);
    google::protobuf::RepeatedField<std::int64_t>* field = nullptr;
    if (kind == 300)
        field = m.mutable_sound_library_sound_added()->mutable_id_range();
    else if (kind == 301)
        field = m.mutable_sound_library_sound_removed()->mutable_id_range();
    else
        field = m.mutable_sound_library_sound_changed()->mutable_id_range();
    for (const auto v : ranges)
        field->Add (v);
    return m;
}

// Names and UUIDs go into separate repeated fields, so a case can give them different lengths.
template <class Notification>
void fillCollections (Notification* n, std::vector<std::string> names, std::vector<std::string> uuids)
{
    for (auto& name : names)
        n->add_name (name);
    for (auto& uuid : uuids)
        n->add_uuid (uuid);
}

ServerPublishMessage collectionsAdded (std::vector<std::string> names, std::vector<std::string> uuids)
{
    ServerPublishMessage m;
    m.set_object_id (1);
    fillCollections (m.mutable_sound_library_sample_collection_added(), names, uuids);
    return m;
}

ServerPublishMessage collectionsRemoved (std::vector<std::string> names, std::vector<std::string> uuids)
{
    ServerPublishMessage m;
    m.set_object_id (1);
    fillCollections (m.mutable_sound_library_sample_collection_removed(), names, uuids);
    return m;
}

// Takes raw UUID bytes, unlike the builders for added and removed collections, which take UUID
// text, so a case can pass a 15-byte value.
ServerPublishMessage preloadChanged (const std::string& uuidBytes, bool preload)
{
    ServerPublishMessage m;
    m.set_object_id (1);
    m.mutable_sound_library_sample_collection_preload_changed()->set_uuid (uuidBytes);
    m.mutable_sound_library_sample_collection_preload_changed()->set_preload (preload);
    return m;
}

// Matches the 13-character prefix that RecordingLibraryListener writes for a collection.
std::string shortId (const Poco::UUID& uuid) { return uuid.toString().substr (0, 13); }

std::vector<NotificationCase> notificationCases()
{
    const std::string knownText = known.toString();
    const std::string freshText = fresh.toString();
    std::string freshPlain = freshText;
    // Removing every hyphen leaves the 32 hex digits, which the hyphen-less case expects to parse
    // as the same UUID.
    freshPlain.erase (std::remove (freshPlain.begin(), freshPlain.end(), '-'), freshPlain.end());

    // A trailing unpaired value is dropped and the ids come out sorted: {20,21,5,7,9} gives
    // 5,6,20. The inverted pair {9,5} gives no ids but still calls back. Adding a known UUID
    // reports the new name while the map keeps "Factory" and its preload. Removing an unknown UUID
    // is still reported. Mismatched name and UUID counts ignore the whole message. A preload
    // change that matches the flag, names an unknown collection or has a short UUID calls nothing.
    return {
        { "soundsAdded", [] { return soundsMessage (300, { 10, 12, 20, 21 }); }, { "sounds added 10,11,20" }, { { knownText, "Factory" } } },
        { "soundsRemovedUnordered", [] { return soundsMessage (301, { 20, 21, 5, 7, 9 }); }, { "sounds removed 5,6,20" }, { { knownText, "Factory" } } },
        { "soundsChangedEmpty", [] { return soundsMessage (302, { 9, 5 }); }, { "sounds changed " }, { { knownText, "Factory" } } },
        { "collectionAdded", [freshText] { return collectionsAdded ({ "New" }, { freshText }); },
          { "added New=" + shortId (fresh) }, { { knownText, "Factory" }, { freshText, "New" } }, { { freshText, false } } },
        { "collectionAddedWithoutHyphens", [freshPlain] { return collectionsAdded ({ "New" }, { freshPlain }); },
          { "added New=" + shortId (fresh) }, { { knownText, "Factory" }, { freshText, "New" } } },
        { "knownCollectionKeepsItsEntry", [knownText] { return collectionsAdded ({ "Renamed" }, { knownText }); },
          { "added Renamed=" + shortId (known) }, { { knownText, "Factory" } }, { { knownText, true } } },
        { "countsDiffer", [freshText] { return collectionsAdded ({ "A", "B" }, { freshText }); }, {}, { { knownText, "Factory" } } },
        { "badUuidTextSkipsItsEntry", [freshText] { return collectionsAdded ({ "Bad", "New" }, { "not-a-uuid", freshText }); },
          { "added New=" + shortId (fresh) }, { { knownText, "Factory" }, { freshText, "New" } } },
        { "collectionRemoved", [knownText] { return collectionsRemoved ({ "Factory" }, { knownText }); },
          { "removed Factory=" + shortId (known) }, {} },
        { "unknownCollectionRemoved", [freshText] { return collectionsRemoved ({ "Gone" }, { freshText }); },
          { "removed Gone=" + shortId (fresh) }, { { knownText, "Factory" } } },
        { "removalCountsDiffer", [knownText] { return collectionsRemoved ({}, { knownText }); }, {}, { { knownText, "Factory" } } },
        { "preloadChanged", [] { return preloadChanged (bytesOf (known), false); },
          { "preload " + known.toString() + " off" }, { { knownText, "Factory" } }, { { knownText, false } } },
        { "preloadAlreadySo", [] { return preloadChanged (bytesOf (known), true); }, {}, { { knownText, "Factory" } }, { { knownText, true } } },
        { "preloadUnknownCollection", [] { return preloadChanged (bytesOf (fresh), true); }, {}, { { knownText, "Factory" } } },
        { "preloadShortUuid", [] { return preloadChanged (bytesOf (known).substr (0, 15), false); }, {},
          { { knownText, "Factory" } }, { { knownText, true } } },
        { "otherKind", [] { return layerSelected (1); }, {}, { { knownText, "Factory" } } },
    };
}

class RemoteSoundLibraryNotificationTest : public RemoteSoundLibraryTest,
                                           public ::testing::WithParamInterface<NotificationCase>
{
};

TEST_P (RemoteSoundLibraryNotificationTest, UpdatesTheMapThenTellsTheListeners)
{
    const NotificationCase& c = GetParam();
    // Every case starts from a map that holds only known, with preload on and 1000 storage bytes.
    addCollection (known, "Factory", 1000, 500, true);
    auto& library = connectLibrary();

    publish (c.message());

    EXPECT_EQ (listener.calls, c.expectedCalls);
    const auto map = library.getSampleCollections();
    std::map<std::string, std::string> names;
    for (const auto& [uuid, info] : map)
        names[uuid.toString()] = info.name;
    EXPECT_EQ (names, c.expectedNames);
    for (const auto& [uuidText, preload] : c.expectedPreload)
        EXPECT_EQ (map.at (Poco::UUID (uuidText)).preload, preload) << uuidText;
    // Known's sizes survive every case that keeps it. A fresh entry made by a notification has
    // zero sizes and takes its source name from UUID byte 4.
    if (map.count (known) != 0)
    {
        EXPECT_EQ (map.at (known).storageSizeBytes, 1000u);
    }
    if (map.count (fresh) != 0)
    {
        EXPECT_EQ (map.at (fresh).storageSizeBytes, 0u);
        EXPECT_EQ (map.at (fresh).sourceName, "Ferrow");
    }
    // No case, malformed ones included, drops the connection.
    EXPECT_TRUE (connection.client->isConnected());
}

INSTANTIATE_TEST_SUITE_P (Kinds, RemoteSoundLibraryNotificationTest, ::testing::ValuesIn (notificationCases()),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST_F (RemoteSoundLibraryTest, ListenersHearOfTheLibrarysEndOnceAndMayLeaveMeanwhile)
{
    // Removes itself from inside the callback. This checks that the library's notification loop
    // survives a listener leaving mid-call and that each listener still hears "deleted" exactly
    // once.
    struct Leaver : SoundLibraryBase::Listener
    {
        int deletions = 0;
        void soundLibraryDeleted (SoundLibraryBase& library) override
        {
            ++deletions;
            library.removeListener (this);
        }
    } leaver;

    auto& library = connectLibrary();
    library.addListener (&leaver);
    // Disconnecting ends the library and triggers soundLibraryDeleted; the library reference is
    // not used after this line.
    connection.client->disconnect();

    EXPECT_EQ (listener.calls, std::vector<std::string> { "deleted" });
    EXPECT_EQ (leaver.deletions, 1);
}

TEST_F (RemoteSoundLibraryTest, BasePreloadSettingChangesOnlyADifferentFlag)
{
    addCollection (known, "Factory", 1000, 500, true);
    SoundLibraryBase& library = connectLibrary();

    // The qualified name calls the base version directly rather than through virtual dispatch. It
    // returns true for a known collection even when the flag is unchanged, and false for an
    // unknown one. Listeners hear only an actual change of the flag.
    EXPECT_TRUE (library.SoundLibraryBase::setSampleCollectionPreload (known, true));
    EXPECT_FALSE (library.SoundLibraryBase::setSampleCollectionPreload (fresh, true));
    EXPECT_TRUE (listener.calls.empty());
    EXPECT_TRUE (library.SoundLibraryBase::setSampleCollectionPreload (known, false));
    EXPECT_EQ (listener.calls, std::vector<std::string> { "preload " + known.toString() + " off" });
    EXPECT_FALSE (library.getSampleCollections().at (known).preload);
}

// The static tables need no connection, so this is a plain test without the fixture.
TEST (SoundLibraryBaseTables, StaticsAnswerFromTheSharedTables)
{
    using VeskProtocolMessage::SoundDatabase::DATA_TYPE_WAVE_SEQUENCER;
    EXPECT_EQ (SoundLibraryBase::getFileExtension (VeskProtocolMessage::SoundDatabase::DATA_TYPE_PIANO_TYPE), ".dwyxpianotype");
    EXPECT_EQ (SoundLibraryBase::getDataTypeFromTypeName ("RhythmicStepGenerator"), DATA_TYPE_WAVE_SEQUENCER);
    EXPECT_STREQ (SoundLibraryBase::getContentSourceName (1), "Ferrow");
    EXPECT_EQ (SoundLibraryBase::getContentSourceFromName ("User"), 2);
    EXPECT_STREQ (SoundLibraryBase::getContentTypeName (3), "MultiSampleSet");
    EXPECT_STREQ (SoundLibraryBase::getContentFolderName (3), "Sample");
}

} // namespace
