// tarn-host as a careless or hostile user meets it: memory that runs out,
// writes that fail, outputs that are not files, options given oddly, and
// names outside ASCII.  Whatever fails, the status says so, the message
// names the file, and no file at an output path has changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/cli_util.h"
#include "tests/host_fixture.h"
#include "tests/png_craft.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace tarntest {
namespace {

namespace fs = std::filesystem;

fs::path Utf8Path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder, sorted: temporary files left behind show here.
std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::u8string n = e.path().filename().u8string();
        names.emplace_back(n.begin(), n.end());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void SetVariable(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value ? value : "");
#else
    if (value) setenv(name, value, 1);
    else unsetenv(name);
#endif
}

class CliRobustTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = TempFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_EQ(RunTarnHost("sample " + At("s.png") + " --size 64x48").status, 0);
        ASSERT_EQ(RunTarnHost("extract " + At("s.png") + " --flags 15 --out " + Quote(dir)).status, 0);
    }
    void TearDown() override {
        SetVariable("TARN_HOST_MAX_PICTURE_BYTES", nullptr);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string At(const std::string& name) const { return Quote((fs::path(dir) / name).string()); }
    fs::path Path(const std::string& name) const { return fs::path(dir) / name; }

    std::string dir;
};

// Allocation failure anywhere is a refusal naming the picture; nothing is
// written.  The limit is tarn-host's own: a picture of more bytes fails as
// if memory had run out, deterministically and in every build.
TEST_F(CliRobustTest, MemoryThatRunsOutIsARefusalNamingThePicture) {
    const struct {
        const char* what;
        const char* limit;
        std::string command;
        const char* file;
    } cases[] = {
        {"extract, reading the source", "4000", "extract " + At("s.png") + " --flags 255 --out " + At("x"), "s.png"},
        {"extract, the 32-bit picture", "10000", "extract " + At("s.png") + " --flags 255 --out " + At("x"), "s.png"},
        {"combine, a plane", "1000", "combine --red " + At("RedChannel.pgm") + " --out " + At("x.png"), "RedChannel.pgm"},
        {"combine --pictures, reading a PNG", "10000", "combine --pictures --red " + At("s.png") + " --out " + At("x.png"),
         "s.png"},
        {"sample, the drawing", "1000", "sample " + At("x.png") + " --size 64x48", "x.png"},
    };
    for (const auto& c : cases) {
        SetVariable("TARN_HOST_MAX_PICTURE_BYTES", c.limit);
        const CommandResult r = RunTarnHost(c.command + " 2>&1");
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(std::string(c.file) + "': not enough memory for a 64 x 48 picture"), std::string::npos)
            << c.what << "\n" << r.out;
        EXPECT_EQ(r.out.find("terminate"), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_FALSE(fs::exists(Path("x"))) << c.what;
        EXPECT_FALSE(fs::exists(Path("x.png"))) << c.what;
    }
    SetVariable("TARN_HOST_MAX_PICTURE_BYTES", "1000000");
    EXPECT_EQ(RunTarnHost("extract " + At("s.png") + " --flags 255 --out " + At("x")).status, 0) << "under the limit";
}

// The environment's number is read by the options' rules: anything but
// plain digits in range is refused, by name, before any picture is read.
TEST_F(CliRobustTest, TheEnvironmentsPictureLimitIsReadByTheNumberRules) {
    const char* const refused[] = {
        "1k", "-1", " 5", "5 ", "+5", "01", "1e6", "99999999999999999999",
#if !defined(_WIN32)
        "",  // set but empty (Windows has no empty variables)
#endif
    };
    for (const char* value : refused) {
        SetVariable("TARN_HOST_MAX_PICTURE_BYTES", value);
        const CommandResult r = RunTarnHost("extract " + At("s.png") + " --flags 1 --out " + At("x") + " 2>&1");
        EXPECT_EQ(r.status, 1) << "'" << value << "'\n" << r.out;
        EXPECT_NE(r.out.find("tarn-host: TARN_HOST_MAX_PICTURE_BYTES in the environment: '" + std::string(value) +
                             "' is not a number of bytes from 0 to 9223372036854775807"),
                  std::string::npos)
            << r.out;
        EXPECT_FALSE(fs::exists(Path("x"))) << value;
    }
    SetVariable("TARN_HOST_MAX_PICTURE_BYTES", "0");
    EXPECT_EQ(RunTarnHost("extract " + At("s.png") + " --flags 1 --out " + At("x") + " 2>&1").status, 1)
        << "0 refuses every picture";
    SetVariable("TARN_HOST_MAX_PICTURE_BYTES", "9223372036854775807");
    EXPECT_EQ(RunTarnHost("extract " + At("s.png") + " --flags 1 --out " + At("x") + " 2>&1").status, 0);
}

