/*
 * Exercises Object's listener machinery through TestObject instances that share one
 * NotificationState, which exposes the delivery depth, the objects whose sweep is deferred, the
 * listener mutex and the global listener. Recorder listeners append every callback to one shared
 * log and can run an action that throws, or that adds or removes listeners in the middle of a
 * delivery. The Listeners fixture reads the calling order from that log. The tests pin down these
 * rules: registration keeps order and ignores duplicates and null; a removal during a delivery
 * only empties its entry, and the entries are swept when the outermost delivery ends; exceptions
 * stay inside the delivery. Two threaded tests check that counts and entries hold up under
 * concurrent deliveries and registrations.
 */
#include "TestObjectTree.h"

#include "client/Object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Lumerant::Object;
using Lumerant::ValueVariant;
using TestTree::NotificationState;
using TestTree::TestObject;

namespace
{

using Log = std::vector<std::string>;

// Logs every callback as "<listener>:<callback>(<arguments>)(<object>)" and
// runs an optional action after logging any callback but objectDeleted (which
// also comes from the destructors at the end of a test).
struct Recorder : Object::Listener
{
    // log is a reference, so every recorder of a fixture writes into the same vector, in calling
    // order.
    Recorder (std::string listenerName, Log& sharedLog) : name (std::move (listenerName)), log (sharedLog) {}

    std::string name;
    Log& log;
    // Set by a test to change registrations or to throw from inside a callback; empty by default.
    std::function<void (Object*)> action;

    // Logs before running the action, so the call is recorded even when the action throws.
    void record (Object* object, const std::string& what)
    {
        log.push_back (name + ":" + what + "(" + object->getName() + ")");
        if (action)
            action (object);
    }

    // Prints "null" for an absent child, since childChanged may be given nullptr.
    static std::string nameOf (Object* object) { return object != nullptr ? object->getName() : "null"; }

    void objectDeleted (Object* o) override { log.push_back (name + ":objectDeleted(" + o->getName() + ")"); }
    void enablementChanged (Object* o) override { record (o, "enablementChanged"); }
    void nameChanged (Object* o) override { record (o, "nameChanged"); }
    void valueWillChange (Object* o) override { record (o, "valueWillChange"); }
    void valueChanged (Object* o, int source) override { record (o, "valueChanged " + std::to_string (source)); }
    void valueDescriptorChanged (Object* o) override { record (o, "valueDescriptorChanged"); }
    void objectInfoChanged (Object* o) override { record (o, "objectInfoChanged"); }
    void databaseIdChanged (Object* o, bool during) override { record (o, std::string ("databaseIdChanged ") + (during ? "true" : "false")); }
    void recallStarted (Object* o) override { record (o, "recallStarted"); }
    void recallCompleted (Object* o) override { record (o, "recallCompleted"); }
    void childAboutToChange (Object* o, int i, Object* c) override { record (o, "childAboutToChange " + std::to_string (i) + " " + nameOf (c)); }
    void childChanged (Object* o, int i, Object* c) override { record (o, "childChanged " + std::to_string (i) + " " + nameOf (c)); }
    void childrenAdded (Object* o, int s, int n) override { record (o, "childrenAdded " + std::to_string (s) + " " + std::to_string (n)); }
    void childrenRemoved (Object* o, int s, int n) override { record (o, "childrenRemoved " + std::to_string (s) + " " + std::to_string (n)); }

    // Joins the order with commas, so {2, 0, 1} is logged as "2,0,1".
    void childrenRearranged (Object* o, const std::vector<std::int32_t>& order) override
    {
        std::string text;
        for (const std::int32_t index : order)
            text += (text.empty() ? "" : ",") + std::to_string (index);
        record (o, "childrenRearranged " + text);
    }
};

// The recorders outlive every object of a test, as listeners must.
class Listeners : public ::testing::Test
{
protected:
    // Runs before any member is destroyed. object, declared last, is destroyed first and notifies
    // its listeners, so the actions that capture fixture members and the global listener are
    // cleared beforehand.
    ~Listeners() override
    {
        for (Recorder* recorder : { &a, &b, &c, &d, &p, &q, &g })
            recorder->action = nullptr;
        state.globalListener = nullptr;
    }

    Log log;
    Recorder a { "A", log };
    Recorder b { "B", log };
    Recorder c { "C", log };
    Recorder d { "D", log };
    Recorder p { "P", log };
    Recorder q { "Q", log };
    Recorder g { "G", log };
    // state is declared before object because object holds it and must be destroyed first.
    NotificationState state;
    TestObject object { "obj", state };

