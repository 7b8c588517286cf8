#pragma once

#include <cstdint>

/** The resources embedded in the application (fonts, images, the Japanese
    translation table), looked up by name. The application's resource library
    supplies them; the common code only asks by name. */
namespace BinaryData
{
/** The bytes of the resource named resourceNameUTF8 and their count, or
    nullptr and 0 for a null, empty or unknown name. */
const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes);

/** The file a resource was made from ("Roboto-Regular.ttf"), or nullptr. */
const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8);

/** The hash that selects a resource: over the name's bytes taken as signed
    chars, hash = hash * 31 + byte, wrapping at 32 bits. */
constexpr uint32_t hashResourceName (const char* name) noexcept
{
    uint32_t hash = 0;

    if (name != nullptr)
        for (; *name != 0; ++name)
            hash = hash * 31u + static_cast<uint32_t> (static_cast<int32_t> (static_cast<signed char> (*name)));

    return hash;
}

constexpr int namedResourceListSize = 7;
extern const char* const namedResourceList[namedResourceListSize];
extern const char* const originalFilenames[namedResourceListSize];
}
