// tarn-host md5 and hmac-md5: files of several lengths streamed in pieces
// of several sizes, standard input, one checksum line per input.  Inputs
// come from files (standard input by redirection from a file, not a pipe),
// which behaves the same under wine.
//
// Context goes into the failure messages rather than into SCOPED_TRACE: on
// Windows that starts a thread-watching thread in the test process, which
// under wine now and then crashes the process on its way out.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/cli/digest_cli.h"
#include "tests/cli_util.h"

#ifdef TARN_HAVE_OPENSSL
#include <openssl/evp.h>
#include <openssl/hmac.h>
#endif

namespace tarntest {
namespace {

// Fifteen runs, three commands by five piece sizes. Each run digests all the files in one process,
// so state left over from one file would spoil the next file's line.
TEST_F(DigestCliTest, EveryFileAtEveryChunkSizeGivesItsDigest) {
    std::vector<std::string> files;
    std::string paths;
    for (std::size_t i = 0; i < std::size(kFiles); ++i) {
        files.push_back(PatternFile(i));
        paths += ' ';
        paths += Quote(files.back());
    }
    // 131 bytes is longer than MD5's 64-byte block, so HMAC has to hash this key down before using
    // it; the short key "key" is only padded.
    const std::string keyFile = Write("key.bin", KeyBytes(131));

    struct Command {
        std::string args;
        // A pointer to member picks the column of kFiles that holds this command's digests.
        const char* FileCase::*digest;
    };
    const Command commands[] = {
        {"md5", &FileCase::md5},
        {"hmac-md5 --key key", &FileCase::hmacKey},
        {"hmac-md5 --key-file " + Quote(keyFile), &FileCase::hmacKeyFile},
    };
    for (const Command& c : commands) {
        std::string want;
        for (std::size_t i = 0; i < std::size(kFiles); ++i)
            want += std::string(kFiles[i].*c.digest) + "  " + files[i] + "\n";
        // The empty string leaves the default piece size. Seven does not divide the 64-byte block,
        // so pieces straddle block ends; at 65536 the 150000-byte file comes as two full pieces
        // and one of 18928.
        for (const char* chunk : {"", " --chunk 1", " --chunk 7", " --chunk 64", " --chunk 65536"}) {
            const std::string command = c.args + chunk;
            std::string err;
            const CommandResult r = Run(command + paths, &err);
            EXPECT_EQ(r.status, 0) << command << ": " << err;
            EXPECT_EQ(r.out, want) << command;
            EXPECT_EQ(err, "") << command;
        }
    }
}

TEST_F(DigestCliTest, StandardInputIsNamedDash) {
    // The indexes follow the order of kFiles: row 1 is 1 byte long, rows 2 to 4 are 63, 64 and 65,
    // and row 5 is 1000.
    const std::string one = PatternFile(1), sixtyThree = PatternFile(2), sixtyFour = PatternFile(3);
    const std::string sixtyFive = PatternFile(4), thousand = PatternFile(5);
    struct Case {
        std::string args;
        std::string want;
    };
    // Standard input is read when no file is named, when "-" stands alone, and when "-" stands
    // between files; there its line keeps its place in the argument order.
    const Case cases[] = {
        {"md5 < " + Quote(sixtyFive), std::string(kFiles[4].md5) + "  -\n"},
        {"md5 --chunk 7 - < " + Quote(thousand), std::string(kFiles[5].md5) + "  -\n"},
        {"hmac-md5 --key key " + Quote(one) + " - " + Quote(sixtyThree) + " < " + Quote(sixtyFour),
         std::string(kFiles[1].hmacKey) + "  " + one + "\n" + kFiles[3].hmacKey + "  -\n" + kFiles[2].hmacKey +
             "  " + sixtyThree + "\n"},
    };
    for (const Case& c : cases) {
        std::string err;
        const CommandResult r = Run(c.args, &err);
        EXPECT_EQ(r.status, 0) << c.args << ": " << err;
        EXPECT_EQ(r.out, c.want) << c.args;
    }
}

#ifdef TARN_HAVE_OPENSSL

// High four bits first, so the byte 0x9d becomes "9d".
std::string Hex(const unsigned char* d, unsigned int n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned int i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

TEST_F(DigestCliTest, RandomFilesKeysAndChunksAgreeWithOpenSsl) {
    // The fixed seed makes a failure repeatable. One generator feeds everything, so adding or
    // moving a draw changes all the data after it.
    std::mt19937 rng(20241103);
    auto random = [&](std::size_t n) {
        std::string s(n, '\0');
        for (char& c : s) c = static_cast<char>(rng());
        return s;
    };
    for (int round = 0; round < 4; ++round) {
        // Lengths run from 0 to 149, so keys may be empty, shorter than a block or longer. They go
        // through a file because random bytes can hold a NUL, which no command-line argument can
        // carry.
        const std::string key = random(rng() % 150);
        const std::string keyFile = Write("key.bin", key);
        // The first size is drawn anew in every round though only round 0 uses it; the last two
        // lie on either side of 65536.
        const std::size_t chunks[] = {1 + rng() % 200, 4096, 65535, 65537};
        const std::size_t chunk = chunks[round];
        std::string paths, wantMd5, wantHmac;
        for (int f = 0; f < 6; ++f) {
            // File 0 has at least 200000 bytes and so needs several pieces at any of these sizes.
            // Files 1 and 2 stay under 300 bytes and may be empty; the rest stay under 20000.
            const std::size_t length = f == 0 ? 200000 + rng() % 100000 : rng() % (f < 3 ? 300 : 20000);
            const std::string bytes = random(length);
            const std::string path = Write("random" + std::to_string(f) + ".bin", bytes);
            paths += ' ';
            paths += Quote(path);
            unsigned char d[EVP_MAX_MD_SIZE];
            unsigned int n = 0;
            ASSERT_EQ(EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr), 1);
            wantMd5 += Hex(d, n) + "  " + path + "\n";
            // HMAC returns null on failure, and otherwise overwrites d and n, whose MD5 value is
            // already in wantMd5.
            ASSERT_TRUE(HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()),
                             reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d, &n));
            wantHmac += Hex(d, n) + "  " + path + "\n";
        }
        const std::string where =
            "chunk " + std::to_string(chunk) + ", key of " + std::to_string(key.size()) + " bytes";
        const std::string chunkArg = " --chunk " + std::to_string(chunk);
        std::string err;
        const CommandResult md5 = Run("md5" + chunkArg + paths, &err);
        EXPECT_EQ(md5.status, 0) << where << ": " << err;
        EXPECT_EQ(md5.out, wantMd5) << where;
        const CommandResult hmac = Run("hmac-md5 --key-file " + Quote(keyFile) + chunkArg + paths, &err);
        EXPECT_EQ(hmac.status, 0) << where << ": " << err;
        EXPECT_EQ(hmac.out, wantHmac) << where;
    }
}

#else

// Keeps the gap visible: a build without the library reports a skipped test instead of silently
// having one fewer.
TEST(DigestCliAgainstOpenSsl, RandomFilesKeysAndChunks) {
    GTEST_SKIP() << "built without libcrypto";
}

#endif

}  // namespace
}  // namespace tarntest
