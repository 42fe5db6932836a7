// The MD5 context's bit count: the 64-bit message length in bits, as the
// counting step leaves it for any piece, the ones of 512 MiB or more among
// them, whose bits reach the high word by themselves (hashing such a piece
// here would take seconds; the count alone is the same step Md5Update takes).
#include "digest/md5.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tarn {
namespace {

std::uint64_t CountOf(const Md5Context& ctx) {
    return std::uint64_t{ctx.bitCountHigh} << 32 | ctx.bitCountLow;
}

TEST(Md5BitCount, EveryPieceAddsItsLengthInBits) {
    struct Case {
        std::uint64_t start;    // the count before, in bits
        std::uint32_t length;   // the piece, in bytes
    };
    const Case cases[] = {
        {0, 0x1FFFFFFFu},                        // the longest piece below 512 MiB
        {0, 0x20000000u},                        // 512 MiB: 2^32 bits, the low word untouched
        {0, 0x20000001u},
        {0, 0xFFFFFFFFu},                        // the longest piece
        {0x123456789ull, 0xE0000000u},           // high word only, onto a count of both words
        {0xFFFFFFF8ull, 0x20000001u},            // 512 MiB and a carry at once
        {0x00000005FFFFFF00ull, 0xA0000020u},
        {0xFFFFFFFF00000000ull, 0xFFFFFFFFu},    // the 64-bit count wraps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "from 0x" << c.start << ", 0x" << c.length << " bytes");
        const std::uint64_t want = c.start + std::uint64_t{c.length} * 8;  // modulo 2^64
        Md5Context ctx;
        Md5Init(&ctx);
        ctx.bitCountLow = static_cast<std::uint32_t>(c.start);
        ctx.bitCountHigh = static_cast<std::uint32_t>(c.start >> 32);
        Md5CountBytes(&ctx, c.length);
        EXPECT_EQ(CountOf(ctx), want);

        // The padding's length words are the count as it stands.
        std::uint8_t out[16];
        Md5Final(&ctx, out);
        EXPECT_EQ(ctx.block[14], static_cast<std::uint32_t>(want));
        EXPECT_EQ(ctx.block[15], static_cast<std::uint32_t>(want >> 32));
    }
}

}  // namespace
}  // namespace tarn
