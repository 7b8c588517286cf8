/*
 * Tests SparseSet<T>, which keeps a set of integers as a flat vector of half-open [start, end)
 * boundaries, for both int64 and int32. Fixed tables check add, erase, fromValues, merge, readFrom
 * and writeTo against exact boundary vectors, with many rows at the min and max of T where
 * arithmetic could overflow. ModelChecker then runs thousands of random operations in narrow
 * windows and compares each result with a std::set holding the same members. The canonical form is
 * an even count of strictly ascending boundaries, and expectInvariants checks it after each
 * change. The max of T is never a member, because no half-open range can start there.
 */
#include "client/SparseSet.h"

#include <google/protobuf/repeated_field.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

using Lumerant::SparseSet;

namespace
{

// Builds a set through readFrom, so fixtures also exercise parsing. The check fails the test if
// the given boundaries are not already canonical; for example, { 0, 5, 5, 8 } would come back as {
// 0, 8 }.
template <typename T>
SparseSet<T> setOf (const std::vector<T>& boundaries)
{
    google::protobuf::RepeatedField<T> field;
    for (const T b : boundaries)
        field.Add (b);
    SparseSet<T> set;
    set.readFrom (field);
    EXPECT_EQ (set.getBoundaries(), boundaries) << "fixture is not in canonical form";
    return set;
}

// An even count pairs each start with an end. Strict ascent rules out empty ranges, overlaps, and
// touching ranges left unmerged, such as ..., 5, 5, ...
template <typename T>
void expectInvariants (const SparseSet<T>& set)
{
    const auto& b = set.getBoundaries();
    // ASSERT in a void helper returns only from this function. The caller goes on, but the test is
    // already marked failed.
    ASSERT_EQ (b.size() % 2, 0u);
    for (std::size_t i = 1; i < b.size(); ++i)
        ASSERT_LT (b[i - 1], b[i]) << "boundaries must be strictly ascending at " << i;
}

template <typename T>
class SparseSetTyped : public ::testing::Test
{
};

using SetTypes = ::testing::Types<std::int64_t, std::int32_t>;
// Every typed test runs once per type, so overflow at both the 32-bit and the 64-bit limits is
// covered.
TYPED_TEST_SUITE (SparseSetTyped, SetTypes);

enum class Op
{
    add,
    erase
};

template <typename T>
struct OperationRow
{
    std::string name;
    std::vector<T> initial;
    Op op;
    // A half-open range [start, end); rows with start >= end expect the set to stay unchanged.
    T start, end;
    std::vector<T> expected;
};

template <typename T>
std::vector<OperationRow<T>> operationRows()
{
    constexpr T lo = std::numeric_limits<T>::min();
    constexpr T hi = std::numeric_limits<T>::max();
    // Worked example for "add spans several": [0,2) grows to [0,9), which swallows [4,6) and
    // reaches into [8,10), giving { 0, 10 }. For "erase across a gap", [0,2) keeps only [0,1), and
    // [5,8) is untouched because the erase ends at 5.
    return {
        { "touching add merges", { 0, 5 }, Op::add, 5, 8, { 0, 8 } },
        { "separate add", { 0, 5 }, Op::add, 6, 8, { 0, 5, 6, 8 } },
        { "add touching from below", { 5, 8 }, Op::add, 2, 5, { 2, 8 } },
        { "add inside", { 0, 10 }, Op::add, 3, 5, { 0, 10 } },
        { "add empty", { 0, 10 }, Op::add, 5, 5, { 0, 10 } },
        { "add inverted", { 0, 10 }, Op::add, 5, 3, { 0, 10 } },
        { "add to empty", {}, Op::add, -3, 4, { -3, 4 } },
        { "add fills gap", { 0, 5, 7, 10 }, Op::add, 5, 7, { 0, 10 } },
        { "add spans several", { 0, 2, 4, 6, 8, 10 }, Op::add, 1, 9, { 0, 10 } },
        { "add overlapping both ends", { 0, 3, 6, 9 }, Op::add, 2, 7, { 0, 9 } },
        { "erase splits", { 0, 10 }, Op::erase, 3, 5, { 0, 3, 5, 10 } },
        { "erase past the end", { 0, 10 }, Op::erase, 10, 20, { 0, 10 } },
        { "erase before the start", { 0, 10 }, Op::erase, -5, 0, { 0, 10 } },
        { "erase everything", { 0, 10 }, Op::erase, -5, 20, {} },
        { "erase exactly", { 0, 10 }, Op::erase, 0, 10, {} },
        { "erase head", { 0, 5 }, Op::erase, 0, 3, { 3, 5 } },
        { "erase tail", { 0, 5 }, Op::erase, 2, 5, { 0, 2 } },
        { "erase across a gap", { 0, 2, 5, 8 }, Op::erase, 1, 5, { 0, 1, 5, 8 } },
        { "erase the gap itself", { 0, 5, 7, 10 }, Op::erase, 5, 7, { 0, 5, 7, 10 } },
        { "erase inner ranges", { 0, 2, 4, 6, 8, 10 }, Op::erase, 1, 9, { 0, 1, 9, 10 } },
        { "erase from empty", {}, Op::erase, 0, 5, {} },
        { "erase inverted", { 0, 10 }, Op::erase, 8, 2, { 0, 10 } },
        // At the limits of T: nothing may step past min or max.
        { "add whole domain", {}, Op::add, lo, hi, { lo, hi } },
        { "add inverted extremes", { 0, 1 }, Op::add, hi, lo, { 0, 1 } },
        { "erase lowest value", { lo, hi }, Op::erase, lo, T (lo + 1), { T (lo + 1), hi } },
        { "erase starting at min inside a range", { lo, T (lo + 5) }, Op::erase, lo, T (lo + 2), { T (lo + 2), T (lo + 5) } },
        { "erase highest member", { lo, hi }, Op::erase, T (hi - 1), hi, { lo, T (hi - 1) } },
        { "erase the middle of everything", { lo, hi }, Op::erase, -1, 1, { lo, -1, 1, hi } },
        { "erase whole domain", { lo, 0, 5, hi }, Op::erase, lo, hi, {} },
        { "erase inverted extremes", { lo, hi }, Op::erase, hi, lo, { lo, hi } },
        { "add up to max joins", { T (hi - 2), hi }, Op::add, T (hi - 4), T (hi - 2), { T (hi - 4), hi } },
        { "add from min joins", { lo, T (lo + 2) }, Op::add, T (lo + 2), T (lo + 3), { lo, T (lo + 3) } },
        { "add at min below a range", { T (lo + 1), T (lo + 4) }, Op::add, lo, T (lo + 1), { lo, T (lo + 4) } },
    };
}

// Each row starts from a freshly parsed set, applies one operation, and checks both the exact
// boundaries and the invariants.
TYPED_TEST (SparseSetTyped, AddAndEraseGiveExpectedBoundaries)
{
    using T = TypeParam;
    for (const auto& row : operationRows<T>())
    {
        SCOPED_TRACE (row.name);
        SparseSet<T> set = setOf (row.initial);
        if (row.op == Op::add)
            set.add ({ row.start, row.end });
        else
            set.erase ({ row.start, row.end });

        EXPECT_EQ (set.getBoundaries(), row.expected);
        expectInvariants (set);
    }
}

TYPED_TEST (SparseSetTyped, QueriesOnSmallSets)
{
    using T = TypeParam;
    // [0,5) holds 0 to 4; 5 is the excluded end, so size() is 5.
    const SparseSet<T> set = setOf<T> ({ 0, 5 });
    EXPECT_TRUE (set.contains (0));
    EXPECT_TRUE (set.contains (4));
    EXPECT_FALSE (set.contains (5));
    EXPECT_FALSE (set.contains (-1));
    EXPECT_EQ (set.size(), 5u);
    EXPECT_EQ (set.first(), 0);
    EXPECT_EQ (set.values(), (std::vector<T> { 0, 1, 2, 3, 4 }));

    const SparseSet<T> empty;
    EXPECT_TRUE (empty.isEmpty());
    EXPECT_FALSE (empty.contains (0));
    EXPECT_EQ (empty.size(), 0u);
    // first() on an empty set gives 0, so 0 alone does not tell an empty set from one that starts
    // at 0.
    EXPECT_EQ (empty.first(), 0);
    EXPECT_TRUE (empty.values().empty());

    // size() sums range lengths: (-5 - -7) + (4 - 3) = 2 + 1 = 3.
    const SparseSet<T> two = setOf<T> ({ -7, -5, 3, 4 });
    EXPECT_EQ (two.first(), -7);
    EXPECT_EQ (two.size(), 3u);
    EXPECT_EQ (two.values(), (std::vector<T> { -7, -6, 3 }));
    using Range = typename SparseSet<T>::Range;
    EXPECT_EQ (two.getRanges(), (std::vector<Range> { { -7, -5 }, { 3, 4 } }));
}

TYPED_TEST (SparseSetTyped, QueriesAtTheLimits)
{
    using T = TypeParam;
    constexpr T lo = std::numeric_limits<T>::min();
    constexpr T hi = std::numeric_limits<T>::max();

    // The whole domain except max itself, which the half-open end excludes.
    const SparseSet<T> all = setOf<T> ({ lo, hi });
    EXPECT_TRUE (all.contains (lo));
    EXPECT_TRUE (all.contains (T (hi - 1)));
    EXPECT_FALSE (all.contains (hi));
    EXPECT_EQ (all.first(), lo);
    // Every value but max: 2^bits - 1, which must not wrap.
    const std::uint64_t expected = std::uint64_t (std::numeric_limits<std::make_unsigned_t<T>>::max());
    // For int32 this is 4294967295, more than the signed type can hold, so size() has to count in
    // unsigned 64 bits.
    EXPECT_EQ (all.size(), expected);

    // The count is 2 at the low end plus 3 at the high end, giving 5. values() lists them in
    // ascending order.
    const SparseSet<T> ends = setOf<T> ({ lo, T (lo + 2), T (hi - 3), hi });
    EXPECT_EQ (ends.size(), 5u);
    EXPECT_EQ (ends.values(), (std::vector<T> { lo, T (lo + 1), T (hi - 3), T (hi - 2), T (hi - 1) }));
}

TYPED_TEST (SparseSetTyped, FromValues)
{
    using T = TypeParam;
    constexpr T lo = std::numeric_limits<T>::min();
    constexpr T hi = std::numeric_limits<T>::max();

    bool allAdded = false;
    // Values are sorted and duplicates dropped: 1, 2, 3 become [1,4) and 9 becomes [9,10), giving
    // 4 members. allAdded stays true because none of them is max.
    const auto set = SparseSet<T>::fromValues ({ 3, 1, 2, 2, 9 }, &allAdded);
    EXPECT_EQ (set.getBoundaries(), (std::vector<T> { 1, 4, 9, 10 }));
    EXPECT_EQ (set.size(), 4u);
    EXPECT_TRUE (allAdded);

    // Max cannot start a half-open range: it is left out, and the caller is told.
    const auto limits = SparseSet<T>::fromValues ({ hi, lo, T (hi - 1), T (lo + 1) }, &allAdded);
    // lo and lo+1 join into [lo, lo+2), and hi-1 gives [hi-1, hi). hi is dropped.
    EXPECT_EQ (limits.getBoundaries(), (std::vector<T> { lo, T (lo + 2), T (hi - 1), hi }));
    EXPECT_FALSE (allAdded);

    google::protobuf::RepeatedField<T> field;
    for (const T v : { 10, 12, 11, -1 })
        field.Add (v);
    // The RepeatedField overload: 10, 11, 12 become [10,13), and -1 becomes [-1,0).
    EXPECT_EQ (SparseSet<T>::fromValues (field).getBoundaries(), (std::vector<T> { -1, 0, 10, 13 }));

    EXPECT_TRUE (SparseSet<T>::fromValues (std::vector<T> {}).isEmpty());
}

TYPED_TEST (SparseSetTyped, MergeAddsEveryRange)
{
    using T = TypeParam;
    SparseSet<T> set = setOf<T> ({ 0, 5 });
    // [0,5) touches [5,8) and merges with it; [10,12) and [20,21) are disjoint and kept as they
    // are.
    set.merge (setOf<T> ({ 5, 8, 10, 12, 20, 21 }));
    EXPECT_EQ (set.getBoundaries(), (std::vector<T> { 0, 8, 10, 12, 20, 21 }));

    // Merging a set into itself must leave it unchanged, so merge has to cope with its argument
    // being the target.
    set.merge (set);
    EXPECT_EQ (set.getBoundaries(), (std::vector<T> { 0, 8, 10, 12, 20, 21 }));

    set.merge (SparseSet<T>());
    // 8 + 2 + 1 = 11 members.
    EXPECT_EQ (set.size(), 11u);

    set.clear();
    EXPECT_TRUE (set.isEmpty());
}

template <typename T>
struct WireRow
{
    std::string name;
    std::vector<T> field;
    std::vector<T> expected;
};

TYPED_TEST (SparseSetTyped, ReadFromAcceptsWhatAPeerMaySend)
{
    using T = TypeParam;
    constexpr T lo = std::numeric_limits<T>::min();
    constexpr T hi = std::numeric_limits<T>::max();

    // Wire input is normalised. Each pair is one range, inverted or empty pairs are dropped, a
    // trailing odd entry is ignored, and the rest are sorted and merged. For "inverted among good
    // ones", the pairs are (1,2), (9,4) and (6,7); (9,4) is dropped, leaving { 1, 2, 6, 7 }.
    const std::vector<WireRow<T>> rows = {
        { "empty field", {}, {} },
        { "inverted pair", { 5, 1 }, {} },
        { "empty pair", { 5, 5 }, {} },
        { "overlapping pairs", { 1, 4, 3, 8 }, { 1, 8 } },
        { "touching pairs", { 1, 3, 3, 5 }, { 1, 5 } },
        { "contained pair", { 0, 10, 2, 3 }, { 0, 10 } },
        { "odd count", { 1, 4, 7 }, { 1, 4 } },
        { "single entry", { 7 }, {} },
        { "descending pairs", { 7, 9, 1, 3 }, { 1, 3, 7, 9 } },
        { "inverted among good ones", { 1, 2, 9, 4, 6, 7 }, { 1, 2, 6, 7 } },
        { "whole domain", { lo, hi }, { lo, hi } },
        { "whole domain inverted", { hi, lo }, {} },
        { "max as start", { hi, hi }, {} },
        { "both ends, reversed", { T (hi - 1), hi, lo, T (lo + 1) }, { lo, T (lo + 1), T (hi - 1), hi } },
        { "overlap reaching max", { T (hi - 5), hi, T (hi - 8), T (hi - 4) }, { T (hi - 8), hi } },
        { "min to zero and on", { lo, 0, 0, 5 }, { lo, 5 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        google::protobuf::RepeatedField<T> field;
        for (const T v : row.field)
            field.Add (v);

        SparseSet<T> set = setOf<T> ({ 100, 200 }); // readFrom must replace it
        set.readFrom (field);
        EXPECT_EQ (set.getBoundaries(), row.expected);
        expectInvariants (set);

        // Whatever came in, what goes out is the canonical form and reads back the same.
        google::protobuf::RepeatedField<T> out;
        out.Add (42); // writeTo must replace it
        set.writeTo (out);
        EXPECT_EQ (std::vector<T> (out.begin(), out.end()), row.expected);

        SparseSet<T> back;
        back.readFrom (out);
        // The written form must parse back to an equal set, so writeTo and readFrom are inverses
        // on canonical sets.
        EXPECT_EQ (back, set);
    }
}

// Differential check against a plain std::set over small windows of the
// domain: around zero and right at both limits of T.
template <typename T>
class ModelChecker
{
public:
    // Each checker gets its own seed, so a failure repeats exactly on the next run.
    ModelChecker (T windowLow, T windowHigh, std::uint64_t seed) : low (windowLow), high (windowHigh), random (seed) {}

    void run (int steps)
    {
        // Stops at the first failure, including a failed ASSERT inside expectMatches, so one
        // divergence does not flood the output.
        for (int step = 0; step < steps && ! ::testing::Test::HasFailure(); ++step)
        {
            // Of the ten outcomes, 0-3 add, 4-7 erase, 8 merges a parsed set, and 9 replaces the
            // set via fromValues.
            const int op = pick (0, 9);
            if (op < 4)
            {
                const auto [s, e] = randomRange();
                set.add ({ s, e });
                modelAdd (model, s, e);
            }
            else if (op < 8)
            {
                const auto [s, e] = randomRange();
                set.erase ({ s, e });
                // Looping while v < e makes inverted ranges do nothing, as in the set. v stops at
                // e, so the loop never steps past max.
                for (T v = s; v < e; ++v)
                    model.erase (v);
            }
            else if (op == 8)
            {
                SparseSet<T> other;
                std::set<T> otherModel;
                google::protobuf::RepeatedField<T> field;
                // Writes up to 7 raw pairs, which may be inverted or overlapping. The model is
                // built from the same pairs, so readFrom's normalisation is checked against it.
                for (int i = pick (0, 7); i > 0; --i)
                {
                    const auto [s, e] = randomRange();
                    field.Add (s);
                    field.Add (e);
                    modelAdd (otherModel, s, e);
                }
                // One time in four, the field gets an odd length.
                if (pick (0, 3) == 0)
                    field.Add (randomValue()); // dangling odd entry
                other.readFrom (field);
                // The parsed set is checked on its own before it is merged, so a parse fault is
                // not blamed on merge.
                expectMatches (other, otherModel);
                set.merge (other);
                model.insert (otherModel.begin(), otherModel.end());
            }
            else
            {
                std::vector<T> values;
                for (int i = pick (0, 12); i > 0; --i)
                    values.push_back (randomValue());
                bool allAdded = false;
                // fromValues replaces the whole set, so the model is rebuilt from the same values.
                set = SparseSet<T>::fromValues (values, &allAdded);
                model.clear();
                bool modelComplete = true;
                for (const T v : values)
                {
                    // Max is the only value fromValues cannot store, so its presence decides
                    // whether allAdded should be false.
                    if (v == std::numeric_limits<T>::max())
                        modelComplete = false;
                    else
                        model.insert (v);
                }
                EXPECT_EQ (allAdded, modelComplete);
            }

            expectMatches (set, model);
        }
    }

private:
    // Enumerates the members one by one; windows hold only 61 values, so this stays cheap.
    static void modelAdd (std::set<T>& m, T s, T e)
    {
        for (T v = s; v < e; ++v)
            m.insert (v);
    }

    int pick (int a, int b) { return std::uniform_int_distribution<int> (a, b) (random); }
    // Inclusive on both ends, so in the "at max" window max itself is drawn.
    T randomValue() { return std::uniform_int_distribution<T> (low, high) (random); }

    std::pair<T, T> randomRange()
    {
        const T s = randomValue();
        // Mostly short ranges, some inverted, some running to the window's end.
        switch (pick (0, 5))
        {
            case 0: return { s, randomValue() };
            case 1: return { s, high };
            // Guards overflow: in the "at max" window, s + 6 could pass max, so such starts run to
            // high instead. With s = high - 3, the end is high.
            default: return { s, s > high - 6 ? high : T (s + pick (0, 6)) };
        }
    }

    void expectMatches (const SparseSet<T>& actual, const std::set<T>& expected)
    {
        expectInvariants (actual);
        // Checks members, count, first value, contains() across the whole window, and a
        // writeTo/readFrom round trip.
        ASSERT_EQ (actual.values(), std::vector<T> (expected.begin(), expected.end()));
        ASSERT_EQ (actual.size(), expected.size());
        ASSERT_EQ (actual.first(), expected.empty() ? T (0) : *expected.begin());
        // Breaks at high before incrementing, because ++v past max would overflow in the "at max"
        // window.
        for (T v = low;; ++v)
        {
            ASSERT_EQ (actual.contains (v), expected.count (v) == 1) << "value " << v;
            if (v == high)
                break;
        }

        google::protobuf::RepeatedField<T> field;
        actual.writeTo (field);
        SparseSet<T> back;
        back.readFrom (field);
        ASSERT_EQ (back, actual);
    }

    const T low;
    const T high;
    std::mt19937_64 random;
    SparseSet<T> set;
    std::set<T> model;
};

TYPED_TEST (SparseSetTyped, MatchesStdSetModel)
{
    using T = TypeParam;
    constexpr T lo = std::numeric_limits<T>::min();
    constexpr T hi = std::numeric_limits<T>::max();
    // Each window spans width + 1 = 61 values.
    constexpr T width = 60;

    struct Window
    {
        const char* name;
        T low, high;
    };
    // One window in the middle of the domain and one hard against each limit of T.
    const Window windows[] = {
        { "around zero", T (-width / 2), T (width / 2) },
        { "at min", lo, T (lo + width) },
        { "at max", T (hi - width), hi },
    };

    // A fixed seed, increased by one per window, so the whole run is repeatable.
    std::uint64_t seed = 20240611;
    for (const Window& w : windows)
    {
        SCOPED_TRACE (w.name);
        ModelChecker<T> checker (w.low, w.high, seed++);
        checker.run (3000);
    }
}

} // namespace
