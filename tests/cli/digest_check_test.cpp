// md5 and hmac-md5 write every name on one line, escaping what would break
// it, and --check LIST reads such lines back: each file named is digested
// and reported OK, FAILED or FAILED open or read, with the troubles counted
// on standard error and status 1 for any mismatch or unreadable file.
// Digests are md5sum's and OpenSSL's.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/cli_folder.h"

namespace tarntest {
namespace {

const std::string kX = "9dd4e461268c8034f5c8564e155c67a6";  // MD5 of "x"
const std::string kY = "415290769594460e2e485922904f345d";  // MD5 of "y"
const std::string kKeyX = "73d8b173b9fd35a933e2f69033f551c3";  // HMAC-MD5 of "x", key "key"

// NAME quoted for the shell that runs tarn-host, every byte as it is.
std::string ShellWord(const std::string& name) {
#if defined(_WIN32)
    return Quote(name);
#else
    return "'" + name + "'";
#endif
}

std::string Upper(std::string hex) {
    for (char& c : hex)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return hex;
}

// Each name's checksum line, and the same lines checked back.
TEST(DigestCheck, NamesThatWouldBreakTheLineAreEscapedAndCheckBack) {
    struct Case {
        std::string name;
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
        const CliFolder here("DigestCheckNames");
        here.Write(c.name, "x");
        std::string err;
        for (const char* command : {"md5", "hmac-md5 --key key"}) {
            const std::string hex = command[0] == 'm' ? kX : kKeyX;
            const CommandResult r = here.Run(std::string(command) + " " + ShellWord(c.name), &err);
            EXPECT_EQ(r.status, 0) << command << ' ' << c.reported << ": " << err;
            EXPECT_EQ(r.out, ChecksumLine(hex, c.name)) << command << ' ' << c.reported;
            here.Write("list", r.out);
            const CommandResult check = here.Run(std::string(command) + " --check list", &err);
            EXPECT_EQ(check.status, 0) << command << ' ' << c.reported << ": " << err;
            EXPECT_EQ(check.out, c.reported + ": OK\n") << command;
            EXPECT_EQ(err, "") << command << ' ' << c.reported;
        }
    }
}

TEST(DigestCheck, EachLineIsReportedAndTroublesCounted) {
    struct Case {
        const char* what;
        std::string command;            // run in a folder holding a ("x") and b ("y")
        std::string list;               // written to "list"
        std::string out;                // standard output
        int status;
        std::vector<std::string> err;   // parts of standard error; none: it is empty
    };
    const Case cases[] = {
        {"all match", "md5 --check list", kX + "  a\n" + kY + "  b\n", "a: OK\nb: OK\n", 0, {}},
        {"a mismatch", "md5 --check list", kX + "  b\n" + kX + "  a\n", "b: FAILED\na: OK\n", 1,
         {"tarn-host md5: WARNING: 1 computed checksum did NOT match\n"}},
        {"mismatches counted", "md5 --check list", kX + "  b\n" + kY + "  a\n", "b: FAILED\na: FAILED\n", 1,
         {"WARNING: 2 computed checksums did NOT match"}},
        {"a file missing", "md5 --check list", kX + "  missing\n" + kX + "  a\n",
         "missing: FAILED open or read\na: OK\n", 1,
         {"tarn-host md5: missing: ", "tarn-host md5: WARNING: 1 listed file could not be read\n"}},
        {"a folder named", "md5 --check list", kX + "  .\n", ".: FAILED open or read\n", 1,
         {"WARNING: 1 listed file could not be read"}},
        {"upper-case hex, the binary marker, CR LF, no last newline", "md5 --check list",
         Upper(kX) + " *a\r\n" + kY + "  b", "a: OK\nb: OK\n", 0, {}},
        {"comments, empty lines, leading blanks", "md5 --check list", "# made by hand\n\n \t" + kX + "  a\n",
         "a: OK\n", 0, {}},
        {"improper lines reported and skipped", "md5 --check list",
         kX + " a\n" + kX + "\ta\n" + kX.substr(1) + "  a\n" + "\\" + kX + "  a\\qb\n" + kX + "  \n" + kX +
             "  a\n",
         "a: OK\n", 0,
         {"tarn-host md5: list: 1: improperly formatted MD5 checksum line\n", "list: 2: improperly", "list: 3: improperly",
          "list: 4: improperly", "list: 5: improperly", "tarn-host md5: WARNING: 5 lines are improperly formatted\n"}},
        {"no proper line", "md5 --check list", "junk\n", "", 1,
         {"tarn-host md5: list: 1: improperly formatted MD5 checksum line\n",
          "tarn-host md5: list: no properly formatted checksum lines found\n"}},
        {"an empty list", "md5 --check list", "", "", 1, {"list: no properly formatted checksum lines found"}},
        {"the list from standard input", "md5 --check - < list", kX + "  a\n", "a: OK\n", 0, {}},
        {"pieces of one byte", "md5 --chunk 1 --check list", kY + "  b\n", "b: OK\n", 0, {}},
        {"keyed", "hmac-md5 --key key --check list", kKeyX + "  a\n" + kX + "  a\n", "a: OK\na: FAILED\n", 1,
         {"tarn-host hmac-md5: WARNING: 1 computed checksum did NOT match"}},
        {"keyed, improper", "hmac-md5 --key key --check list", "x\n" + kKeyX + "  a\n", "a: OK\n", 0,
         {"list: 1: improperly formatted HMAC-MD5 checksum line"}},
        {"no list", "md5 --check nolist", "", "", 1, {"tarn-host md5: nolist: "}},
        {"a list and files", "md5 --check list a", kX + "  a\n", "", 1, {"--check"}},
        {"no value", "md5 --check", "", "", 1, {"--check needs"}},
        {"no key", "hmac-md5 --check list", kKeyX + "  a\n", "", 1, {"no key"}},
    };
    const CliFolder here("DigestCheckLines");
    here.Write("a", "x");
    here.Write("b", "y");
    for (const Case& c : cases) {
        here.Write("list", c.list);
        std::string err;
        const CommandResult r = here.Run(c.command, &err);
        std::erase(err, '\r');
        EXPECT_EQ(r.status, c.status) << c.what << ": " << err;
        EXPECT_EQ(r.out, c.out) << c.what;
        if (c.err.empty()) {
            EXPECT_EQ(err, "") << c.what;
        }
        for (const std::string& part : c.err) EXPECT_NE(err.find(part), std::string::npos) << c.what << ": " << err;
    }
}

}  // namespace
}  // namespace tarntest
