// Random messages, fed in random pieces from random addresses, against
// OpenSSL's MD5.  The comparison is compiled only where libcrypto was found.

#include "digest/md5.h"

#include <gtest/gtest.h>

#ifdef TARN_HAVE_OPENSSL

#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace tarn {
namespace {

TEST(Md5AgainstOpenSsl, RandomMessagesAndPieces) {
    std::mt19937 rng(20240601);
    std::vector<unsigned char> buffer(5000 + 8);
    for (int round = 0; round < 400; ++round) {
        // Mostly short messages, where the padding cases lie, some long.
        const std::size_t length = round % 4 == 0 ? rng() % 5000 : rng() % 300;
        const std::size_t offset = rng() % 8;
        unsigned char* msg = buffer.data() + offset;
        for (std::size_t i = 0; i < length; ++i) msg[i] = static_cast<unsigned char>(rng());

        unsigned char want[EVP_MAX_MD_SIZE];
        unsigned int wantLength = 0;
        ASSERT_EQ(EVP_Digest(msg, length, want, &wantLength, EVP_md5(), nullptr), 1);
        ASSERT_EQ(wantLength, 16u);

        Md5Context ctx;
        Md5Init(&ctx);
        const std::size_t maxPiece = 1 + rng() % 200;
        for (std::size_t pos = 0; pos < length;) {
            std::size_t n = rng() % (maxPiece + 1);
            if (n > length - pos) n = length - pos;
            Md5Update(static_cast<std::uint32_t>(n), msg + pos, &ctx);
            pos += n;
        }
        std::uint8_t got[16];
        Md5Final(&ctx, got);
        EXPECT_EQ(std::memcmp(got, want, 16), 0)
            << "round " << round << ", length " << length << ", offset " << offset;
    }
}

}  // namespace
}  // namespace tarn

#else

TEST(Md5AgainstOpenSsl, RandomMessagesAndPieces) {
    GTEST_SKIP() << "built without libcrypto";
}

#endif
