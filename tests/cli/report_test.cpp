// What messages show of a name: coreutils' quoting, as its cat, md5sum and
// ls --quoting-style=shell-escape-always give it (ls checks the table
// where the system has it); and md5's progress line on a terminal, with
// escapes and where a console has none.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/progress_line.h"
#include "cli/report.h"
#include "tests/cli_util.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tarntest {
namespace {

struct QuoteCase {
    std::string name;
    std::string quoted;
};

const QuoteCase kQuoteCases[] = {
    {"plain", "'plain'"},
    {"", "''"},
    {"no such", "'no such'"},
    {"a\"b$c`d\\e", "'a\"b$c`d\\e'"},
    {"-x", "'-x'"},
    {"it's", "\"it's\""},                    // a quote alone: in double quotes
    {"~'s@home", "\"~'s@home\""},
    {"it's?", "'it'\\''s?'"},                // '?' cannot stand in them as it is
    {"a~'s", "'a~'\\''s'"},
    {"a\nb", "'a'$'\\n''b'"},
    {"t\tx\r", "'t'$'\\t''x'$'\\r'"},
    {"c\x01" "d\x7f", "'c'$'\\001''d'$'\\177'"},
    {"it's\n", "'''it'\\''s'$'\\n'"},        // coreutils' own way with both
    {"x'y\nz", "'x'\\''y'$'\\n''z'"},
    {"\xc3\xa9t\xc3\xa9", "'\xc3\xa9t\xc3\xa9'"},   // UTF-8 as it is
    {"\xe5\x90\x8d\xf0\x9f\x98\x80", "'\xe5\x90\x8d\xf0\x9f\x98\x80'"},
    {"\xc3\xa9'", "\"\xc3\xa9'\""},
    {"\xff", "''$'\\377'"},                  // not UTF-8: byte by byte
    {"a\xc3", "'a'$'\\303'"},
    {"\xc0\xaf", "''$'\\300\\257'"},         // overlong
    {"\xed\xa0\x80", "''$'\\355\\240\\200'"},  // a surrogate
    {"\xc2\x85", "''$'\\302\\205'"},         // C1 control
    {"\xe2\x80\xa8", "''$'\\342\\200\\250'"},  // line separator
    {"\xef\xbf\xbf", "''$'\\357\\277\\277'"},  // noncharacter
};

TEST(Report, NamesAreQuotedAsCoreutilsQuotesThem) {
    for (const QuoteCase& c : kQuoteCases) EXPECT_EQ(tarnhost::Quoted(c.name), c.quoted) << c.quoted;
}

#if !defined(_WIN32)
// The table's facts are ls's, in a UTF-8 locale.
TEST(Report, LsQuotesTheNamesSo) {
    if (std::system("ls --quoting-style=shell-escape-always / >/dev/null 2>&1") != 0) GTEST_SKIP() << "no GNU ls";
    const std::string folder = TempFolder("ReportQuoting");
    const std::string names = folder + "/names";
    for (const QuoteCase& c : kQuoteCases) {
        if (c.name.empty()) continue;  // no file has it
        std::filesystem::create_directory(names);
        ASSERT_TRUE(std::ofstream(names + "/" + c.name)) << c.quoted;
        const std::string command = "LC_ALL=C.UTF-8 ls --quoting-style=shell-escape-always " + Quote(names) + " > " +
                                    Quote(folder + "/listing");
        ASSERT_EQ(std::system(command.c_str()), 0) << c.quoted;
        EXPECT_EQ(FileBytes(folder + "/listing"), c.quoted + "\n");
        std::filesystem::remove_all(names);
    }
    std::filesystem::remove_all(folder);
}
#endif

// What the progress line writes: nothing off a terminal; "\r", ESC [K and
// the text with escapes; without them, spaces over what the longer text
// before left, and back.
TEST(Report, TheProgressLineClearsWhatItShowed) {
    struct Case {
        tarnhost::ProgressMode mode;
        std::string bytes;
    };
    const Case cases[] = {
        {tarnhost::ProgressMode::kNone, ""},
        {tarnhost::ProgressMode::kEscapes, "\r\033[K[1/2] 'long name'\r\033[K[2/2] '\xc3\xa9'\r\033[K"},
        {tarnhost::ProgressMode::kPadding, "\r[1/2] 'long name'\r[2/2] '\xc3\xa9'        \r[2/2] '\xc3\xa9'\r         \r"},
    };
    const std::string folder = TempFolder("ReportProgress");
    for (const Case& c : cases) {
        const std::string path = folder + "/progress";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        {
            tarnhost::ProgressLine line(c.mode, f);
            line.Show("[1/2] 'long name'");
            line.Show("[2/2] '\xc3\xa9'");
        }  // cleared when it goes
        std::fclose(f);
        EXPECT_EQ(FileBytes(path), c.bytes) << static_cast<int>(c.mode);
    }
    // A file is no terminal, nor on Windows the NUL device, which _isatty
    // calls one.
    std::FILE* file = std::fopen((folder + "/file").c_str(), "wb");
    ASSERT_TRUE(file);
    EXPECT_EQ(tarnhost::ProgressModeOf(file), tarnhost::ProgressMode::kNone);
    std::fclose(file);
#if defined(_WIN32)
    std::FILE* nul = std::fopen("NUL", "wb");
#else
    std::FILE* nul = std::fopen("/dev/null", "wb");
#endif
    ASSERT_TRUE(nul);
    EXPECT_EQ(tarnhost::ProgressModeOf(nul), tarnhost::ProgressMode::kNone);
    std::fclose(nul);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tarntest
