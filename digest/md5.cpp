// MD5 message digest, RFC 1321: the context fed in pieces, the padding and
// the digest; the compression steps themselves are in md5_rounds.h.
// Words are read and written little-endian through memcpy, so the code
// depends neither on the host's byte order nor on the alignment of the
// caller's bytes.

#include "digest/md5.h"
#include "digest/md5_pair.h"
#include "digest/md5_rounds.h"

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

    Md5CountBytes(ctx, length);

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

void Md5FinalThenStart(Md5Context* ctx, std::uint8_t out[16], const void* bytes) noexcept {
    Md5Final(ctx, out);
    Md5Init(ctx);
    Md5Update(64, bytes, ctx);
}

#endif

}  // namespace tarn
