// Bad input given to tarn-host, a message and a non-zero status for each:
// pictures that lie about themselves (named, refused quickly, nothing
// written), and bad options, plug-ins, commands and files for describe,
// md5 and hmac-md5.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/bmp_craft.h"
#include "tests/cli/digest_cli.h"
#include "tests/cli_util.h"

namespace tarntest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A BMP of width x height whose header may then be bent, and whose pixels
// (`pixelBytes` of them) need not be all it claims.
Bytes Bmp(std::int32_t width, std::int32_t height, std::uint16_t depth = 32, std::size_t pixelBytes = 16) {
    // The headers declare the caller's width, height and depth unchecked, while the pixels that
    // follow are only as many as pixelBytes says. The default of 16 bytes exactly fits 2 x 2 at 32
    // bits (2 * 2 * 4), so a case built on that size is wrong only where it is bent afterwards.
    BmpLayout layout;
    layout.width = width;
    layout.height = height;
    layout.depth = depth;
    Bytes b = BmpHeaders(layout);
    b.resize(b.size() + pixelBytes, 0x7F);
    // Offset 2 is the file size and offset 34 the image size. Both get the true counts, so neither
    // gives the picture away before the field under test is read.
    PutLe32(b, 2, static_cast<std::uint32_t>(b.size()));
    PutLe32(b, 34, static_cast<std::uint32_t>(pixelBytes));
    return b;
}

// A literal passed here must hold no zero byte, since the conversion to std::string would stop
// there and drop the rest.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The name is also what the test looks for in the host's output, so it must be unique and
// distinctive.
struct BadFile {
    const char* name;
    Bytes bytes;
};

std::vector<BadFile> BadFiles() {
    Bytes truncated = Bmp(2, 2);
    // 30 bytes end inside the info header: the depth at offset 28 is still there, the compression
    // field at 30 is not.
    truncated.resize(30);
    // At 32 bits, 64 x 64 needs 16384 bytes.
    Bytes shortPixels = Bmp(64, 64);  // 16 bytes of pixels for 64 x 64
    Bytes offsetPastEnd = Bmp(2, 2);
    // The pixel offset now points 1 GiB into a file of well under a kilobyte.
    PutLe32(offsetPastEnd, 10, 1u << 30);
    Bytes headerSize = Bmp(2, 2);
    PutLe32(headerSize, 14, 0xFFFFFFF0u);
    // Compression 1 is RLE8, which is valid only at 8 bits, so the depth is 8 here to leave the
    // compression as the only oddity.
    Bytes rle = Bmp(2, 2, 8);
    PutLe32(rle, 30, 1);
    // The 60000 x 60000 BMP would need 14.4 GB, and the next one's size overflows 32-bit
    // arithmetic. Among the PGMs, 70000 is above the format's limit of 65535, and P2 is the text
    // variant, not the binary P5.
    return {
        {"empty.bmp", {}},
        {"truncated.bmp", truncated},
        {"short-pixels.bmp", shortPixels},
        {"huge.bmp", Bmp(60000, 60000)},
        {"overflow.bmp", Bmp(0x7FFFFFFF, 0x7FFFFFFF)},
        {"zero-width.bmp", Bmp(0, 2)},
        {"zero-height.bmp", Bmp(2, 0)},
        {"depth-16.bmp", Bmp(2, 2, 16)},
        {"depth-0.bmp", Bmp(2, 2, 0)},
        {"offset.bmp", offsetPastEnd},
        {"header-size.bmp", headerSize},
        {"rle.bmp", rle},
        {"huge.pgm", Text("P5 60000 60000 255\n\x01\x02")},
        {"zero.pgm", Text("P5 0 4 255\n")},
        {"maxval.pgm", Text("P5 2 2 70000\n\x01\x02\x03\x04")},
        {"truncated.pgm", Text("P5 4 4 255\n\x01\x02")},
        {"header-only.pgm", Text("P5 4")},
        {"text.pgm", Text("P2 2 2 255\n1 2 3 4\n")},
    };
}

