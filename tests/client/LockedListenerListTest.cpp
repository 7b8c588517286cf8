#include "client/LockedListenerList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Lumerant::LockedListenerList;

namespace
{

struct Listener
{
    virtual ~Listener() = default;
    virtual void changed (int value) = 0;
};

using List = LockedListenerList<Listener>;

// Records its calls into a shared log and runs an optional action on each.
struct NamedListener : Listener
{
    NamedListener (std::string listenerName, std::vector<std::string>& sharedLog)
        : name (std::move (listenerName)), log (sharedLog)
    {
    }

    void changed (int value) override
    {
        log.push_back (name + std::to_string (value));
        if (action)
            action (value);
    }

    std::string name;
    std::vector<std::string>& log;
    std::function<void (int)> action;
};

class LockedListenerListTest : public ::testing::Test
{
protected:
    std::vector<std::string> log;
    List list;
    NamedListener a { "a", log }, b { "b", log }, c { "c", log };

    void addAll()
    {
        list.add (&a);
        list.add (&b);
        list.add (&c);
    }

    std::vector<std::string> walk (int value)
    {
        log.clear();
        list.call (&Listener::changed, value);
        return log;
    }

    using Log = std::vector<std::string>;
};

TEST_F (LockedListenerListTest, CallsInRegistrationOrderOncePerListener)
{
    addAll();
    list.add (&b);       // already held
    list.add (nullptr);  // ignored
    list.remove (nullptr);
    NamedListener stranger { "x", log };
    list.remove (&stranger);

    EXPECT_EQ (walk (1), (Log { "a1", "b1", "c1" }));
    EXPECT_EQ (list.size(), 3u);

    list.remove (&b);
    EXPECT_FALSE (list.contains (&b));
    EXPECT_EQ (walk (2), (Log { "a2", "c2" }));

    // Any invocable taking the listener works as the operation.
    log.clear();
    list.call ([] (Listener& l, int v) { l.changed (v * 10); }, 3);
    EXPECT_EQ (log, (Log { "a30", "c30" }));
}

TEST_F (LockedListenerListTest, ListenerRemovesItselfAndIsNotCalledAgain)
{
    addAll();
    b.action = [this] (int) { list.remove (&b); };
    EXPECT_EQ (walk (1), (Log { "a1", "b1", "c1" }));
    EXPECT_EQ (walk (2), (Log { "a2", "c2" }));
    EXPECT_EQ (list.size(), 2u);
}

TEST_F (LockedListenerListTest, ListenerRemovedAheadInTheWalkIsSkipped)
{
    addAll();
    a.action = [this] (int) { list.remove (&c); };
    EXPECT_EQ (walk (1), (Log { "a1", "b1" }));
    EXPECT_EQ (walk (2), (Log { "a2", "b2" }));
}

TEST_F (LockedListenerListTest, ListenerAddedDuringAWalkJoinsTheNextWalk)
{
    list.add (&a);
    list.add (&b);
    a.action = [this] (int) { list.add (&c); };
    EXPECT_EQ (walk (1), (Log { "a1", "b1" }));
    EXPECT_EQ (walk (2), (Log { "a2", "b2", "c2" }));
}

TEST_F (LockedListenerListTest, RemoveThenAddDuringAWalkMovesTheListenerToTheEnd)
{
    addAll();
    a.action = [this] (int) {
        list.remove (&b);
        list.add (&b);
    };
    EXPECT_EQ (walk (1), (Log { "a1", "c1" }));
    EXPECT_EQ (list.size(), 3u);
    a.action = nullptr;
    EXPECT_EQ (walk (2), (Log { "a2", "c2", "b2" }));
}

TEST_F (LockedListenerListTest, NestedWalkCompactsOnlyWhenTheOuterWalkEnds)
{
    addAll();
    // a starts an inner walk; during it b removes itself. Were the list
    // compacted when the inner walk ended, the outer walk would skip c or read
    // past the end.
    a.action = [this] (int value) {
        if (value == 1)
            list.call (&Listener::changed, 2);
    };
    b.action = [this] (int) { list.remove (&b); };

    EXPECT_EQ (walk (1), (Log { "a1", "a2", "b2", "c2", "c1" }));
    EXPECT_EQ (walk (3), (Log { "a3", "c3" }));
    EXPECT_EQ (list.size(), 2u);
}

TEST_F (LockedListenerListTest, ThrowingListenerLeavesTheListUsable)
{
    addAll();
    a.action = [this] (int) { list.remove (&c); };
    b.action = [] (int value) {
        if (value == 1)
            throw std::runtime_error ("listener failed");
    };

    EXPECT_THROW (walk (1), std::runtime_error);
    EXPECT_EQ (log, (Log { "a1", "b1" }));

    // The mutex was released, the walk counted out and this thread's call
    // bookkeeping unwound: adding, removing (also waiting) and walking work.
    a.action = nullptr;
    list.add (&c);
    EXPECT_EQ (walk (2), (Log { "a2", "b2", "c2" }));
    list.removeAndWait (&b);
    EXPECT_EQ (walk (3), (Log { "a3", "c3" }));
}

TEST_F (LockedListenerListTest, RemoveAndWaitFromInsideOwnCallDoesNotBlock)
{
    addAll();
    b.action = [this] (int value) {
        if (value == 1)
            list.call (&Listener::changed, 2); // b is then inside two calls on this thread
        else
            list.removeAndWait (&b);
    };
    EXPECT_EQ (walk (1), (Log { "a1", "b1", "a2", "b2", "c2", "c1" }));
    EXPECT_EQ (walk (3), (Log { "a3", "c3" }));
}

// A listener whose call is held open until the test releases it.
struct BlockingListener : Listener
{
    std::promise<void> entered;
    std::shared_future<void> release;
    std::atomic<bool> finished { false };

