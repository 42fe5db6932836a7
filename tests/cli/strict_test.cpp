// tarn-host as a real host and with --strict: the same pixels come out
// either way (whichever way up the strict host lays its pictures, whatever
// pattern their padding holds), and --strict says what it saw.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/cli_util.h"
#include "tests/host_fixture.h"

namespace tarntest {
namespace {

namespace fs = std::filesystem;

// A file's bytes; of a 32-bit BMP (as tarn-host writes them, pixels from
// byte 54 on), without the fourth byte of each pixel: what a plug-in
// leaves there is as the host made it, zeros or the strict host's pattern.
std::string Contents(const std::string& path) {
    std::ifstream in(fs::path(path), std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    if (bytes.size() > 54 && bytes.compare(0, 2, "BM") == 0)
        for (std::size_t i = 54 + 3; i < bytes.size(); i += 4) bytes[i] = 0;
    return bytes;
}

TEST(StrictHostTest, TheStrictHostWritesWhatTheRealOneWritesAndSaysWhatItSaw) {
    const std::string dir = TempFolder("strict");
    const auto at = [&](const std::string& name) { return Quote(dir + "/" + name); };
    // Odd sizes: rows of 8- and 24-bit pictures have padding.
    ASSERT_EQ(RunTarnHost("sample " + at("s.png") + " --size 37x23").status, 0);
    ASSERT_EQ(RunTarnHost("sample " + at("s.bmp") + " --size 37x23").status, 0);
    ASSERT_EQ(RunTarnHost("extract " + at("s.png") + " --flags 255 --out " + at("p")).status, 0);
    struct Case {
        const char* name;
        std::string args;   // OUT stands for the output folder
        const char* files[4];
    };
    const Case cases[] = {
        {"extract of a PNG, every result", "extract " + at("s.png") + " --flags 255 --out OUT",
         {"RedChannel.pgm", "AlphaChannel.pgm", "BlueChannelPicture.bmp", "AlphaChannePicture.bmp"}},
        {"extract of a bottom-up BMP with a PGM mask",
         "extract " + at("s.bmp") + " --flags 255 --mask " + at("p/AlphaChannel.pgm") + " --out OUT",
         {"GreenChannel.pgm", "AlphaChannel.pgm", "RedChannelPicture.bmp", "AlphaChannePicture.bmp"}},
        {"combine of planes with alpha",
         "combine --red " + at("p/RedChannel.pgm") + " --green " + at("p/GreenChannel.pgm") + " --blue " +
             at("p/BlueChannel.pgm") + " --alpha " + at("p/AlphaChannel.pgm") + " --out OUT/c.png --mask-out OUT/m.bmp",
         {"c.png", "m.bmp"}},
        {"combine of pictures", "combine --pictures --red " + at("p/RedChannelPicture.bmp") + " --green " +
                                    at("s.bmp") + " --blue " + at("s.png") + " --out OUT/c.bmp",
         {"c.bmp"}},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folders[2];
        std::string reports[2];
        for (int strict = 0; strict < 2; ++strict) {
            folders[strict] = dir + "/out" + std::to_string(k++);
            fs::create_directories(fs::path(folders[strict]));
            std::string args = c.args;
            for (std::size_t p; (p = args.find("OUT")) != std::string::npos;) args.replace(p, 3, folders[strict]);
            const CommandResult r = RunTarnHost((strict ? "--strict " : "") + args + " 2>&1");
            ASSERT_EQ(r.status, 0) << r.out;
            reports[strict] = r.out;
        }
        EXPECT_EQ(reports[0].find("strict:"), std::string::npos) << reports[0];
        EXPECT_NE(reports[1].find("tarn-host: strict: 0 problems, 0 picture locks left open, 0 objects left alive"),
                  std::string::npos)
            << reports[1];
        for (const char* file : c.files) {
            if (!file) continue;
            const std::string lenient = Contents(folders[0] + "/" + file);
            EXPECT_FALSE(lenient.empty()) << file;
            EXPECT_TRUE(lenient == Contents(folders[1] + "/" + file)) << file << " differs under --strict";
        }
    }
}

TEST(StrictHostTest, WhatTheStrictHostSawFailsARunThatWouldSucceed) {
    // The channels plug-in loaded twice: the second copy's classes are
    // refused, a problem the host records, and describe still succeeds.
    const std::string twice = "--plugin " + Quote(PluginPath("TarnChannels")) + " --plugin " +
                              Quote(PluginPath("TarnChannels")) + " describe 2>&1";
    struct Case {
        const char* options;
        int status;
        const char* report;  // null: no strict report
    };
    const Case cases[] = {
        {"", 0, nullptr},
        {"--strict ", 3, "tarn-host: strict: 2 problems, 0 picture locks left open, 0 objects left alive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const CommandResult r = RunTarnHost(c.options + twice);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find("already registered"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("strict:") != std::string::npos, c.report != nullptr) << r.out;
        if (c.report) {
            EXPECT_NE(r.out.find(c.report), std::string::npos) << r.out;
        }
    }
}

}  // namespace
}  // namespace tarntest
