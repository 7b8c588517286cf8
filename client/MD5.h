#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Lumerant
{

// RFC 1321 digest state. Owned by the caller; no global state, so any number
// of digests may run at once on different threads.
struct MD5Context
{
    uint32_t countLow;  // byte count, low 29 bits (countLow << 3 = low 32 bits of the bit length)
    uint32_t countHigh; // byte count >> 29 (high 32 bits of the bit length)
    uint32_t a, b, c, d;
    uint8_t buffer[64];  // input that does not yet fill a block
    uint32_t block[16];  // the current block's words, decoded little-endian
};

constexpr size_t md5DigestSize = 16;

void md5Init(MD5Context* context);

// Any length, any number of calls.
void md5Update(MD5Context* context, const void* data, uint32_t length);

// Digest first, context second. Wipes the whole context to zero.
void md5Final(uint8_t* digest, MD5Context* context);

// Runs the block function over each whole 64-byte block of data; size must be
// a multiple of 64. Returns the position after the last block.
const uint8_t* md5Transform(MD5Context* context, const uint8_t* data, size_t size);

// The digest as callers compare it: 32 lowercase hexadecimal digits.
std::string md5DigestToText(const uint8_t* digest);

// Reference forms for C++ callers.
inline void md5Init(MD5Context& context) { md5Init(&context); }
inline void md5Update(MD5Context& context, const void* data, uint32_t length) { md5Update(&context, data, length); }
inline void md5Final(uint8_t* digest, MD5Context& context) { md5Final(digest, &context); }

} // namespace Lumerant
