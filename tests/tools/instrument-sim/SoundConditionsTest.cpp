// The simulated instrument's reading of search and sort conditions, over a
// handful of records.

#include "instrument-sim/SoundConditions.h"
#include "instrument-sim/SoundRecordStore.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using namespace VeskProtocolMessage;
using namespace VeskProtocolMessage::SoundDatabase;
using InstrumentSim::matchesSearch;
using InstrumentSim::selectRecords;

// One sample record in plain fields; makeRecord turns it into the Record that the conditions are
// tested against.
struct Row
{
    std::int64_t id;
    DataType type;
    const char* name;
    const char* author;
    // Each pair adds one main and one sub category at the same index. This keeps an entry's sub
    // category tied to its own main, which the instrumentSubOfOtherEntry case relies on.
    std::vector<std::pair<const char*, const char*>> instruments;
    std::vector<const char*> tags;
    unsigned rating;
    const char* collection;
    unsigned color;
    std::vector<const char*> additionalTypes;
    bool writeProtected;
};

// Copies the row field by field. It also sets two fields that no row carries: genre from the id's
// parity, and one fixed product for every record.
Record makeRecord (const Row& row)
{
    Record r;
    r.set_id (row.id);
    r.set_data_type (row.type);
    ObjectInfo& info = *r.mutable_info();
    info.set_name (row.name);
    info.set_author (row.author);
    for (const auto& [main, sub] : row.instruments)
    {
        info.add_instrument_main_category (main);
        info.add_instrument_sub_category (sub);
    }
    for (const char* tag : row.tags)
        info.add_tag (tag);
    info.set_rating (row.rating);
    info.set_collection_name (row.collection);
    info.set_color_ahsv (row.color);
    for (const char* type : row.additionalTypes)
        info.add_additional_type (type);
    info.set_write_protected (row.writeProtected);
    // Even ids (2 and 4) get Ambient and odd ids get Rock, which is why the genre search expects {
    // 2, 4 }.
    info.add_genre (row.id % 2 == 0 ? "Ambient" : "Rock");
    // Every record gets the same product. So a search for another product matches none, and a
    // product sort ties all five.
    info.set_product ("Vesk ulvek");
    return r;
}

// Built once, on the first call, as a function-local static, and kept in id order 1 to 5. The
// expected id lists below are in this order, because the tests walk the list front to back.
const std::vector<Record>& records()
{
    // Row 2's author is lowercase "vesk", row 3 has an empty sub category and row 4 is rated 0;
    // the keyword, sort and rating cases depend on these details.
    static const std::vector<Record> list = [] {
        std::vector<Record> r;
        for (const Row& row : std::vector<Row> {
                 { 1, DATA_TYPE_PROGRAM, "Warm Pad", "Vesk", { { "Pad", "Warm" } }, { "soft", "wide" }, 4, "", 1, {}, true },
                 { 2, DATA_TYPE_PROGRAM, "Bright Lead", "vesk", { { "Lead", "Synth" } }, { "bright" }, 3, "", 2, { "Arp" }, false },
                 { 3, DATA_TYPE_PERFORMANCE, "Stage Split", "Ferrow", { { "Keyboard", "" } }, { "live", "soft" }, 5, "", 1, { "Split" }, false },
                 { 4, DATA_TYPE_MULTISAMPLE, "Grand Piano", "Vesk", { { "Keyboard", "Piano" } }, {}, 0, "Factory Pianos", 3, {}, true },
                 { 5, DATA_TYPE_PROGRAM, "Pad of Glass", "Me", { { "Pad", "Bell" }, { "Bell", "Glass" } }, { "wide" }, 2, "", 2, { "Arp", "Split" }, false },
             })
            r.push_back (makeRecord (row));
        return r;
    }();
    return list;
}