    // Registers A, B and C in that order; most tests measure their changes against this order.
    void addABC()
    {
        object.addListener (&a);
        object.addListener (&b);
        object.addListener (&c);
    }

    // The listeners called by one delivery, in order.
    std::vector<std::string> deliver (TestObject& target)
    {
        // recallStarted takes no arguments, so each log line reduces to the listener's name before
        // the colon; "A:recallStarted(obj)" becomes "A".
        log.clear();
        target.notifyRecallStarted();
        std::vector<std::string> names;
        for (const std::string& entry : log)
            names.push_back (entry.substr (0, entry.find (':')));
        return names;
    }

    std::vector<std::string> deliver() { return deliver (object); }
};

using Names = std::vector<std::string>;

//==============================================================================
TEST_F (Listeners, EveryNotificationReachesItsCallbackWithItsArguments)
{
    // Each case raises one notification and expects exactly one line from A, showing that each
    // notify method reaches its matching callback with its arguments.
    TestObject& child = object.addChild ("kid");
    std::vector<std::int32_t> order { 2, 0, 1 };

    const struct
    {
        std::function<void()> raise;
        const char* expected;
    } cases[] = {
        { [&] { object.notifyEnablementChanged(); }, "A:enablementChanged(obj)" },
        { [&] { object.notifyNameChanged(); }, "A:nameChanged(obj)" },
        { [&] { object.notifyValueWillChange(); }, "A:valueWillChange(obj)" },
        { [&] { object.notifyValueChanged (2); }, "A:valueChanged 2(obj)" },
        { [&] { object.notifyValueDescriptorChanged(); }, "A:valueDescriptorChanged(obj)" },
        { [&] { object.notifyObjectInfoChanged(); }, "A:objectInfoChanged(obj)" },
        { [&] { object.notifyDatabaseIdChanged (true); }, "A:databaseIdChanged true(obj)" },
        { [&] { object.notifyDatabaseIdChanged (false); }, "A:databaseIdChanged false(obj)" },
        { [&] { object.notifyRecallStarted(); }, "A:recallStarted(obj)" },
        { [&] { object.notifyRecallCompleted(); }, "A:recallCompleted(obj)" },
        { [&] { object.notifyChildAboutToChange (0, &child); }, "A:childAboutToChange 0 kid(obj)" },
        { [&] { object.notifyChildChanged (3, &child); }, "A:childChanged 3 kid(obj)" },
        { [&] { object.notifyChildChanged (1, nullptr); }, "A:childChanged 1 null(obj)" },
        { [&] { object.notifyChildrenAdded (4, 2); }, "A:childrenAdded 4 2(obj)" },
        { [&] { object.notifyChildrenRemoved (0, 5); }, "A:childrenRemoved 0 5(obj)" },
        { [&] { object.notifyChildrenRearranged (order); }, "A:childrenRearranged 2,0,1(obj)" },
        { [&] { object.updateName ("renamed"); }, "A:nameChanged(renamed)" },
    };

    // Only A is registered, so any extra or missing line fails the case.
    object.addListener (&a);
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.expected);
        log.clear();
        k.raise();
        EXPECT_EQ (log, Log { k.expected });
    }
}

// A's action overwrites the caller's vector during the delivery, yet B still receives 1,0, so
// every listener sees the order as it was at the call.
TEST_F (Listeners, RearrangedOrderIsACopy)
{
    std::vector<std::int32_t> order { 1, 0 };
    a.action = [&] (Object*) { order.assign ({ 9, 9, 9 }); }; // the caller's sequence changes meanwhile
    object.addListener (&a);
    object.addListener (&b);

    object.notifyChildrenRearranged (order);
    EXPECT_EQ (log, (Log { "A:childrenRearranged 1,0(obj)", "B:childrenRearranged 1,0(obj)" }));
}

TEST_F (Listeners, RegistrationKeepsOrderWithoutDuplicates)
{
    // Removing a listener from an object that has none does nothing.
    object.removeListener (&a); // no sequence yet
    addABC();
    // Adding B a second time, or adding null, leaves the order as A, B, C.
    object.addListener (&b);
    object.addListener (nullptr);
    EXPECT_EQ (deliver(), (Names { "A", "B", "C" }));

    // While no delivery runs a removal erases at once.
    object.removeListener (&b);
    object.removeListener (&d);
    // Removing D, which was never added, is ignored.
    EXPECT_EQ (object.listenerEntries(), (std::vector<Object::Listener*> { &a, &c }));
    EXPECT_FALSE (state.isDeferred (&object));
    EXPECT_EQ (deliver(), (Names { "A", "C" }));

    object.removeAllListeners();
    EXPECT_TRUE (object.listenerEntries().empty());
    EXPECT_TRUE (deliver().empty());
}

