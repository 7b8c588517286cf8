/*
 * Checks the client's MD5 routines against fixed digests and against Poco's MD5Engine, which
 * serves as an independent reference. Every digest here follows the same order: md5Init, then one
 * or more md5Update calls, then md5Final, with md5DigestToText rendering the result. Two helpers
 * hash a buffer, either in one update or in pieces cut by a repeating size pattern, so the
 * parameterised suites can compare padding boundaries and chunk splits. Other tests look inside
 * MD5Context directly: the split byte count in countLow and countHigh, the zeroing done by
 * md5Final, and the pointer that md5Transform returns.
 */
#include "client/MD5.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace Lumerant;

namespace
{

// Hashes a buffer with a single md5Update; the length is passed as uint32_t because md5Update
// takes that type.
std::string digestOf(const void* data, size_t length)
{
    MD5Context context;
    md5Init(&context);
    md5Update(&context, data, uint32_t(length));
    uint8_t digest[md5DigestSize];
    md5Final(digest, &context);
    return md5DigestToText(digest);
}

std::string digestOf(const std::string& text)
{
    return digestOf(text.data(), text.size());
}

// Feeds the data in pieces whose sizes cycle through the pattern, each cut to what remains; with
// pattern {63, 64} over 200 bytes the pieces are 63, 64, 63, 10. The pattern must be non-empty and
// hold at least one non-zero size, or the loop never advances.
std::string digestInChunks(const std::vector<uint8_t>& data, const std::vector<size_t>& pattern)
{
    MD5Context context;
    md5Init(&context);
    size_t done = 0;
    for (size_t i = 0; done < data.size(); ++i)
    {
        const size_t chunk = std::min(pattern[i % pattern.size()], data.size() - done);
        md5Update(&context, data.data() + done, uint32_t(chunk));
        done += chunk;
    }
    // A zero-length update after the last byte must leave the digest unchanged.
    md5Update(&context, data.data() + done, 0);
    uint8_t digest[md5DigestSize];
    md5Final(digest, &context);
    return md5DigestToText(digest);
}

// The reference digest comes from Poco, rendered to lowercase hex by digestToHex, so that
// md5DigestToText output can be compared as a string.
std::string oracleDigest(const void* data, size_t length)
{
    Poco::MD5Engine engine;
    engine.update(data, unsigned(length));
    return Poco::DigestEngine::digestToHex(engine.digest());
}

// The same length and seed always give the same bytes, so a failing case can be reproduced; each
// byte keeps the low 8 bits of one generator output.
std::vector<uint8_t> randomBytes(size_t length, uint32_t seed)
{
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(length);
    for (auto& byte : bytes)
        byte = uint8_t(generator());
    return bytes;
}

// One fixed case: a message and its expected digest, written as hex text.
struct KnownDigest
{
    std::string message;
    const char* digest;
};

// Test names carry the expected digest, which identifies the case.
void PrintTo(const KnownDigest& known, std::ostream* out)
{
    *out << known.digest;
}

} // namespace

class MD5KnownDigests : public ::testing::TestWithParam<KnownDigest>
{
};

TEST_P(MD5KnownDigests, MatchesReference)
{
    EXPECT_EQ(digestOf(GetParam().message), GetParam().digest);
}

