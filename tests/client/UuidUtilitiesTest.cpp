/*
 * Tests the UUID helpers from ValueUtilities: converting between 16-byte strings and Poco::UUID,
 * storage paths whose folder is the byte sum in hexadecimal, reading a UUID back from a file name,
 * and recognising content identifiers and mapping them to library paths. The helpers in the
 * anonymous namespace build byte strings, UUIDs and sample ContentId values that several tests
 * share. Most tests run a table of cases, and SCOPED_TRACE labels each failure with its case.
 */
#include "client/ValueUtilities.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace Lumerant;

namespace
{

// Each int is narrowed to char, so 0xFF becomes the byte 0xFF. This lets tables list bytes as
// plain numbers, including embedded zeros that a string literal passed to std::string would cut
// short.
std::string byteString (std::initializer_list<int> bytes)
{
    std::string result;
    for (const int b : bytes)
        result.push_back (static_cast<char> (b));
    return result;
}

// Bytes 0x00 .. 0x0F.
const std::string countingBytes = byteString ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 });
// The canonical text of countingBytes: lower-case, hyphenated, with the bytes in order.
const char* const countingText = "00010203-0405-0607-0809-0a0b0c0d0e0f";

// Uses EXPECT rather than ASSERT, so a rejected byte string records a failure but still returns a
// UUID and the calling loop goes on.
Poco::UUID uuidOf (const std::string& bytes)
{
    Poco::UUID uuid;
    EXPECT_TRUE (uuidFromBytes (bytes, uuid));
    return uuid;
}

ContentId sampleLibraryId (std::uint8_t source, std::uint16_t libraryNumber)
{
    ContentId id;
    id.setMarker();
    id.setSource (source);
    id.setContentType (ContentId::contentTypeSample);
    id.setLibraryNumber (libraryNumber);
    // An item number of -1 is stored as all-ones bytes, which shows up as the trailing ffffffff in
    // the expected content path further down.
    id.setItemNumber (-1);
    return id;
}

//==============================================================================
TEST (UuidBytes, OnlySixteenBytesMakeAUuid)
{
    // Only the exact 16-byte input is accepted; inputs of 15, 17 and 0 bytes must be rejected.
    const struct
    {
        std::string bytes;
        bool accepted;
        std::string text;
    } cases[] = {
        { countingBytes, true, countingText },
        { countingBytes.substr (0, 15), false, "00000000-0000-0000-0000-000000000000" },
        { countingBytes + "\x10", false, "00000000-0000-0000-0000-000000000000" },
        { "", false, "00000000-0000-0000-0000-000000000000" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bytes.size());
        // The starting value is not nil, so the nil text expected for rejected inputs shows that a
        // failed conversion resets the output rather than leaving it as it was.
        Poco::UUID uuid ("6ba7b810-9dad-11d1-80b4-00c04fd430c8"); // overwritten either way
        EXPECT_EQ (uuidFromBytes (c.bytes, uuid), c.accepted);
        EXPECT_EQ (uuid.toString(), c.text);
    }
}

TEST (UuidBytes, WriteTheSixteenBytesInTextOrder)
{
    const Poco::UUID uuid (countingText);

    // The old text is exactly 16 characters long, so the equality check shows the bytes replace it
    // rather than being appended to it.
    std::string bytes = "previous content";
    uuidToBytes (uuid, bytes);
    EXPECT_EQ (bytes, countingBytes);

    std::string unlessNull = "previous content";
    EXPECT_TRUE (uuidToBytesUnlessNull (uuid, unlessNull));
    EXPECT_EQ (unlessNull, countingBytes);

    // For the nil UUID the UnlessNull variant returns false and leaves the string empty, unlike
    // uuidToBytes just below.
    EXPECT_FALSE (uuidToBytesUnlessNull (Poco::UUID::null(), unlessNull));
    EXPECT_TRUE (unlessNull.empty());

    // The nil UUID still has its 16 zero bytes in the plain form.
    uuidToBytes (Poco::UUID::null(), bytes);
    EXPECT_EQ (bytes, std::string (16, '\0'));
}

