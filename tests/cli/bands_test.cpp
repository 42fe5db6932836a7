// extract and combine a band of rows at a time: the files are byte for byte
// those of one call on the whole picture (--whole), for every reader's
// layout, sizes that are no multiple of the band, one row and one column;
// a mask of another size is taken in one call; a run that fails in a later
// band leaves nothing behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/bmp_craft.h"
#include "tests/cli/cli_folder.h"
#include "tests/cli_util.h"
#include "tests/png_craft.h"

namespace tarntest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes Random(std::mt19937& random, std::size_t n) {
    Bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(random());
    return b;
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes Bmp(std::mt19937& random, std::int32_t w, std::int32_t h, std::uint16_t depth, bool topDown) {
    BmpLayout b;
    b.width = w;
    b.height = topDown ? -h : h;
    b.depth = depth;
    b.pixels = Random(random, static_cast<std::size_t>(w) * h * depth / 8);
    if (depth == 8)
        for (std::uint32_t i = 0; i < 256; ++i) b.palette.push_back(i * 0x010101u);
    return BmpFile(b);
}

Bytes Pgm(std::mt19937& random, std::int32_t w, std::int32_t h) {
    const std::string head = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    Bytes b(head.begin(), head.end());
    const Bytes pixels = Random(random, static_cast<std::size_t>(w) * h);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// Grey (type 0) with a transparent level when `transparent`.
Bytes Png(std::mt19937& random, std::int32_t w, std::int32_t h, std::uint8_t type, bool interlaced,
          std::size_t idatBytes = 0, bool transparent = false) {
    static const int samples[] = {1, 0, 3, 1, 2, 0, 4};
    PngLayout l;
    l.width = static_cast<std::uint32_t>(w);
    l.height = static_cast<std::uint32_t>(h);
    l.colourType = type;
    l.interlaced = interlaced;
    l.filtered = !interlaced;
    l.idatBytes = idatBytes;
    l.rows = Random(random, static_cast<std::size_t>(w) * h * samples[type]);
    if (transparent) l.chunks.push_back({"tRNS", {0, l.rows[0]}});
    return MakePng(l);
}

// Runs ARGS (OUT for the output folder) whole and in bands of each of
// BANDS rows; every run's status, messages and files the whole run's.
void ExpectBandsAsWhole(const CliFolder& here, const std::string& what, const std::string& args,
                        std::initializer_list<int> bands) {
    const auto run = [&](const std::string& out, const std::string& extra, std::string* err) {
        std::string line = args;
        for (std::size_t at; (at = line.find("OUT")) != std::string::npos;) line.replace(at, 3, out);
        return here.Run(line + extra, err);
    };
    std::string wholeErr;
    const CommandResult whole = run("whole", " --whole", &wholeErr);
    ASSERT_EQ(whole.status, 0) << what << "\n" << wholeErr;
    const std::vector<std::string> names = FolderNames("whole");
    ASSERT_FALSE(names.empty()) << what;
    for (const int band : bands) {
        SCOPED_TRACE(what + ", bands of " + std::to_string(band) + " rows");
        const std::string out = "band" + std::to_string(band);
        std::string err;
        const CommandResult banded = run(out, " --band-rows " + std::to_string(band), &err);
        EXPECT_EQ(banded.status, 0) << err;
        EXPECT_EQ(err, wholeErr);
        ASSERT_EQ(FolderNames(out), names);
        for (const std::string& name : names)
            EXPECT_TRUE(FileBytes(fs::path("whole") / name) == FileBytes(fs::path(out) / name)) << name;
        fs::remove_all(out);
    }
    fs::remove_all("whole");
}

TEST(ChannelBandsTest, ExtractWritesInBandsTheFilesOfOneWholeCall) {
    CliFolder here("extract-bands");
    std::mt19937 random(25);
    struct Source {
        std::string name;
        Bytes bytes;
    };
    for (const auto& [w, h] : {std::pair{13, 11}, std::pair{1, 9}, std::pair{9, 1}}) {
        const bool main = w == 13;
        std::vector<Source> sources = {
            {"bu32.bmp", Bmp(random, w, h, 32, false)},
            {"i.png", Png(random, w, h, 6, true)},
            {"p.pgm", Pgm(random, w, h)},
        };
        if (main) {
            sources.push_back({"td32.bmp", Bmp(random, w, h, 32, true)});
            sources.push_back({"bu24.bmp", Bmp(random, w, h, 24, false)});
            sources.push_back({"grey.bmp", Bmp(random, w, h, 8, false)});
            sources.push_back({"rgba.png", Png(random, w, h, 6, false, 9)});
            sources.push_back({"rgb.png", Png(random, w, h, 2, false)});
            sources.push_back({"trns.png", Png(random, w, h, 0, false, 0, true)});
        }
        here.Write("m.pgm", Text(Pgm(random, w, h)));
        here.Write("small.pgm", Text(Pgm(random, 3, 2)));
        for (const Source& s : sources) {
            here.Write(s.name, Text(s.bytes));
            const std::string size = " " + std::to_string(w) + " x " + std::to_string(h);
            const std::string extract = "extract " + s.name + " --flags 255 --out OUT";
            ExpectBandsAsWhole(here, s.name + size, extract, {1, 4});
            ExpectBandsAsWhole(here, s.name + size + " as PNG", extract + " --format png", {1, 4});
            if (main) ExpectBandsAsWhole(here, s.name + size + " with a mask", extract + " --mask m.pgm", {1, 4});
        }
        ExpectBandsAsWhole(here, "a mask of another size", "extract bu32.bmp --flags 255 --out OUT --mask small.pgm",
                           {2});
    }
}

TEST(ChannelBandsTest, CombineWritesInBandsTheFilesOfOneWholeCall) {
    CliFolder here("combine-bands");
    std::mt19937 random(7);
    for (const auto& [w, h] : {std::pair{13, 11}, std::pair{1, 9}, std::pair{9, 1}}) {
        const std::string size = " " + std::to_string(w) + " x " + std::to_string(h);
        for (const char* name : {"r.pgm", "g.pgm", "b.pgm", "a.pgm"}) here.Write(name, Text(Pgm(random, w, h)));
        here.Write("a.png", Text(Png(random, w, h, 0, true)));
        for (const char* name : {"r.bmp", "g.bmp", "b.bmp"}) here.Write(name, Text(Bmp(random, w, h, 32, false)));
        here.Write("a.bmp", Text(Bmp(random, w, h, 8, true)));
        const std::string rgb = "combine --red r.pgm --green g.pgm --blue b.pgm ";
        const struct {
            const char* what;
            std::string args;
        } cases[] = {
            {"planes to BMP", rgb + "--out OUT/c.bmp"},
            {"planes to PNG", rgb + "--out OUT/c.png"},
            {"one plane to a grey PNG", "combine --red r.pgm --out OUT/c.png"},
            {"planes and alpha to PNG, mask to BMP", rgb + "--alpha a.pgm --out OUT/c.png --mask-out OUT/m.bmp"},
            {"planes and an interlaced alpha PNG to BMP, mask to PNG",
             rgb + "--alpha a.png --out OUT/c.bmp --mask-out OUT/m.png"},
            {"pictures to BMP, mask to BMP",
             "combine --pictures --red r.bmp --green g.bmp --blue b.bmp --alpha a.bmp --out OUT/c.bmp --mask-out "
             "OUT/m.bmp"},
        };
        for (const auto& c : cases) {
            fs::create_directories("whole");
            for (const int band : {1, 4}) fs::create_directories("band" + std::to_string(band));
            ExpectBandsAsWhole(here, c.what + size, c.args, {1, 4});
        }
    }
}

// Inputs of different sizes: one call, as whole, and the mixer's own
// answer to them.
TEST(ChannelBandsTest, InputsOfDifferentSizesGoInOneCall) {
    CliFolder here("combine-sizes");
    std::mt19937 random(9);
    here.Write("r.pgm", Text(Pgm(random, 6, 5)));
    here.Write("g.pgm", Text(Pgm(random, 5, 6)));
    std::string wholeErr, err;
    const CommandResult whole = here.Run("combine --red r.pgm --green g.pgm --out c.bmp --whole", &wholeErr);
    const CommandResult banded = here.Run("combine --red r.pgm --green g.pgm --out c.bmp --band-rows 2", &err);
    EXPECT_EQ(whole.status, 2) << wholeErr;
    EXPECT_EQ(banded.status, whole.status) << err;
    EXPECT_EQ(err, wholeErr);
    EXPECT_FALSE(fs::exists("c.bmp"));
}

// A file found damaged after some bands were written: the run fails with
// the reason a whole run gives, and nothing of it is left: no file, no
// temporary, no folder made, old files as they were.
TEST(ChannelBandsTest, ARunThatFailsInALaterBandLeavesNothing) {
    CliFolder here("bands-fail");
    std::mt19937 random(3);
    // 20 rows of 13 RGBA pixels in IDAT chunks of 64 bytes; a byte of the
    // chunk that holds row 15 changed, so that its CRC fails.
    Bytes rgba = Png(random, 13, 20, 6, false, 64);
    const std::size_t row15 = 2 + 5 + 15 * (1 + 13 * 4);
    rgba[33 + row15 / 64 * 76 + 8 + 2] ^= 1;
    here.Write("bad.png", Text(rgba));
    Bytes grey = Png(random, 13, 20, 0, false, 16);
    grey[33 + (2 + 5 + 15 * 14) / 16 * 28 + 8] ^= 1;
    here.Write("bad-grey.png", Text(grey));
    here.Write("r.pgm", Text(Pgm(random, 13, 20)));
    here.Write("pc/RedChannel.pgm", "old red");
    const struct {
        const char* what;
        std::string args;
        const char* folder;  // whose names must be as before; null: must not exist
    } cases[] = {
        {"extract into a new folder", "extract bad.png --flags 255 --out out", nullptr},
        {"extract over an old file", "extract bad.png --flags 15 --out pc", "pc"},
        {"combine", "combine --red r.pgm --green bad-grey.png --out pc/c.bmp", "pc"},
    };
    for (const auto& c : cases) {
        std::string wholeErr, err;
        const CommandResult whole = here.Run(c.args + " --whole", &wholeErr);
        const CommandResult banded = here.Run(c.args + " --band-rows 2", &err);
        EXPECT_EQ(whole.status, 1) << c.what << "\n" << wholeErr;
        EXPECT_EQ(banded.status, 1) << c.what << "\n" << err;
        EXPECT_NE(err.find("fails its CRC check"), std::string::npos) << c.what << "\n" << err;
        EXPECT_EQ(err, wholeErr) << c.what;
        EXPECT_EQ(banded.out, "") << c.what;
        if (c.folder) {
            EXPECT_EQ(FolderNames(c.folder), std::vector<std::string>{"RedChannel.pgm"}) << c.what;
            EXPECT_EQ(FileBytes(fs::path(c.folder) / "RedChannel.pgm"), "old red") << c.what;
        }
        EXPECT_FALSE(fs::exists("out")) << c.what;
    }
}

// The strict host sees a run of many bands as one: every lock undone and
// every object let go of, one report.
TEST(ChannelBandsTest, TheStrictHostSeesEveryBandUndone) {
    CliFolder here("bands-strict");
    std::mt19937 random(4);
    here.Write("s.png", Text(Png(random, 13, 11, 6, false)));
    std::string err;
    const CommandResult r = here.Run("--strict extract s.png --flags 255 --out out --band-rows 3", &err);
    EXPECT_EQ(r.status, 0) << err;
    const std::string report = "strict: 0 problems, 0 picture locks left open, 0 objects left alive";
    EXPECT_NE(err.find(report), std::string::npos) << err;
    EXPECT_EQ(err.find("strict:"), err.rfind("strict:")) << err;
}

}  // namespace
}  // namespace tarntest