// A run that fails part way leaves every output path as it was: files it
// wrote are dropped, files that were there keep their bytes, and no
// temporary file stays behind.  An output that is not a regular file is
// refused, never replaced.
TEST_F(CliRobustTest, AFailedRunChangesNoOutputPath) {
    fs::create_directories(Path("x"));
    std::ofstream(Path("x") / "RedChannel.pgm") << "old red";
    fs::create_directories(Path("x") / "BlueChannel.pgm");  // the third result cannot go there
    std::ofstream(Path("r.bmp")) << "old result";
    fs::create_directories(Path("m.bmp"));
    const struct {
        const char* what;
        std::string command;
        const char* message;
        fs::path folder;
        std::vector<std::string> entries;
    } cases[] = {
        {"extract failing on its third file", "extract " + At("s.png") + " --flags 7 --out " + At("x"),
         "BlueChannel.pgm': exists and is not a regular file", Path("x"), {"BlueChannel.pgm", "RedChannel.pgm"}},
        {"combine whose mask cannot be written",
         "combine --red " + At("RedChannel.pgm") + " --alpha " + At("AlphaChannel.pgm") + " --out " + At("r.bmp") +
             " --mask-out " + At("m.bmp"),
         "m.bmp': exists and is not a regular file", Path(""),
         {"AlphaChannel.pgm", "BlueChannel.pgm", "GreenChannel.pgm", "RedChannel.pgm", "m.bmp", "r.bmp", "s.png", "x"}},
    };
    for (const auto& c : cases) {
        const CommandResult r = RunTarnHost(c.command + " 2>&1");
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_EQ(Entries(c.folder), c.entries) << c.what;
        EXPECT_EQ(Contents(Path("x") / "RedChannel.pgm"), "old red") << c.what;
        EXPECT_EQ(Contents(Path("r.bmp")), "old result") << c.what;
    }
    // Done again where nothing is in the way, each replaces what was there.
    fs::remove(Path("x") / "BlueChannel.pgm");
    ASSERT_EQ(RunTarnHost("extract " + At("s.png") + " --flags 7 --out " + At("x")).status, 0);
    EXPECT_EQ(Entries(Path("x")), (std::vector<std::string>{"BlueChannel.pgm", "GreenChannel.pgm", "RedChannel.pgm"}));
    EXPECT_NE(Contents(Path("x") / "RedChannel.pgm"), "old red");
}

