/*
 * Reads and writes the fields of a 16-byte content identifier at fixed offsets, keeping multi-byte
 * numbers little-endian, and builds and tests identifiers for synth engines and effects. The
 * factory functions set only the marker, content type and item number, so source, library number
 * and all other bytes stay zero.
 */
#include "client/ContentId.h"

#include <cstddef>
#include <cstring>

namespace Lumerant
{

namespace
{
    constexpr std::uint8_t marker[4] = { 'V', 'e', 's', 'k' };

    // Indexed by content type; anything outside answers "Unknown".
    constexpr const char* descriptions[] = {
        "Unknown",         // 0
        "Sample",          // 1, or "Sample Library"
        "Multisample",     // 2
        "Multisample Set", // 3
        "Monolithic PCM",  // 4
        "Performance",     // 5
        "Program",         // 6
        "Synth Engine",    // 7
        "Effect",          // 8
    };
} // namespace

bool ContentId::hasMarker() const noexcept
{
    return std::memcmp (bytes.data(), marker, sizeof (marker)) == 0;
}

void ContentId::setMarker() noexcept
{
    std::memcpy (bytes.data(), marker, sizeof (marker));
}

std::uint16_t ContentId::getLibraryNumber() const noexcept
{
    // Example: bytes 10 and 11 holding 0x34 and 0x12 give library number 0x1234.
    return static_cast<std::uint16_t> (bytes[10] | (bytes[11] << 8));
}

void ContentId::setLibraryNumber (std::uint16_t number) noexcept
{
    bytes[10] = static_cast<std::uint8_t> (number & 0xff);
    bytes[11] = static_cast<std::uint8_t> (number >> 8);
}

std::int32_t ContentId::getItemNumber() const noexcept
{
    // Bytes 12 to 15 are assembled low byte first; four bytes of 0xff give raw 0xffffffff, which
    // the copy below turns into -1.
    const std::uint32_t raw = static_cast<std::uint32_t> (bytes[12])
                              | (static_cast<std::uint32_t> (bytes[13]) << 8)
                              | (static_cast<std::uint32_t> (bytes[14]) << 16)
                              | (static_cast<std::uint32_t> (bytes[15]) << 24);
    std::int32_t number;
    std::memcpy (&number, &raw, sizeof (number)); // two's complement, without a narrowing cast
    return number;
}

void ContentId::setItemNumber (std::int32_t number) noexcept
{
    std::uint32_t raw;
    // Inverse of getItemNumber: -1 writes 0xff into all four bytes.
    std::memcpy (&raw, &number, sizeof (raw));
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t> (12 + i)] = static_cast<std::uint8_t> ((raw >> (8 * i)) & 0xff);
}

const char* ContentId::getDescription() const noexcept
{
    const std::uint8_t type = getContentType();

    // Only a sample id with the marker, zero bytes 6 and 7 and item -1 names a whole library;
    // other sample ids fall through to "Sample".
    if (type == contentTypeSample && hasMarker() && bytes[6] == 0 && bytes[7] == 0 && getItemNumber() == -1)
        return "Sample Library";

    // Bounds check against the table's length, so any type beyond it answers the first entry.
    if (type < sizeof (descriptions) / sizeof (descriptions[0]))
        return descriptions[type];
    return descriptions[0];
}

ContentId ContentId::makeId (std::uint8_t contentType, std::int32_t number) noexcept
{
    ContentId id;
    id.setMarker();
    id.setContentType (contentType);
    id.setItemNumber (number);
    return id;
}

ContentId ContentId::makeSynthEngineId (std::int32_t number) noexcept
{
    return makeId (contentTypeSynthEngine, number);
}

ContentId ContentId::makeEffectId (std::int32_t number) noexcept
{
    return makeId (contentTypeEffect, number);
}

bool ContentId::matches (std::uint8_t contentType, std::int32_t number) const noexcept
{
    // The library number must be zero, as makeId leaves it.
    return getContentType() == contentType && getLibraryNumber() == 0 && getItemNumber() == number;
}

bool ContentId::isSynthEngineId (std::int32_t number) const noexcept
{
    return matches (contentTypeSynthEngine, number);
}

bool ContentId::isEffectId (std::int32_t number) const noexcept
{
    return matches (contentTypeEffect, number);
}

} // namespace Lumerant