TEST(CliBadInput, LyingPicturesAreRefusedByName) {
    const std::string dir = TempFolder("bad-input");
    const std::string out = (std::filesystem::path(dir) / "out").string();
    for (const BadFile& f : BadFiles()) {
        const std::string path = (std::filesystem::path(dir) / f.name).string();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the host opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.bytes.data()),
                                                   static_cast<std::streamsize>(f.bytes.size()));
        // Both output paths are shared by all the bad files, so something written for one would
        // also fail the checks of those after it.
        const std::string commands[] = {
            "extract " + Quote(path) + " --flags 255 --out " + Quote(out),
            "combine --red " + Quote(path) + " --out " + Quote(out + ".bmp"),
        };
        for (const std::string& c : commands) {
            const auto start = std::chrono::steady_clock::now();
            const CommandResult r = RunTarnHost(c + " 2>&1");
            // The time includes starting the process, hence a limit of seconds.
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_EQ(r.status, 1) << c << "\n" << r.out;
            EXPECT_NE(r.out.find(f.name), std::string::npos) << c << "\n" << r.out;
            EXPECT_LT(seconds, 10.0) << c << ": no work proportional to a declared size";
            EXPECT_FALSE(std::filesystem::exists(out));
            EXPECT_FALSE(std::filesystem::exists(out + ".bmp"));
        }
    }
}

TEST(Describe, BadInputGetsAMessageAndAStatus) {
    // Unknown options are tried both before and after the command. README.md exists but is no
    // loadable library, unlike the first path, which is missing altogether.
    const std::string cases[] = {
        "--plugin /no/such/plugin.so describe", "--frobnicate describe", "describe --bogus", "nosuchcommand",
        "--plugin " + Quote(std::string(TARN_SOURCE_DIR) + "/README.md") + " describe", "--threads 0 describe",
    };
    for (const std::string& c : cases) {
        const CommandResult r = RunTarnHost(c + " 2>&1");
        EXPECT_NE(r.status, 0) << c;
        EXPECT_NE(r.out.find("tarn-host"), std::string::npos) << c << ": " << r.out;
    }
}

TEST_F(DigestCliTest, BadInputGetsAMessageAndAStatus) {
    const std::string file = PatternFile(1);
    const std::string missing = PathOf("no-such-file");
    // One line of md5sum's format: digest, two spaces, name. The index 1 must match the one given
    // to PatternFile above.
    const std::string line = std::string(kFiles[1].md5) + "  " + file + "\n";
    struct Case {
        std::string args;
        std::string message;  // part of what standard error must say
        std::string out;      // what still reaches standard output
    };
    // In the two cases with a pair of checking options, the one named is first in one and second
    // in the other, so the choice does not follow the order on the command line.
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
        // md5sum's options of --check, and only of --check.
        {"md5 --quiet " + Quote(file), "the --quiet option is meaningful only when verifying checksums", ""},
        {"md5 --status " + Quote(file), "the --status option is meaningful only when verifying checksums", ""},
        {"md5 --strict " + Quote(file), "the --strict option is meaningful only when verifying checksums", ""},
        {"md5 --warn " + Quote(file), "the --warn option is meaningful only when verifying checksums", ""},
        {"md5 --ignore-missing --quiet " + Quote(file),
         "the --ignore-missing option is meaningful only when verifying checksums", ""},
        {"md5 --status --warn " + Quote(file), "the --warn option is meaningful only", ""},
    };
    for (const Case& c : cases) {
        // Standard error is captured apart from standard output here, so the digests can be
        // compared exactly, without messages mixed in.
        std::string err;
        const CommandResult r = Run(c.args, &err);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_EQ(r.out, c.out) << c.args;
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the message begins with the program's name.
        EXPECT_EQ(err.rfind("tarn-host ", 0), 0u) << c.args << ": " << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.args << ": " << err;
    }
}

}  // namespace
}  // namespace tarntest