#if !defined(_WIN32)
// A disk that fills up (a file size limit here) or an output that is a
// device: the old file stays, nothing is left beside it, and stdout that
// cannot be written is an error as it is to md5sum.
TEST_F(CliRobustTest, FullDisksDevicesAndStandardOutput) {
    std::ofstream(Path("big.bmp")) << "an existing picture";
    ASSERT_EQ(mkfifo(Path("fifo.bmp").c_str(), 0600), 0);
    const std::vector<std::string> before = Entries(Path(""));
    // The shell ignores SIGXFSZ, so that writing past the file size limit
    // (16 blocks of 512 bytes) fails with EFBIG.
    const struct {
        const char* what;
        std::string command;
        const char* message;
    } cases[] = {
        {"disk full", "trap '' XFSZ; ulimit -f 16; exec " + Quote(TarnHostPath()) + " sample " + At("big.bmp") +
                          " --size 400x400",
         "big.bmp': write failed"},
        {"extract into a new folder, disk full", "trap '' XFSZ; ulimit -f 16; exec " + Quote(TarnHostPath()) +
                                                     " extract " + At("s.png") + " --flags 240 --out " + At("new"),
         "write failed"},
        {"a named pipe as output", Quote(TarnHostPath()) + " sample " + At("fifo.bmp"), "fifo.bmp': exists and is not a regular file"},
        {"md5 to a full device", Quote(TarnHostPath()) + " md5 " + At("s.png") + " 2>&1 >/dev/full", "write error"},
        {"describe to a full device", Quote(TarnHostPath()) + " describe 2>&1 >/dev/full", "write error"},
        {"help to a full device", Quote(TarnHostPath()) + " --help 2>&1 >/dev/full", "write error"},
        {"a command's help to a full device", Quote(TarnHostPath()) + " extract --help 2>&1 >/dev/full", "write error"},
    };
    for (const auto& c : cases) {
        CommandResult r;
        const bool redirected = c.command.find("2>&1") != std::string::npos;
        FILE* p = popen((redirected ? c.command : c.command + " 2>&1").c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
        const int raw = pclose(p);
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_EQ(Contents(Path("big.bmp")), "an existing picture") << c.what;
        EXPECT_EQ(Entries(Path("")), before) << c.what;
    }
}
#endif

// Options: numbers in plain digits only, the same for every option; one
// value for a single-valued option; outputs that cannot both be written;
// standard input where a picture file is needed; hosts the plug-ins ignore.
TEST_F(CliRobustTest, OptionsAreReadStrictlyAndAlike) {
    const std::string s = At("s.png"), out = " --out " + At("x");
    const struct {
        std::string args;
        const char* message;
    } cases[] = {
        {"--threads \" 4\" describe", "--threads: ' 4' is not a count from 1 to 256"},
        {"--threads +4 describe", "--threads: '+4' is not a count"},
        {"--threads 04 describe", "--threads: '04' is not a count"},
        {"--host-version \" 10\" describe", "--host-version: ' 10' is not a version"},
        {"--host-version 1e1 describe", "--host-version: '1e1' is not a version"},
        {"extract " + s + " --flags 007" + out, "--flags: '007' is not a number from 0 to 255"},
        {"extract " + s + " --flags \" 1\"" + out, "--flags: ' 1' is not a number"},
        {"extract " + s + " --flags +1" + out, "--flags: '+1' is not a number"},
        {"md5 --chunk +5 " + s, "--chunk: '+5' is not a size"},
        {"md5 --chunk \"5 \" " + s, "--chunk: '5 ' is not a size"},
        {"sample " + At("x.png") + " --size 08x8", "--size: '08x8' is not WxH"},
        {"--threads 2 --threads 3 describe", "--threads is given twice ('2' and '3')"},
        {"--host-version 9 --host-version 10 describe", "--host-version is given twice"},
        {"extract " + s + " --flags 1 --flags 2" + out, "--flags is given twice ('1' and '2')"},
        {"extract " + s + " --flags 1" + out + out, "--out is given twice"},
        {"combine --red " + At("RedChannel.pgm") + " --red " + At("GreenChannel.pgm") + " --out " + At("x.bmp"),
         "--red is given twice"},
        {"sample " + At("x.png") + " --size 2x2 --size 3x3", "--size is given twice"},
        {"md5 --chunk 1 --chunk 2 " + s, "--chunk is given twice"},
        {"hmac-md5 --key a --key-file " + s + " " + s, "one key only"},
        {"combine --red " + At("RedChannel.pgm") + " --alpha " + At("AlphaChannel.pgm") + " --out " + At("x.bmp") +
             " --mask-out " + At("x.bmp"),
         "leads to the same file as"},
        {"extract - --flags 1" + out, "'-': pictures are not read from standard input; name a file"},
        {"extract " + s + " --mask - --flags 1" + out, "'-': pictures are not read from standard input"},
        {"combine --red - --out " + At("x.bmp"), "'-': pictures are not read from standard input"},
    };
    for (const auto& c : cases) {
        const CommandResult r = RunTarnHost(c.args + " 2>&1");
        EXPECT_EQ(r.status, 1) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << "\n" << r.out;
        EXPECT_FALSE(fs::exists(Path("x"))) << c.args;
        EXPECT_FALSE(fs::exists(Path("x.bmp"))) << c.args;
        EXPECT_FALSE(fs::exists(Path("x.png"))) << c.args;
    }
    const CommandResult old = RunTarnHost("--host-version 5.4 describe 2>&1");
    EXPECT_EQ(old.status, 0) << old.out;
    EXPECT_NE(old.out.find("--host-version 5.4: hosts below 5.5 register no classes"), std::string::npos) << old.out;
    EXPECT_NE(old.out.find("(no classes registered)"), std::string::npos) << old.out;
    EXPECT_EQ(RunTarnHost("--host-version 5.5 --threads 1 describe 2>&1").out.find("register no classes"),
              std::string::npos);
}

using Bytes = std::vector<std::uint8_t>;

// A 2 x 2 PNG of 8-bit samples; `lines` are the scan lines, filter bytes
// included; `idats` the pieces the stream is cut into (an empty one first
// when `emptyFirst`).
Bytes Png(std::uint8_t colourType, const Bytes& lines, const std::vector<std::pair<std::string, Bytes>>& chunks = {},
          Bytes stream = {}, bool emptyFirst = false) {
    Bytes png = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};
    Bytes ihdr(13, 0);
    PutBe32(ihdr, 0, 2);
    PutBe32(ihdr, 4, 2);
    ihdr[8] = 8;
    ihdr[9] = colourType;
    AppendChunk(png, "IHDR", ihdr);
    for (const auto& [type, data] : chunks) AppendChunk(png, type, data);
    if (emptyFirst) AppendChunk(png, "IDAT", {});
    AppendChunk(png, "IDAT", stream.empty() ? Deflated(lines) : stream);
    AppendChunk(png, "IEND", {});
    return png;
}

