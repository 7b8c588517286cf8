/*
 * Checks the lookup tables in SoundLibraryTypes in both directions. Data type numbers map to file
 * extensions, and type names map back to data types. Content-source bytes map to names and back,
 * and content-type bytes map to type names, folder names and ContentId descriptions. Each table
 * row drives every lookup it covers, and SCOPED_TRACE names the row that failed. Numbers outside
 * the known ranges, up to INT_MIN, INT_MAX and byte 255, are expected to fall back to ".lumerant",
 * "Unknown" or 255.
 */
#include "client/ContentId.h"
#include "client/SoundLibraryTypes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

using Lumerant::ContentId;
using Lumerant::SoundLibraryTypes;
namespace db = VeskProtocolMessage::SoundDatabase;

namespace
{

// One row per data type number: the extension it should give and the type names that should map
// back to it.
struct DataTypeRow
{
    int dataType;
    const char* extension;
    std::vector<std::string> typeNames; // every name that maps to the type
};

// Rows 0 to 19 cover the enum. Row 0 and the out-of-range rows have no names, so only the
// extension direction is checked for them. Row 9 has two names, so the name lookup must accept
// more than one name for a single type.
const std::vector<DataTypeRow> dataTypeRows = {
    { 0, ".lumerant", {} },
    { 1, ".sample", { "Sample" } },
    { 2, ".multisample", { "MultiSample" } },
    { 3, ".multisampleset", { "MultiSampleSet" } },
    { 4, ".program", { "Program" } },
    { 5, ".performance", { "Performance" } },
    { 6, ".arpeggiopattern", { "ArpeggiatorPatternParams" } },
    { 7, ".dwyxpianotype", { "DwyxPianoType" } },
    { 8, ".scale", { "Scale" } },
    { 9, ".waveseq", { "RhythmicStepGenerator", "WaveSequencer" } },
    { 10, ".stepseq", { "StepSequencer" } },
    { 11, ".classicveg", { "ClassicVectorEG" } },
    { 12, ".effect", { "Effect" } },
    { 13, ".rsgmastercontrol", { "RhythmicStepGeneratorMasterControl" } },
    { 14, ".rsgtiminglane", { "TimingLane" } },
    { 15, ".rsgvaluelane", { "RhythmicStepGeneratorLane" } },
    { 16, ".soundlist", { "SoundList" } },
    { 17, ".multilanestepseq", { "MultiLaneStepSequencer" } },
    { 18, ".zembaphysics", { "ZembaPhysics" } },
    { 19, ".wavetable", { "WaveTable" } },
    // Outside the enum: numbers that arrive from the instrument as they are.
    { 20, ".lumerant", {} },
    { 25, ".lumerant", {} },
    { -1, ".lumerant", {} },
    { INT_MIN, ".lumerant", {} },
    { INT_MAX, ".lumerant", {} },
};

TEST (SoundLibraryTypes, DataTypesBothWays)
{
    for (const auto& row : dataTypeRows)
    {
        SCOPED_TRACE (row.dataType);
        // Casting plain ints, even INT_MIN, to db::DataType feeds numbers outside the enum exactly
        // as they would arrive.
        const auto type = static_cast<db::DataType> (row.dataType);
        EXPECT_EQ (SoundLibraryTypes::getFileExtension (type), row.extension);
        // An empty typeNames list skips the reverse check for that row.
        for (const auto& name : row.typeNames)
            EXPECT_EQ (SoundLibraryTypes::getDataTypeFromTypeName (name), type) << name;
    }

    // Ties two rows to named constants: 7 is DATA_TYPE_PIANO_TYPE, and the second name in row 9
    // gives DATA_TYPE_WAVE_SEQUENCER.
    EXPECT_EQ (SoundLibraryTypes::getFileExtension (db::DATA_TYPE_PIANO_TYPE), ".dwyxpianotype");
    EXPECT_EQ (SoundLibraryTypes::getDataTypeFromTypeName ("WaveSequencer"), db::DATA_TYPE_WAVE_SEQUENCER);
}

TEST (SoundLibraryTypes, UnlistedTypeNamesAreUnknown)
{
    // Near misses of listed names: wrong case, a leading or trailing space, a prefix, a suffix,
    // and "Sample" plus a zero byte (7 chars). The last one means the match must cover the whole
    // std::string length and not stop at the zero.
    const std::vector<std::string> names = {
        "sample", "", "WAVESEQUENCER", "Sample ", " Sample", "Samp", "SampleX",
        std::string ("Sample\0", 7), "Unknown", "Lumerant", "Arpeggio",
    };
    for (const auto& name : names)
        EXPECT_EQ (SoundLibraryTypes::getDataTypeFromTypeName (name), db::DATA_TYPE_UNKNOWN) << '"' << name << '"';
}

TEST (SoundLibraryTypes, ContentSourcesBothWays)
{
    struct Row
    {
        int source;
        const char* name;
    };
    // Only 0, 1 and 2 have names; every other byte checked here, up to 255, is expected to read as
    // "Unknown".
    const Row rows[] = { { 0, "Vesk" }, { 1, "Ferrow" }, { 2, "User" },
                         { 3, "Unknown" }, { 7, "Unknown" }, { 254, "Unknown" }, { 255, "Unknown" } };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.source);
        EXPECT_STREQ (SoundLibraryTypes::getContentSourceName (static_cast<std::uint8_t> (row.source)), row.name);
        // Only the named sources round-trip, because "Unknown" maps back to 255 and not to the
        // number it came from.
        if (row.source <= 2)
        {
            EXPECT_EQ (SoundLibraryTypes::getContentSourceFromName (row.name), row.source);
        }
    }

    // Each of these must give 255, the NotFound value checked below. nullptr is in the list, so
    // the lookup has to accept a null pointer.
    const char* const unmatched[] = { "vesk", "Unknown", "", "User ", "Ferro", "FERROW", nullptr };
    for (const char* name : unmatched)
        EXPECT_EQ (SoundLibraryTypes::getContentSourceFromName (name), 255) << (name ? name : "(null)");

    // Case-sensitive and exact up to the terminating zero.
    const char userWithTail[] = { 'U', 's', 'e', 'r', 0, 'x', 0 };
    // The name is read as a C string, so the 'x' after the first zero is ignored and this reads as
    // "User", giving 2.
    EXPECT_EQ (SoundLibraryTypes::getContentSourceFromName (userWithTail), 2);
    EXPECT_EQ (static_cast<int> (Lumerant::ContentSource::NotFound), 255);
}

