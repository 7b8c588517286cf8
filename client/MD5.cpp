/*
 * Computes MD5 digests incrementally: md5Init sets the chaining values and byte count, md5Update
 * buffers partial 64-byte blocks in the context and feeds whole blocks to md5Transform, and
 * md5Final pads, appends the bit length and writes the 16-byte digest. The context's buffer
 * carries leftover bytes between updates, its block array is scratch for the decoded words of the
 * block being compressed, and the count in countLow and countHigh tells both how full the buffer
 * is and the message length. Calls run init, any number of updates, then final; final zeroes the
 * context, so another digest needs md5Init again.
 */
#include "client/MD5.h"

#include <cstring>

namespace Lumerant
{

namespace
{

// The round functions in forms that need one operation less than the RFC's
// text; the results are identical.
inline uint32_t roundF(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t roundG(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t roundH(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t roundI(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Every shift used below is between 4 and 23, so neither v << s nor v >> (32 - s) shifts by 32.
inline uint32_t rotateLeft(uint32_t v, int s) { return (v << s) | (v >> (32 - s)); }

// Message word and constant are added first: that sum does not depend on the
// previous step, so it stays off the critical path.
#define MD5_STEP(f, a, b, c, d, k, t, s)                 \
    (a) += (x[k] + static_cast<uint32_t>(t)) + f((b), (c), (d)); \
    (a) = rotateLeft((a), (s)) + (b)

// MD5 reads each block as sixteen little-endian words; on a little-endian host the bytes already
// have that layout, elsewhere each word is assembled from its four bytes.
inline void decodeBlock(uint32_t* words, const uint8_t* p)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(words, p, 64);
#else
    for (int i = 0; i < 16; ++i, p += 4)
        words[i] = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
#endif
}

// Writes v low byte first, whatever the host's byte order.
inline void storeLE(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

} // namespace

// Sets MD5's standard initial chaining values and a zero count; the buffer needs no clearing,
// because the count says it holds nothing.
void md5Init(MD5Context* context)
{
    context->countLow = 0;
    context->countHigh = 0;
    context->a = 0x67452301;
    context->b = 0xefcdab89;
    context->c = 0x98badcfe;
    context->d = 0x10325476;
}

// Compresses size / 64 whole blocks into the chaining values and returns the pointer just past the
// last one, so the caller can find the unprocessed rest; a size below 64 changes nothing and
// returns data.
const uint8_t* md5Transform(MD5Context* context, const uint8_t* data, size_t size)
{
    uint32_t a = context->a;
    uint32_t b = context->b;
    uint32_t c = context->c;
    uint32_t d = context->d;
    // Decoded words go into the context rather than onto the stack, so md5Final's zeroing clears
    // them too.
    uint32_t* const x = context->block;

    for (; size >= 64; size -= 64, data += 64)
    {
        decodeBlock(x, data);

        // The values from before the block are kept for the feed-forward addition at its end.
        const uint32_t sa = a, sb = b, sc = c, sd = d;

        MD5_STEP(roundF, a, b, c, d, 0, 0xd76aa478, 7);
        MD5_STEP(roundF, d, a, b, c, 1, 0xe8c7b756, 12);
        MD5_STEP(roundF, c, d, a, b, 2, 0x242070db, 17);
        MD5_STEP(roundF, b, c, d, a, 3, 0xc1bdceee, 22);
        MD5_STEP(roundF, a, b, c, d, 4, 0xf57c0faf, 7);
        MD5_STEP(roundF, d, a, b, c, 5, 0x4787c62a, 12);
        MD5_STEP(roundF, c, d, a, b, 6, 0xa8304613, 17);
        MD5_STEP(roundF, b, c, d, a, 7, 0xfd469501, 22);
        MD5_STEP(roundF, a, b, c, d, 8, 0x698098d8, 7);
        MD5_STEP(roundF, d, a, b, c, 9, 0x8b44f7af, 12);
        MD5_STEP(roundF, c, d, a, b, 10, 0xffff5bb1, 17);
        MD5_STEP(roundF, b, c, d, a, 11, 0x895cd7be, 22);
        MD5_STEP(roundF, a, b, c, d, 12, 0x6b901122, 7);
        MD5_STEP(roundF, d, a, b, c, 13, 0xfd987193, 12);
        MD5_STEP(roundF, c, d, a, b, 14, 0xa679438e, 17);
        MD5_STEP(roundF, b, c, d, a, 15, 0x49b40821, 22);

        MD5_STEP(roundG, a, b, c, d, 1, 0xf61e2562, 5);
        MD5_STEP(roundG, d, a, b, c, 6, 0xc040b340, 9);
        MD5_STEP(roundG, c, d, a, b, 11, 0x265e5a51, 14);
        MD5_STEP(roundG, b, c, d, a, 0, 0xe9b6c7aa, 20);
        MD5_STEP(roundG, a, b, c, d, 5, 0xd62f105d, 5);
        MD5_STEP(roundG, d, a, b, c, 10, 0x02441453, 9);
        MD5_STEP(roundG, c, d, a, b, 15, 0xd8a1e681, 14);
        MD5_STEP(roundG, b, c, d, a, 4, 0xe7d3fbc8, 20);
        MD5_STEP(roundG, a, b, c, d, 9, 0x21e1cde6, 5);
        MD5_STEP(roundG, d, a, b, c, 14, 0xc33707d6, 9);
        MD5_STEP(roundG, c, d, a, b, 3, 0xf4d50d87, 14);
        MD5_STEP(roundG, b, c, d, a, 8, 0x455a14ed, 20);
        MD5_STEP(roundG, a, b, c, d, 13, 0xa9e3e905, 5);
        MD5_STEP(roundG, d, a, b, c, 2, 0xfcefa3f8, 9);
        MD5_STEP(roundG, c, d, a, b, 7, 0x676f02d9, 14);
        MD5_STEP(roundG, b, c, d, a, 12, 0x8d2a4c8a, 20);

        MD5_STEP(roundH, a, b, c, d, 5, 0xfffa3942, 4);
        MD5_STEP(roundH, d, a, b, c, 8, 0x8771f681, 11);
        MD5_STEP(roundH, c, d, a, b, 11, 0x6d9d6122, 16);
        MD5_STEP(roundH, b, c, d, a, 14, 0xfde5380c, 23);
        MD5_STEP(roundH, a, b, c, d, 1, 0xa4beea44, 4);
        MD5_STEP(roundH, d, a, b, c, 4, 0x4bdecfa9, 11);
        MD5_STEP(roundH, c, d, a, b, 7, 0xf6bb4b60, 16);
        MD5_STEP(roundH, b, c, d, a, 10, 0xbebfbc70, 23);
        MD5_STEP(roundH, a, b, c, d, 13, 0x289b7ec6, 4);
        MD5_STEP(roundH, d, a, b, c, 0, 0xeaa127fa, 11);
        MD5_STEP(roundH, c, d, a, b, 3, 0xd4ef3085, 16);
        MD5_STEP(roundH, b, c, d, a, 6, 0x04881d05, 23);
        MD5_STEP(roundH, a, b, c, d, 9, 0xd9d4d039, 4);
        MD5_STEP(roundH, d, a, b, c, 12, 0xe6db99e5, 11);
        MD5_STEP(roundH, c, d, a, b, 15, 0x1fa27cf8, 16);
        MD5_STEP(roundH, b, c, d, a, 2, 0xc4ac5665, 23);

        MD5_STEP(roundI, a, b, c, d, 0, 0xf4292244, 6);
        MD5_STEP(roundI, d, a, b, c, 7, 0x432aff97, 10);
        MD5_STEP(roundI, c, d, a, b, 14, 0xab9423a7, 15);
        MD5_STEP(roundI, b, c, d, a, 5, 0xfc93a039, 21);
        MD5_STEP(roundI, a, b, c, d, 12, 0x655b59c3, 6);
        MD5_STEP(roundI, d, a, b, c, 3, 0x8f0ccc92, 10);
        MD5_STEP(roundI, c, d, a, b, 10, 0xffeff47d, 15);
        MD5_STEP(roundI, b, c, d, a, 1, 0x85845dd1, 21);
        MD5_STEP(roundI, a, b, c, d, 8, 0x6fa87e4f, 6);
        MD5_STEP(roundI, d, a, b, c, 15, 0xfe2ce6e0, 10);
        MD5_STEP(roundI, c, d, a, b, 6, 0xa3014314, 15);
        MD5_STEP(roundI, b, c, d, a, 13, 0x4e0811a1, 21);
        MD5_STEP(roundI, a, b, c, d, 4, 0xf7537e82, 6);
        MD5_STEP(roundI, d, a, b, c, 11, 0xbd3af235, 10);
        MD5_STEP(roundI, c, d, a, b, 2, 0x2ad7d2bb, 15);
        MD5_STEP(roundI, b, c, d, a, 9, 0xeb86d391, 21);

        a += sa;
        b += sb;
        c += sc;
        d += sd;
    }

    context->a = a;
    context->b = b;
    context->c = c;
    context->d = d;
    return data;
}

#undef MD5_STEP

// length is a 32-bit byte count, so longer inputs need several calls.
void md5Update(MD5Context* context, const void* input, uint32_t length)
{
    const uint8_t* data = static_cast<const uint8_t*>(input);
    const uint32_t oldLow = context->countLow;
    // countLow keeps the byte count modulo 2^29, so countLow << 3 in md5Final still fits 32 bits,
    // and countHigh holds the bytes above that, which is the high word of the bit count. With
    // countLow 0x1FFFFFF0 and length 0x20 the sum wraps to 0x10, smaller than before, so countHigh
    // gains one.
    context->countLow = (oldLow + length) & 0x1fffffff;
    if (context->countLow < oldLow)
        ++context->countHigh;
    // A length of 2^29 bytes or more carries its upper bits straight into countHigh.
    context->countHigh += length >> 29;

    // The low six bits of the previous count are the bytes already waiting in the buffer.
    const uint32_t used = oldLow & 0x3f;
    if (used != 0)
    {
        const uint32_t available = 64 - used;
        // Input that does not finish the waiting block is only appended: with 60 bytes waiting and
        // length 3, all three are copied and nothing is compressed.
        if (length < available)
        {
            if (length != 0)
                std::memcpy(context->buffer + used, data, length);
            return;
        }
        std::memcpy(context->buffer + used, data, available);
        data += available;
        length -= available;
        // With 60 bytes waiting and length 10, four bytes complete the block, it is compressed
        // here, and the last six go to the buffer's start below.
        md5Transform(context, context->buffer, 64);
    }

    if (length >= 64)
    {
        // Whole blocks straight from the caller's bytes, no copy.
        const size_t whole = length & ~uint32_t(0x3f);
        data = md5Transform(context, data, whole);
        length &= 0x3f;
    }

    if (length != 0)
        std::memcpy(context->buffer, data, length);
}

void md5Final(uint8_t* digest, MD5Context* context)
{
    // used is at most 63 here, so the 0x80 marker always fits.
    uint32_t used = context->countLow & 0x3f;
    context->buffer[used++] = 0x80;

    uint32_t available = 64 - used;
    // The last eight bytes of the final block hold the bit length. If fewer than eight are free
    // after the marker, as with 56 bytes buffered, this block is zero-filled and compressed and a
    // fresh block takes the length; with 55 bytes buffered the marker fills byte 55 and the length
    // fits at once.
    if (available < 8)
    {
        std::memset(context->buffer + used, 0, available);
        md5Transform(context, context->buffer, 64);
        used = 0;
        available = 64;
    }
    std::memset(context->buffer + used, 0, available - 8);

    // The bit count goes low word then high word, each little-endian.
    storeLE(context->buffer + 56, context->countLow << 3);
    storeLE(context->buffer + 60, context->countHigh);
    md5Transform(context, context->buffer, 64);

    // The digest is the four chaining values, each written little-endian.
    storeLE(digest, context->a);
    storeLE(digest + 4, context->b);
    storeLE(digest + 8, context->c);
    storeLE(digest + 12, context->d);

    // Leave nothing of the message behind.
    std::memset(context, 0, sizeof(*context));
}

// Gives 32 lowercase hexadecimal characters, the high nibble of each byte first.
std::string md5DigestToText(const uint8_t* digest)
{
    static const char hex[] = "0123456789abcdef";
    std::string text(md5DigestSize * 2, '0');
    for (size_t i = 0; i < md5DigestSize; ++i)
    {
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 0x0f];
    }
    return text;
}

} // namespace Lumerant