    void changed (int) override
    {
        entered.set_value();
        release.wait();
        finished = true;
    }
};

TEST (LockedListenerListThreads, RemoveAndWaitWaitsForACallOnAnotherThread)
{
    List list;
    BlockingListener listener;
    std::promise<void> releasePromise;
    listener.release = releasePromise.get_future().share();
    list.add (&listener);

    std::thread walker ([&] { list.call (&Listener::changed, 1); });
    listener.entered.get_future().wait();

    std::atomic<bool> finishedWhenRemoved { false };
    std::thread remover ([&] {
        list.removeAndWait (&listener);
        finishedWhenRemoved = listener.finished.load();
    });

    // Gives the remover time to reach its wait; the outcome does not depend on it.
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    releasePromise.set_value();
    remover.join();
    walker.join();

    EXPECT_TRUE (finishedWhenRemoved);
    EXPECT_TRUE (list.isEmpty());
}

// Counts calls; any call after its owner was told it is removed is a fault.
struct CountingListener : Listener
{
    std::atomic<int> calls { 0 };
    std::atomic<bool> removed { false };
    std::atomic<int> callsAfterRemoval { 0 };

    void changed (int) override
    {
        if (removed)
            ++callsAfterRemoval;
        ++calls;
    }
};

TEST (LockedListenerListThreads, ConcurrentWalksAddsAndRemoves)
{
    List list;
    constexpr int walkers = 3;
    constexpr int walksPerThread = 2000;
    constexpr int churners = 2;
    constexpr int roundsPerChurner = 400;

    CountingListener steady;
    list.add (&steady);

    std::atomic<int> violations { 0 };
    std::vector<std::thread> threads;

    for (int w = 0; w < walkers; ++w)
        threads.emplace_back ([&] {
            for (int i = 0; i < walksPerThread; ++i)
                list.call (&Listener::changed, i);
        });

    // Churners register short-lived listeners, remove them (also from inside
    // their own calls) and destroy them right after removeAndWait returns:
    // ASan/TSan flag any call that still reaches one.
    for (int t = 0; t < churners; ++t)
        threads.emplace_back ([&, t] {
            for (int round = 0; round < roundsPerChurner; ++round)
            {
                auto temporary = std::make_unique<CountingListener>();
                list.add (temporary.get());
                if ((round + t) % 3 == 0)
                    list.call (&Listener::changed, -1); // a walk of our own, nested with the others

                list.removeAndWait (temporary.get());
                temporary->removed = true;
                if (list.contains (temporary.get()))
                    ++violations;
                violations += temporary->callsAfterRemoval.load();
            }
        });

    // A listener that takes itself out and puts itself back from inside its calls.
    struct Flipper : Listener
    {
        explicit Flipper (List& l) : owner (l) {}
        void changed (int) override
        {
            owner.remove (this);
            owner.add (this);
        }
        List& owner;
    } flipper (list);
    list.add (&flipper);

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (violations.load(), 0);
    EXPECT_EQ (steady.calls.load(), walkers * walksPerThread + /* churner walks */ [] {
        int walks = 0;
        for (int t = 0; t < churners; ++t)
            for (int round = 0; round < roundsPerChurner; ++round)
                walks += (round + t) % 3 == 0 ? 1 : 0;
        return walks;
    }());
    EXPECT_TRUE (list.contains (&steady));
    EXPECT_TRUE (list.contains (&flipper));
    EXPECT_EQ (list.size(), 2u);

    list.removeAndWait (&flipper);
}

} // namespace