// first lists the listeners heard during the delivery that makes the change; second lists the
// listeners of the next delivery.
TEST_F (Listeners, ChangesDuringADelivery)
{
    struct Case
    {
        const char* name;
        std::function<void()> setUp;
        Names first;
        Names second;
    };

    // A listener removed before its turn is skipped, while one removed after its turn was already
    // heard. A listener added during a delivery is first heard on the next one. Removing and
    // re-adding oneself moves to the end of the order. Removing everyone silences the listeners
    // not yet reached.
    const Case cases[] = {
        { "a listener removes itself",
          [&] { a.action = [&] (Object*) { object.removeListener (&a); }; },
          { "A", "B", "C" }, { "B", "C" } },
        { "a listener removes the next one",
          [&] { a.action = [&] (Object*) { object.removeListener (&b); }; },
          { "A", "C" }, { "A", "C" } },
        { "a listener removes an earlier one",
          [&] { b.action = [&] (Object*) { object.removeListener (&a); }; },
          { "A", "B", "C" }, { "B", "C" } },
        { "a listener adds one",
          [&] { a.action = [&] (Object*) { object.addListener (&d); }; },
          { "A", "B", "C" }, { "A", "B", "C", "D" } },
        { "a listener adds one and removes it again",
          [&] { a.action = [&] (Object*) { object.addListener (&d); object.removeListener (&d); }; },
          { "A", "B", "C" }, { "A", "B", "C" } },
        { "a listener removes itself and registers again",
          [&] { a.action = [&] (Object*) { object.removeListener (&a); object.addListener (&a); }; },
          { "A", "B", "C" }, { "B", "C", "A" } },
        { "a listener removes everyone",
          [&] { b.action = [&] (Object*) { object.removeAllListeners(); }; },
          { "A", "B" }, {} },
    };

    for (const Case& k : cases)
    {
        SCOPED_TRACE (k.name);
        // Every case starts again from A, B and C with no actions set.
        object.removeAllListeners();
        a.action = b.action = c.action = d.action = nullptr;
        addABC();

        k.setUp();
        EXPECT_EQ (deliver(), k.first);

        // Emptied entries are swept once the delivery ends.
        a.action = b.action = c.action = d.action = nullptr;
        const auto entries = object.listenerEntries();
        EXPECT_EQ (std::count (entries.begin(), entries.end(), nullptr), 0);
        EXPECT_FALSE (state.isDeferred (&object));
        EXPECT_EQ (state.depthNow(), 0);
        EXPECT_EQ (deliver(), k.second);
    }
}

// During the delivery C sees B's slot emptied rather than erased, with the object marked as
// deferred; the entries are compacted to A and C only after the delivery ends.
TEST_F (Listeners, RemovalDuringADeliveryOnlyEmptiesTheEntry)
{
    addABC();
    std::vector<Object::Listener*> seenByC;
    bool deferredSeenByC = false;
    a.action = [&] (Object*) { object.removeListener (&b); };
    c.action = [&] (Object*) {
        seenByC = object.listenerEntries();
        deferredSeenByC = state.isDeferred (&object);
    };

    deliver();
    EXPECT_EQ (seenByC, (std::vector<Object::Listener*> { &a, nullptr, &c }));
    EXPECT_TRUE (deferredSeenByC);
    EXPECT_EQ (object.listenerEntries(), (std::vector<Object::Listener*> { &a, &c }));
}

