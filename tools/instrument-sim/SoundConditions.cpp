/*
 * Decides whether a sound-database record passes a search condition and how two records order
 * under a sort condition, then combines both to filter and sort a record list. matchesSearch tests
 * the criteria one after another and rejects the record at the first one that fails. The keyword
 * criterion gathers the searched column's texts through textsOfColumn and tests each text with
 * keywordMatches. sortsBefore walks the sort keys through compareByKey and falls back to the row
 * id, and selectRecords copies the matching records and sorts them with it. The functions hold no
 * state apart from the static empty text that firstOf returns.
 */
#include "instrument-sim/SoundConditions.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace InstrumentSim {

using namespace VeskProtocolMessage;
using namespace VeskProtocolMessage::SoundDatabase;

namespace {

using Texts = google::protobuf::RepeatedPtrField<std::string>;

// Linear search that works for protobuf repeated fields and standard containers alike; an empty
// list never holds anything.
template <class List, class Value>
bool listHolds (const List& list, const Value& value)
{
    return std::find (list.begin(), list.end(), value) != list.end();
}

// True when some text of a also appears in b, compared byte for byte; if either list is empty the
// answer is false.
bool anyInCommon (const Texts& a, const Texts& b)
{
    for (const auto& text : a)
        if (listHolds (b, text))
            return true;
    return false;
}

// Only the 26 ASCII capitals are mapped. Every other byte, including the bytes of multi-byte UTF-8
// characters, passes through unchanged, so case folding covers ASCII letters only.
char lowerAscii (char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c;
}

// Takes the text by value and lowers that copy, so the caller's string is left as it was.
std::string lowered (std::string text)
{
    std::transform (text.begin(), text.end(), text.begin(), lowerAscii);
    return text;
}

// Both sides are lowered before the test. For example, text "Warm Pad" with keyword "PAD" and
// ENDS_WITH becomes "warm pad" against "pad", and the tail compare succeeds.
bool keywordMatches (const std::string& rawText, const std::string& rawKeyword, int option)
{
    const std::string text = lowered (rawText);
    const std::string keyword = lowered (rawKeyword);
    switch (option)
    {
        case SearchCondition::KEYWORD_SEARCH_OPTION_CONTAINS:
            return text.find (keyword) != std::string::npos;
        case SearchCondition::KEYWORD_SEARCH_OPTION_STARTS_WITH:
            // compare clamps the count to the text's length, so a keyword longer than the text
            // compares unequal instead of throwing.
            return text.compare (0, keyword.size(), keyword) == 0;
        case SearchCondition::KEYWORD_SEARCH_OPTION_ENDS_WITH:
            // The size check must come first: without it, text.size() - keyword.size() would wrap
            // around for a keyword longer than the text.
            return text.size() >= keyword.size() && text.compare (text.size() - keyword.size(), keyword.size(), keyword) == 0;
        case SearchCondition::KEYWORD_SEARCH_OPTION_MATCHES_EXACTLY:
            return text == keyword;
        // An option outside the four makes every record fail the keyword criterion.
        default:
            return false;
    }
}

// The record's texts of a column; false for a column the keyword cannot search.
bool textsOfColumn (const ObjectInfo& info, int column, std::vector<std::string>& texts)
{
    // Copies every entry of a repeated field. A record with an empty list yields no texts, so it
    // can never match a keyword on that column.
    auto all = [&texts] (const Texts& list) { texts.assign (list.begin(), list.end()); };
    switch (column)
    {
        case COLUMN_NAME:                     texts = { info.name() }; return true;
        case COLUMN_AUTHOR:                   texts = { info.author() }; return true;
        case COLUMN_NOTE:                     texts = { info.note() }; return true;
        case COLUMN_PRODUCT:                  texts = { info.product() }; return true;
        case COLUMN_COLLECTION_NAME:          texts = { info.collection_name() }; return true;
        case COLUMN_FILE_PATH:                texts = { info.original_file_path() }; return true;
        case COLUMN_GENRE:                    all (info.genre()); return true;
        case COLUMN_TAG:                      all (info.tag()); return true;
        case COLUMN_SONG_TITLE:               all (info.song_title()); return true;
        case COLUMN_SONG_ARTIST:              all (info.song_artist()); return true;
        case COLUMN_INSTRUMENT_MAIN_CATEGORY: all (info.instrument_main_category()); return true;
        case COLUMN_INSTRUMENT_SUB_CATEGORY:  all (info.instrument_sub_category()); return true;
        // Non-text columns such as rating or colour land here, and the caller then rejects every
        // record.
        default:                              return false;
    }
}

// Evaluates value <op> reference. For example, rating 4 with GREATER_THAN_OR_EQUAL_TO and
// reference 3 gives true. An unknown operator gives false.
bool compareInt (std::uint64_t value, int op, std::uint64_t reference)
{
    switch (op)
    {
        case SearchCondition::INT_OPERATOR_EQUAL_TO:                 return value == reference;
        case SearchCondition::INT_OPERATOR_NOT_EQUAL_TO:             return value != reference;
        case SearchCondition::INT_OPERATOR_GREATER_THAN:             return value > reference;
        case SearchCondition::INT_OPERATOR_LESS_THAN:                return value < reference;
        case SearchCondition::INT_OPERATOR_GREATER_THAN_OR_EQUAL_TO: return value >= reference;
        case SearchCondition::INT_OPERATOR_LESS_THAN_OR_EQUAL_TO:    return value <= reference;
        default:                                                     return false;
    }
}

// Main and sub categories are paired by index, and a sub category missing at index i counts as
// empty text. For example, main {Piano, Pad} with sub {Grand}: wanted Pad/"" matches at i=1, but
// wanted Pad/Warm fails because the sub at i=1 is empty.
bool instrumentMatches (const ObjectInfo& info, const Instrument& wanted)
{
    for (int i = 0; i < info.instrument_main_category_size(); ++i)
    {
        const std::string sub = i < info.instrument_sub_category_size() ? info.instrument_sub_category (i) : std::string();
        if (info.instrument_main_category (i) == wanted.main_category()
            && (wanted.sub_category().empty() || sub == wanted.sub_category()))
            return true;
    }
    return false;
}

const std::string& firstOf (const Texts& list)
{
    // A function-local static, so the returned reference stays valid after return even for an
    // empty list.
    static const std::string none;
    return list.empty() ? none : list.Get (0);
}

// Three-way comparison built from operator< alone, so it serves strings, integers and bools alike.
template <class T>
int order (const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Negative, zero or positive as a sorts before, with or after b by one key;
// false in `known` for a key outside the table.
int compareByKey (const Record& a, const Record& b, int key, bool& known)
{
    const ObjectInfo& x = a.info();
    const ObjectInfo& y = b.info();
    // Set to true up front so that only the default branch has to clear it.
    known = true;
    switch (key)
    {
        // The enum is cast to int so that order compares plain integers.
        case SortCondition::KEY_DATA_TYPE:           return order (static_cast<int> (a.data_type()), static_cast<int> (b.data_type()));
        case SortCondition::KEY_NAME:                return order (x.name(), y.name());
        case SortCondition::KEY_INSTRUMENT_CATEGORY:
        {
            const int main = order (firstOf (x.instrument_main_category()), firstOf (y.instrument_main_category()));
            // The sub category decides only when the first main categories are equal.
            return main != 0 ? main : order (firstOf (x.instrument_sub_category()), firstOf (y.instrument_sub_category()));
        }
        case SortCondition::KEY_AUTHOR:              return order (x.author(), y.author());
        case SortCondition::KEY_SONG_TITLE:          return order (firstOf (x.song_title()), firstOf (y.song_title()));
        case SortCondition::KEY_SONG_ARTIST:         return order (firstOf (x.song_artist()), firstOf (y.song_artist()));
        case SortCondition::KEY_CREATED_TIME:        return order (x.created_unix_time(), y.created_unix_time());
        case SortCondition::KEY_LAST_MODIFIED_TIME:  return order (x.last_modified_unix_time(), y.last_modified_unix_time());
        case SortCondition::KEY_LAST_ACCESSED_TIME:  return order (x.last_accessed_unix_time(), y.last_accessed_unix_time());
        case SortCondition::KEY_TOTAL_PLAY_TIME:     return order (x.total_play_second(), y.total_play_second());
        case SortCondition::KEY_RATING:              return order (x.rating(), y.rating());
        case SortCondition::KEY_COLLECTION_AND_INDEX:
        {
            const int collection = order (x.collection_name(), y.collection_name());
            // The index inside the collection decides only when the collection names are equal.
            return collection != 0 ? collection : order (x.index_in_collection(), y.index_in_collection());
        }
        case SortCondition::KEY_COLOR:               return order (x.color_ahsv(), y.color_ahsv());
        case SortCondition::KEY_BANK_AND_PROGRAM:    return order (x.bank_and_program(), y.bank_and_program());
        case SortCondition::KEY_PRODUCT:             return order (x.product(), y.product());
        case SortCondition::KEY_ADDITIONAL_TYPE:     return order (firstOf (x.additional_type()), firstOf (y.additional_type()));
        case SortCondition::KEY_WRITE_PROTECTED:     return order (x.write_protected(), y.write_protected());
        default:
            known = false;
            return 0;
    }
}

} // namespace

// Each criterion returns false as soon as it fails. An unset criterion is skipped by its emptiness
// or presence check, so an empty condition accepts every record.
bool matchesSearch (const Record& record, const SearchCondition& condition)
{
    const ObjectInfo& info = record.info();

    // In protobuf, repeated enum fields hold ints, so the record's enum is cast before the search.
    if (! condition.data_type().empty() && ! listHolds (condition.data_type(), static_cast<int> (record.data_type())))
        return false;

    // The single genre text must equal one of the record's genres exactly, case included.
    if (! condition.genre().empty() && ! listHolds (info.genre(), condition.genre()))
        return false;

    // Fails only when no wanted instrument is found among the record's paired categories.
    if (! condition.instrument().empty()
        && std::none_of (condition.instrument().begin(), condition.instrument().end(),
                         [&info] (const Instrument& wanted) { return instrumentMatches (info, wanted); }))
        return false;

    for (const auto& group : condition.tag_group())
        if (! group.tag().empty() && ! anyInCommon (group.tag(), info.tag()))
            return false;

    if (! condition.keyword().empty())
    {
        std::vector<std::string> texts;
        // A column with no text form rejects the record whatever the keyword is.
        if (! textsOfColumn (info, condition.column_to_search(), texts))
            return false;
        if (std::none_of (texts.begin(), texts.end(), [&condition] (const std::string& text) {
                return keywordMatches (text, condition.keyword(), condition.keyword_search_option());
            }))
            return false;
    }

    if (! condition.color().empty() && ! listHolds (condition.color(), info.color_ahsv()))
        return false;

    if (! condition.collection_name().empty() && ! listHolds (condition.collection_name(), info.collection_name()))
        return false;

    if (condition.has_rating()
        && ! compareInt (info.rating(), condition.rating().comparison_operator(), condition.rating().rating()))
        return false;

    if (! condition.product().empty() && info.product() != condition.product())
        return false;

    if (! condition.additional_type().empty() && ! anyInCommon (info.additional_type(), condition.additional_type()))
        return false;

    // Not guarded by an emptiness check: an empty exclude list makes anyInCommon false, so nothing
    // is excluded.
    if (anyInCommon (info.additional_type(), condition.exclude_additional_type()))
        return false;

    // Both flags are mapped to 0 or 1 so the integer operators apply. For example, NOT_EQUAL_TO
    // against a false flag selects the protected records.
    if (condition.has_write_protected()
        && ! compareInt (info.write_protected() ? 1u : 0u, condition.write_protected().comparison_operator(),
                         condition.write_protected().write_protected() ? 1u : 0u))
        return false;

    return true;
}

// Keys are applied most significant first. Unknown keys and ties move on to the next key, and the
// row id settles full ties, which keeps the order strict for std::sort.
bool sortsBefore (const Record& a, const Record& b, const SortCondition& condition)
{
    for (const auto& keyOrder : condition.sort_key_order())
    {
        bool known = false;
        const int c = compareByKey (a, b, keyOrder.key(), known);
        if (! known || c == 0)
            continue;
        // For example, sorting by RATING descending with a rated 5 and b rated 3: c = 1,
        // descending tests c > 0, so a goes first.
        return keyOrder.order() == SortCondition::ORDER_DESCENDING ? c > 0 : c < 0;
    }
    // Lower row id first whenever every key ties or no key is known.
    return a.id() < b.id();
}

// The input is only read; matching records are copied. std::sort is not stable, but the row-id
// tie-break makes the result independent of input order when ids differ.
std::vector<Record> selectRecords (const std::vector<Record>& records, const SearchCondition& search,
                                   const SortCondition& sort)
{
    std::vector<Record> selected;
    for (const auto& record : records)
        if (matchesSearch (record, search))
            selected.push_back (record);
    std::sort (selected.begin(), selected.end(),
               [&sort] (const Record& a, const Record& b) { return sortsBefore (a, b, sort); });
    return selected;
}

} // namespace InstrumentSim
