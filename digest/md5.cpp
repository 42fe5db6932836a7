// MD5 message digest, RFC 1321.
//
// The compression is written out as its 64 steps with literal constants and
// rotations: MD5 is one long chain of dependent additions, so what decides
// the speed is how few operations lie between one step's result and the
// next step's, not how much work there is in total.  The boolean functions
// are therefore arranged so that as much as possible is computed from the
// older state words while the newest one is still being produced:
//
//   F(b,c,d) = (b & c) | (~b & d)  as  ((c ^ d) & b) ^ d     (c ^ d early)
//   G(b,c,d) = (b & d) | (c & ~d)  as two separate additions of
//              (~d & c) and (d & b); the two never have a bit in common,
//              so adding them is the same as or-ing them, and (~d & c)
//              does not need b at all
//   H(b,c,d) = b ^ c ^ d                                      (c ^ d early)
//   I(b,c,d) = c ^ (b | ~d)                                   (~d early)
//
// and the step constant and message word are added to a first, off the
// chain.  What is left on the chain per step is then the boolean function's
// depth in the newest word (two operations for F and I, one for G and H),
// the add into a, the rotation and the add of b: 5, 4, 4 and 5 one-cycle
// operations for the four rounds, 288 cycles a block or 4.5 cycles a byte
// on any core whose simple integer operations take a cycle, however wide.
// gcc at -O2 reaches that within about 1% on x86-64 and i386, keeping the
// four words in registers across the blocks of a long input; the forms
// F = (b & c) + (~b & d), or the and-not of the I round, are no shorter.
// Words are read and written little-endian through memcpy, so the code
// depends neither on the host's byte order nor on the alignment of the
// caller's bytes.

#include "digest/md5.h"

#include <bit>
#include <cstring>

namespace tarn {
namespace {

// On little-endian processors a word of input is one plain 32-bit access
// through memcpy (any alignment).  Stores matter most: a digest written a
// byte at a time and read back as words, as HMAC does with the inner
// digest, stalls the load until the four byte stores have left the core.
inline std::uint32_t LoadLe32(const unsigned char* p) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    } else {
        return static_cast<std::uint32_t>(p[0]) |
               static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 |
               static_cast<std::uint32_t>(p[3]) << 24;
    }
}

inline void StoreLe32(std::uint8_t* p, std::uint32_t v) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof v);
    } else {
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
        p[2] = static_cast<std::uint8_t>(v >> 16);
        p[3] = static_cast<std::uint8_t>(v >> 24);
    }
}

// One step: a = b + ((a + k + x + f(b,c,d)) <<< s).
#define MD5_F(a, b, c, d, i, k, s)                  \
    a += (k) + x(i);                                \
    a += ((c ^ d) & b) ^ d;                         \
    a = std::rotl(a, s) + b;

#define MD5_G(a, b, c, d, i, k, s)                  \
    a += (k) + x(i);                                \
    a += ~d & c;                                    \
    a += d & b;                                     \
    a = std::rotl(a, s) + b;

#define MD5_H(a, b, c, d, i, k, s)                  \
    a += (k) + x(i);                                \
    a += (c ^ d) ^ b;                               \
    a = std::rotl(a, s) + b;

#define MD5_I(a, b, c, d, i, k, s)                  \
    a += (k) + x(i);                                \
    a += c ^ (b | ~d);                              \
    a = std::rotl(a, s) + b;