// The RFC 1321 test suite.
INSTANTIATE_TEST_SUITE_P(
    Rfc1321, MD5KnownDigests,
    ::testing::Values(
        KnownDigest{"", "d41d8cd98f00b204e9800998ecf8427e"},
        KnownDigest{"a", "0cc175b9c0f1b6a831c399e269772661"},
        KnownDigest{"abc", "900150983cd24fb0d6963f7d28e17f72"},
        KnownDigest{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        KnownDigest{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        KnownDigest{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                    "d174ab98d277d9f5a5611c2c9f419d9f"},
        KnownDigest{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                    "57edf4a22be3c955ac49da2e2107b67a"}));

// Padding boundaries: 55 bytes still fit the length into the last block, 56 need
// an extra block; 63, 64 and 65 straddle a whole block.
INSTANTIATE_TEST_SUITE_P(
    PaddingBoundaries, MD5KnownDigests,
    ::testing::Values(
        KnownDigest{std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        KnownDigest{std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        KnownDigest{std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
        KnownDigest{std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        KnownDigest{std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"}));

class MD5ChunkSplits : public ::testing::TestWithParam<std::vector<size_t>>
{
};

TEST_P(MD5ChunkSplits, SameDigestAsOneUpdate)
{
    // Long enough for several 131072-byte chunks and an uneven tail.
    const std::vector<uint8_t> data = randomBytes(3 * 131072 + 1000, 7);
    // The reference is the digest of the same bytes taken in one update.
    const std::string whole = digestOf(data.data(), data.size());
    std::vector<size_t> pattern = GetParam();
    // A pattern of only empty updates would never advance: pair it with data.
    if (std::all_of(pattern.begin(), pattern.end(), [](size_t n) { return n == 0; }))
        pattern.push_back(data.size());
    EXPECT_EQ(digestInChunks(data, pattern), whole);
}

INSTANTIATE_TEST_SUITE_P(
    Splits, MD5ChunkSplits,
    ::testing::Values(std::vector<size_t>{0}, std::vector<size_t>{1}, std::vector<size_t>{63},
                      std::vector<size_t>{64}, std::vector<size_t>{65}, std::vector<size_t>{131072},
                      std::vector<size_t>{0, 1, 63, 64, 65, 131072},
                      std::vector<size_t>{131072, 65, 0, 63, 1, 64, 7, 129}));

// Lengths 0 to 200 put the end of the input at every offset inside a 64-byte block more than three
// times, and 50 random lengths below 300000 add longer inputs.
TEST(MD5, AgreesWithPocoOnRandomInput)
{
    std::mt19937 generator(12345);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 200; ++n)
        lengths.push_back(n);
    for (int i = 0; i < 50; ++i)
        lengths.push_back(generator() % 300000);

    // The seed grows by one per buffer, so no two lengths share their contents.
    uint32_t seed = 1;
    for (const size_t length : lengths)
    {
        const std::vector<uint8_t> data = randomBytes(length, seed++);
        EXPECT_EQ(digestOf(data.data(), data.size()), oracleDigest(data.data(), data.size()))
            << "length " << length;
    }
}

// Starting the input 3 or 1 bytes past the start of the vector checks that the input's address has
// no effect on the digest.
TEST(MD5, UnalignedInputGivesSameDigest)
{
    const std::vector<uint8_t> data = randomBytes(100000 + 3, 99);
    const std::string expected = oracleDigest(data.data() + 3, 100000);
    EXPECT_EQ(digestOf(data.data() + 3, 100000), expected);
    EXPECT_EQ(digestOf(data.data() + 1, 100000), oracleDigest(data.data() + 1, 100000));
}

// Past 512 MiB the byte count spills into countHigh, and the bit length in the
// padding must still be right.
TEST(MD5, OneUpdateLongerThan512MiB)
{
    // 2^29 + 67 = 536870979 bytes; after the update countHigh must hold 1 and countLow 67, so
    // countLow wraps at 2^29 and the overflow goes into countHigh.
    const size_t length = (size_t(1) << 29) + 67;
    const std::vector<uint8_t> zeros(length, 0);
    MD5Context context;
    md5Init(&context);
    md5Update(&context, zeros.data(), uint32_t(length));
    EXPECT_EQ(context.countHigh, 1u);
    EXPECT_EQ(context.countLow, 67u);
    uint8_t digest[md5DigestSize];
    md5Final(digest, &context);
    EXPECT_EQ(md5DigestToText(digest), "b9f385c9de754bba20185392cb179de5");
}

// Chunked updates carry into countHigh when the 29-bit count wraps.
TEST(MD5, ByteCountCarriesAcrossUpdates)
{
    const std::vector<uint8_t> data = randomBytes(200, 5);
    MD5Context context;
    md5Init(&context);
    // Starting countLow at 2^29 - 64 and adding 100 gives 2^29 + 36, so countLow must wrap to 36
    // and carry 1; the next 100 bytes give 136 with no further carry.
    context.countLow = (uint32_t(1) << 29) - 64; // as after 512 MiB less one block
    md5Update(&context, data.data(), 100);
    EXPECT_EQ(context.countHigh, 1u);
    EXPECT_EQ(context.countLow, 36u);
    md5Update(&context, data.data() + 100, 100);
    EXPECT_EQ(context.countHigh, 1u);
    EXPECT_EQ(context.countLow, 136u);
}

TEST(MD5, FinalWipesTheWholeContext)
{
    MD5Context context;
    md5Init(&context);
    const std::string text(100, 'x');
    md5Update(&context, text.data(), uint32_t(text.size()));
    uint8_t digest[md5DigestSize];
    md5Final(digest, &context);

    // Reads the context as raw bytes so that every field, the buffer and any padding are all
    // checked for zero.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&context);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(context), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(md5DigestToText(digest), oracleDigest(text.data(), text.size()));
}

TEST(MD5, TransformStopsAfterTheLastWholeBlock)
{
    const std::vector<uint8_t> data = randomBytes(192, 3);
    MD5Context context;
    md5Init(&context);
    // Two whole blocks are consumed, so the returned pointer is data + 128; with zero length
    // nothing is consumed and the start pointer comes back.
    EXPECT_EQ(md5Transform(&context, data.data(), 128), data.data() + 128);
    EXPECT_EQ(md5Transform(&context, data.data(), 0), data.data());
}

TEST(MD5, DigestTextIsLowercaseHexWithLeadingZeros)
{
    const uint8_t digest[md5DigestSize] = {0x00, 0x01, 0x0a, 0x0f, 0x10, 0x7f, 0x80, 0x9a,
                                           0xa0, 0xab, 0xc3, 0xde, 0xef, 0xf0, 0xfe, 0xff};
    // Each byte must become exactly two lowercase hex digits, so a value below 0x10 keeps its
    // leading zero.
    EXPECT_EQ(md5DigestToText(digest), "00010a0f107f809aa0abc3deeff0feff");
}
