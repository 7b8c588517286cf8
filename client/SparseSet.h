#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <type_traits>
#include <vector>

namespace Lumerant
{

// A set of integers held as sorted, half-open range boundaries: {1, 2, 3, 7}
// is (1, 4, 7, 8). Boundaries are strictly ascending, so ranges never touch.
//
// Values often come straight from the instrument, so nothing here subtracts
// or steps past the limits of T: extreme and inverted ranges are handled by
// comparison only. The largest value of T cannot be a member, as no half-open
// range can hold it.
template <typename T>
class SparseSet
{
    static_assert(std::is_integral<T>::value && std::is_signed<T>::value,
                  "SparseSet holds signed integers");

public:
    using value_type = T;

    // Half-open [start, end); empty when end <= start.
    struct Range
    {
        T start;
        T end;

        bool isEmpty() const noexcept { return end <= start; }
        bool operator== (const Range& other) const noexcept { return start == other.start && end == other.end; }
        bool operator!= (const Range& other) const noexcept { return !(*this == other); }
    };

    SparseSet() = default;

    bool isEmpty() const noexcept { return boundaries.empty(); }

    bool contains (T value) const noexcept
    {
        const auto above = std::upper_bound (boundaries.begin(), boundaries.end(), value);
        return above != boundaries.end() && ((above - boundaries.begin()) % 2) == 1;
    }

    void add (Range range)
    {
        if (range.isEmpty())
            return;

        erase (range);
        insertBoundary (range.start);
        insertBoundary (range.end);
        removeEqualPairs();
    }

    void erase (Range range)
    {
        if (range.isEmpty() || boundaries.empty()
            || range.start >= boundaries.back() || boundaries.front() >= range.end)
            return;

        const T s = range.start;
        const bool before = s > std::numeric_limits<T>::min() && contains (static_cast<T> (s - 1));
        const T d = std::min (range.end, boundaries.back());
        const bool after = contains (d);

        boundaries.erase (std::lower_bound (boundaries.begin(), boundaries.end(), s),
                          std::upper_bound (boundaries.begin(), boundaries.end(), d));

        if (before)
            insertBoundary (s);
        if (after)
            insertBoundary (d);

        removeEqualPairs();
    }

    void merge (const SparseSet& other)
    {
        if (&other == this)
            return;

        for (std::size_t i = 0; i + 1 < other.boundaries.size(); i += 2)
            add ({ other.boundaries[i], other.boundaries[i + 1] });
    }

    void clear() noexcept { boundaries.clear(); }

    // Counted in 64 unsigned bits: a set spanning most of int64 still fits.
    std::uint64_t size() const noexcept
    {
        std::uint64_t total = 0;
        for (std::size_t i = 0; i + 1 < boundaries.size(); i += 2)
            total += static_cast<std::uint64_t> (boundaries[i + 1]) - static_cast<std::uint64_t> (boundaries[i]);
        return total;
    }

    // 0 for the empty set, which callers cannot tell from a set starting at 0.
    T first() const noexcept
    {
        for (std::size_t i = 0; i + 1 < boundaries.size(); i += 2)
            if (boundaries[i] < boundaries[i + 1])
                return boundaries[i];
        return 0;
    }

    std::vector<T> values() const
    {
        std::vector<T> result;
        for (std::size_t i = 0; i + 1 < boundaries.size(); i += 2)
            for (T v = boundaries[i]; v < boundaries[i + 1]; ++v)
                result.push_back (v);
        return result;
    }

    std::vector<Range> getRanges() const
    {
        std::vector<Range> result;
        result.reserve (boundaries.size() / 2);
        for (std::size_t i = 0; i + 1 < boundaries.size(); i += 2)
            result.push_back ({ boundaries[i], boundaries[i + 1] });
        return result;
    }

    const std::vector<T>& getBoundaries() const noexcept { return boundaries; }

