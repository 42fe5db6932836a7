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
#include "digest/md5_pair.h"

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

// One step: a = b + ((a + k + x + f(b,c,d)) <<< s), with w(i) the message
// word i.
#define MD5_F(w, a, b, c, d, i, k, s)               \
    a += (k) + w(i);                                \
    a += ((c ^ d) & b) ^ d;                         \
    a = std::rotl(a, s) + b;

#define MD5_G(w, a, b, c, d, i, k, s)               \
    a += (k) + w(i);                                \
    a += ~d & c;                                    \
    a += d & b;                                     \
    a = std::rotl(a, s) + b;

#define MD5_H(w, a, b, c, d, i, k, s)               \
    a += (k) + w(i);                                \
    a += (c ^ d) ^ b;                               \
    a = std::rotl(a, s) + b;

#define MD5_I(w, a, b, c, d, i, k, s)               \
    a += (k) + w(i);                                \
    a += c ^ (b | ~d);                              \
    a = std::rotl(a, s) + b;

// The 64 steps in order, each as STEP(round, a, b, c, d, word, constant,
// rotation) with round one of MD5_F, MD5_G, MD5_H, MD5_I.
#define MD5_STEPS(STEP)                                  \
    STEP(MD5_F, a, b, c, d,  0, 0xd76aa478u,  7)         \
    STEP(MD5_F, d, a, b, c,  1, 0xe8c7b756u, 12)         \
    STEP(MD5_F, c, d, a, b,  2, 0x242070dbu, 17)         \
    STEP(MD5_F, b, c, d, a,  3, 0xc1bdceeeu, 22)         \
    STEP(MD5_F, a, b, c, d,  4, 0xf57c0fafu,  7)         \
    STEP(MD5_F, d, a, b, c,  5, 0x4787c62au, 12)         \
    STEP(MD5_F, c, d, a, b,  6, 0xa8304613u, 17)         \
    STEP(MD5_F, b, c, d, a,  7, 0xfd469501u, 22)         \
    STEP(MD5_F, a, b, c, d,  8, 0x698098d8u,  7)         \
    STEP(MD5_F, d, a, b, c,  9, 0x8b44f7afu, 12)         \
    STEP(MD5_F, c, d, a, b, 10, 0xffff5bb1u, 17)         \
    STEP(MD5_F, b, c, d, a, 11, 0x895cd7beu, 22)         \
    STEP(MD5_F, a, b, c, d, 12, 0x6b901122u,  7)         \
    STEP(MD5_F, d, a, b, c, 13, 0xfd987193u, 12)         \
    STEP(MD5_F, c, d, a, b, 14, 0xa679438eu, 17)         \
    STEP(MD5_F, b, c, d, a, 15, 0x49b40821u, 22)         \
                                                         \
    STEP(MD5_G, a, b, c, d,  1, 0xf61e2562u,  5)         \
    STEP(MD5_G, d, a, b, c,  6, 0xc040b340u,  9)         \
    STEP(MD5_G, c, d, a, b, 11, 0x265e5a51u, 14)         \
    STEP(MD5_G, b, c, d, a,  0, 0xe9b6c7aau, 20)         \
    STEP(MD5_G, a, b, c, d,  5, 0xd62f105du,  5)         \
    STEP(MD5_G, d, a, b, c, 10, 0x02441453u,  9)         \
    STEP(MD5_G, c, d, a, b, 15, 0xd8a1e681u, 14)         \
    STEP(MD5_G, b, c, d, a,  4, 0xe7d3fbc8u, 20)         \
    STEP(MD5_G, a, b, c, d,  9, 0x21e1cde6u,  5)         \
    STEP(MD5_G, d, a, b, c, 14, 0xc33707d6u,  9)         \
    STEP(MD5_G, c, d, a, b,  3, 0xf4d50d87u, 14)         \
    STEP(MD5_G, b, c, d, a,  8, 0x455a14edu, 20)         \
    STEP(MD5_G, a, b, c, d, 13, 0xa9e3e905u,  5)         \
    STEP(MD5_G, d, a, b, c,  2, 0xfcefa3f8u,  9)         \
    STEP(MD5_G, c, d, a, b,  7, 0x676f02d9u, 14)         \
    STEP(MD5_G, b, c, d, a, 12, 0x8d2a4c8au, 20)         \
                                                         \
    STEP(MD5_H, a, b, c, d,  5, 0xfffa3942u,  4)         \
    STEP(MD5_H, d, a, b, c,  8, 0x8771f681u, 11)         \
    STEP(MD5_H, c, d, a, b, 11, 0x6d9d6122u, 16)         \
    STEP(MD5_H, b, c, d, a, 14, 0xfde5380cu, 23)         \
    STEP(MD5_H, a, b, c, d,  1, 0xa4beea44u,  4)         \
    STEP(MD5_H, d, a, b, c,  4, 0x4bdecfa9u, 11)         \
    STEP(MD5_H, c, d, a, b,  7, 0xf6bb4b60u, 16)         \
    STEP(MD5_H, b, c, d, a, 10, 0xbebfbc70u, 23)         \
    STEP(MD5_H, a, b, c, d, 13, 0x289b7ec6u,  4)         \
    STEP(MD5_H, d, a, b, c,  0, 0xeaa127fau, 11)         \
    STEP(MD5_H, c, d, a, b,  3, 0xd4ef3085u, 16)         \
    STEP(MD5_H, b, c, d, a,  6, 0x04881d05u, 23)         \
    STEP(MD5_H, a, b, c, d,  9, 0xd9d4d039u,  4)         \
    STEP(MD5_H, d, a, b, c, 12, 0xe6db99e5u, 11)         \
    STEP(MD5_H, c, d, a, b, 15, 0x1fa27cf8u, 16)         \
    STEP(MD5_H, b, c, d, a,  2, 0xc4ac5665u, 23)         \
                                                         \
    STEP(MD5_I, a, b, c, d,  0, 0xf4292244u,  6)         \
    STEP(MD5_I, d, a, b, c,  7, 0x432aff97u, 10)         \
    STEP(MD5_I, c, d, a, b, 14, 0xab9423a7u, 15)         \
    STEP(MD5_I, b, c, d, a,  5, 0xfc93a039u, 21)         \
    STEP(MD5_I, a, b, c, d, 12, 0x655b59c3u,  6)         \
    STEP(MD5_I, d, a, b, c,  3, 0x8f0ccc92u, 10)         \
    STEP(MD5_I, c, d, a, b, 10, 0xffeff47du, 15)         \
    STEP(MD5_I, b, c, d, a,  1, 0x85845dd1u, 21)         \
    STEP(MD5_I, a, b, c, d,  8, 0x6fa87e4fu,  6)         \
    STEP(MD5_I, d, a, b, c, 15, 0xfe2ce6e0u, 10)         \
    STEP(MD5_I, c, d, a, b,  6, 0xa3014314u, 15)         \
    STEP(MD5_I, b, c, d, a, 13, 0x4e0811a1u, 21)         \
    STEP(MD5_I, a, b, c, d,  4, 0xf7537e82u,  6)         \
    STEP(MD5_I, d, a, b, c, 11, 0xbd3af235u, 10)         \
    STEP(MD5_I, c, d, a, b,  2, 0x2ad7d2bbu, 15)         \
    STEP(MD5_I, b, c, d, a,  9, 0xeb86d391u, 21)

