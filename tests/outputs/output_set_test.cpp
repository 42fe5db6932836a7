// The output step in parts (OutputSet): files written a piece at a time go
// into place together at Finish, and a set given up before then, or one
// whose piece fails, leaves nothing: no temporary, no folder it made, old
// files as they were.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "outputs/output_files.h"
#include "tests/cli_util.h"

namespace {

namespace fs = std::filesystem;
using tarnhost::OutputProblem;
using tarnhost::OutputSet;

bool Put(std::FILE* out, const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

TEST(OutputSetTest, PiecesGoInPlaceTogetherAndASetGivenUpLeavesNothing) {
    const fs::path dir = tarntest::TempFolder("output-set");
    const std::string old = (dir / "old.txt").string(), added = (dir / "new.txt").string();
    {
        std::FILE* f = std::fopen(old.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        Put(f, "old");
        std::fclose(f);
    }
    const auto piece = [](const char* text) {
        return [text](std::size_t k, std::FILE* out, std::string*) { return Put(out, text + std::to_string(k)); };
    };
    OutputProblem failure;
    {  // given up after a piece: the folders it made go too
        OutputSet set;
        const fs::path deeper = dir / "made" / "deeper";
        ASSERT_TRUE(set.Open(deeper.string(), {(deeper / "a").string(), (deeper / "b").string()}, &failure))
            << failure.reason;
        ASSERT_TRUE(set.Feed(piece("x"), &failure)) << failure.reason;
        EXPECT_EQ(tarntest::FolderNames(deeper).size(), 2u) << "the temporaries";
    }
    EXPECT_FALSE(fs::exists(dir / "made"));
    {  // a piece that fails in the second round: that file's reason, and nothing more is done
        OutputSet set;
        ASSERT_TRUE(set.Open(dir.string(), {old, added}, &failure)) << failure.reason;
        ASSERT_TRUE(set.Feed(piece("a"), &failure)) << failure.reason;
        EXPECT_FALSE(set.Feed([](std::size_t k, std::FILE* out, std::string* why) {
            *why = "cannot write this";
            return k == 0 && Put(out, "b");
        }, &failure));
        EXPECT_EQ(failure.file, added);
        EXPECT_EQ(failure.reason, "cannot write this");
        EXPECT_FALSE(set.Feed(piece("c"), &failure));
        std::vector<OutputProblem> notes;
        EXPECT_FALSE(set.Finish(&failure, &notes));
    }
    EXPECT_EQ(tarntest::FolderNames(dir), std::vector<std::string>{"old.txt"});
    EXPECT_EQ(tarntest::FileBytes(old), "old");
    {  // every piece, in order, in place at Finish
        OutputSet set;
        ASSERT_TRUE(set.Open(dir.string(), {old, added}, &failure)) << failure.reason;
        for (const char* text : {"a", "b", "c"}) ASSERT_TRUE(set.Feed(piece(text), &failure)) << failure.reason;
        EXPECT_EQ(tarntest::FileBytes(old), "old") << "replaced before Finish";
        std::vector<OutputProblem> notes;
        ASSERT_TRUE(set.Finish(&failure, &notes)) << failure.reason;
    }
    EXPECT_EQ(tarntest::FileBytes(old), "a0b0c0");
    EXPECT_EQ(tarntest::FileBytes(added), "a1b1c1");
    EXPECT_EQ(tarntest::FolderNames(dir), (std::vector<std::string>{"new.txt", "old.txt"}));
    fs::remove_all(dir);
}

}  // namespace
