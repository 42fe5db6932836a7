// tarn-host md5 and hmac-md5: files of several lengths streamed in pieces
// of several sizes, standard input, one checksum line per input, and the
// messages and statuses for bad input.  Inputs come from files (standard
// input by redirection from a file, not a pipe), which behaves the same
// under wine.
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

#include "tests/digest_fixtures.h"
#include "tests/cli_util.h"

#ifdef TARN_HAVE_OPENSSL
#include <openssl/evp.h>
#include <openssl/hmac.h>
#endif

namespace tarntest {
namespace {

namespace fs = std::filesystem;

// Pattern files and their digests, computed with OpenSSL.  The lengths lie
// on both sides of a block, and the longest spans several default pieces.
struct FileCase {
    std::size_t length;
    const char* md5;
    const char* hmacKey;      // key "key"
    const char* hmacKeyFile;  // key KeyBytes(131), from a file
};
// The tests below address rows by position: row 1 is one byte, row 2 is 63, row 3 is 64, row 4 is
// 65 and row 5 is 1000. A new length therefore belongs at the end, and it must differ from the
// others, since the file name is built from it.
const FileCase kFiles[] = {
    {0, "d41d8cd98f00b204e9800998ecf8427e", "63530468a04e386459855da0063b6596", "dbf7ea8524017691c216dfda3b79c084"},
    {1, "13c8ffd977013703a701cf8e11deac65", "f9fe65de9d08f547caba951d2823b24e", "503590ab3477d0c22eba74f694de1245"},
    {63, "4775b66278a8fc132ff80923378216cd", "7d81f8b230dd0bbc5bfbfcbbe0d2313f", "723f8e1e3a3d77678498e608b79a8fa4"},
    {64, "71e123b70c7aa64826fcfe472694cd1c", "4c10707b217e7d3ad72746cc70f62ab0", "ed7184ebeec44ed503f1b461c1a6ddd9"},
    {65, "5949948f26e35203661075214faa3966", "4bbabe384c64af8365d502a00dd1f0e9", "1360bf615229f727264c932370b9edc6"},
    {1000, "c3cb8ae118768782aa1896d7fb2827ef", "54b1d450aabce556e7b5079c523b694e", "2d9e36a109a90d70ebcf7d6e0449569c"},
    {150000, "15176faa73cd63d5b03206ab9dcf54c1", "2a100391361aea01513376f9e8d14fbb",
     "d6dbe123c7665467d03ea1845f4284aa"},
};

// Each test works in its own folder: SetUp obtains it, the helpers put inputs and captured
// standard error there, and TearDown removes it with everything in it.
class DigestCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = TempFolder(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    void TearDown() override {
        // The error_code overload reports a failed removal here instead of throwing, so a file
        // that cannot be deleted does not fail the test.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // With '/' before the name: on Windows a backslash would come back escaped.
    std::string PathOf(const std::string& name) const { return (fs::path(folder) / name).generic_string(); }

    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = PathOf(name);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is handed to another process. Binary mode keeps 0x0A bytes from being
        // expanded on Windows, which would change length and digest. An existing file of the same
        // name is replaced.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // The pattern file of kFiles[i].
    std::string PatternFile(std::size_t i) {
        return Write("pattern" + std::to_string(kFiles[i].length) + ".bin", Pattern(kFiles[i].length));
    }

    // Runs tarn-host with its standard error going to a file.
    CommandResult Run(const std::string& args, std::string* err) {
        const std::string errPath = PathOf("stderr.txt");
        // The space before 2> matters: joined to "md5", the shell would read the word "md52" and
        // redirect standard output instead. The redirection comes last, so args may already
        // contain one for standard input.
        CommandResult r = RunTarnHost(args + " 2>" + Quote(errPath));
        std::ifstream in(errPath, std::ios::binary);
        err->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return r;
    }

    std::string folder;
};

TEST_F(DigestCliTest, EveryFileAtEveryChunkSizeGivesItsDigest) {
    std::vector<std::string> files;
    std::string paths;
    for (std::size_t i = 0; i < std::size(kFiles); ++i) {
        files.push_back(PatternFile(i));
        paths += ' ';
        paths += Quote(files.back());
    }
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
        // One expected text serves all chunk sizes, because the size of the pieces must not show
        // in the output. Lines follow the order of the arguments: digest, two spaces, the path as
        // given, newline.
        std::string want;
        for (std::size_t i = 0; i < std::size(kFiles); ++i)
            want += std::string(kFiles[i].*c.digest) + "  " + files[i] + "\n";
        // The empty string leaves the default size in force. Pieces of 7 straddle the 64-byte
        // block boundary (the tenth covers bytes 63 to 69), pieces of 64 match it, and 65536
        // splits the longest file into 65536, 65536 and 18928 bytes.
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
    const std::string one = PatternFile(1), sixtyThree = PatternFile(2), sixtyFour = PatternFile(3);
    const std::string sixtyFive = PatternFile(4), thousand = PatternFile(5);
    struct Case {
        std::string args;
        std::string want;
    };
    // Standard input is read both when no file is named and when "-" is given. In the last case
    // "-" stands between two files, and its line must come out in that place although the
    // redirection is at the end of the command.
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

TEST_F(DigestCliTest, BadInputGetsAMessageAndAStatus) {
    const std::string file = PatternFile(1);
    const std::string missing = PathOf("no-such-file");
    const std::string line = std::string(kFiles[1].md5) + "  " + file + "\n";
    struct Case {
        std::string args;
        std::string message;  // part of what standard error must say
        std::string out;      // what still reaches standard output
    };
    // Only the case that mixes good and missing files expects output. In the option and key errors
    // the named file is readable, yet nothing may be printed for it.
    const Case cases[] = {
        {"md5 " + Quote(missing), missing, ""},
        // The other inputs are still digested.
        {"md5 " + Quote(file) + " " + Quote(missing) + " " + Quote(file), missing, line + line},
        {"md5 " + Quote(folder), folder, ""},
        {"hmac-md5 " + Quote(file), "no key", ""},
        {"hmac-md5 --key-file " + Quote(missing) + " " + Quote(file), missing, ""},
        {"hmac-md5 --key", "--key needs a value", ""},
        {"md5 --chunk 0 " + Quote(file), "--chunk: '0'", ""},
        {"md5 --chunk lots " + Quote(file), "--chunk: 'lots'", ""},
        {"md5 --chunk", "--chunk needs a value", ""},
        {"md5 --frobnicate " + Quote(file), "unknown option '--frobnicate'", ""},
        {"md5 --key key " + Quote(file), "unknown option '--key'", ""},
    };
    for (const Case& c : cases) {
        std::string err;
        const CommandResult r = Run(c.args, &err);
        // Any nonzero status will do, and one bad input is enough for it even when other inputs
        // were digested.
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_EQ(r.out, c.out) << c.args;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(err.rfind("tarn-host ", 0), 0u) << c.args << ": " << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.args << ": " << err;
    }
}

#ifdef TARN_HAVE_OPENSSL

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
    // The fixed seed repeats the same inputs on every run. An added or removed draw shifts all the
    // later ones.
    std::mt19937 rng(20241103);
    // The generator is captured by reference, so successive calls continue one sequence instead of
    // repeating the same bytes.
    auto random = [&](std::size_t n) {
        std::string s(n, '\0');
        for (char& c : s) c = static_cast<char>(rng());
        return s;
    };
    // The round number indexes chunks, so more rounds need more entries there.
    for (int round = 0; round < 4; ++round) {
        // Keys run from 0 to 149 bytes, on both sides of the 64-byte block above which HMAC hashes
        // the key first.
        const std::string key = random(rng() % 150);
        const std::string keyFile = Write("key.bin", key);
        // 65535 and 65537 leave 63 and 1 over when divided by 64, so piece boundaries drift across
        // the blocks.
        const std::size_t chunks[] = {1 + rng() % 200, 4096, 65535, 65537};
        const std::size_t chunk = chunks[round];
        std::string paths, wantMd5, wantHmac;
        for (int f = 0; f < 6; ++f) {
            // The first file has at least 200000 bytes and so takes several pieces at every chunk
            // size; the next two stay below 300 bytes, the rest below 20000.
            const std::size_t length = f == 0 ? 200000 + rng() % 100000 : rng() % (f < 3 ? 300 : 20000);
            const std::string bytes = random(length);
            const std::string path = Write("random" + std::to_string(f) + ".bin", bytes);
            paths += ' ';
            paths += Quote(path);
            unsigned char d[EVP_MAX_MD_SIZE];
            unsigned int n = 0;
            ASSERT_EQ(EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr), 1);
            wantMd5 += Hex(d, n) + "  " + path + "\n";
            // HMAC reuses d and n, so the MD5 line has to be built before this call. It returns
            // null on failure.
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

// Without libcrypto the comparison is reported as skipped instead of vanishing from the results.
// It needs no folder, hence no fixture.
TEST(DigestCliAgainstOpenSsl, RandomFilesKeysAndChunks) {
    GTEST_SKIP() << "built without libcrypto";
}

#endif

}  // namespace
}  // namespace tarntest
