// The pattern files tarn-host md5 and hmac-md5 are run on, their digests,
// and a fixture with a folder of its own per test.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/cli_util.h"
#include "tests/digest_fixtures.h"

namespace tarntest {

// Pattern files and their digests, computed with OpenSSL.  The lengths lie
// on both sides of a block, and the longest spans several default pieces.
struct FileCase {
    std::size_t length;
    const char* md5;
    const char* hmacKey;      // key "key"
    const char* hmacKeyFile;  // key KeyBytes(131), from a file
};
inline constexpr FileCase kFiles[] = {
    {0, "d41d8cd98f00b204e9800998ecf8427e", "63530468a04e386459855da0063b6596", "dbf7ea8524017691c216dfda3b79c084"},
    {1, "13c8ffd977013703a701cf8e11deac65", "f9fe65de9d08f547caba951d2823b24e", "503590ab3477d0c22eba74f694de1245"},
    {63, "4775b66278a8fc132ff80923378216cd", "7d81f8b230dd0bbc5bfbfcbbe0d2313f", "723f8e1e3a3d77678498e608b79a8fa4"},
    {64, "71e123b70c7aa64826fcfe472694cd1c", "4c10707b217e7d3ad72746cc70f62ab0", "ed7184ebeec44ed503f1b461c1a6ddd9"},
    {65, "5949948f26e35203661075214faa3966", "4bbabe384c64af8365d502a00dd1f0e9", "1360bf615229f727264c932370b9edc6"},
    {1000, "c3cb8ae118768782aa1896d7fb2827ef", "54b1d450aabce556e7b5079c523b694e", "2d9e36a109a90d70ebcf7d6e0449569c"},
    {150000, "15176faa73cd63d5b03206ab9dcf54c1", "2a100391361aea01513376f9e8d14fbb",
     "d6dbe123c7665467d03ea1845f4284aa"},
};

class DigestCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = TempFolder(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    // With '/' before the name: on Windows a backslash would come back escaped.
    std::string PathOf(const std::string& name) const { return (std::filesystem::path(folder) / name).generic_string(); }

    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = PathOf(name);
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
        CommandResult r = RunTarnHost(args + " 2>" + Quote(errPath));
        std::ifstream in(errPath, std::ios::binary);
        err->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return r;
    }

    std::string folder;
};

}  // namespace tarntest
