#pragma once

#include <array>
#include <cstdint>

namespace Lumerant
{

// The vendor of packaged content and of a sample collection (one byte).
enum class ContentSource : std::uint8_t
{
    Vesk = 0,
    Ferrow = 1,
    User = 2,
    NotFound = 255 // answer of a reverse lookup that finds no name
};

// The 16 bytes of a UUID that names packaged content, in the order of the
// UUID's text form (as the protocol's UUID byte fields carry them):
//   0-3   marker "Vesk"           4   content source
//   5-8   zero                    9   content type (1-8)
//   10-11 library number, little-endian
//   12-15 signed item number, little-endian; -1 with type 1 is a whole sample library
struct ContentId
{
    static constexpr std::uint8_t contentTypeSample = 1;
    static constexpr std::uint8_t contentTypeSynthEngine = 7;
    static constexpr std::uint8_t contentTypeEffect = 8;

    std::array<std::uint8_t, 16> bytes {};

    // The description text of the content type; constant, never null.
    const char* getDescription() const noexcept;

    static ContentId makeSynthEngineId (std::int32_t number) noexcept;
    static ContentId makeEffectId (std::int32_t number) noexcept;

    // These look only at bytes 9 to 15; marker and source play no part.
    bool isSynthEngineId (std::int32_t number) const noexcept;
    bool isEffectId (std::int32_t number) const noexcept;

    bool hasMarker() const noexcept;
    void setMarker() noexcept;

    std::uint8_t getSource() const noexcept { return bytes[4]; }
    void setSource (std::uint8_t source) noexcept { bytes[4] = source; }

    std::uint8_t getContentType() const noexcept { return bytes[9]; }
    void setContentType (std::uint8_t type) noexcept { bytes[9] = type; }

    std::uint16_t getLibraryNumber() const noexcept;
    void setLibraryNumber (std::uint16_t number) noexcept;

    std::int32_t getItemNumber() const noexcept;
    void setItemNumber (std::int32_t number) noexcept;

    bool operator== (const ContentId& other) const noexcept { return bytes == other.bytes; }
    bool operator!= (const ContentId& other) const noexcept { return bytes != other.bytes; }

private:
    static ContentId makeId (std::uint8_t contentType, std::int32_t number) noexcept;
    bool matches (std::uint8_t contentType, std::int32_t number) const noexcept;
};

} // namespace Lumerant
