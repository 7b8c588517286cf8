#pragma once

#include "Database/SoundDatabase.pb.h"

#include <cstdint>
#include <string>

namespace Lumerant
{

// Static conversions of the sound library: data types to file extensions and
// object type names, content sources to names, content types to names and
// folder names. No state, no lock. Every lookup by a number answers its
// default for a number outside its table. SoundLibraryBase offers these as
// its own static operations.
struct SoundLibraryTypes
{
    using DataType = VeskProtocolMessage::SoundDatabase::DataType;

    // Leading dot included; ".lumerant" for DATA_TYPE_UNKNOWN and any value
    // outside the enum.
    static std::string getFileExtension (DataType dataType);

    // Exact, case-sensitive; DATA_TYPE_UNKNOWN for any other name.
    static DataType getDataTypeFromTypeName (const std::string& typeName);

    // "Vesk", "Ferrow", "User", else "Unknown".
    static const char* getContentSourceName (std::uint8_t source) noexcept;

    // 0-2 for an exact match of a source name, else 255 (also for null).
    static std::uint8_t getContentSourceFromName (const char* name) noexcept;

    static const char* getContentTypeName (std::uint8_t contentType) noexcept;

    // "Sample" for the four sample kinds 1-4, the type name otherwise.
    static const char* getContentFolderName (std::uint8_t contentType) noexcept;
};

} // namespace Lumerant
