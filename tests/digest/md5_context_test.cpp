// The MD5 context on its own: published digests, padding boundaries,
// piecewise feeding, unaligned input, the fields left in the context, and
// what happens after Md5Final.

#include "digest/md5.h"
#include "digest/md5_pair.h"
#include "digest/md5_rounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace tarn {
namespace {

std::string Hex(const std::uint8_t d[16]) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

std::string FinalHex(Md5Context* ctx) {
    std::uint8_t out[16];
    Md5Final(ctx, out);
    return Hex(out);
}

// Feeds msg in pieces of the given sizes, repeating the list until the
// message is used up.
std::string DigestInPieces(const std::string& msg, const std::vector<std::size_t>& pieces) {
    Md5Context ctx;
    Md5Init(&ctx);
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < msg.size(); ++i) {
        std::size_t n = pieces[i % pieces.size()];
        if (n > msg.size() - pos) n = msg.size() - pos;
        Md5Update(static_cast<std::uint32_t>(n), msg.data() + pos, &ctx);
        pos += n;
    }
    return FinalHex(&ctx);
}

std::string Digest(const std::string& msg) { return DigestInPieces(msg, {msg.size() + 1}); }

// Bytes that differ from their neighbours, so that a byte-order or offset
// mistake in the block shows up.
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + 11) & 255);
    return s;
}
const char kPattern300[] = "1cacd39d2680cccfccf8c3265c8d037e";

std::uint8_t BlockByte(const Md5Context& ctx, std::size_t k) {
    return static_cast<std::uint8_t>(ctx.block[k / 4] >> (8 * (k % 4)));
}

struct Vector {
    std::string message;
    const char* digest;
};

TEST(Md5Context, PublishedDigests) {
    const Vector cases[] = {
        // RFC 1321, appendix A.5
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Around the padding boundary: from 56 bytes on, the length no
        // longer fits after the 0x80 and a further block is needed.
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
        {Pattern(300), kPattern300},
    };
    for (const Vector& v : cases) {
        EXPECT_EQ(Digest(v.message), v.digest) << "length " << v.message.size();
    }
}

TEST(Md5Context, PiecesGiveTheSameDigest) {
    const std::string msg = Pattern(300);
    const std::vector<std::vector<std::size_t>> splits = {
        {1}, {3}, {63}, {64}, {65}, {0, 5}, {1, 64, 3, 65, 63}, {130, 1}, {299, 1},
    };
    for (const auto& pieces : splits) {
        EXPECT_EQ(DigestInPieces(msg, pieces), kPattern300) << "first piece " << pieces[0];
    }

    std::mt19937 rng(12345);
    for (int round = 0; round < 50; ++round) {
        std::vector<std::size_t> pieces(8);
        for (auto& n : pieces) n = rng() % 150;
        pieces.push_back(1);  // never an all-zero list
        EXPECT_EQ(DigestInPieces(msg, pieces), kPattern300) << "round " << round;
    }
}