// A's callback delivers on other inside object's delivery, so the depth is 2 there. P removes Q
// before Q's turn, so Q is not heard. When the inner delivery ends the depth is 1 and Q's slot is
// still empty and deferred; it is swept only when the outer delivery brings the depth to 0.
TEST_F (Listeners, NestedDeliverySweepsOnlyWhenTheOuterOneEnds)
{
    TestObject other ("other", state);
    other.addListener (&p);
    other.addListener (&q);
    object.addListener (&a);

    int depthInside = -1;
    int depthAfterInner = -1;
    std::vector<Object::Listener*> otherAfterInner;
    bool otherDeferredAfterInner = false;

    p.action = [&] (Object*) {
        depthInside = state.depthNow();
        other.removeListener (&q);
    };
    a.action = [&] (Object*) {
        other.notifyValueChanged (2);
        depthAfterInner = state.depthNow();
        otherAfterInner = other.listenerEntries();
        otherDeferredAfterInner = state.isDeferred (&other);
    };

    object.notifyValueChanged (0);

    EXPECT_EQ (log, (Log { "A:valueChanged 0(obj)", "P:valueChanged 2(other)" }));
    EXPECT_EQ (depthInside, 2);
    EXPECT_EQ (depthAfterInner, 1);
    EXPECT_EQ (otherAfterInner, (std::vector<Object::Listener*> { &p, nullptr }));
    EXPECT_TRUE (otherDeferredAfterInner);

    EXPECT_EQ (state.depthNow(), 0);
    EXPECT_EQ (other.listenerEntries(), (std::vector<Object::Listener*> { &p }));
    EXPECT_FALSE (state.isDeferred (&other));
}

// A name equal to the current one sends nothing, and a change of case counts as a change.
TEST_F (Listeners, UpdateNameNotifiesOnlyARealChange)
{
    object.addListener (&a);

    object.updateName ("obj");
    EXPECT_TRUE (log.empty());

    object.updateName ("Obj");
    EXPECT_EQ (log, Log { "A:nameChanged(Obj)" });
    EXPECT_STREQ (object.getName(), "Obj");
}

// setLocalValue runs the parent's hook before each listener notification: the hook counts of 1 and
// 2 seen by P show the willChange hook came before valueWillChange and the changed hook before
// valueChanged.
TEST_F (Listeners, ParentHookComesBeforeEachValueNotification)
{
    TestObject& child = object.addChild ("kid");
    std::vector<std::size_t> hooksSeen;
    p.action = [&] (Object*) { hooksSeen.push_back (object.parentHooks.size()); };
    child.addListener (&p);

    child.setLocalValue (ValueVariant (std::int32_t { 5 }), 2);

    EXPECT_EQ (object.parentHooks, (std::vector<std::string> { "willChange kid 5", "changed kid 2" }));
    EXPECT_EQ (log, (Log { "P:valueWillChange(kid)", "P:valueChanged 2(kid)" }));
    EXPECT_EQ (hooksSeen, (std::vector<std::size_t> { 1, 2 }));

    // Without a parent only the listeners hear.
    object.addListener (&a);
    log.clear();
    object.announceValueChange (ValueVariant (std::int32_t { 1 }));
    object.reportValueChange (0);
    EXPECT_EQ (log, (Log { "A:valueWillChange(obj)", "A:valueChanged 0(obj)" }));
}

// handleDeletion sends objectDeleted to each listener in order and then drops them all, after
// which new registrations work as usual.
TEST_F (Listeners, HandleDeletionDropsTheListeners)
{
    addABC();
    object.handleDeletion();
    EXPECT_EQ (log, (Log { "A:objectDeleted(obj)", "B:objectDeleted(obj)", "C:objectDeleted(obj)" }));
    EXPECT_TRUE (deliver().empty());

    // Listeners added afterwards stay registered.
    object.addListener (&d);
    EXPECT_EQ (deliver(), Names { "D" });
}

// Inside A's callback doomed is handled, which empties its entry and marks it deferred, and is
// then destroyed while object's delivery is still running. Destruction must take it out of the
// deferred set, so the sweep at the end of the delivery never reaches the destroyed object.
TEST_F (Listeners, DeletionDuringAnotherDeliveryLeavesNothingToSweep)
{
    auto doomed = std::make_unique<TestObject> ("doomed", state);
    doomed->addListener (&p);
    object.addListener (&a);

    bool deferredAfterHandle = false;
    std::vector<Object::Listener*> entriesAfterHandle;
    a.action = [&] (Object*) {
        doomed->handleDeletion();
        entriesAfterHandle = doomed->listenerEntries();
        deferredAfterHandle = state.isDeferred (doomed.get());

        doomed.reset(); // its destructor runs prepareForDeletion
        EXPECT_TRUE (state.deferred.empty());
    };

    // The sweep at the end must not touch the destroyed object.
    object.notifyRecallCompleted();

    // P's line comes after A's because A logs before its action runs.
    EXPECT_EQ (log, (Log { "A:recallCompleted(obj)", "P:objectDeleted(doomed)" }));
    EXPECT_EQ (entriesAfterHandle, (std::vector<Object::Listener*> { nullptr }));
    EXPECT_TRUE (deferredAfterHandle);
    EXPECT_EQ (state.depthNow(), 0);
}

