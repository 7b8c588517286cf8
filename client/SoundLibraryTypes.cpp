/*
 * Holds the constant tables behind SoundLibraryTypes' static lookups and the functions that read
 * them. Extensions and source names are plain arrays indexed by the numeric value. Type names are
 * found by a linear scan. Content types share one entry type holding both the type name and the
 * folder name. Every numeric lookup checks its bounds and falls back to a default entry.
 */
#include "client/SoundLibraryTypes.h"

#include "client/ContentId.h"

#include <cstddef>
#include <cstring>

namespace Lumerant
{

using namespace VeskProtocolMessage::SoundDatabase;

namespace
{
    // Gives the element count of a fixed array, which the bounds checks compare against.
    template <typename Entry, std::size_t size>
    constexpr std::size_t countOf (const Entry (&)[size]) noexcept
    {
        return size;
    }

    // Indexed by data type.
    constexpr const char* fileExtensions[] = {
        ".lumerant",          // DATA_TYPE_UNKNOWN
        ".sample",            // DATA_TYPE_SAMPLE
        ".multisample",       // DATA_TYPE_MULTISAMPLE
        ".multisampleset",    // DATA_TYPE_MULTISAMPLE_SET
        ".program",           // DATA_TYPE_PROGRAM
        ".performance",       // DATA_TYPE_PERFORMANCE
        ".arpeggiopattern",   // DATA_TYPE_ARPEGGIO_PATTERN
        ".dwyxpianotype",     // DATA_TYPE_PIANO_TYPE
        ".scale",             // DATA_TYPE_SCALE
        ".waveseq",           // DATA_TYPE_WAVE_SEQUENCER
        ".stepseq",           // DATA_TYPE_STEP_SEQUENCER
        ".classicveg",        // DATA_TYPE_CLASSIC_VECTOR_EG
        ".effect",            // DATA_TYPE_EFFECT
        ".rsgmastercontrol",  // DATA_TYPE_RHYTHMIC_STEP_GENERATOR_MASTER_CONTROL
        ".rsgtiminglane",     // DATA_TYPE_RHYTHMIC_STEP_GENERATOR_TIMING_LANE
        ".rsgvaluelane",      // DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE
        ".soundlist",         // DATA_TYPE_SOUND_LIST
        ".multilanestepseq",  // DATA_TYPE_MULTI_LANE_STEP_SEQUENCER
        ".zembaphysics",      // DATA_TYPE_ZEMBA_PHYSICS
        ".wavetable",         // DATA_TYPE_WAVE_TABLE
    };

    struct TypeNameEntry
    {
        const char* name;
        DataType dataType;
    };

    constexpr TypeNameEntry typeNames[] = {
        { "Sample", DATA_TYPE_SAMPLE },
        { "MultiSample", DATA_TYPE_MULTISAMPLE },
        { "MultiSampleSet", DATA_TYPE_MULTISAMPLE_SET },
        { "Program", DATA_TYPE_PROGRAM },
        { "Performance", DATA_TYPE_PERFORMANCE },
        { "ArpeggiatorPatternParams", DATA_TYPE_ARPEGGIO_PATTERN },
        { "DwyxPianoType", DATA_TYPE_PIANO_TYPE },
        { "Scale", DATA_TYPE_SCALE },
        { "RhythmicStepGenerator", DATA_TYPE_WAVE_SEQUENCER },
        { "WaveSequencer", DATA_TYPE_WAVE_SEQUENCER },
        { "StepSequencer", DATA_TYPE_STEP_SEQUENCER },
        { "ClassicVectorEG", DATA_TYPE_CLASSIC_VECTOR_EG },
        { "Effect", DATA_TYPE_EFFECT },
        { "RhythmicStepGeneratorMasterControl", DATA_TYPE_RHYTHMIC_STEP_GENERATOR_MASTER_CONTROL },
        { "TimingLane", DATA_TYPE_RHYTHMIC_STEP_GENERATOR_TIMING_LANE },
        { "RhythmicStepGeneratorLane", DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE },
        { "SoundList", DATA_TYPE_SOUND_LIST },
        { "MultiLaneStepSequencer", DATA_TYPE_MULTI_LANE_STEP_SEQUENCER },
        { "ZembaPhysics", DATA_TYPE_ZEMBA_PHYSICS },
        { "WaveTable", DATA_TYPE_WAVE_TABLE },
    };