// Damaged PNGs are refused with what is wrong with them, the same in every
// build, and legal ones that writers seldom make are read.
TEST_F(CliRobustTest, DamagedPngsAreRefusedWithTheReasonLegalOnesRead) {
    const Bytes rgb = {0, 10, 20, 30, 40, 50, 60, 0, 70, 80, 90, 100, 110, 120};
    Bytes wrongAdler = Deflated(rgb);
    wrongAdler.back() ^= 1;
    Bytes brokenStream = Deflated(rgb);
    brokenStream[2] = 0x07;  // a block of the reserved type
    const std::vector<std::pair<std::string, Bytes>> sixteenColours = {{"PLTE", Bytes(48, 9)}};
    Bytes trailing = Deflated(rgb);
    trailing.push_back(0);
    const struct {
        const char* name;
        Bytes file;
        const char* message;  // null: read
        const char* warning = nullptr;
    } cases[] = {
        {"empty-first-idat.png", Png(2, rgb, {}, {}, true), nullptr},
        {"palette.png", Png(3, {0, 15, 1, 0, 2, 3}, sixteenColours), nullptr},
        {"trailing.png", Png(2, rgb, {}, trailing), nullptr,
         "extra compressed data after the end of the compressed pixel data; it is ignored"},
        {"index-past-palette.png", Png(3, {0, 3, 200, 0, 1, 2}, sixteenColours),
         "pixel colour index 200 is outside the 16-entry palette"},
        {"wrong-adler.png", Png(2, rgb, {}, wrongAdler), "the compressed pixel data fails its Adler-32 check"},
        {"broken-stream.png", Png(2, rgb, {}, brokenStream), "the compressed pixel data is broken (zlib: invalid block type)"},
        {"short.png", Png(2, Bytes(rgb.begin(), rgb.begin() + 7)), "the compressed pixel data ends after 1 of 2 scan lines"},
    };
    for (const auto& c : cases) {
        std::ofstream(Path(c.name), std::ios::binary)
            .write(reinterpret_cast<const char*>(c.file.data()), static_cast<std::streamsize>(c.file.size()));
        const CommandResult r = RunTarnHost("extract " + At(c.name) + " --flags 1 --out " + At("x") + " 2>&1");
        const std::string warning = std::string("tarn-host extract: warning: '") + Path(c.name).string() + "': " +
                                    (c.warning ? c.warning : "");
        EXPECT_EQ(r.out.find(warning) != std::string::npos, c.warning != nullptr) << c.name << "\n" << r.out;
        if (!c.message) {
            EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out;
            EXPECT_TRUE(fs::exists(Path("x") / "RedChannel.pgm")) << c.name;
        } else {
            EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
            EXPECT_NE(r.out.find("tarn-host extract: '" + Path(c.name).string() + "': cannot decode the PNG: " + c.message),
                      std::string::npos)
                << c.name << "\n" << r.out;
            EXPECT_FALSE(fs::exists(Path("x"))) << c.name;
        }
        fs::remove_all(Path("x"));
    }
}

// Names outside ASCII reach the files as they are, in and out, and come
// back in messages and listings as given.
TEST_F(CliRobustTest, NamesOutsideAsciiWork) {
    const std::string picture = "\xe5\x90\x8d\xe5\x89\x8d.png";  // 名前.png
    const std::string folder = "o_\xc3\xbc" "n\xc3\xaf";          // o_ünï
    const std::string at = (fs::path(dir) / "").string();
    CommandResult r = RunTarnHost("sample " + Quote(at + picture) + " --size 8x8 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::exists(fs::path(dir) / Utf8Path(picture)));
    r = RunTarnHost("md5 " + Quote(at + picture) + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("  " + ChecksumName(at + picture)), std::string::npos) << r.out;
    const std::string digest = r.out;
    // A plug-in loads from a folder of such a name too.
    const std::string plugins = at + "plug-ins " + folder;
    const fs::path md5 = tarnhost::PathOf(PluginPath("TarnMD5"));
    fs::create_directories(Utf8Path(plugins));
    fs::copy_file(md5, Utf8Path(plugins) / md5.filename());
    r = RunTarnHost("--plugin " + Quote(plugins + "/" + tarnhost::Utf8Of(md5.filename())) + " md5 " +
                    Quote(at + picture) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, digest);
    r = RunTarnHost("extract " + Quote(at + picture) + " --flags 1 --out " + Quote(at + folder) + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::exists(fs::path(dir) / Utf8Path(folder) / "RedChannel.pgm")) << r.out;
    // The listing joins the folder with the separator its name has already.
#if defined(_WIN32)
    const char separator = at.find('\\') != std::string::npos ? '\\' : '/';
#else
    const char separator = '/';
#endif
    EXPECT_EQ(r.out, at + folder + separator + "RedChannel.pgm\n");
    r = RunTarnHost("md5 " + Quote(at + "n\xc3\xaf.png") + " 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("n\xc3\xaf.png"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tarntest