//==============================================================================
TEST (UuidStoragePath, FolderIsTheByteSumInHexadecimal)
{
    // The folder is the low byte of the byte sum, written as two upper-case hex digits. For
    // example 0xFF + 0xFF + 0x01 = 0x1FF keeps 0xFF, 16 × 0x10 = 0x100 wraps to 0x00, and 0 + 1 +
    // … + 15 = 120 = 0x78.
    const struct
    {
        std::string bytes;
        std::uint8_t sum;
        const char* folder;
    } cases[] = {
        { std::string (16, '\0'), 0x00, "00" },
        { byteString ({ 0xFF, 0xFF, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }), 0xFF, "FF" }, // 0x1FF
        { byteString ({ 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }), 0x0A, "0A" },
        { std::string (16, '\x10'), 0x00, "00" }, // 0x100
        { countingBytes, 0x78, "78" },
    };

    for (const auto& c : cases)
    {
        const Poco::UUID uuid = uuidOf (c.bytes);
        SCOPED_TRACE (uuid.toString());
        EXPECT_EQ (uuidByteSum (uuid), c.sum);
        EXPECT_EQ (uuidByteSumText (uuid), c.folder);
        // The expected path is the base, then the sum folder, then the lower-case UUID text as the
        // file name.
        EXPECT_EQ (getUuidStoragePath (Poco::Path ("/data/store"), uuid).toString(),
                   std::string ("/data/store/") + c.folder + "/" + uuid.toString());
    }
}

TEST (UuidStoragePath, BaseIsTakenAsAFolderAndTheNameReadsBack)
{
    const Poco::UUID uuid (countingText);
    const std::string expected = std::string ("/data/store/78/") + countingText;

    // A trailing slash on the base makes no difference, and a relative base stays relative.
    EXPECT_EQ (getUuidStoragePath (Poco::Path ("/data/store/"), uuid).toString(), expected);
    EXPECT_EQ (getUuidStoragePath (Poco::Path ("/data/store"), uuid).toString(), expected);
    EXPECT_EQ (getUuidStoragePath (Poco::Path ("relative"), uuid).toString(), std::string ("relative/78/") + countingText);

    // Reading the UUID back from a generated path gives the original UUID.
    EXPECT_EQ (getUuidFromPath (getUuidStoragePath (Poco::Path ("/data"), uuid)), uuid);
}