// Marking sets the flag on the object and on each of its ancestors, but not on siblings. With no
// global listener set nobody extra is called; once one is set it hears each marked object after
// that object's own listeners, and an unmarked object not at all.
TEST_F (Listeners, GlobalListenerHearsMarkedObjectsAfterTheirListeners)
{
    TestObject& child = object.addChild ("kid");
    TestObject& grandchild = child.addChild ("grandkid");
    TestObject& sibling = object.addChild ("sibling");

    // With no global listener, marking only sets the flags.
    grandchild.markForGlobalListener();
    EXPECT_TRUE (grandchild.isMarkedForGlobalListener());
    EXPECT_TRUE (child.isMarkedForGlobalListener());
    EXPECT_TRUE (object.isMarkedForGlobalListener());
    EXPECT_FALSE (sibling.isMarkedForGlobalListener());
    grandchild.addListener (&a);
    EXPECT_EQ (deliver (grandchild), Names { "A" });

    state.globalListener = &g;
    EXPECT_EQ (deliver (grandchild), (Names { "A", "G" }));
    EXPECT_EQ (deliver (object), Names { "G" });
    EXPECT_TRUE (deliver (sibling).empty());

    sibling.markForGlobalListener();
    EXPECT_EQ (deliver (sibling), Names { "G" });
}

//==============================================================================
TEST_F (Listeners, ThrowingListenerLeavesTheMachineryIntact)
{
    addABC();
    a.action = [] (Object*) { throw std::runtime_error ("listener failure"); };
    b.action = [&] (Object*) { object.removeListener (&b); };

    EXPECT_NO_THROW (object.notifyValueChanged (1));
    EXPECT_EQ (log, (Log { "A:valueChanged 1(obj)", "B:valueChanged 1(obj)", "C:valueChanged 1(obj)" }));

    EXPECT_EQ (state.depthNow(), 0);
    EXPECT_EQ (object.listenerEntries(), (std::vector<Object::Listener*> { &a, &c })) << "the removal was swept";
    ASSERT_TRUE (state.mutex.try_lock()) << "the listener mutex was left locked";
    state.mutex.unlock();

    EXPECT_EQ (deliver(), (Names { "A", "C" }));
}

// Q throws an int inside the nested delivery and G throws at the end. Both are contained: B is
// still heard after the nested failure, G is heard last, and the depth returns to 0.
TEST_F (Listeners, ThrowingNestedAndGlobalListenersAreContained)
{
    TestObject other ("other", state);
    q.action = [] (Object*) { throw 42; };
    g.action = [] (Object*) { throw std::logic_error ("global failure"); };
    other.addListener (&q);
    object.addListener (&a);
    object.addListener (&b);
    a.action = [&] (Object*) { other.notifyEnablementChanged(); };
    state.globalListener = &g;
    object.markForGlobalListener();

    EXPECT_NO_THROW (object.notifyEnablementChanged());
    EXPECT_EQ (log, (Log { "A:enablementChanged(obj)", "Q:enablementChanged(other)",
                           "B:enablementChanged(obj)", "G:enablementChanged(obj)" }));
    EXPECT_EQ (state.depthNow(), 0);
}