TEST (SoundLibraryTypes, ContentTypeNamesFoldersAndDescriptions)
{
    struct Row
    {
        int type;
        const char* typeName;
        const char* folderName;
        const char* description;
    };
    // Types 2 to 4 share the "Sample" folder, and type 7's description differs from its type name.
    // From 9 up to 255, all three lookups fall back to "Unknown".
    const Row rows[] = {
        { 0, "Unknown", "Unknown", "Unknown" },
        { 1, "Sample", "Sample", "Sample" },
        { 2, "MultiSample", "Sample", "Multisample" },
        { 3, "MultiSampleSet", "Sample", "Multisample Set" },
        { 4, "Monolithic PCM", "Sample", "Monolithic PCM" },
        { 5, "Performance", "Performance", "Performance" },
        { 6, "Program", "Program", "Program" },
        { 7, "VoiceModel", "VoiceModel", "Synth Engine" },
        { 8, "Effect", "Effect", "Effect" },
        { 9, "Unknown", "Unknown", "Unknown" },
        { 200, "Unknown", "Unknown", "Unknown" },
        { 255, "Unknown", "Unknown", "Unknown" },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.type);
        const auto type = static_cast<std::uint8_t> (row.type);
        EXPECT_STREQ (SoundLibraryTypes::getContentTypeName (type), row.typeName);
        EXPECT_STREQ (SoundLibraryTypes::getContentFolderName (type), row.folderName);

        // The description is read through a ContentId that carries the type, set after
        // setMarker(), not through SoundLibraryTypes directly.
        ContentId id;
        id.setMarker();
        id.setContentType (type);
        EXPECT_STREQ (id.getDescription(), row.description);
    }
}

} // namespace
