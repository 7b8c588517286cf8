/*
 * Collects thread floating-point mode control, a probe for denormal support, UUID byte conversions
 * and the storage path layout used for UUIDs and content libraries. On x86 the mode is set by
 * OR-ing flush-to-zero, denormals-are-zero and the exception masks into MXCSR; elsewhere these
 * calls do nothing. UUIDs are stored as 16 raw bytes, and a null UUID is written as an empty
 * string. UUID files live under base/XX/uuid, where XX is the byte sum in two hex digits; content
 * lives under base/content-folder/SS-LLLL/uuid, with SS the source and LLLL the library number in
 * hex.
 */
#include "client/ValueUtilities.h"

#include "client/SoundLibraryTypes.h"

#include <Poco/NumberFormatter.h>
#include <Poco/NumberParser.h>

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
 #include <xmmintrin.h>
 // SSE intrinsics give direct access to MXCSR.
 #define LUMERANT_HAS_MXCSR 1
#else
 #define LUMERANT_HAS_MXCSR 0
#endif

namespace Lumerant {

namespace {

// MXCSR: flush-to-zero (0x8000), the six exception masks (0x1F80) and
// denormals-are-zero (0x0040).
constexpr std::uint32_t floatingPointModeBits = 0x9FC0;

// Other architectures have no MXCSR; their default mode is left alone there.
std::uint32_t readControlRegister()
{
#if LUMERANT_HAS_MXCSR
    return _mm_getcsr();
#else
    // Returning 0 makes the scoped mode keep nothing, and its writes are then ignored.
    return 0;
#endif
}

void writeControlRegister (std::uint32_t value)
{
#if LUMERANT_HAS_MXCSR
    _mm_setcsr (value);
#else
    (void) value;
#endif
}

} // namespace

// Only sets bits and never clears any; Thread's entry calls this before run().
void setThreadFloatingPointMode()
{
    writeControlRegister (readControlRegister() | floatingPointModeBits);
}

// Saves the whole register, so the destructor can restore just the mode bits.
ScopedFloatingPointMode::ScopedFloatingPointMode()
    : kept (readControlRegister())
{
    writeControlRegister (kept | floatingPointModeBits);
}

ScopedFloatingPointMode::~ScopedFloatingPointMode()
{
    // Puts back the saved mode bits and keeps every other bit at its current value.
    writeControlRegister ((readControlRegister() & ~floatingPointModeBits) | (kept & floatingPointModeBits));
}

bool areDenormalsEnabled()
{
    // volatile keeps the compiler from folding the products at build time,
    // where the thread's mode would not apply.
    volatile double value = 3e-308;
    volatile const double factor = 0.9;

    // The bound only guards the loop; the value falls below the smallest normal double (about
    // 2.2e-308) after three products: 3e-308, 2.7e-308, 2.43e-308, 2.187e-308.
    for (int i = 0; i < 99999999; ++i)
    {
        value = value * factor;
        const double current = value;

        // Read the bits: comparisons would see a denormal as zero under DAZ.
        std::uint64_t bits = 0;
        std::memcpy (&bits, &current, sizeof bits);
        const std::uint64_t exponent = (bits >> 52) & 0x7FF;
        const std::uint64_t fraction = bits & ((std::uint64_t { 1 } << 52) - 1);

        // An exact zero means the result was flushed to zero.
        if (exponent == 0 && fraction == 0)
            return false;
        // A zero exponent with a nonzero fraction is a denormal that survived.
        if (exponent == 0)
            return true;
    }
    return false;
}

bool ValueVariant::operator!= (const ValueVariant& other) const noexcept
{
    return ! equals (other);
}

namespace {

constexpr std::size_t uuidSize = 16;

// Reads exactly 16 bytes from the pointer, so the caller must supply that many.
std::string uuidText (const std::uint8_t* bytes)
{
    Poco::UUID uuid;
    uuid.copyFrom (reinterpret_cast<const char*> (bytes));
    return uuid.toString();
}

} // namespace

bool uuidFromBytes (const std::string& bytes, Poco::UUID& uuid)
{
    if (bytes.size() != uuidSize)
    {
        // On a wrong size the output becomes null, so no stale value is left behind.
        uuid = Poco::UUID::null();
        return false;
    }

    uuid.copyFrom (bytes.data());
    return true;
}

void uuidToBytes (const Poco::UUID& uuid, std::string& bytes)
{
    char buffer[uuidSize];
    uuid.copyTo (buffer);
    // Raw 16 bytes, the counterpart of uuidFromBytes.
    bytes.assign (buffer, sizeof buffer);
}

bool uuidToBytesUnlessNull (const Poco::UUID& uuid, std::string& bytes)
{
    if (uuid.isNull())
    {
        // A null UUID is stored as an empty string.
        bytes.clear();
        return false;
    }

    uuidToBytes (uuid, bytes);
    return true;
}

std::uint8_t uuidByteSum (const Poco::UUID& uuid)
{
    char buffer[uuidSize];
    uuid.copyTo (buffer);

    unsigned sum = 0;
    for (const char byte : buffer)
        sum += static_cast<unsigned char> (byte);
    // The sum is kept modulo 256; for example, sixteen bytes of 0x10 add up to 256, giving 0.
    return static_cast<std::uint8_t> (sum & 0xFF);
}

std::string uuidByteSumText (const Poco::UUID& uuid)
{
    return Poco::NumberFormatter::formatHex (static_cast<unsigned> (uuidByteSum (uuid)), 2);
}

Poco::Path getUuidStoragePath (const Poco::Path& base, const Poco::UUID& uuid)
{
    Poco::Path path (base);
    path.makeDirectory();
    // The two-digit byte sum spreads files over at most 256 subdirectories.
    path.pushDirectory (uuidByteSumText (uuid));
    path.setFileName (uuid.toString());
    return path;
}

Poco::UUID getUuidFromPath (const Poco::Path& path)
{
    Poco::UUID uuid;
    // A file name that does not parse yields the null UUID.
    if (! uuid.tryParse (path.getFileName()))
        return Poco::UUID::null();
    return uuid;
}

bool isContentId (const Poco::UUID& uuid)
{
    char buffer[uuidSize];
    uuid.copyTo (buffer);

    ContentId contentId;
    std::memcpy (contentId.bytes.data(), buffer, uuidSize);
    return contentId.hasMarker() && contentId.bytes[6] == 0 && contentId.bytes[7] == 0;
}

bool getContentLibraryIdFromPath (const Poco::Path& path, ContentId& contentId)
{
    const std::string name = path.getFileName();
    if (name.size() < 4)
        return false;

    // The separator between the two numbers is not checked.
    unsigned source = 0;
    unsigned libraryNumber = 0;
    // Characters 0 to 1 give the source and characters from 3 onwards give the library number;
    // "0A-001F" gives source 10 and library 31.
    if (! Poco::NumberParser::tryParseHex (name.substr (0, 2), source)
        || ! Poco::NumberParser::tryParseHex (name.substr (3, 4), libraryNumber))
        return false;

    contentId.setSource (static_cast<std::uint8_t> (source));
    contentId.setContentType (ContentId::contentTypeSample);
    contentId.setLibraryNumber (static_cast<std::uint16_t> (libraryNumber));
    // An item number of -1 marks an id for the whole library rather than for one item.
    contentId.setItemNumber (-1);
    return true;
}

Poco::Path getContentLibraryPath (const Poco::Path& base, const ContentId& contentId)
{
    Poco::Path path (base);
    path.makeDirectory();
    path.pushDirectory (SoundLibraryTypes::getContentFolderName (contentId.getContentType()));
    // Zero-padded to 2 and 4 digits, the same form that getContentLibraryIdFromPath reads back.
    path.setFileName (Poco::NumberFormatter::formatHex (static_cast<unsigned> (contentId.getSource()), 2)
                      + "-"
                      + Poco::NumberFormatter::formatHex (static_cast<unsigned> (contentId.getLibraryNumber()), 4));
    return path;
}

Poco::Path getContentPath (const Poco::Path& base, const ContentId& contentId)
{
    Poco::Path path (getContentLibraryPath (base, contentId));
    // Turns the library name into a directory, so the UUID file lies inside it.
    path.makeDirectory();
    path.setFileName (uuidText (contentId.bytes.data()));
    return path;
}

} // namespace Lumerant