// build fills in a default SearchCondition. expectedIds lists the matching records in records()
// order.
struct SearchCase
{
    const char* name;
    std::function<void (SearchCondition&)> build;
    std::vector<std::int64_t> expectedIds;
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo (const SearchCase& c, std::ostream* os) { *os << c.name; }

// option is cast straight from int. As the case names show, 0 is contains, 1 starts with, 2 ends
// with and 3 exactly; 4 and 9 serve as options the reader does not know.
void keyword (SearchCondition& c, Column column, int option, const char* text)
{
    c.set_column_to_search (column);
    c.set_keyword_search_option (static_cast<SearchCondition::KeywordSearchOption> (option));
    c.set_keyword (text);
}

// Each case names one rule. The expected ids follow from the rows, for example keywordEndsWith
// "pad" matches "Warm Pad" but not "Pad of Glass".
std::vector<SearchCase> searchCases()
{
    // Tags within one group are any-of, and groups are all-of: soft plus wide leaves only record
    // 1. Mixed-case "vesk" matching 1, 2 and 4 shows that an exact keyword ignores case. An
    // untouched rating compares 0 for equality and finds only record 4. An empty keyword passes
    // even with an unsearchable column and an unknown option. Write protection true under
    // LESS_THAN picks the unprotected records. criteriaCombine narrows programs 1, 2, 5 to wide 1,
    // 5, then drops Split to leave 1.
    return {
        { "emptyMatchesAll", [] (auto&) {}, { 1, 2, 3, 4, 5 } },
        { "dataTypes", [] (auto& c) { c.add_data_type (DATA_TYPE_PERFORMANCE); c.add_data_type (DATA_TYPE_MULTISAMPLE); }, { 3, 4 } },
        { "unknownDataType", [] (auto& c) { c.add_data_type (static_cast<DataType> (25)); }, {} },
        { "genre", [] (auto& c) { c.set_genre ("Ambient"); }, { 2, 4 } },
        { "instrumentMainOnly", [] (auto& c) { c.add_instrument()->set_main_category ("Pad"); }, { 1, 5 } },
        { "instrumentMainAndSub", [] (auto& c) { auto* i = c.add_instrument(); i->set_main_category ("Pad"); i->set_sub_category ("Bell"); }, { 5 } },
        { "instrumentSecondCategory", [] (auto& c) { auto* i = c.add_instrument(); i->set_main_category ("Bell"); i->set_sub_category ("Glass"); }, { 5 } },
        { "instrumentSubOfOtherEntry", [] (auto& c) { auto* i = c.add_instrument(); i->set_main_category ("Pad"); i->set_sub_category ("Glass"); }, {} },
        { "instrumentsEitherEntry", [] (auto& c) { c.add_instrument()->set_main_category ("Lead"); c.add_instrument()->set_main_category ("Keyboard"); }, { 2, 3, 4 } },
        { "tagGroupAnyOf", [] (auto& c) { auto* g = c.add_tag_group(); g->add_tag ("soft"); g->add_tag ("bright"); }, { 1, 2, 3 } },
        { "tagGroupsAllOf", [] (auto& c) { c.add_tag_group()->add_tag ("soft"); c.add_tag_group()->add_tag ("wide"); }, { 1 } },
        { "emptyTagGroupPasses", [] (auto& c) { c.add_tag_group(); }, { 1, 2, 3, 4, 5 } },
        { "keywordContainsIgnoringCase", [] (auto& c) { keyword (c, COLUMN_NAME, 0, "PAD"); }, { 1, 5 } },
        { "keywordStartsWith", [] (auto& c) { keyword (c, COLUMN_NAME, 1, "pad"); }, { 5 } },
        { "keywordEndsWith", [] (auto& c) { keyword (c, COLUMN_NAME, 2, "pad"); }, { 1 } },
        { "keywordExactly", [] (auto& c) { keyword (c, COLUMN_AUTHOR, 3, "vesk"); }, { 1, 2, 4 } },
        { "keywordInTags", [] (auto& c) { keyword (c, COLUMN_TAG, 3, "live"); }, { 3 } },
        { "keywordInSubCategories", [] (auto& c) { keyword (c, COLUMN_INSTRUMENT_SUB_CATEGORY, 0, "gla"); }, { 5 } },
        { "keywordUnsearchableColumn", [] (auto& c) { keyword (c, COLUMN_RATING, 0, "4"); }, {} },
        { "keywordUnknownOption", [] (auto& c) { keyword (c, COLUMN_NAME, 4, "Pad"); }, {} },
        { "emptyKeywordPasses", [] (auto& c) { keyword (c, COLUMN_RATING, 9, ""); }, { 1, 2, 3, 4, 5 } },
        { "colors", [] (auto& c) { c.add_color (2); c.add_color (3); }, { 2, 4, 5 } },
        { "collections", [] (auto& c) { c.add_collection_name ("Factory Pianos"); }, { 4 } },
        { "ratingAtLeast", [] (auto& c) { c.mutable_rating()->set_rating (4); c.mutable_rating()->set_comparison_operator (SearchCondition::INT_OPERATOR_GREATER_THAN_OR_EQUAL_TO); }, { 1, 3 } },
        { "ratingZeroEqual", [] (auto& c) { c.mutable_rating(); }, { 4 } },
        { "ratingNotEqual", [] (auto& c) { c.mutable_rating()->set_rating (2); c.mutable_rating()->set_comparison_operator (SearchCondition::INT_OPERATOR_NOT_EQUAL_TO); }, { 1, 2, 3, 4 } },
        { "ratingBelow", [] (auto& c) { c.mutable_rating()->set_rating (3); c.mutable_rating()->set_comparison_operator (SearchCondition::INT_OPERATOR_LESS_THAN); }, { 4, 5 } },
        { "ratingUnknownOperator", [] (auto& c) { c.mutable_rating()->set_comparison_operator (static_cast<SearchCondition::IntOperator> (6)); }, {} },
        { "product", [] (auto& c) { c.set_product ("Vesk sapinet"); }, {} },
        { "additionalTypes", [] (auto& c) { c.add_additional_type ("Split"); }, { 3, 5 } },
        { "excludedAdditionalTypes", [] (auto& c) { c.add_exclude_additional_type ("Arp"); }, { 1, 3, 4 } },
        { "writeProtected", [] (auto& c) { c.mutable_write_protected()->set_write_protected (true); }, { 1, 4 } },
        { "notWriteProtected", [] (auto& c) { c.mutable_write_protected()->set_write_protected (true); c.mutable_write_protected()->set_comparison_operator (SearchCondition::INT_OPERATOR_LESS_THAN); }, { 2, 3, 5 } },
        { "criteriaCombine", [] (auto& c) { c.add_data_type (DATA_TYPE_PROGRAM); c.add_tag_group()->add_tag ("wide"); c.add_exclude_additional_type ("Split"); }, { 1 } },
    };
}

// Empty fixture; it only binds the parameter type.
class SearchConditionTest : public ::testing::TestWithParam<SearchCase>
{
};

// Tests matchesSearch one record at a time, keeping the ids of those that pass in list order.
TEST_P (SearchConditionTest, SelectsTheRecordsTheRulesName)
{
    SearchCondition condition;
    GetParam().build (condition);
    std::vector<std::int64_t> ids;
    for (const auto& record : records())
        if (matchesSearch (record, condition))
            ids.push_back (record.id());
    EXPECT_EQ (ids, GetParam().expectedIds);
}

// Test names come from the case names, so each name must be unique and a valid gtest name.
INSTANTIATE_TEST_SUITE_P (Conditions, SearchConditionTest, ::testing::ValuesIn (searchCases()),
                          [] (const auto& p) { return std::string (p.param.name); });

// Sorting cases; keys comes first, most significant first.
struct SortCase
{
    const char* name;
    // Plain ints, so that a value outside SortCondition::Key (17 below) can be passed in.
    std::vector<std::pair<int, int>> keys;  // key, order
    std::vector<std::int64_t> expectedIds;
};

void PrintTo (const SortCase& c, std::ostream* os) { *os << c.name; }

class SortConditionTest : public ::testing::TestWithParam<SortCase>
{
};

// An empty SearchCondition lets all five records through to selectRecords, so only the sort keys
// decide the order.
TEST_P (SortConditionTest, OrdersByTheKeysMostSignificantFirst)
{
    SortCondition sort;
    for (const auto& [key, order] : GetParam().keys)
    {
        auto* k = sort.add_sort_key_order();
        k->set_key (static_cast<SortCondition::Key> (key));
        k->set_order (static_cast<SortCondition::Order> (order));
    }
    std::vector<std::int64_t> ids;
    for (const auto& record : selectRecords (records(), SearchCondition(), sort))
        ids.push_back (record.id());
    EXPECT_EQ (ids, GetParam().expectedIds);
}

// Plain int copies of the order values, so they fit the int pairs in SortCase::keys.
constexpr int ascending = SortCondition::ORDER_ASCENDING;
constexpr int descending = SortCondition::ORDER_DESCENDING;
constexpr int byDefault = SortCondition::ORDER_DEFAULT;

// Worked orders: names sort to Bright Lead 2, Grand Piano 4, Pad of Glass 5, Stage Split 3, Warm
// Pad 1. Ratings ascend 0, 2, 3, 4, 5, giving 4, 5, 2, 1, 3. Instrument category sorts Keyboard
// with an empty sub before Keyboard/Piano, then Lead, Pad/Bell, Pad/Warm. With key 17 skipped,
// color descending ties 2 before 5 and 1 before 3, keeping row order. Equal products leave the
// rows exactly as they were.
INSTANTIATE_TEST_SUITE_P (Keys, SortConditionTest,
    ::testing::Values (
        SortCase { "noKeysById", {}, { 1, 2, 3, 4, 5 } },
        SortCase { "nameAscending", { { SortCondition::KEY_NAME, ascending } }, { 2, 4, 5, 3, 1 } },
        SortCase { "nameDescending", { { SortCondition::KEY_NAME, descending } }, { 1, 3, 5, 4, 2 } },
        SortCase { "ratingDefaultAscends", { { SortCondition::KEY_RATING, byDefault } }, { 4, 5, 2, 1, 3 } },
        SortCase { "typeThenRatingDescending", { { SortCondition::KEY_DATA_TYPE, ascending }, { SortCondition::KEY_RATING, descending } }, { 4, 1, 2, 5, 3 } },
        SortCase { "equalKeysKeepRowOrder", { { SortCondition::KEY_PRODUCT, descending } }, { 1, 2, 3, 4, 5 } },
        SortCase { "instrumentCategory", { { SortCondition::KEY_INSTRUMENT_CATEGORY, ascending } }, { 3, 4, 2, 5, 1 } },
        SortCase { "unknownKeySkipped", { { 17, descending }, { SortCondition::KEY_COLOR, descending } }, { 4, 2, 5, 1, 3 } },
        SortCase { "writeProtectedFirst", { { SortCondition::KEY_WRITE_PROTECTED, descending } }, { 1, 4, 2, 3, 5 } }),
    [] (const auto& p) { return std::string (p.param.name); });

// Round-trips sample sound 3 through exportBuffer and importBuffer. Settings, uuid and rating 5
// come back, but the id returns as 0.
TEST (SoundRecordStoreBuffers, ExportedSoundImportsBackWhole)
{
    InstrumentSim::SoundRecordStore store;
    store.loadSampleContents();
    const auto sound = store.sound (3);
    ASSERT_TRUE (sound.has_value());

    const auto back = InstrumentSim::SoundRecordStore::importBuffer (InstrumentSim::SoundRecordStore::exportBuffer (*sound, false));
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->settings, sound->settings);
    EXPECT_EQ (back->record.info().uuid(), sound->record.info().uuid());
    EXPECT_EQ (back->record.info().rating(), 5u);
    EXPECT_EQ (back->record.id(), 0);

    // With the second argument true, the imported rating is 0 instead of 5.
    const auto unrated = InstrumentSim::SoundRecordStore::importBuffer (InstrumentSim::SoundRecordStore::exportBuffer (*sound, true));
    ASSERT_TRUE (unrated.has_value());
    EXPECT_EQ (unrated->record.info().rating(), 0u);

    // Three malformed buffers, including an empty one, must each be refused with an empty
    // optional.
    for (const std::string& bad : { std::string(), std::string ("\x05\0\0\0ab", 6), std::string ("\xff\xff\xff\xff", 4) })
        EXPECT_FALSE (InstrumentSim::SoundRecordStore::importBuffer (bad).has_value());
}

} // namespace
