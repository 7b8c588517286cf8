/*
 * Checks how ContentId's fields sit in its bytes array and how those bytes decide the description
 * text and the engine and effect tests. idFromBytes builds an identifier from a literal byte list,
 * so each expectation compares against exact bytes. The tests cover which bytes choose the
 * description, the factory methods for synth engine and effect identifiers with their matching
 * checks, and the little-endian encoding of the setters.
 */
#include "client/ContentId.h"
#include "client/SoundLibraryTypes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using Lumerant::ContentId;
using Lumerant::SoundLibraryTypes;

namespace
{

// Copies bytes.at(i) into every element of id.bytes, narrowing each int to uint8_t. A list shorter
// than id.bytes throws std::out_of_range, and extra entries are ignored.
ContentId idFromBytes (const std::vector<int>& bytes)
{
    ContentId id;
    for (std::size_t i = 0; i < id.bytes.size(); ++i)
        id.bytes[i] = static_cast<std::uint8_t> (bytes.at (i));
    return id;
}

TEST (ContentIdTest, SampleLibraryDescription)
{
    struct Row
    {
        const char* name;
        std::vector<int> bytes;
        const char* description;
    };
    // The first four bytes are the marker that setMarker writes. Per the rows, "Sample Library"
    // needs the marker, content type 1 in byte 9, bytes 6 and 7 zero, and item number -1 (bytes 12
    // to 15 all 0xff). Item 0, a set byte 6 or 7, or a lowercase first byte all drop the text to
    // "Sample".
    const int V = 'V', e = 'e', s = 's', k = 'k';
    const Row rows[] = {
        { "whole library", { V, e, s, k, 0, 0, 0, 0, 0, 1, 0, 0, 0xff, 0xff, 0xff, 0xff }, "Sample Library" },
        { "bytes 4, 5, 8, 10, 11 play no part",
          { V, e, s, k, 3, 9, 0, 0, 9, 1, 0x2a, 0x01, 0xff, 0xff, 0xff, 0xff }, "Sample Library" },
        { "item 0", { V, e, s, k, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0 }, "Sample" },
        { "byte 6 set", { V, e, s, k, 0, 0, 1, 0, 0, 1, 0, 0, 0xff, 0xff, 0xff, 0xff }, "Sample" },
        { "byte 7 set", { V, e, s, k, 0, 0, 0, 1, 0, 1, 0, 0, 0xff, 0xff, 0xff, 0xff }, "Sample" },
        { "no marker", { 'v', e, s, k, 0, 0, 0, 0, 0, 1, 0, 0, 0xff, 0xff, 0xff, 0xff }, "Sample" },
        { "type 3", { V, e, s, k, 0, 0, 0, 0, 0, 3, 0, 0, 0xff, 0xff, 0xff, 0xff }, "Multisample Set" },
    };
    for (const Row& row : rows)
        EXPECT_STREQ (idFromBytes (row.bytes).getDescription(), row.description) << row.name;
}

TEST (ContentIdTest, MadeIdentifiersAndTheirTests)
{
    const int V = 'V', e = 'e', s = 's', k = 'k';

    // makeSynthEngineId writes the marker, type 7 in byte 9 and the item in bytes 12 to 15, and
    // leaves the rest zero. isSynthEngineId(5) matches only that type and item, so the same id
    // fails as engine 6 and as effect 5.
    const ContentId engine = ContentId::makeSynthEngineId (5);
    EXPECT_EQ (engine, idFromBytes ({ V, e, s, k, 0, 0, 0, 0, 0, 7, 0, 0, 5, 0, 0, 0 }));
    EXPECT_TRUE (engine.isSynthEngineId (5));
    EXPECT_FALSE (engine.isSynthEngineId (6));
    EXPECT_FALSE (engine.isEffectId (5));
    EXPECT_STREQ (engine.getDescription(), "Synth Engine");

    // -2 is stored as its two's-complement bytes, low byte first (fe ff ff ff), under type 8.
    const ContentId effect = ContentId::makeEffectId (-2);
    EXPECT_EQ (effect, idFromBytes ({ V, e, s, k, 0, 0, 0, 0, 0, 8, 0, 0, 0xfe, 0xff, 0xff, 0xff }));
    EXPECT_TRUE (effect.isEffectId (-2));
    EXPECT_FALSE (effect.isSynthEngineId (-2));

    // INT32_MIN round-trips through the item field, so the sign survives across the full int32
    // range.
    const ContentId extreme = ContentId::makeEffectId (INT32_MIN);
    EXPECT_EQ (extreme.getItemNumber(), INT32_MIN);
    EXPECT_TRUE (extreme.isEffectId (INT32_MIN));
    // 0x12345678 is written low byte first: 78 56 34 12 in bytes 12 to 15.
    EXPECT_EQ (ContentId::makeSynthEngineId (0x12345678), idFromBytes ({ V, e, s, k, 0, 0, 0, 0, 0, 7, 0, 0, 0x78, 0x56, 0x34, 0x12 }));

    // Only bytes 9 to 15 are looked at: another UUID with those bytes passes.
    EXPECT_TRUE (idFromBytes ({ 1, 2, 3, 4, 5, 6, 7, 8, 9, 7, 0, 0, 5, 0, 0, 0 }).isSynthEngineId (5));
    // A library number makes it something else.
    EXPECT_FALSE (idFromBytes ({ V, e, s, k, 0, 0, 0, 0, 0, 7, 1, 0, 5, 0, 0, 0 }).isSynthEngineId (5));
    // Byte 11, the high byte of the library number, disqualifies the id just as byte 10 does.
    EXPECT_FALSE (idFromBytes ({ V, e, s, k, 0, 0, 0, 0, 0, 7, 0, 1, 5, 0, 0, 0 }).isSynthEngineId (5));
}

TEST (ContentIdTest, FieldsAreLittleEndian)
{
    // A default id has no marker. Each setter then writes only its own bytes: source 1 goes to
    // byte 4, the type to byte 9, library 0x2a01 to bytes 10 and 11 as 01 2a, and item -1 to four
    // 0xff bytes.
    ContentId id;
    EXPECT_FALSE (id.hasMarker());
    id.setMarker();
    id.setSource (1);
    id.setContentType (1);
    id.setLibraryNumber (0x2a01);
    id.setItemNumber (-1);

    EXPECT_EQ (id, idFromBytes ({ 'V', 'e', 's', 'k', 1, 0, 0, 0, 0, 1, 0x01, 0x2a, 0xff, 0xff, 0xff, 0xff }));
    EXPECT_TRUE (id.hasMarker());
    EXPECT_EQ (id.getSource(), 1);
    EXPECT_STREQ (SoundLibraryTypes::getContentSourceName (id.getSource()), "Ferrow");
    EXPECT_EQ (id.getContentType(), 1);
    EXPECT_EQ (id.getLibraryNumber(), 0x2a01);
    EXPECT_EQ (id.getItemNumber(), -1);
    EXPECT_STREQ (id.getDescription(), "Sample Library");

    // INT32_MAX is 0x7fffffff, so it differs from -1 only in the top byte, byte 15.
    id.setItemNumber (INT32_MAX);
    EXPECT_EQ (id.getItemNumber(), INT32_MAX);
    EXPECT_EQ (id.bytes[15], 0x7f);
}

} // namespace