TEST(Md5Context, InputAtAnyAddress) {
    const std::string msg = Pattern(300);
    std::vector<unsigned char> buffer(msg.size() + 16);
    for (std::size_t offset = 0; offset < 8; ++offset) {
        std::copy(msg.begin(), msg.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
        const unsigned char* p = buffer.data() + offset;

        Md5Context whole;
        Md5Init(&whole);
        Md5Update(300, p, &whole);
        EXPECT_EQ(FinalHex(&whole), kPattern300) << "offset " << offset;

        // After one pending byte, the whole blocks come from p + 64, an
        // address of another alignment than the block's.
        Md5Context split;
        Md5Init(&split);
        Md5Update(1, p, &split);
        Md5Update(299, p + 1, &split);
        EXPECT_EQ(FinalHex(&split), kPattern300) << "offset " << offset;
    }
}

// The digest is written as words; at any address it is the same 16 bytes,
// least significant byte of A first, and nothing around it changes.
TEST(Md5Context, DigestWrittenAtAnyAddress) {
    const std::string msg = Pattern(300);
    for (std::size_t offset = 0; offset < 8; ++offset) {
        std::uint8_t buffer[32];
        std::memset(buffer, 0xA5, sizeof buffer);
        Md5Context ctx;
        Md5Init(&ctx);
        Md5Update(300, msg.data(), &ctx);
        Md5Final(&ctx, buffer + offset);
        EXPECT_EQ(Hex(buffer + offset), kPattern300) << "offset " << offset;
        for (std::size_t i = 0; i < sizeof buffer; ++i) {
            if (i < offset || i >= offset + 16) {
                EXPECT_EQ(buffer[i], 0xA5) << "offset " << offset << ", byte " << i;
            }
        }
        // Word k of the state is digest bytes 4k to 4k + 3, low byte first.
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(ctx.state[k], static_cast<std::uint32_t>(buffer[offset + 4 * k]) |
                                        static_cast<std::uint32_t>(buffer[offset + 4 * k + 1]) << 8 |
                                        static_cast<std::uint32_t>(buffer[offset + 4 * k + 2]) << 16 |
                                        static_cast<std::uint32_t>(buffer[offset + 4 * k + 3]) << 24);
    }
}

TEST(Md5Context, InitialState) {
    Md5Context ctx;
    std::memset(&ctx, 0xAB, sizeof ctx);
    Md5Init(&ctx);
    EXPECT_EQ(ctx.state[0], 0x67452301u);
    EXPECT_EQ(ctx.state[1], 0xefcdab89u);
    EXPECT_EQ(ctx.state[2], 0x98badcfeu);
    EXPECT_EQ(ctx.state[3], 0x10325476u);
    EXPECT_EQ(ctx.bitCountLow, 0u);
    EXPECT_EQ(ctx.bitCountHigh, 0u);
    for (std::uint32_t w : ctx.block) EXPECT_EQ(w, 0u);
    EXPECT_EQ(ctx.buffered, 0);
}

TEST(Md5Context, FieldsAfterUpdate) {
    const std::string msg = Pattern(300);
    const std::vector<std::vector<std::size_t>> feeds = {
        {70}, {3, 2}, {63}, {64}, {1, 63}, {60, 10}, {5, 130}, {1, 1, 1, 1, 1}, {0},
    };
    for (const auto& feed : feeds) {
        Md5Context ctx;
        Md5Init(&ctx);
        std::size_t total = 0;
        for (std::size_t n : feed) {
            Md5Update(static_cast<std::uint32_t>(n), msg.data() + total, &ctx);
            total += n;
        }
        SCOPED_TRACE("total " + std::to_string(total));
        EXPECT_EQ(ctx.bitCountLow, total * 8);
        EXPECT_EQ(ctx.bitCountHigh, 0u);
        const std::size_t pending = total % 64;
        ASSERT_EQ(ctx.buffered, static_cast<std::int32_t>(pending));
        for (std::size_t k = 0; k < pending; ++k) {
            EXPECT_EQ(BlockByte(ctx, k), static_cast<std::uint8_t>(msg[total - pending + k]))
                << "byte " << k;
        }
    }

    // The packing itself: byte k is bits 8*(k%4) of word k/4.
    Md5Context ctx;
    Md5Init(&ctx);
    Md5Update(6, "\x01\x02\x03\x04\x05\x06", &ctx);
    EXPECT_EQ(ctx.block[0], 0x04030201u);
    EXPECT_EQ(ctx.block[1] & 0xFFFFu, 0x0605u);
}

TEST(Md5Context, BitCountCarriesIntoHighWord) {
    struct Case {
        std::uint32_t low, high, length;
        std::uint32_t wantLow, wantHigh;
    };
    const Case cases[] = {
        {0xFFFFFFF0u, 0, 1, 0xFFFFFFF8u, 0},      // just below the wrap
        {0xFFFFFFF8u, 0, 1, 0, 1},                // exactly to the wrap
        {0xFFFFFF00u, 5, 64, 0x00000100u, 6},     // past it, onto a high word
        {0xFFFFFFFFu, 0xFFFFFFFFu, 1, 7, 0},      // the 64-bit count wraps
    };
    const std::string msg = Pattern(64);
    for (const Case& c : cases) {
        Md5Context ctx;
        Md5Init(&ctx);
        ctx.bitCountLow = c.low;
        ctx.bitCountHigh = c.high;
        Md5Update(c.length, msg.data(), &ctx);
        EXPECT_EQ(ctx.bitCountLow, c.wantLow) << std::hex << c.low;
        EXPECT_EQ(ctx.bitCountHigh, c.wantHigh) << std::hex << c.low;

        // The padding carries both words of the count as they stand.
        std::uint8_t out[16];
        Md5Final(&ctx, out);
        EXPECT_EQ(ctx.block[14], c.wantLow);
        EXPECT_EQ(ctx.block[15], c.wantHigh);
    }
}

TEST(Md5Context, NoResetAfterFinal) {
    Md5Context ctx;
    Md5Init(&ctx);
    Md5Update(3, "abc", &ctx);
    std::uint8_t out[16];
    Md5Final(&ctx, out);
    EXPECT_EQ(Hex(out), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(ctx.buffered, 0);
    EXPECT_EQ(ctx.bitCountLow, 24u);
    EXPECT_EQ(ctx.bitCountHigh, 0u);
    // The state is the digest itself, word by word, least significant first.
    EXPECT_EQ(ctx.state[0], 0x98500190u);

    Md5Context again = ctx;
    EXPECT_EQ(FinalHex(&again), "837ba8647cbc62e653ca9d33f21d90ab");

    Md5Context more = ctx;
    Md5Update(3, "def", &more);
    EXPECT_EQ(more.bitCountLow, 48u);
    EXPECT_EQ(FinalHex(&more), "04f115d030c810810cb1733f8b9c4c35");
}

TEST(Md5Context, TransformOfOneBlock) {
    // The padded block of "abc", compressed from the initial state, is the
    // whole computation of its digest.
    std::uint32_t block[16] = {0x80636261u};
    block[14] = 24;
    Md5Context ctx;
    Md5Init(&ctx);
    Md5Transform(block, &ctx);
    EXPECT_EQ(ctx.state[0], 0x98500190u);
    EXPECT_EQ(ctx.state[1], 0xb04fd23cu);
    EXPECT_EQ(ctx.state[2], 0x7d3f96d6u);
    EXPECT_EQ(ctx.state[3], 0x727fe128u);
    EXPECT_EQ(ctx.bitCountLow, 0u);
    EXPECT_EQ(ctx.buffered, 0);
}

// A context of random words throughout: any state, any counts, leftovers
// of older input in the block, any pending count (Md5Final masks it).
Md5Context RandomContext(std::mt19937& rng) {
    Md5Context ctx;
    std::uint32_t words[sizeof ctx / 4];
    for (auto& w : words) w = static_cast<std::uint32_t>(rng());
    std::memcpy(&ctx, words, sizeof ctx);
    return ctx;
}

bool SameBytes(const Md5Context& a, const Md5Context& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Two compressions through the two-lane rounds that Md5FinalThenStart runs,
// here on any two states: Md5Transform(blockA, a), and the 64 bytes at
// bytesB (least significant byte of each word first) into b.  One context
// given twice is one chain and takes its blocks one after the other; so
// does everything where the processor has no two lanes.
void Md5TransformPair(const std::uint32_t blockA[16], Md5Context* a, const void* bytesB, Md5Context* b) {
    const auto* p = static_cast<const unsigned char*>(bytesB);
    const auto wordB = [p](int i) noexcept {
        return static_cast<std::uint32_t>(p[4 * i]) | static_cast<std::uint32_t>(p[4 * i + 1]) << 8 |
               static_cast<std::uint32_t>(p[4 * i + 2]) << 16 | static_cast<std::uint32_t>(p[4 * i + 3]) << 24;
    };
#if TARN_MD5_TWO_LANES
    if (a != b) {
        std::uint32_t a1 = a->state[0], b1 = a->state[1], c1 = a->state[2], d1 = a->state[3];
        std::uint32_t a2 = b->state[0], b2 = b->state[1], c2 = b->state[2], d2 = b->state[3];
        Rounds2(a1, b1, c1, d1, [blockA](int i) noexcept { return blockA[i]; }, a2, b2, c2, d2, wordB);
        a->state[0] += a1, a->state[1] += b1, a->state[2] += c1, a->state[3] += d1;
        b->state[0] += a2, b->state[1] += b2, b->state[2] += c2, b->state[3] += d2;
        return;
    }
#endif
    std::uint32_t blockB[16];
    for (int i = 0; i < 16; ++i) blockB[i] = wordB(i);
    Md5Transform(blockA, a);
    Md5Transform(blockB, b);
}

// The two-lane compression against two single ones, on random states and
// blocks, with the second block at every alignment.
TEST(Md5Context, TransformPairIsTwoTransforms) {
    std::mt19937 rng(2104);
    std::vector<unsigned char> buffer(64 + 8);
    for (int round = 0; round < 2000; ++round) {
        Md5Context a = RandomContext(rng), b = RandomContext(rng);
        std::uint32_t blockA[16];
        for (auto& w : blockA) w = static_cast<std::uint32_t>(rng());
        for (auto& c : buffer) c = static_cast<unsigned char>(rng());
        const unsigned char* bytesB = buffer.data() + round % 8;
        std::uint32_t blockB[16];
        for (int i = 0; i < 16; ++i) {
            const unsigned char* p = bytesB + 4 * i;
            blockB[i] = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        }

        Md5Context wantA = a, wantB = b;
        Md5Transform(blockA, &wantA);
        Md5Transform(blockB, &wantB);
        Md5TransformPair(blockA, &a, bytesB, &b);
        ASSERT_TRUE(SameBytes(a, wantA)) << "first context, round " << round;
        ASSERT_TRUE(SameBytes(b, wantB)) << "second context, round " << round;

        // One context given twice takes the first block, then the second.
        Md5Context one = RandomContext(rng);
        Md5Context wantOne = one;
        Md5Transform(blockA, &wantOne);
        Md5Transform(blockB, &wantOne);
        Md5TransformPair(blockA, &one, bytesB, &one);
        ASSERT_TRUE(SameBytes(one, wantOne)) << "one context, round " << round;
    }
}

// Finishing a message and starting the next with a block is, to the byte,
// Md5Final, Md5Init and Md5Update of the block, from any context and every
// pending count, the ones that need a further padding block among them.
TEST(Md5Context, FinalThenStartIsFinalInitAndUpdate) {
    std::mt19937 rng(1321);
    std::vector<unsigned char> buffer(64 + 8);
    for (int round = 0; round < 2000; ++round) {
        Md5Context ctx = RandomContext(rng);
        if (round < 1000) ctx.buffered = round % 64;
        for (auto& c : buffer) c = static_cast<unsigned char>(rng());
        const unsigned char* bytes = buffer.data() + round % 8;

        Md5Context want = ctx;
        std::uint8_t wantOut[16];
        Md5Final(&want, wantOut);
        Md5Init(&want);
        Md5Update(64, bytes, &want);

        std::uint8_t out[16];
        Md5FinalThenStart(&ctx, out, bytes);
        ASSERT_EQ(Hex(out), Hex(wantOut)) << "round " << round;
        ASSERT_TRUE(SameBytes(ctx, want)) << "round " << round;
    }

    // From real messages: the digest, then the context as a new message
    // of one block.
    for (std::size_t length : {0, 3, 55, 56, 63, 64, 65, 300}) {
        const std::string msg = Pattern(length);
        const std::string block = Pattern(64 + length).substr(length);
        Md5Context ctx;
        Md5Init(&ctx);
        Md5Update(static_cast<std::uint32_t>(length), msg.data(), &ctx);
        std::uint8_t out[16];
        Md5FinalThenStart(&ctx, out, block.data());
        EXPECT_EQ(Hex(out), Digest(msg)) << "length " << length;
        EXPECT_EQ(ctx.bitCountLow, 512u) << "length " << length;
        EXPECT_EQ(ctx.buffered, 0) << "length " << length;
        EXPECT_EQ(FinalHex(&ctx), Digest(block)) << "length " << length;
    }
}

}  // namespace
}  // namespace tarn