// The four rounds on a, b, c, d; x(i) yields message word i.  Written once
// and instantiated for words in host order (Md5Transform) and for raw input
// bytes (the bulk path of Md5Update), so that long input is compressed
// straight from the caller's buffer without a copy.
#define MD5_ONE_LANE(round, a, b, c, d, i, k, s) round(x, a, b, c, d, i, k, s)

template <class Words>
[[gnu::always_inline]] inline void Rounds(std::uint32_t& a, std::uint32_t& b,
                                          std::uint32_t& c, std::uint32_t& d,
                                          Words x) noexcept {
    MD5_STEPS(MD5_ONE_LANE)
}

// Two compressions at once, step by step: a, b, c, d over the words x(i)
// and a2, b2, c2, d2 over y(i).  The two chains share nothing, so a core
// that can start three or four simple operations a cycle runs the second in
// the gaps the first one's dependencies leave: on x86-64 the pair takes
// about 1.1 times one compression.  It needs registers for eight chaining
// values besides the temporaries, which 32-bit x86 does not have: there
// the spilled lane made the pair take from 1.2 to 2.6 times one
// compression, varying from run to run, so that target compresses the two
// blocks one after the other, and has no two-lane code at all.
#if defined(__x86_64__) || defined(_M_X64) || defined(__aarch64__) || defined(_M_ARM64)
#define TARN_MD5_TWO_LANES 1
#else
#define TARN_MD5_TWO_LANES 0
#endif

