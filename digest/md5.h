// MD5 (RFC 1321) over byte strings fed in pieces.
//
// The digest folder (TarnMD5): this context (md5.cpp), its compression
// steps (md5_rounds.h), a message finished and the next started in one
// pass (md5_pair.h), and the MD5 and HMAC_MD5 classes with the library's
// start-up (md5_classes.cpp).
//
// The context is plain data with a fixed layout: it is the whole instance
// data of the MD5 class and the first part of the HMAC_MD5 instance data,
// so the host allocates it and the classes hand it straight to these
// functions.  Nothing here allocates or knows about the host.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarn {

struct Md5Context {
    std::uint32_t state[4];      // A, B, C, D
    std::uint32_t bitCountLow;   // message length in bits, low word
    std::uint32_t bitCountHigh;  // message length in bits, high word
    std::uint32_t block[16];     // pending input, byte k in bits 8*(k%4) of word k/4
    std::int32_t  buffered;      // number of pending bytes in block, 0 to 63
};

// The host sizes the instance data from these numbers; a change of layout
// would silently corrupt every instance.
static_assert(sizeof(Md5Context) == 92, "Md5Context must be 92 bytes");
static_assert(offsetof(Md5Context, state) == 0, "state at 0");
static_assert(offsetof(Md5Context, bitCountLow) == 16, "bitCountLow at 16");
static_assert(offsetof(Md5Context, bitCountHigh) == 20, "bitCountHigh at 20");
static_assert(offsetof(Md5Context, block) == 24, "block at 24");
static_assert(offsetof(Md5Context, buffered) == 88, "buffered at 88");

// Clears the whole context and loads the initial chaining values.
void Md5Init(Md5Context* ctx) noexcept;

// Absorbs length bytes from any address (no alignment needed).
void Md5Update(std::uint32_t length, const void* bytes, Md5Context* ctx) noexcept;

// Adds length bytes to the 64-bit bit count, as Md5Update does with every
// piece before it takes the bytes.  The low word takes length * 8 modulo
// 2^32 and carries into the high word, which also takes the bits of
// length * 8 above 32 (a piece of 512 MiB or more has some).  A message of
// 2^61 bytes or more simply wraps the count, so the padding then holds the
// length modulo 2^64 bits, which is what RFC 1321 prescribes for such
// messages.
inline void Md5CountBytes(Md5Context* ctx, std::uint32_t length) noexcept {
    const std::uint32_t bits = length << 3;
    ctx->bitCountLow += bits;
    if (ctx->bitCountLow < bits) ++ctx->bitCountHigh;
    ctx->bitCountHigh += length >> 29;
}

// Pads, compresses and writes the 16-byte digest.  The context is not
// re-initialised: buffered becomes 0 while the state and the bit count stay
// as they are, so a further Md5Final or Md5Update carries on from the
// finished state and yields no digest of any message.
void Md5Final(Md5Context* ctx, std::uint8_t out[16]) noexcept;

// One compression of a 64-byte block, given as 16 words in host order
// (word k holds bytes 4k..4k+3, least significant first), into ctx->state.
void Md5Transform(const std::uint32_t block[16], Md5Context* ctx) noexcept;

}  // namespace tarn
