#pragma once

#include "client/ContentId.h"
#include "client/ValueVariant.h" // ValueVariant::operator!= is defined with these utilities

#include <Poco/Path.h>
#include <Poco/UUID.h>

#include <cstdint>
#include <string>

namespace Lumerant {

/** Switches the calling thread to the library's floating-point mode: denormal
    results flushed to zero, denormal inputs read as zero, all six
    floating-point exceptions masked. Other control bits are kept. */
void setThreadFloatingPointMode();

/** Applies the library's floating-point mode for its lifetime, then restores
    the previous state of the bits it changed (on the same thread). */
class ScopedFloatingPointMode
{
public:
    ScopedFloatingPointMode();
    ~ScopedFloatingPointMode();

    ScopedFloatingPointMode (const ScopedFloatingPointMode&) = delete;
    ScopedFloatingPointMode& operator= (const ScopedFloatingPointMode&) = delete;

private:
    std::uint32_t kept = 0;
};

/** Whether the calling thread produces denormal (subnormal) double results. */
bool areDenormalsEnabled();

// UUIDs in the protocol's bytes fields: their 16 bytes in the order of the
// text form (RFC 4122).

/** Reads exactly 16 bytes; any other length gives the nil UUID and false. */
bool uuidFromBytes (const std::string& bytes, Poco::UUID& uuid);

void uuidToBytes (const Poco::UUID& uuid, std::string& bytes);

/** As uuidToBytes, except that the nil UUID empties the bytes and gives false. */
bool uuidToBytesUnlessNull (const Poco::UUID& uuid, std::string& bytes);

// Storage folders named after UUIDs and content identifiers.

/** The sum of the UUID's 16 bytes, modulo 256. */
std::uint8_t uuidByteSum (const Poco::UUID& uuid);

/** uuidByteSum as two upper-case hexadecimal digits. */
std::string uuidByteSumText (const Poco::UUID& uuid);

/** base / byte-sum folder / UUID text. */
Poco::Path getUuidStoragePath (const Poco::Path& base, const Poco::UUID& uuid);

/** The path's file name as a UUID text; the nil UUID when it is none. */
Poco::UUID getUuidFromPath (const Poco::Path& path);

/** The maker marker in bytes 0 to 3 and zero bytes 6 and 7. */
bool isContentId (const Poco::UUID& uuid);

/** Reads a library file name such as "01-002A" (source, any separator,
    library number) into a whole-library sample identifier: sets source,
    content type 1, library number and id -1, and leaves the other bytes.
    False, with the identifier unchanged, for a name of fewer than four
    characters or a part that is not hexadecimal. */
bool getContentLibraryIdFromPath (const Poco::Path& path, ContentId& contentId);

/** base / content folder / "SS-LLLL" (source and library number in hexadecimal). */
Poco::Path getContentLibraryPath (const Poco::Path& base, const ContentId& contentId);

/** getContentLibraryPath / the identifier's UUID text. */
Poco::Path getContentPath (const Poco::Path& base, const ContentId& contentId);

} // namespace Lumerant
