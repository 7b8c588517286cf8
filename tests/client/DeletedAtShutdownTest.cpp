/*
 * Tests the registry that DeletedAtShutdown objects join when constructed and that deleteAll
 * empties by deleting them. Member logs its name to a shared vector when destroyed and can run a
 * callback that creates more members, so the tests read deletion order from the log. The fixture
 * calls deleteAll before and after each test. Each test therefore starts without a registry, and
 * no member outlives the log it writes to.
 */
#include "client/DeletedAtShutdown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Lumerant::DeletedAtShutdown;

// Writes its name into a shared log when deleted and may run a callback then.
class Member : public DeletedAtShutdown
{
public:
    Member (std::vector<std::string>& deletionLog, std::string memberName,
            std::function<void()> whenDeleted = {})
        : log (deletionLog), name (std::move (memberName)), onDelete (std::move (whenDeleted)) {}

    // The name is logged before the callback runs, so an object created in the callback logs after
    // its creator.
    ~Member() override
    {
        log.push_back (name);
        if (onDelete)
            onDelete();
    }

private:
    std::vector<std::string>& log;
    std::string name;
    std::function<void()> onDelete;
};

class DeletedAtShutdownTest : public ::testing::Test
{
protected:
    void SetUp() override { DeletedAtShutdown::deleteAll(); }
    void TearDown() override { DeletedAtShutdown::deleteAll(); }

    std::vector<std::string> log;
};

TEST_F (DeletedAtShutdownTest, DeleteAllWithNothingRegisteredLeavesNoRegistry)
{
    DeletedAtShutdown::deleteAll();
    EXPECT_FALSE (DeletedAtShutdown::registryExists());
}

TEST_F (DeletedAtShutdownTest, DeletesNewestFirstAndFreesTheRegistry)
{
    // No pointer is kept. deleteAll deletes the objects newest first and then removes the registry
    // itself, and a later construction makes a new one.
    new Member (log, "A");
    new Member (log, "B");
    new Member (log, "C");
    EXPECT_TRUE (DeletedAtShutdown::registryExists());

    DeletedAtShutdown::deleteAll();
    EXPECT_EQ (log, (std::vector<std::string> { "C", "B", "A" }));
    EXPECT_FALSE (DeletedAtShutdown::registryExists());

    new Member (log, "D");
    EXPECT_TRUE (DeletedAtShutdown::registryExists()) << "a later registration makes a new list";
    DeletedAtShutdown::deleteAll();
    EXPECT_EQ (log.back(), "D");
}

TEST_F (DeletedAtShutdownTest, ObjectsRegisteredDuringDeleteAllAreDeletedToo)
{
    new Member (log, "A");
    // B's destructor makes a new member whose destructor makes another. Each is deleted before the
    // older A, so deleteAll keeps taking the newest entry until none remain.
    new Member (log, "B", [this] {
        new Member (log, "made by B", [this] { new Member (log, "made by made by B"); });
    });

    DeletedAtShutdown::deleteAll();
    EXPECT_EQ (log, (std::vector<std::string> { "B", "made by B", "made by made by B", "A" }));
    EXPECT_FALSE (DeletedAtShutdown::registryExists());
}

TEST_F (DeletedAtShutdownTest, ObjectDeletedByItsOwnerLeavesTheList)
{
    new Member (log, "A");
    // A member deleted directly logs at once and leaves the registry, so deleteAll does not reach
    // it and its name appears only once.
    delete new Member (log, "gone early");
    new Member (log, "C");

    DeletedAtShutdown::deleteAll();
    EXPECT_EQ (log, (std::vector<std::string> { "gone early", "C", "A" }));
}

TEST_F (DeletedAtShutdownTest, RegistrationFromManyThreadsIsSafe)
{
    constexpr int threadCount = 8;
    constexpr int perThread = 500;
    std::atomic<int> deletions { 0 };

    // Counts only its destructions, with an atomic counter because threads delete at the same
    // time.
    class Counted : public DeletedAtShutdown
    {
    public:
        explicit Counted (std::atomic<int>& counter) : deleted (counter) {}
        ~Counted() override { ++deleted; }

    private:
        std::atomic<int>& deleted;
    };

    std::vector<std::thread> threads;
    // Each iteration registers one kept object, and also registers and then removes another. After
    // the joins, 8 × 500 = 4000 deletions have happened, and deleteAll adds the 4000 kept objects.
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back ([&] {
            for (int i = 0; i < perThread; ++i)
            {
                auto* kept = new Counted (deletions);
                delete new Counted (deletions);  // removal while others register
                (void) kept;
            }
        });
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (deletions, threadCount * perThread);
    DeletedAtShutdown::deleteAll();
    EXPECT_EQ (deletions, 2 * threadCount * perThread);
    EXPECT_FALSE (DeletedAtShutdown::registryExists());
}

} // namespace