    // The set of the list's values. The largest value of T cannot be held and
    // is skipped; allAdded, when given, tells the caller whether that happened
    // so that an operation on those values can refuse instead of silently
    // leaving one out.
    template <typename List>
    static SparseSet fromValues (const List& list, bool* allAdded = nullptr)
    {
        using Element = std::decay_t<decltype (*std::begin (list))>;
        static_assert (std::is_integral<Element>::value && std::is_signed<Element>::value
                           && sizeof (Element) <= sizeof (T),
                       "every value of the list must fit the set's integers");

        std::vector<T> sorted;
        bool complete = true;
        for (const Element v : list)
        {
            const T value = v;
            if (value == std::numeric_limits<T>::max())
                complete = false;
            else
                sorted.push_back (value);
        }

        std::sort (sorted.begin(), sorted.end());
        sorted.erase (std::unique (sorted.begin(), sorted.end()), sorted.end());

        SparseSet result;
        for (const T value : sorted)
        {
            if (! result.boundaries.empty() && result.boundaries.back() == value)
                result.boundaries.back() = static_cast<T> (value + 1);
            else
            {
                result.boundaries.push_back (value);
                result.boundaries.push_back (static_cast<T> (value + 1));
            }
        }

        if (allAdded != nullptr)
            *allAdded = complete;
        return result;
    }

    static SparseSet fromValues (std::initializer_list<T> list, bool* allAdded = nullptr)
    {
        return fromValues<std::initializer_list<T>> (list, allAdded);
    }

    // Wire form: flattened (start, end) pairs in ascending order. Field is a
    // protobuf RepeatedField of T (or anything with Clear and Add).
    template <typename Field>
    void writeTo (Field& field) const
    {
        field.Clear();
        for (std::size_t i = 0; i + 1 < boundaries.size(); i += 2)
        {
            field.Add (boundaries[i]);
            field.Add (std::max (boundaries[i], boundaries[i + 1]));
        }
    }

    // Accepts what a peer may send: pairs in any order, overlapping, empty or
    // inverted (skipped), and a trailing odd entry (ignored).
    template <typename Field>
    void readFrom (const Field& field)
    {
        using Element = std::decay_t<decltype (field[0])>;
        static_assert (std::is_same<Element, T>::value, "the field's integers must match the set's");

        clear();

        const auto count = static_cast<std::size_t> (field.size());
        std::vector<Range> ranges;
        ranges.reserve (count / 2);
        for (std::size_t i = 0; i + 1 < count; i += 2)
        {
            const T start = field[static_cast<int> (i)];
            const T end = std::max (start, static_cast<T> (field[static_cast<int> (i + 1)]));
            if (end > start)
                ranges.push_back ({ start, end });
        }

        // The union in one sweep gives the same set as adding pair by pair,
        // without a vector shift per pair on long replies.
        std::sort (ranges.begin(), ranges.end(),
                   [] (const Range& a, const Range& b) { return a.start < b.start; });
        for (const Range& r : ranges)
        {
            if (! boundaries.empty() && r.start <= boundaries.back())
                boundaries.back() = std::max (boundaries.back(), r.end);
            else
            {
                boundaries.push_back (r.start);
                boundaries.push_back (r.end);
            }
        }
    }

    bool operator== (const SparseSet& other) const { return boundaries == other.boundaries; }
    bool operator!= (const SparseSet& other) const { return boundaries != other.boundaries; }

private:
    // Before any equal boundary, so that an equal pair forms and cancels.
    void insertBoundary (T boundary)
    {
        boundaries.insert (std::lower_bound (boundaries.begin(), boundaries.end(), boundary), boundary);
    }

    // An end equal to the next start joins the two ranges. Of three equal
    // boundaries in a row one remains.
    void removeEqualPairs()
    {
        auto k = static_cast<std::ptrdiff_t> (boundaries.size()) - 1;
        while (k >= 1)
        {
            if (boundaries[static_cast<std::size_t> (k - 1)] == boundaries[static_cast<std::size_t> (k)])
            {
                boundaries.erase (boundaries.begin() + (k - 1), boundaries.begin() + (k + 1));
                k -= 2;
            }
            else
            {
                k -= 1;
            }
        }
    }

    std::vector<T> boundaries;
};

} // namespace Lumerant