//==============================================================================
// Deliveries on several threads while other threads add, remove and nest.
TEST (ListenersAcrossThreads, DeliveriesWhileListenersComeAndGo)
{
    // Counts the outer deliveries only; nested ones carry source 1.
    struct Counter : Object::Listener
    {
        std::atomic<int> calls { 0 };
        // Nested deliveries carry source 1, so only the deliveries counted in delivered reach
        // calls.
        void valueChanged (Object*, int source) override { if (source == 0) ++calls; }
    };

    // Removes itself and raises a nested notification on the next object.
    struct Nester : Object::Listener
    {
        std::vector<TestObject*>* objects = nullptr;
        std::atomic<int> calls { 0 };

        void valueChanged (Object* object, int source) override
        {
            // Removes itself on its first call, so each registration of a nester yields at most
            // one nested notification.
            ++calls;
            object->removeListener (this);
            if (source == 0)
                (*objects)[static_cast<std::size_t> (object->getObjectId() % 3)]->notifyValueChanged (1);
        }
    };

    // Listeners first: they must outlive the objects.
    std::array<Counter, 3> permanent;
    // Added and removed by the churn threads; their counts are never checked.
    std::array<Counter, 4> transient;
    std::array<Nester, 4> nesters;

    NotificationState state;
    std::vector<std::unique_ptr<TestObject>> owned;
    std::vector<TestObject*> objects;
    for (const char* name : { "x", "y", "z" })
    {
        owned.push_back (std::make_unique<TestObject> (name, state));
        objects.push_back (owned.back().get());
    }

    // Counts the outer deliveries made on each object; each permanent counter must equal its
    // object's count, so no delivery skipped a listener that stayed registered the whole time.
    std::array<std::atomic<int>, 3> delivered {};
    for (std::size_t i = 0; i < 3; ++i)
        objects[i]->addListener (&permanent[i]);
    for (Nester& n : nesters)
        n.objects = &objects;

    constexpr int deliveriesPerThread = 2000;
    constexpr int churnRounds = 2000;
    std::vector<std::thread> threads;

    for (int t = 0; t < 3; ++t)
        threads.emplace_back ([&, t] {
            for (int i = 0; i < deliveriesPerThread; ++i)
            {
                // Delivery thread t goes through the objects in turn, starting at object t.
                const auto index = static_cast<std::size_t> ((i + t) % 3);
                objects[index]->notifyValueChanged (0);
                ++delivered[index];
            }
        });

    for (int t = 0; t < 2; ++t)
        threads.emplace_back ([&, t] {
            for (int i = 0; i < churnRounds; ++i)
            {
                TestObject& target = *objects[static_cast<std::size_t> ((i + t) % 3)];
                // The offset of 2t puts the two churn threads on different counters at the same
                // step; at i = 0, thread 0 takes counter 0 and thread 1 takes counter 2.
                Counter& counter = transient[static_cast<std::size_t> ((i + 2 * t) % 4)];
                target.addListener (&counter);
                target.addListener (&nesters[static_cast<std::size_t> (i % 4)]);
                std::this_thread::yield();
                target.removeListener (&counter);
            }
        });

    for (std::thread& thread : threads)
        thread.join();

    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ (permanent[i].calls, delivered[i]) << "object " << i;

    // After the remaining churn listeners are removed, no empty entry may be left unswept and no
    // listener may appear twice, even though both threads added the same nesters.
    for (TestObject* object : objects)
    {
        for (Counter& counter : transient)
            object->removeListener (&counter);
        for (Nester& nester : nesters)
            object->removeListener (&nester);

        const auto entries = object->listenerEntries();
        EXPECT_EQ (std::count (entries.begin(), entries.end(), nullptr), 0);
        for (Object::Listener* listener : entries)
            EXPECT_EQ (std::count (entries.begin(), entries.end(), listener), 1);
    }

    // A depth of 0 and an empty deferred set show that no delivery left shared state behind.
    EXPECT_EQ (state.depthNow(), 0);
    EXPECT_TRUE (state.deferred.empty());
}

// A listener that stays registered hears every delivery on its object.
TEST (ListenersAcrossThreads, PermanentListenerHearsEveryDelivery)
{
    struct Counter : Object::Listener
    {
        std::atomic<int> calls { 0 };
        void valueChanged (Object*, int) override { ++calls; }
    };

    // first and last are registered before any thread starts; churn is appended after them and
    // removed again, over and over.
    Counter first, last, churn;
    NotificationState state;
    TestObject object ("shared", state);
    TestObject other ("other", state);
    object.addListener (&first);
    object.addListener (&last);

    constexpr int deliveriesPerThread = 3000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back ([&] {
            for (int i = 0; i < deliveriesPerThread; ++i)
                object.notifyValueChanged (0);
        });
    threads.emplace_back ([&] {
        for (int i = 0; i < deliveriesPerThread; ++i)
        {
            object.addListener (&churn);
            // A delivery on other shares the same state and depth with the deliveries on object
            // while churn's registration is pending.
            other.notifyValueChanged (0);
            object.removeListener (&churn);
        }
    });

    for (std::thread& thread : threads)
        thread.join();

    // Each of the 3 threads makes 3000 deliveries, so both permanent listeners must count exactly
    // 9000.
    EXPECT_EQ (first.calls, 3 * deliveriesPerThread);
    EXPECT_EQ (last.calls, 3 * deliveriesPerThread);
    EXPECT_EQ (object.listenerEntries(), (std::vector<Object::Listener*> { &first, &last }));
    EXPECT_EQ (state.depthNow(), 0);
}

} // namespace