// The four rounds on a, b, c, d; x(i) yields message word i.  Written once
// and instantiated for words in host order (Md5Transform) and for raw input
// bytes (the bulk path of Md5Update), so that long input is compressed
// straight from the caller's buffer without a copy.
template <class Words>
[[gnu::always_inline]] inline void Rounds(std::uint32_t& a, std::uint32_t& b,
                                          std::uint32_t& c, std::uint32_t& d,
                                          Words x) noexcept {
    MD5_F(a, b, c, d,  0, 0xd76aa478u,  7)
    MD5_F(d, a, b, c,  1, 0xe8c7b756u, 12)
    MD5_F(c, d, a, b,  2, 0x242070dbu, 17)
    MD5_F(b, c, d, a,  3, 0xc1bdceeeu, 22)
    MD5_F(a, b, c, d,  4, 0xf57c0fafu,  7)
    MD5_F(d, a, b, c,  5, 0x4787c62au, 12)
    MD5_F(c, d, a, b,  6, 0xa8304613u, 17)
    MD5_F(b, c, d, a,  7, 0xfd469501u, 22)
    MD5_F(a, b, c, d,  8, 0x698098d8u,  7)
    MD5_F(d, a, b, c,  9, 0x8b44f7afu, 12)
    MD5_F(c, d, a, b, 10, 0xffff5bb1u, 17)
    MD5_F(b, c, d, a, 11, 0x895cd7beu, 22)
    MD5_F(a, b, c, d, 12, 0x6b901122u,  7)
    MD5_F(d, a, b, c, 13, 0xfd987193u, 12)
    MD5_F(c, d, a, b, 14, 0xa679438eu, 17)
    MD5_F(b, c, d, a, 15, 0x49b40821u, 22)

    MD5_G(a, b, c, d,  1, 0xf61e2562u,  5)
    MD5_G(d, a, b, c,  6, 0xc040b340u,  9)
    MD5_G(c, d, a, b, 11, 0x265e5a51u, 14)
    MD5_G(b, c, d, a,  0, 0xe9b6c7aau, 20)
    MD5_G(a, b, c, d,  5, 0xd62f105du,  5)
    MD5_G(d, a, b, c, 10, 0x02441453u,  9)
    MD5_G(c, d, a, b, 15, 0xd8a1e681u, 14)
    MD5_G(b, c, d, a,  4, 0xe7d3fbc8u, 20)
    MD5_G(a, b, c, d,  9, 0x21e1cde6u,  5)
    MD5_G(d, a, b, c, 14, 0xc33707d6u,  9)
    MD5_G(c, d, a, b,  3, 0xf4d50d87u, 14)
    MD5_G(b, c, d, a,  8, 0x455a14edu, 20)
    MD5_G(a, b, c, d, 13, 0xa9e3e905u,  5)
    MD5_G(d, a, b, c,  2, 0xfcefa3f8u,  9)
    MD5_G(c, d, a, b,  7, 0x676f02d9u, 14)
    MD5_G(b, c, d, a, 12, 0x8d2a4c8au, 20)

    MD5_H(a, b, c, d,  5, 0xfffa3942u,  4)
    MD5_H(d, a, b, c,  8, 0x8771f681u, 11)
    MD5_H(c, d, a, b, 11, 0x6d9d6122u, 16)
    MD5_H(b, c, d, a, 14, 0xfde5380cu, 23)
    MD5_H(a, b, c, d,  1, 0xa4beea44u,  4)
    MD5_H(d, a, b, c,  4, 0x4bdecfa9u, 11)
    MD5_H(c, d, a, b,  7, 0xf6bb4b60u, 16)
    MD5_H(b, c, d, a, 10, 0xbebfbc70u, 23)
    MD5_H(a, b, c, d, 13, 0x289b7ec6u,  4)
    MD5_H(d, a, b, c,  0, 0xeaa127fau, 11)
    MD5_H(c, d, a, b,  3, 0xd4ef3085u, 16)
    MD5_H(b, c, d, a,  6, 0x04881d05u, 23)
    MD5_H(a, b, c, d,  9, 0xd9d4d039u,  4)
    MD5_H(d, a, b, c, 12, 0xe6db99e5u, 11)
    MD5_H(c, d, a, b, 15, 0x1fa27cf8u, 16)
    MD5_H(b, c, d, a,  2, 0xc4ac5665u, 23)

    MD5_I(a, b, c, d,  0, 0xf4292244u,  6)
    MD5_I(d, a, b, c,  7, 0x432aff97u, 10)
    MD5_I(c, d, a, b, 14, 0xab9423a7u, 15)
    MD5_I(b, c, d, a,  5, 0xfc93a039u, 21)
    MD5_I(a, b, c, d, 12, 0x655b59c3u,  6)
    MD5_I(d, a, b, c,  3, 0x8f0ccc92u, 10)
    MD5_I(c, d, a, b, 10, 0xffeff47du, 15)
    MD5_I(b, c, d, a,  1, 0x85845dd1u, 21)
    MD5_I(a, b, c, d,  8, 0x6fa87e4fu,  6)
    MD5_I(d, a, b, c, 15, 0xfe2ce6e0u, 10)
    MD5_I(c, d, a, b,  6, 0xa3014314u, 15)
    MD5_I(b, c, d, a, 13, 0x4e0811a1u, 21)
    MD5_I(a, b, c, d,  4, 0xf7537e82u,  6)
    MD5_I(d, a, b, c, 11, 0xbd3af235u, 10)
    MD5_I(c, d, a, b,  2, 0x2ad7d2bbu, 15)
    MD5_I(b, c, d, a,  9, 0xeb86d391u, 21)
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

// Compresses blocks (at least one) of 64 input bytes each.  The chaining
// values stay in locals across blocks; the state is written back once.
void CompressBytes(std::uint32_t state[4], const unsigned char* p,
                   std::uint32_t blocks) noexcept {
    std::uint32_t a = state[0];
    std::uint32_t b = state[1];
    std::uint32_t c = state[2];
    std::uint32_t d = state[3];
    do {
        const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
        Rounds(a, b, c, d, [p](int i) noexcept { return LoadLe32(p + 4 * i); });
        a += a0;
        b += b0;
        c += c0;
        d += d0;
        p += 64;
    } while (--blocks != 0);
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

// Byte pos of the block, leaving the other three bytes of its word alone.
inline void PutByte(std::uint32_t block[16], std::uint32_t pos, unsigned char v) noexcept {
    const std::uint32_t shift = (pos & 3) * 8;
    std::uint32_t& w = block[pos >> 2];
    w = (w & ~(0xFFu << shift)) | static_cast<std::uint32_t>(v) << shift;
}

// Appends n input bytes at byte position pos of the block (pos + n <= 64):
// byte by byte up to a word boundary, then whole words, then the rest.
void AppendBytes(std::uint32_t block[16], std::uint32_t pos,
                 const unsigned char* p, std::uint32_t n) noexcept {
    for (; n != 0 && (pos & 3) != 0; --n) PutByte(block, pos++, *p++);
    for (; n >= 4; n -= 4, pos += 4, p += 4) block[pos >> 2] = LoadLe32(p);
    for (; n != 0; --n) PutByte(block, pos++, *p++);
}

}  // namespace

void Md5Init(Md5Context* ctx) noexcept {
    std::memset(ctx, 0, sizeof *ctx);
    ctx->state[0] = 0x67452301u;
    ctx->state[1] = 0xefcdab89u;
    ctx->state[2] = 0x98badcfeu;
    ctx->state[3] = 0x10325476u;
}

void Md5Transform(const std::uint32_t block[16], Md5Context* ctx) noexcept {
    std::uint32_t a = ctx->state[0];
    std::uint32_t b = ctx->state[1];
    std::uint32_t c = ctx->state[2];
    std::uint32_t d = ctx->state[3];
    Rounds(a, b, c, d, [block](int i) noexcept { return block[i]; });
    ctx->state[0] += a;
    ctx->state[1] += b;
    ctx->state[2] += c;
    ctx->state[3] += d;
}

void Md5Update(std::uint32_t length, const void* bytes, Md5Context* ctx) noexcept {
    if (length == 0) return;

    // The bit count is 64 bits wide: the low word takes length * 8 modulo
    // 2^32 and carries into the high word, which also takes the bits of
    // length * 8 above 32.  A message of 2^61 bytes or more simply wraps
    // the count, so the padding then holds the length modulo 2^64 bits,
    // which is what RFC 1321 prescribes for such messages.
    const std::uint32_t bits = length << 3;
    ctx->bitCountLow += bits;
    if (ctx->bitCountLow < bits) ++ctx->bitCountHigh;
    ctx->bitCountHigh += length >> 29;

    const auto* p = static_cast<const unsigned char*>(bytes);
    std::uint32_t n = length;
    // Masked so that a context that was never initialised can still not
    // lead to writes outside the block.
    std::uint32_t have = static_cast<std::uint32_t>(ctx->buffered) & 63;

    // Top up a partly filled block first.
    if (have != 0) {
        std::uint32_t take = 64 - have;
        if (take > n) take = n;
        AppendBytes(ctx->block, have, p, take);
        p += take;
        n -= take;
        have += take;
        if (have < 64) {
            ctx->buffered = static_cast<std::int32_t>(have);
            return;
        }
        Md5Transform(ctx->block, ctx);
    }

    // Whole blocks straight from the caller's bytes.
    if (n >= 64) {
        CompressBytes(ctx->state, p, n >> 6);
        p += n & ~63u;
        n &= 63;
    }

    // Keep the rest for later.
    if (n != 0) AppendBytes(ctx->block, 0, p, n);
    ctx->buffered = static_cast<std::int32_t>(n);
}

void Md5Final(Md5Context* ctx, std::uint8_t out[16]) noexcept {
    const std::uint32_t pos = static_cast<std::uint32_t>(ctx->buffered) & 63;

    // The 0x80 goes right after the pending bytes; the bytes above it in the
    // same word are cleared, since the block may still hold older input.
    std::uint32_t w = pos >> 2;
    const std::uint32_t shift = (pos & 3) * 8;
    ctx->block[w] = (ctx->block[w] & ((1u << shift) - 1)) | 0x80u << shift;
    ++w;

    // The length needs words 14 and 15; with 56 or more bytes pending they
    // are taken, so this block is finished with zeros and a further block
    // carries only zeros and the length.
    if (pos >= 56) {
        for (; w < 16; ++w) ctx->block[w] = 0;
        Md5Transform(ctx->block, ctx);
        w = 0;
    }
    for (; w < 14; ++w) ctx->block[w] = 0;
    ctx->block[14] = ctx->bitCountLow;
    ctx->block[15] = ctx->bitCountHigh;
    Md5Transform(ctx->block, ctx);

    for (int i = 0; i < 4; ++i) StoreLe32(out + 4 * i, ctx->state[i]);

    // Deliberately no re-initialisation: the state and bit count stay, and
    // only the pending count is reset.
    ctx->buffered = 0;
}

}  // namespace tarn