TEST (UuidStoragePath, FileNameThatIsNoUuidGivesNil)
{
    const struct
    {
        // Upper-case and unhyphenated 32-digit names are both accepted and read as the same UUID.
        // A name that does not parse, or an empty name, yields the nil UUID.
        const char* path;
        const char* uuid;
    } cases[] = {
        { "/x/00/00010203-0405-0607-0809-0A0B0C0D0E0F", countingText },
        { "000102030405060708090a0b0c0d0e0f", countingText },
        { "/x/00/not-a-uuid", "00000000-0000-0000-0000-000000000000" },
        { "/x/00/", "00000000-0000-0000-0000-000000000000" },
        { "", "00000000-0000-0000-0000-000000000000" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        EXPECT_EQ (getUuidFromPath (Poco::Path (c.path)).toString(), c.uuid);
    }
}

//==============================================================================
TEST (ContentIdentifier, MarkerAndZeroBytesSixAndSeven)
{
    // The marker "Vesk" is compared case-sensitively, and bytes 6 and 7 must be zero; other bytes
    // may hold anything. The all-zero UUID is not a content id.
    const std::string marked = std::string ("Vesk") + std::string (12, '\0');
    std::string byteSix = marked;
    byteSix[6] = 1;
    std::string byteSeven = marked;
    byteSeven[7] = 1;
    std::string otherBytesSet = marked;
    otherBytesSet[4] = 2;
    otherBytesSet[5] = 3;
    otherBytesSet[8] = 4;
    otherBytesSet[15] = 5;
    std::string lowerCase = marked;
    lowerCase[0] = 'v';

    const struct
    {
        const char* name;
        std::string bytes;
        bool isContent;
    } cases[] = {
        { "marker and zeros", marked, true },
        { "other bytes set", otherBytesSet, true },
        { "byte 6 set", byteSix, false },
        { "byte 7 set", byteSeven, false },
        { "lower-case marker", lowerCase, false },
        { "nil", std::string (16, '\0'), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (isContentId (uuidOf (c.bytes)), c.isContent);
    }
}

TEST (ContentLibraryPath, ReadsSourceAndLibraryNumberFromTheFileName)
{
    const struct
    {
        const char* path;
        bool accepted;
        std::uint8_t source;
        std::uint16_t libraryNumber;
    } cases[] = {
        { "01-002A", true, 0x01, 0x002A },
        { "/base/Sample/01-002A", true, 0x01, 0x002A },
        { "ff-ffff", true, 0xFF, 0xFFFF },
        { "0A_0001", true, 0x0A, 0x0001 },  // the separator is not checked
        { "02-7", true, 0x02, 0x0007 },     // four characters are enough
        { "01-002A99", true, 0x01, 0x002A }, // at most four digits are read
        { "01-", false, 0, 0 },
        { "GG-0001", false, 0, 0 },
        { "01-GGGG", false, 0, 0 },
        { "01-00 1", false, 0, 0 },
        { "", false, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);

        // Bytes the reader does not own must stay as they were.
        ContentId id;
        // Each byte gets a distinct value (0xA0 + i), so a stray write to any byte changes the
        // comparison with before.
        for (std::size_t i = 0; i < id.bytes.size(); ++i)
            id.bytes[i] = static_cast<std::uint8_t> (0xA0 + i);
        const ContentId before = id;

        EXPECT_EQ (getContentLibraryIdFromPath (Poco::Path (c.path), id), c.accepted);

        if (! c.accepted)
        {
            // A rejected path must leave the whole id untouched.
            EXPECT_TRUE (id == before);
            continue;
        }

        EXPECT_EQ (id.getSource(), c.source);
        EXPECT_EQ (id.getLibraryNumber(), c.libraryNumber);
        EXPECT_EQ (id.getContentType(), ContentId::contentTypeSample);
        EXPECT_EQ (id.getItemNumber(), -1);
        // The reader writes byte 4 (source) and bytes 9 to 15 (type, library and item). The marker
        // and bytes 5 to 8 keep the values set before the call.
        for (const std::size_t untouched : { 0, 1, 2, 3, 5, 6, 7, 8 })
            EXPECT_EQ (id.bytes[untouched], before.bytes[untouched]) << "byte " << untouched;
    }
}

TEST (ContentLibraryPath, FolderByContentTypeAndHexadecimalFileName)
{
    const struct
    {
        std::uint8_t contentType;
        std::uint8_t source;
        std::uint16_t libraryNumber;
        const char* expected;
    } cases[] = {
        { 1, 0x01, 0x002A, "/lib/Sample/01-002A" },
        { 4, 0x02, 0xBEEF, "/lib/Sample/02-BEEF" },
        { 5, 0x00, 0x0000, "/lib/Performance/00-0000" },
        { 6, 0xFF, 0xFFFF, "/lib/Program/FF-FFFF" },
        { 7, 0x10, 0x0100, "/lib/VoiceModel/10-0100" },
        { 8, 0x01, 0x0001, "/lib/Effect/01-0001" },
        { 0, 0x01, 0x0001, "/lib/Unknown/01-0001" },
        { 9, 0x01, 0x0001, "/lib/Unknown/01-0001" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        ContentId id = sampleLibraryId (c.source, c.libraryNumber);
        id.setContentType (c.contentType);
        EXPECT_EQ (getContentLibraryPath (Poco::Path ("/lib"), id).toString(), c.expected);
    }
}

TEST (ContentLibraryPath, LibraryPathReadsBackAndContentPathEndsInTheUuid)
{
    const ContentId id = sampleLibraryId (0x01, 0x002A);
    // Builds the path from a base with a trailing slash, which the read-back below must still
    // handle.
    const Poco::Path libraryPath = getContentLibraryPath (Poco::Path ("/lib/"), id);

    ContentId readBack;
    ASSERT_TRUE (getContentLibraryIdFromPath (libraryPath, readBack));
    EXPECT_EQ (readBack.getSource(), 0x01);
    EXPECT_EQ (readBack.getLibraryNumber(), 0x002A);

    // "Vesk", source 1, zeros, type 1, library 0x002A little-endian, id -1.
    EXPECT_EQ (getContentPath (Poco::Path ("/lib/"), id).toString(),
               "/lib/Sample/01-002A/5665736b-0100-0000-0001-2a00ffffffff");

    Poco::UUID asUuid;
    // The raw ContentId bytes form a valid UUID that isContentId accepts, because they carry the
    // marker and zero bytes 6 and 7.
    ASSERT_TRUE (uuidFromBytes (std::string (id.bytes.begin(), id.bytes.end()), asUuid));
    EXPECT_TRUE (isContentId (asUuid));
}

} // namespace
