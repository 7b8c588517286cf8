#pragma once

#include "Database/SoundDatabaseRecord.pb.h"
#include "Database/SoundDatabaseSearchCondition.pb.h"
#include "Database/SoundDatabaseSortCondition.pb.h"

#include <vector>

namespace InstrumentSim {

/**
 * What the simulated instrument makes of a view's search and sort conditions.
 * Pure functions of a record's data type and object information.
 *
 * Search: a record matches when it passes every criterion the condition sets;
 * a criterion left empty (or absent) passes every record.
 *  - data_type: the record's data type is one of the list.
 *  - genre: one of the record's genres equals it.
 *  - instrument: for some entry, the record has a category i whose main
 *    category equals the entry's and whose sub category equals the entry's
 *    (an empty sub category in the entry accepts any).
 *  - tag_group: every group holds at least one of the record's tags (groups
 *    combine with "and", the tags of a group with "or"); an empty group
 *    passes.
 *  - keyword: the text of column_to_search (COLUMN_NAME, COLUMN_AUTHOR,
 *    COLUMN_NOTE, COLUMN_PRODUCT, COLUMN_COLLECTION_NAME, COLUMN_FILE_PATH;
 *    for COLUMN_GENRE, COLUMN_TAG, COLUMN_SONG_TITLE, COLUMN_SONG_ARTIST,
 *    COLUMN_INSTRUMENT_MAIN_CATEGORY, COLUMN_INSTRUMENT_SUB_CATEGORY any one
 *    of the record's texts) contains, starts with, ends with or equals it,
 *    as keyword_search_option says, ignoring the case of ASCII letters. Any
 *    other column, or an option outside the four, matches nothing.
 *  - color: the record's colour (color_ahsv) is one of the list.
 *  - collection_name: the record's collection is one of the list.
 *  - rating (when present): record rating <op> condition rating.
 *  - product: equals the record's product.
 *  - additional_type: one of the record's additional types is in the list.
 *  - exclude_additional_type: none of the record's additional types is in it.
 *  - write_protected (when present): record flag <op> condition flag, both
 *    as 0 or 1.
 * An IntOperator outside the six matches nothing. Texts compare byte for byte
 * unless said otherwise.
 *
 * Sort: the keys of sort_key_order, most significant first; ORDER_DEFAULT
 * and ORDER_ASCENDING ascend, ORDER_DESCENDING descends, any other order
 * value ascends. A key outside the table orders nothing. Records equal under
 * every key keep ascending row identifiers. Text keys compare bytes; list
 * fields (categories, song title, song artist, additional type) compare their
 * first entry, a missing entry as the empty text; KEY_INSTRUMENT_CATEGORY
 * compares the main then the sub category; KEY_COLLECTION_AND_INDEX the
 * collection name then index_in_collection.
 */
bool matchesSearch (const VeskProtocolMessage::SoundDatabase::Record& record,
                    const VeskProtocolMessage::SoundDatabase::SearchCondition& condition);

/** True when a goes before b. */
bool sortsBefore (const VeskProtocolMessage::SoundDatabase::Record& a,
                  const VeskProtocolMessage::SoundDatabase::Record& b,
                  const VeskProtocolMessage::SoundDatabase::SortCondition& condition);

/** The records that match, in the condition's order. */
std::vector<VeskProtocolMessage::SoundDatabase::Record>
    selectRecords (const std::vector<VeskProtocolMessage::SoundDatabase::Record>& records,
                   const VeskProtocolMessage::SoundDatabase::SearchCondition& search,
                   const VeskProtocolMessage::SoundDatabase::SortCondition& sort);

} // namespace InstrumentSim
