// md5 and hmac-md5 write every name on one line, escaping what would break
// it, and --check LIST reads such lines back: each file named is digested
// and reported OK, FAILED or FAILED open or read, with the troubles counted
// on standard error and status 1 for any mismatch or unreadable file.
// Digests are md5sum's and OpenSSL's.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include "tests/cli/cli_folder.h"

namespace tarntest {
namespace {

// The files hashed hold one byte and no newline, so a digest made with a plain echo differs from
// these. Setting kX against b, or kY against a, gives a well-formed line that must end in FAILED.
const std::string kX = "9dd4e461268c8034f5c8564e155c67a6";  // MD5 of "x"
const std::string kY = "415290769594460e2e485922904f345d";  // MD5 of "y"
// In a keyed list kX is still well formed, 32 hex digits, so hmac-md5 reports it as a mismatch and
// not as an improper line.
const std::string kKeyX = "73d8b173b9fd35a933e2f69033f551c3";  // HMAC-MD5 of "x", key "key"

// NAME quoted for the shell that runs tarn-host, every byte as it is.
std::string ShellWord(const std::string& name) {
#if defined(_WIN32)
    return Quote(name);
#else
    // Single quotes keep a newline, carriage return or backslash literal in a POSIX shell. A
    // single quote in NAME would end the word early, so the names tested have none.
    return "'" + name + "'";
#endif
}

// Works on its own copy, so the constants stay lower case. Digits pass through unchanged: "9dd4e4"
// becomes "9DD4E4".
std::string Upper(std::string hex) {
    for (char& c : hex)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return hex;
}

// Each name's checksum line, and the same lines checked back.
TEST(DigestCheck, NamesThatWouldBreakTheLineAreEscapedAndCheckBack) {
    struct Case {
        std::string name;
        // The report escapes less than the checksum line does: back\slash comes back as it is,
        // since no line breaks there. Once a newline or carriage return is present, the whole name
        // is escaped behind one leading backslash. Backslash, newline, backslash is thus reported
        // as the marker, two backslashes, \n and two more backslashes.
        std::string reported;  // in the check's report
    };
    const Case cases[] = {
        {"plain", "plain"},
#if defined(_WIN32)
        // The folder separator is escaped in checksum lines too; the
        // report keeps it, as no line breaks there.
        {"sub\\x.bin", "sub\\x.bin"},
#else
        {"new\nline", "\\new\\nline"},
        {"back\\slash", "back\\slash"},
        {"carriage\rreturn", "\\carriage\\rreturn"},
        {"\\\n\\", "\\\\\\\\n\\\\"},
        {"\\n", "\\n"},
#endif
    };
    for (const Case& c : cases) {
        // Made anew for each name, so the file and list of the case before are gone when the next
        // one starts.
        const CliFolder here("DigestCheckNames");
        here.Write(c.name, "x");
        std::string err;
        // A name that ChecksumName changes needs one backslash at the very start of its line, to
        // tell the reader to undo the escapes. With --tag it therefore stands before "MD5 (" and
        // not inside the parentheses.
        const std::string prefix = ChecksumName(c.name) == c.name ? "" : "\\";
        const struct {
            std::string command;
            std::string line;
        } forms[] = {
            {"md5", ChecksumLine(kX, c.name)},
            {"hmac-md5 --key key", ChecksumLine(kKeyX, c.name)},
            {"md5 --tag", prefix + "MD5 (" + ChecksumName(c.name) + ") = " + kX + "\n"},
            {"hmac-md5 --key key --tag", prefix + "HMAC-MD5 (" + ChecksumName(c.name) + ") = " + kKeyX + "\n"},
        };
        for (const auto& form : forms) {
            const std::string& command = form.command;
            const CommandResult r = here.Run(command + " " + ShellWord(c.name), &err);
            EXPECT_EQ(r.status, 0) << command << ' ' << c.reported << ": " << err;
            EXPECT_EQ(r.out, form.line) << command << ' ' << c.reported;
            // The list is the command's real output, not the expected line, so the second half
            // tests that tarn-host can read what it wrote.
            here.Write("list", r.out);
            // --tag must go, as it is refused together with --check. "hmac-md5 --key key --tag"
            // becomes "hmac-md5 --key key"; where there is no --tag, find gives npos and substr
            // keeps the whole command.
            const std::string checker = command.substr(0, command.find(" --tag"));
            const CommandResult check = here.Run(checker + " --check list", &err);
            EXPECT_EQ(check.status, 0) << command << ' ' << c.reported << ": " << err;
            EXPECT_EQ(check.out, c.reported + ": OK\n") << command;
            EXPECT_EQ(err, "") << command << ' ' << c.reported;
        }
    }
}

// A check as md5sum -c makes it, in a folder holding a ("x") and b ("y"):
// the list, the options, and all that comes out.  The same facts hold for
// md5sum (checked below where the system has it), but for the quoting of
// names on standard error: md5sum quotes a name only where it needs
// quotes, tarn-host always.
struct CheckCase {
    const char* what;
    std::string list;     // written to "list"
    std::string options;  // before --check list (md5sum: before -c list)
    std::string out;      // standard output
    int status;
    // Holds whole lines in the order they are written, each ending in a newline, which WithPrefix
    // relies on.
    std::string err;      // standard error, every line without "tarn-host md5: "
    // Rows that leave this out get false, so it has to stay the last member.
    bool fromStdin = false;  // --check - < list
};

// Both tests below walk this table, one with tarn-host and one with md5sum, so a row changed to
// suit one program must still hold for the other.
std::vector<CheckCase> CheckCases() {
    const std::string improper = kX + "  a\njunk\n" + kX.substr(1) + "  b\n" + kY + "  b\n";
    // One line for each outcome: a matches, b holds "y" and so fails against kX, and the third
    // file does not exist. The options can then be told apart by which of the three they silence.
    const std::string someMissing = kX + "  a\n" + kX + "  b\n" + kX + "  missing\n";
    // The first proper line settles whether one space or two divide digest and name: after " a",
    // the line "  b" names " b", and after "  a", the line " b" is improper. Closing warnings come
    // in a fixed order: improper lines, unreadable files, mismatches. In the row of improper --tag
    // lines, five of six fail on a doubled space, lower-case md5, a trailing space, a 33rd digit
    // and a lacking "=", and the sixth is a plain mismatch.
    return {
        {"all match", kX + "  a\n" + kY + "  b\n", "", "a: OK\nb: OK\n", 0, ""},
        {"a mismatch", kX + "  b\n" + kX + "  a\n", "", "b: FAILED\na: OK\n", 1,
         "WARNING: 1 computed checksum did NOT match\n"},
        {"mismatches counted", kX + "  b\n" + kY + "  a\n", "", "b: FAILED\na: FAILED\n", 1,
         "WARNING: 2 computed checksums did NOT match\n"},
        {"a file missing", kX + "  missing\n" + kX + "  a\n", "", "missing: FAILED open or read\na: OK\n", 1,
         "'missing': No such file or directory\nWARNING: 1 listed file could not be read\n"},
        {"upper-case hex, the binary marker, CR LF, no last newline", Upper(kX) + " *a\r\n" + kY + "  b", "",
         "a: OK\nb: OK\n", 0, ""},
        {"comments, empty lines, leading blanks", "# made by hand\n\n \t" + kX + "  a\n", "", "a: OK\n", 0, ""},
        {"one space", kX + " a\n" + kY + " b\n", "", "a: OK\nb: OK\n", 0, ""},
        {"a tab", kX + "\ta\n", "", "a: OK\n", 0, ""},
        {"a tab, then the marker's space", kX + "\t a\n", "", "a: OK\n", 0, ""},
        {"--tag's lines", "MD5 (a) = " + kX + "\nMD5(b)= " + Upper(kY) + "\nMD5 (a) =\t" + kX + "\n", "",
         "a: OK\nb: OK\na: OK\n", 0, ""},
        {"--tag's lines, the name to the last ')'", "MD5 (a) b) = " + kX + "\n", "", "a) b: FAILED open or read\n", 1,
         "'a) b': No such file or directory\nWARNING: 1 listed file could not be read\n"},
        {"--tag's lines, improper", "MD5  (a) = " + kX + "\nmd5 (a) = " + kX + "\nMD5 (a) = " + kX + " \nMD5 (a) = " +
             kX + "0\nMD5 (a) " + kX + "\nMD5 (a) = " + kY + "\n",
         "", "a: FAILED\n", 1, "WARNING: 5 lines are improperly formatted\nWARNING: 1 computed checksum did NOT match\n"},
        {"two spaces, then one: the second improper", kX + "  a\n" + kY + " b\n", "", "a: OK\n", 0,
         "WARNING: 1 line is improperly formatted\n"},
        {"one space, then two: the second space is the name's", kX + " a\n" + kY + "  b\n", "",
         "a: OK\n b: FAILED open or read\n", 1,
         "' b': No such file or directory\nWARNING: 1 listed file could not be read\n"},
        {"improper lines counted", improper, "", "a: OK\nb: OK\n", 0, "WARNING: 2 lines are improperly formatted\n"},
        {"--warn", improper, "--warn",  "a: OK\nb: OK\n", 0,
         "'list': 2: improperly formatted MD5 checksum line\n'list': 3: improperly formatted MD5 checksum line\n"
         "WARNING: 2 lines are improperly formatted\n"},
        {"--strict", improper, "--strict", "a: OK\nb: OK\n", 1, "WARNING: 2 lines are improperly formatted\n"},
        {"--strict --status", improper, "--strict --status", "", 1, ""},
        {"--quiet", someMissing, "--quiet", "b: FAILED\nmissing: FAILED open or read\n", 1,
         "'missing': No such file or directory\nWARNING: 1 listed file could not be read\n"
         "WARNING: 1 computed checksum did NOT match\n"},
        {"--status: the cause of a file not read still said", someMissing, "--status", "", 1,
         "'missing': No such file or directory\n"},
        {"--status --warn: the last wins", kX + "  a\njunk\n", "--status --warn", "a: OK\n", 0,
         "'list': 2: improperly formatted MD5 checksum line\nWARNING: 1 line is improperly formatted\n"},
        {"--warn --quiet: the last wins", kX + "  a\njunk\n", "--warn --quiet", "", 0,
         "WARNING: 1 line is improperly formatted\n"},
        {"--ignore-missing", someMissing, "--ignore-missing", "a: OK\nb: FAILED\n", 1,
         "WARNING: 1 computed checksum did NOT match\n"},
        {"--ignore-missing, nothing verified", kX + "  missing\n", "--ignore-missing", "", 1,
         "'list': no file was verified\n"},
        {"--ignore-missing --status, nothing verified", kX + "  missing\n", "--ignore-missing --status", "", 1, ""},
        {"no proper line", "junk\n", "", "", 1, "'list': no properly formatted checksum lines found\n"},
        {"no proper line, --status", "junk\n", "--status", "", 1,
         "'list': no properly formatted checksum lines found\n"},
        {"an empty list", "", "", "", 1, "'list': no properly formatted checksum lines found\n"},
        {"the list from standard input", kX + "  a\n", "", "a: OK\n", 0, "", true},
        {"standard input cannot be listed in it", kX + "  -\n", "--warn", "", 1,
         "'standard input': 1: improperly formatted MD5 checksum line\n"
         "'standard input': no properly formatted checksum lines found\n",
         true},
#if !defined(_WIN32)
        // (Windows has no names with a tab.)
        {"a space, then a tab: part of the name", kX + " \ta\n", "", "\ta: FAILED open or read\n", 1,
         "''$'\\t''a': No such file or directory\nWARNING: 1 listed file could not be read\n"},
        {"a folder named", kX + "  .\n", "", ".: FAILED open or read\n", 1,
         "'.': Is a directory\nWARNING: 1 listed file could not be read\n"},
        {"--tag's escaped lines", "\\MD5 (a\\\\b) = " + kX + "\n\\MD5 (a\\qb) = " + kX + "\n", "",
         "a\\b: FAILED open or read\n", 1,
         "'a\\b': No such file or directory\nWARNING: 1 line is improperly formatted\n"
         "WARNING: 1 listed file could not be read\n"},
#endif
    };
}

std::string CheckCommand(const CheckCase& c, const std::string& program) {
    const std::string check = program == "md5sum" ? " -c " : " --check ";
    // --check takes the list as its value, so the options go before it: "md5 --strict --check
    // list". From standard input it ends in "--check - < list", where the shell opens the file.
    // The names are relative, so a CliFolder must be current.
    return program + (c.options.empty() ? "" : " " + c.options) + check + (c.fromStdin ? "- < list" : "list");
}

// Empty LINES give an empty result, so a case that expects silence gets no stray prefix.
std::string WithPrefix(const std::string& lines, const std::string& prefix) {
    std::string out;
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t end = lines.find('\n', at);
        // The + 1 takes the newline along. For "ab\ncd\n" the pieces are 0 to 2 and 3 to 5, and at
        // ends at 6, the size.
        out += prefix + lines.substr(at, end - at + 1);
        // The last line needs its newline too: with npos, end + 1 would wrap to 0 and the loop
        // would start over without end.
        at = end + 1;
    }
    return out;
}

TEST(DigestCheck, ListsAreCheckedAsMd5sumChecksThem) {
    const CliFolder here("DigestCheckLines");
    here.Write("a", "x");
    here.Write("b", "y");
    for (const CheckCase& c : CheckCases()) {
        // Opening the file for writing empties it first, so nothing of a longer earlier list
        // remains. The empty list becomes a file of no bytes.
        here.Write("list", c.list);
        std::string err;
        const CommandResult r = here.Run(CheckCommand(c, "md5"), &err);
        // Run reads standard error as raw bytes, so a CR before a line feed, as Windows text
        // output has, would spoil the comparison.
        std::erase(err, '\r');
        EXPECT_EQ(r.status, c.status) << c.what << ": " << err;
        EXPECT_EQ(r.out, c.out) << c.what;
        // Compared whole, so an extra or reordered warning fails as surely as a lacking one.
        EXPECT_EQ(err, WithPrefix(c.err, "tarn-host md5: ")) << c.what;
    }
}

#if !defined(_WIN32)
// The facts of the table are md5sum's.
TEST(DigestCheck, Md5sumChecksTheListsSo) {
    if (std::system("md5sum --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no md5sum here";
    const CliFolder here("DigestCheckMd5sum");
    here.Write("a", "x");
    here.Write("b", "y");
    for (const CheckCase& c : CheckCases()) {
        here.Write("list", c.list);
        const std::string errPath = here.Path() + "/md5sum.err";
        // popen carries standard output alone; standard error goes to a file so that the two can
        // be compared apart.
        FILE* pipe = popen((CheckCommand(c, "md5sum") + " 2>" + errPath).c_str(), "r");
        ASSERT_TRUE(pipe);
        std::string out;
        char buffer[4096];
        // Reading to the end before pclose keeps md5sum from being stopped by a full pipe or cut
        // off while it still writes.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        const int status = pclose(pipe);
        std::string err = FileBytes(errPath), want = WithPrefix(c.err, "md5sum: ");
        // Quotes are dropped from both sides, as the programs differ in when they use them:
        // "'missing': No such file" and "missing: No such file" then compare equal.
        std::erase(err, '\'');
        std::erase(want, '\'');
        // pclose returns a wait status, not the exit code, so the code has to be taken out of it.
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_EQ(err, want) << c.what;
    }
}
#endif

// What is not md5sum's: hmac-md5's lists, and the command line's errors.
TEST(DigestCheck, KeyedListsAndBadCommandLines) {
    struct Case {
        const char* what;
        std::string command;
        std::string list;
        std::string out;
        int status;
        // Parts suffice where the rest may vary, such as the system's reason after "'nolist': ".
        std::vector<std::string> err;  // parts of standard error; none: it is empty
    };
    // In the rows for bad command lines the list is often a good one, yet the expected output is
    // empty: the command must be refused before a file is reported.
    const Case cases[] = {
        {"keyed", "hmac-md5 --key key --check list", kKeyX + "  a\n" + kX + "  a\n", "a: OK\na: FAILED\n", 1,
         {"tarn-host hmac-md5: WARNING: 1 computed checksum did NOT match"}},
        {"keyed, --tag's lines", "hmac-md5 --key key --check list", "HMAC-MD5 (a) = " + kKeyX + "\n", "a: OK\n", 0,
         {}},
        {"keyed, improper", "hmac-md5 --key key --warn --check list", "x\n" + kKeyX + "  a\n", "a: OK\n", 0,
         {"'list': 1: improperly formatted HMAC-MD5 checksum line"}},
        {"pieces of one byte", "md5 --chunk 1 --check list", kY + "  b\n", "b: OK\n", 0, {}},
        {"no list", "md5 --check nolist", "", "", 1, {"tarn-host md5: 'nolist': "}},
        {"a list and files", "md5 --check list a", kX + "  a\n", "", 1, {"--check"}},
        {"no value", "md5 --check", "", "", 1, {"--check needs"}},
        {"no key", "hmac-md5 --check list", kKeyX + "  a\n", "", 1, {"no key"}},
        {"--tag when checking", "md5 --tag --check list", kX + "  a\n", "", 1,
         {"the --tag option is meaningless when verifying checksums"}},
    };
    const CliFolder here("DigestCheckKeyed");
    here.Write("a", "x");
    here.Write("b", "y");
    for (const Case& c : cases) {
        // Rows without a list still write an empty one. The name "nolist" is never made, so that
        // row meets a file that does not exist.
        here.Write("list", c.list);
        std::string err;
        const CommandResult r = here.Run(c.command, &err);
        std::erase(err, '\r');
        EXPECT_EQ(r.status, c.status) << c.what << ": " << err;
        EXPECT_EQ(r.out, c.out) << c.what;
        // With no parts the loop below checks nothing, so silence has to be asserted here or stray
        // output would pass.
        if (c.err.empty()) {
            EXPECT_EQ(err, "") << c.what;
        }
        for (const std::string& part : c.err) EXPECT_NE(err.find(part), std::string::npos) << c.what << ": " << err;
    }
}

}  // namespace
}  // namespace tarntest
