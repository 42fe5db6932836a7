// hmac-md5 --key-file: every byte of the file is the key, up to 1 MiB; a
// longer file is refused before anything is digested.  Digests are
// Python's hmac module's.

#include <gtest/gtest.h>

#include <string>

#include "tests/cli/cli_folder.h"

namespace tarntest {
namespace {

TEST(KeyFile, EveryByteUpToTheLimitIsTheKey) {
    constexpr std::size_t kLimit = 1u << 20;
    struct Case {
        std::size_t length;  // of a key of 'k's
        const char* digest;  // HMAC-MD5 of "x"; null: refused
    };
    const Case cases[] = {
        {0, "5a470ef74cd7af75c375be99c6ef771f"},
        {kLimit - 1, "40beb83d123c0013677818fb861dbf83"},
        {kLimit, "89c1f7d8b4b5cde6ff7d2e4d8b036538"},
        {kLimit + 1, nullptr},
    };
    const CliFolder here("KeyFile");
    here.Write("a", "x");
    for (const Case& c : cases) {
        here.Write("key", std::string(c.length, 'k'));
        std::string err;
        const CommandResult r = here.Run("hmac-md5 --key-file key a", &err);
        if (c.digest) {
            EXPECT_EQ(r.status, 0) << c.length << ": " << err;
            EXPECT_EQ(r.out, std::string(c.digest) + "  a\n") << c.length;
        } else {
            EXPECT_EQ(r.status, 1) << c.length;
            EXPECT_EQ(r.out, "") << c.length;
            EXPECT_NE(err.find("tarn-host hmac-md5: 'key': a key file larger than 1 MiB"), std::string::npos) << err;
        }
    }
}

}  // namespace
}  // namespace tarntest