#if TARN_MD5_TWO_LANES
#define MD5_TWO_LANES(round, a, b, c, d, i, k, s) \
    round(x, a, b, c, d, i, k, s)                 \
    round(y, a##2, b##2, c##2, d##2, i, k, s)

template <class WordsX, class WordsY>
[[gnu::always_inline]] inline void Rounds2(std::uint32_t& a, std::uint32_t& b,
                                           std::uint32_t& c, std::uint32_t& d, WordsX x,
                                           std::uint32_t& a2, std::uint32_t& b2,
                                           std::uint32_t& c2, std::uint32_t& d2,
                                           WordsY y) noexcept {
    MD5_STEPS(MD5_TWO_LANES)
}
#undef MD5_TWO_LANES
#endif

#undef MD5_ONE_LANE
#undef MD5_STEPS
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

// The chaining values of an empty message.
constexpr std::uint32_t kInitial[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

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

// Adds length bytes to the 64-bit bit count.  The low word takes length * 8
// modulo 2^32 and carries into the high word, which also takes the bits of
// length * 8 above 32.  A message of 2^61 bytes or more simply wraps the
// count, so the padding then holds the length modulo 2^64 bits, which is
// what RFC 1321 prescribes for such messages.
inline void CountBytes(Md5Context* ctx, std::uint32_t length) noexcept {
    const std::uint32_t bits = length << 3;
    ctx->bitCountLow += bits;
    if (ctx->bitCountLow < bits) ++ctx->bitCountHigh;
    ctx->bitCountHigh += length >> 29;
}

// Md5Final up to its last compression: the 0x80 after the pending bytes,
// the zeros, the extra block where the length does not fit, and the bit
// count in words 14 and 15.  What is left is to compress ctx->block.
void PadLastBlock(Md5Context* ctx) noexcept {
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
}

// The end of Md5Final, once the last block is compressed.
void WriteDigest(Md5Context* ctx, std::uint8_t out[16]) noexcept {
    for (int i = 0; i < 4; ++i) StoreLe32(out + 4 * i, ctx->state[i]);

    // Deliberately no re-initialisation: the state and bit count stay, and
    // only the pending count is reset.
    ctx->buffered = 0;
}

}  // namespace

void Md5Init(Md5Context* ctx) noexcept {
    std::memset(ctx, 0, sizeof *ctx);
    for (int i = 0; i < 4; ++i) ctx->state[i] = kInitial[i];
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

    CountBytes(ctx, length);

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
    PadLastBlock(ctx);
    Md5Transform(ctx->block, ctx);
    WriteDigest(ctx, out);
}

#if TARN_MD5_TWO_LANES

void Md5TransformPair(const std::uint32_t blockA[16], Md5Context* a,
                      const void* bytesB, Md5Context* b) noexcept {
    const auto* p = static_cast<const unsigned char*>(bytesB);
    if (a == b) {
        // One context is one chain: its blocks go one after the other.
        Md5Transform(blockA, a);
        CompressBytes(b->state, p, 1);
        return;
    }
    std::uint32_t a1 = a->state[0], b1 = a->state[1], c1 = a->state[2], d1 = a->state[3];
    std::uint32_t a2 = b->state[0], b2 = b->state[1], c2 = b->state[2], d2 = b->state[3];
    Rounds2(a1, b1, c1, d1, [blockA](int i) noexcept { return blockA[i]; },
            a2, b2, c2, d2, [p](int i) noexcept { return LoadLe32(p + 4 * i); });
    a->state[0] += a1;
    a->state[1] += b1;
    a->state[2] += c1;
    a->state[3] += d1;
    b->state[0] += a2;
    b->state[1] += b2;
    b->state[2] += c2;
    b->state[3] += d2;
}

void Md5FinalThenStart(Md5Context* ctx, std::uint8_t out[16], const void* bytes) noexcept {
    PadLastBlock(ctx);
    const std::uint32_t* w = ctx->block;
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::uint32_t a1 = ctx->state[0], b1 = ctx->state[1], c1 = ctx->state[2], d1 = ctx->state[3];
    std::uint32_t a2 = kInitial[0], b2 = kInitial[1], c2 = kInitial[2], d2 = kInitial[3];
    Rounds2(a1, b1, c1, d1, [w](int i) noexcept { return w[i]; },
            a2, b2, c2, d2, [p](int i) noexcept { return LoadLe32(p + 4 * i); });
    // The finished message's digest, as Md5Final writes it...
    StoreLe32(out, ctx->state[0] + a1);
    StoreLe32(out + 4, ctx->state[1] + b1);
    StoreLe32(out + 8, ctx->state[2] + c1);
    StoreLe32(out + 12, ctx->state[3] + d1);
    // ...then the new message one block in, as Md5Init and Md5Update leave
    // it.  The chaining values go straight from the registers into the
    // context: a copy of a context whose words were just stored one by one
    // would wait for those stores to reach the cache.
    std::memset(ctx, 0, sizeof *ctx);
    ctx->state[0] = kInitial[0] + a2;
    ctx->state[1] = kInitial[1] + b2;
    ctx->state[2] = kInitial[2] + c2;
    ctx->state[3] = kInitial[3] + d2;
    ctx->bitCountLow = 64 * 8;
}

#else  // one chain at a time

void Md5TransformPair(const std::uint32_t blockA[16], Md5Context* a,
                      const void* bytesB, Md5Context* b) noexcept {
    Md5Transform(blockA, a);
    CompressBytes(b->state, static_cast<const unsigned char*>(bytesB), 1);
}

void Md5FinalThenStart(Md5Context* ctx, std::uint8_t out[16], const void* bytes) noexcept {
    Md5Final(ctx, out);
    Md5Init(ctx);
    Md5Update(64, bytes, ctx);
}

#endif

}  // namespace tarn
