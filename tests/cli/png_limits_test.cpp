// The limits tarn-host sets on a PNG's picture, through the command line:
// checked on what the picture really takes (4 channels for grey with a
// transparent level, 4 bytes a pixel for the host's 32-bit picture, rows of
// whole words, TARN_HOST_MAX_PICTURE_BYTES), before anything is set aside.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli_util.h"
#include "tests/png_craft.h"

namespace tarntest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
void SetLimit(const char* value) {
#if defined(_WIN32)
    _putenv_s("TARN_HOST_MAX_PICTURE_BYTES", value ? value : "");
#else
    if (value) setenv("TARN_HOST_MAX_PICTURE_BYTES", value, 1);
    else unsetenv("TARN_HOST_MAX_PICTURE_BYTES");
#endif
}

// A grey PNG whose compressed data is junk (zeros) of `idatBytes`: enough
// to pass the check that the data could fill the picture, so that only a
// refusal before the pixels are set aside keeps the junk from being
// inflated.
Bytes Declaring(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::size_t idatBytes,
                const PngChunks& before = {}) {
    return PngFile(width, height, depth, 0, 0, Bytes(idatBytes, 0), before);
}

// Limits are checked on what the picture really takes: 4 channels for grey
// with a transparent level, 4 bytes a pixel for the host's 32-bit picture,
// rows of whole words, and TARN_HOST_MAX_PICTURE_BYTES on the host picture
// too; all before any pixels are set aside, so the junk data is never
// reached.  These are the limits of a picture given to the mixer whole.
TEST(PngLimitsTest, LimitsAreCheckedOnTheRealSizeBeforeAnythingIsSetAside) {
    const std::string dir = TempFolder("png-limits");
    const struct {
        const char* what;
        Bytes file;
        const char* limit;  // TARN_HOST_MAX_PICTURE_BYTES
        std::string refusal;
    } cases[] = {
        {"40000 x 40000 grey with tRNS: 4 channels", Declaring(40000, 40000, 8, 1600000, {{"tRNS", {0, 0}}}),
         "2000000000", "picture of 40000 x 40000 pixels needs more than 2^31 bytes (6400000000 in 4 channels)"},
        {"20000 x 20000, 1 bit: 1.6e9 bytes as a host picture", Declaring(20000, 20000, 1, 48500), "500000000",
         "a 20000 x 20000 picture of 32 bits needs 1600000000 bytes; the host makes pictures of at most 2^30"},
        {"16385 x 16384, 1 bit: a row past the host's limit", Declaring(16385, 16384, 1, 33000), "100000000",
         "a 16385 x 16384 picture of 32 bits needs 1073807360 bytes; the host makes pictures of at most 2^30"},
        {"16384 x 16384, 1 bit: the host's limit itself", Declaring(16384, 16384, 1, 33000), "100000000",
         "not enough memory for a 16384 x 16384 picture"},
        {"300 x 300, 1 bit: 90000 bytes read, 360000 at the host", Declaring(300, 300, 1, 64), "100000",
         "not enough memory for a 300 x 300 picture"},
    };
    for (const auto& c : cases) {
        const std::string path = (fs::path(dir) / "big.png").string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(c.file.data()),
                                                    static_cast<std::streamsize>(c.file.size()));
        SetLimit(c.limit);
        const CommandResult r = RunTarnHost("extract " + Quote(path) + " --whole --flags 1 --out " +
                                            Quote((fs::path(dir) / "out").string()) + " 2>&1");
        SetLimit(nullptr);
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find("big.png': " + c.refusal), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_EQ(r.out.find("zlib"), std::string::npos) << c.what << ": the junk was inflated\n" << r.out;
        EXPECT_FALSE(fs::exists(fs::path(dir) / "out")) << c.what;
    }
    fs::remove_all(dir);
}

// Given in bands, the same pictures are refused for their size no more:
// each band is a host picture of its own, within the host's limits, and
// only the junk data stops them.  TARN_HOST_MAX_PICTURE_BYTES bounds each
// band's picture.
TEST(PngLimitsTest, InBandsOnlyEachBandMustFitTheHost) {
    const std::string dir = TempFolder("png-limits-bands");
    const std::string junk = "cannot decode the PNG: the compressed pixel data is broken (zlib: ";
    const struct {
        const char* what;
        Bytes file;
        const char* limit;
        const char* bandRows;  // --band-rows, or "" for the default
        std::string refusal;
    } cases[] = {
        {"40000 x 40000 grey with tRNS", Declaring(40000, 40000, 8, 1600000, {{"tRNS", {0, 0}}}), "2000000000", "",
         junk},
        {"20000 x 20000, 1 bit", Declaring(20000, 20000, 1, 48500), "500000000", "", junk},
        {"16385 x 16384, 1 bit", Declaring(16385, 16384, 1, 33000), "100000000", "", junk},
        {"300 x 300 in bands of 10 rows within the limit", Declaring(300, 300, 1, 64), "100000", "10", junk},
        {"300 x 300 in bands of 10 rows past the limit", Declaring(300, 300, 1, 64), "10000", "10",
         "not enough memory for a 300 x 10 picture"},
    };
    for (const auto& c : cases) {
        const std::string path = (fs::path(dir) / "big.png").string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(c.file.data()),
                                                    static_cast<std::streamsize>(c.file.size()));
        SetLimit(c.limit);
        const CommandResult r = RunTarnHost("extract " + Quote(path) + " --flags 1 --out " +
                                            Quote((fs::path(dir) / "out").string()) +
                                            (*c.bandRows ? std::string(" --band-rows ") + c.bandRows : "") + " 2>&1");
        SetLimit(nullptr);
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find("big.png': " + c.refusal), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_FALSE(fs::exists(fs::path(dir) / "out")) << c.what;
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tarntest