    // Indexed by source; "Unknown" is the answer outside, never a match.
    constexpr const char* sourceNames[] = { "Vesk", "Ferrow", "User" };
    // One pointer serves both the source fallback and entry 0 of the content-type table, so every
    // "Unknown" answer is the same literal.
    constexpr const char* unknownName = "Unknown";

    struct ContentTypeEntry
    {
        const char* typeName;
        const char* folderName;
    };

    // Indexed by content type; entry 0 is also the answer outside the table.
    constexpr ContentTypeEntry contentTypes[] = {
        { unknownName, unknownName },
        { "Sample", "Sample" },
        { "MultiSample", "Sample" },
        { "MultiSampleSet", "Sample" },
        { "Monolithic PCM", "Sample" },
        { "Performance", "Performance" },
        { "Program", "Program" },
        { "VoiceModel", "VoiceModel" },
        { "Effect", "Effect" },
    };

    const ContentTypeEntry& contentTypeEntry (std::uint8_t contentType) noexcept
    {
        // Example: content type 3 gives {"MultiSampleSet", "Sample"}; 9 or more gives entry 0,
        // "Unknown" for both.
        return contentType < countOf (contentTypes) ? contentTypes[contentType] : contentTypes[0];
    }
} // namespace

std::string SoundLibraryTypes::getFileExtension (DataType dataType)
{
    // The enum's integer value is used directly as the array index, so the table's order must
    // follow the enum's numbering; for example, DATA_TYPE_PROGRAM's slot holds ".program".
    const int index = static_cast<int> (dataType);
    // A negative value, or one at or past the 20 entries, gets the DATA_TYPE_UNKNOWN slot,
    // ".lumerant".
    if (index < 0 || static_cast<std::size_t> (index) >= countOf (fileExtensions))
        return fileExtensions[DATA_TYPE_UNKNOWN];
    return fileExtensions[index];
}

SoundLibraryTypes::DataType SoundLibraryTypes::getDataTypeFromTypeName (const std::string& typeName)
{
    // The first exact, case-sensitive match wins, so "sample" in lower case gives
    // DATA_TYPE_UNKNOWN.
    for (const TypeNameEntry& entry : typeNames)
        if (typeName == entry.name)
            return entry.dataType;
    return DATA_TYPE_UNKNOWN;
}

const char* SoundLibraryTypes::getContentSourceName (std::uint8_t source) noexcept
{
    // Example: 1 gives "Ferrow"; 3 and above give "Unknown".
    return source < countOf (sourceNames) ? sourceNames[source] : unknownName;
}

std::uint8_t SoundLibraryTypes::getContentSourceFromName (const char* name) noexcept
{
    // A null name skips the scan and goes straight to the not-found value.
    if (name != nullptr)
        for (std::size_t i = 0; i < countOf (sourceNames); ++i)
            if (std::strcmp (name, sourceNames[i]) == 0)
                return static_cast<std::uint8_t> (i);

    // Returns ContentSource::NotFound narrowed to a byte, so the result lies outside the 0 to 2
    // range of real sources.
    return static_cast<std::uint8_t> (ContentSource::NotFound);
}

const char* SoundLibraryTypes::getContentTypeName (std::uint8_t contentType) noexcept
{
    // Goes through the same bounds-checked entry as the folder name, so the two always come from
    // one row.
    return contentTypeEntry (contentType).typeName;
}

const char* SoundLibraryTypes::getContentFolderName (std::uint8_t contentType) noexcept
{
    // The four sample kinds, 1 to 4, all share the "Sample" folder.
    return contentTypeEntry (contentType).folderName;
}

} // namespace Lumerant
