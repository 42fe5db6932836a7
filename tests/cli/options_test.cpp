// The command lines from one table: how words are read (options and
// operands in any order, "--opt=value", "--" ending the options), what a
// bad word is told, and --help in one layout; then every command of
// tarn-host read so.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/report.h"
#include "tests/cli/cli_folder.h"
#include "tests/cli_util.h"

namespace tarntest {
namespace {

using tarnhost::Args;
using tarnhost::ParsedOptions;
using tarnhost::Presence;

// ParseInt's own verdict comes first, so n is looked at only after the text was read as a number
// from 0 to 1000. "10" passes, while "3" is read well and then fails on 3 % 2. The function
// answers only yes or no; the words "an even number" in the message come from the table entry.
bool IsEven(const std::string& text) {
    long long n = 0;
    return tarnhost::ParseInt(text, 0, 1000, &n) && n % 2 == 0;
}

// One option for each kind of value and each Presence, shared by both forms below. The order and
// the help texts matter, because the help test compares the printed table with them letter for
// letter.
constexpr tarnhost::OptionForm kOptions[] = {
    {"--count", "N",    tarnhost::Number(1, 9, "a count"),                Presence::kRequired,
     "how many times, 1 to 9"},
    {"--name",  "NAME", tarnhost::Text(),                                 Presence::kOptional, "a name"},
    {"--add",   "X",    tarnhost::Text(),                                 Presence::kRepeatable,
     "one more, as many as you like; this line is long enough to be wrapped at the edge of the help"},
    {"--mode",  "M",    tarnhost::Choice("fast|slow"),                    Presence::kOptional, "fast or slow"},
    {"--three", "T",    tarnhost::Choice("a|b|c"),                        Presence::kOptional, "a, b or c"},
    {"--even",  "E",    tarnhost::Checked(IsEven, "an even number"),      Presence::kOptional, "an even number"},
    {"--flag",  nullptr, tarnhost::Flag(),                                Presence::kOptional, "a flag"},
};
constexpr tarnhost::ExitStatus kStatuses[] = {{0, "done"}, {1, "not done"}};
// The two numbers are the fewest and the most operands: no FILE is refused, two are taken and a
// third is "one FILE too many (at most 2)". "FILE..." is what the usage line shows, "FILE" what
// the messages say.
constexpr tarnhost::CommandForm kTry = {
    "try", "FILE...", "FILE", 1, 2, "Tries the words.", kOptions, kStatuses, {},
};
// Differs from kTry in taking a single operand at most, which gives a second one its own message,
// naming both words.
constexpr tarnhost::CommandForm kOne = {
    "one", "FILE", "FILE", 1, 1, "One file.", kOptions, kStatuses, {},
};

// What one call of ParseOptions left behind. The status has no starting value here, so read it
// only where goOn is false.
struct Outcome {
    bool goOn;
    int status;
    ParsedOptions options;
    std::string err;
};

// Runs ParseOptions under the form's name, which the messages then carry, and keeps what went to
// stderr. What goes to stdout, such as the help, is caught and dropped.
Outcome Parse(const tarnhost::CommandForm& form, const Args& words, bool stopAtOperand = false) {
    tarnhost::SetReportCommand(form.name);
    Outcome o;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    o.goOn = tarnhost::ParseOptions(form, words, &o.options, &o.status, stopAtOperand);
    // Text still in the stdio buffers has to reach the captured streams before they are read back.
    std::fflush(stdout);
    std::fflush(stderr);
    o.err = testing::internal::GetCapturedStderr();
    // The text is not wanted, but fetching it ends the capture; googletest allows one capture of
    // stdout at a time, so the next Parse would otherwise abort.
    testing::internal::GetCapturedStdout();
    // The name is kept outside this function, so it is cleared lest later reports in this process
    // carry it.
    tarnhost::SetReportCommand("");
    return o;
}

TEST(Options, WordsAreReadAsGnuToolsReadThem) {
    struct Case {
        Args words;
        Args operands;
        // An empty string stands for an option that was not given, since Value and the joined
        // Values are then empty too.
        std::string name, add;  // --name's value, --add's values joined by ','
    };
    // Only the first "--" is dropped: "-", "--", "--" leaves "-" and "--" as operands. A value is
    // split off at the first '=', so "--name=a=b" gives "a=b", and a separate value may begin with
    // a dash, as "-n" does. A flag may be repeated.
    const Case cases[] = {
        {{"--count", "3", "a"}, {"a"}, "", ""},
        {{"--count=3", "a"}, {"a"}, "", ""},
        {{"a", "--count", "3", "b"}, {"a", "b"}, "", ""},
        {{"--count=3", "--", "--name", "-x"}, {"--name", "-x"}, "", ""},
        {{"--count=3", "-", "--", "--"}, {"-", "--"}, "", ""},
        {{"--count=3", "--", "--help"}, {"--help"}, "", ""},
        {{"--count=3", "--name=a=b", "x"}, {"x"}, "a=b", ""},
        {{"--count=3", "--name", "-n", "x"}, {"x"}, "-n", ""},
        {{"--count=3", "--add", "1", "--add=2", "x", "--add", "3"}, {"x"}, "", "1,2,3"},
        {{"--count=3", "--flag", "--flag", "x"}, {"x"}, "", ""},
        {{"--count=9", "--mode=slow", "--three", "c", "--even=10", "x"}, {"x"}, "", ""},
    };
    for (const Case& c : cases) {
        const Outcome o = Parse(kTry, c.words);
        const std::string words = testing::PrintToString(c.words);
        ASSERT_TRUE(o.goOn) << words << ": " << o.err;
        EXPECT_EQ(o.err, "") << words;
        EXPECT_EQ(o.options.operands, c.operands) << words;
        EXPECT_EQ(o.options.Value("--name"), c.name) << words;
        std::string add;
        // Values come in command-line order whichever way each was written: "--add 1", "--add=2"
        // and a later "--add 3" join to "1,2,3".
        for (const std::string& v : o.options.Values("--add")) add += (add.empty() ? "" : ",") + v;
        EXPECT_EQ(add, c.add) << words;
        // Every case gives --count, so the fallback 0 is never the right answer and stoll always
        // has digits to read.
        EXPECT_EQ(o.options.Number("--count", 0), std::stoll(o.options.Value("--count"))) << words;
    }
    // tarn-host's own options end at the command's name.
    Outcome o = Parse(kTry, {"--flag", "cmd", "--bogus", "--"}, true);
    // Here reading stops at the first operand, and the words after it go to rest untouched, a "--"
    // included, for the command to read itself. Neither of these two lines gives the required
    // --count, and that is not refused in this mode.
    ASSERT_TRUE(o.goOn) << o.err;
    EXPECT_EQ(o.options.operands, Args{"cmd"});
    EXPECT_EQ(o.options.rest, (Args{"--bogus", "--"}));
    // This "--" stands before the operand, so it is used up: "--cmd" becomes the operand and only
    // "x" is left in rest.
    o = Parse(kTry, {"--", "--cmd", "x"}, true);
    ASSERT_TRUE(o.goOn) << o.err;
    EXPECT_EQ(o.options.operands, Args{"--cmd"});
    EXPECT_EQ(o.options.rest, Args{"x"});
}

TEST(Options, EachBadWordIsToldInTheSameWords) {
    struct Case {
        const tarnhost::CommandForm* form;
        Args words;
        std::string err;
    };
    // Words are judged from left to right, so "--bogus" is told although "--help" follows, and a
    // lone "--count" is told its missing value, not the missing FILE. "03" is refused though 3 is
    // in range. A value holding an apostrophe is shown in double quotes.
    const Case cases[] = {
        {&kTry, {"--count"}, "tarn-host try: --count needs a value (see tarn-host try --help)\n"},
        {&kTry, {"--count=0", "x"}, "tarn-host try: --count: '0' is not a count from 1 to 9\n"},
        {&kTry, {"--count=03", "x"}, "tarn-host try: --count: '03' is not a count from 1 to 9\n"},
        {&kTry, {"--count=", "x"}, "tarn-host try: --count: '' is not a count from 1 to 9\n"},
        {&kTry, {"--count=1", "--name=", "x"}, "tarn-host try: --name: '' is empty\n"},
        {&kTry, {"--count=1", "--name", "a b", "--name=it's", "x"},
         "tarn-host try: --name is given twice ('a b' and \"it's\")\n"},
        {&kTry, {"--count=1", "--flag=1", "x"}, "tarn-host try: --flag takes no value ('--flag=1') (see tarn-host try --help)\n"},
        {&kTry, {"--count=1", "--mode", "medium", "x"}, "tarn-host try: --mode: 'medium' is neither fast nor slow\n"},
        {&kTry, {"--count=1", "--three=d", "x"}, "tarn-host try: --three: 'd' is not one of a, b, c\n"},
        {&kTry, {"--count=1", "--even=3", "x"}, "tarn-host try: --even: '3' is not an even number\n"},
        {&kTry, {"--count=1", "--bogus", "x"}, "tarn-host try: unknown option '--bogus' (see tarn-host try --help)\n"},
        {&kTry, {"--bogus=1"}, "tarn-host try: unknown option '--bogus' (see tarn-host try --help)\n"},
        {&kTry, {"-x"}, "tarn-host try: unknown option '-x' (see tarn-host try --help)\n"},
        {&kTry, {"--bogus", "--help"}, "tarn-host try: unknown option '--bogus' (see tarn-host try --help)\n"},
        {&kTry, {"x"}, "tarn-host try: --count is needed (see tarn-host try --help)\n"},
        {&kTry, {}, "tarn-host try: FILE and --count are needed (see tarn-host try --help)\n"},
        {&kTry, {"--count=1", "a", "b", "c"}, "tarn-host try: 'c': one FILE too many (at most 2)\n"},
        {&kOne, {"--count=1", "a", "b"}, "tarn-host one: one FILE only ('a' and 'b')\n"},
    };
    for (const Case& c : cases) {
        const Outcome o = Parse(*c.form, c.words);
        const std::string words = testing::PrintToString(c.words);
        EXPECT_FALSE(o.goOn) << words;
        EXPECT_EQ(o.status, 1) << words;
        // The whole of stderr is compared, so a second message after the first would fail the
        // case.
        EXPECT_EQ(o.err, c.err) << words;
    }
    // --help where it is met: before a bad word, it is printed and the
    // reading ends well.
    const Outcome help = Parse(kTry, {"--help", "--bogus"});
    // Help ends the reading just as a bad word does; only the status 0 tells them apart. The
    // missing --count and FILE are not complained of either.
    EXPECT_FALSE(help.goOn);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
}

// Help texts start two spaces after the longest spelling, "--name NAME": 2 + 11 + 2 puts them at
// column 15, where wrapped lines go on too. The usage line names the required option and folds the
// others into [OPTION]...
TEST(Options, HelpHasOneLayoutFromTheTable) {
    testing::internal::CaptureStdout();
    tarnhost::PrintHelp(kTry, stdout);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "usage: tarn-host try --count N [OPTION]... FILE...\n"
              "\n"
              "Tries the words.\n"
              "\n"
              "options:\n"
              "  --count N    how many times, 1 to 9\n"
              "  --name NAME  a name\n"
              "  --add X      one more, as many as you like; this line is long enough to be\n"
              "               wrapped at the edge of the help\n"
              "  --mode M     fast or slow\n"
              "  --three T    a, b or c\n"
              "  --even E     an even number\n"
              "  --flag       a flag\n"
              "  -h, --help   print this help and end\n"
              "\n"
              "exit status:\n"
              "  0  done\n"
              "  1  not done\n");
}

// Every command's help in that layout, with the options it takes.
TEST(Options, EveryCommandsHelpComesFromItsTable) {
    // The empty name is tarn-host itself, whose help also lists commands; the spaces after
    // "describe" and "sample" make the whole name match.
    const struct {
        const char* command;
        std::vector<const char*> options;
    } commands[] = {
        {"", {"--plugin PATH", "--threads N", "--strict", "TARN_HOST_MAX_PICTURE_BYTES=N", "describe  ", "sample  "}},
        {"describe", {"--json"}},
        {"extract", {"--flags N", "--out DIR", "--mask MASK", "--format FORMAT", "--keep-depth"}},
        {"combine", {"--red R", "--alpha A", "--pictures", "--out OUT", "--mask-out MASK", "--keep-depth"}},
        {"md5", {"--chunk N", "--tag", "--check LIST", "--ignore-missing", "--quiet", "--status", "--strict", "--warn"}},
        {"hmac-md5", {"--key TEXT", "--key-file FILE", "--check LIST", "--warn"}},
        {"sample", {"--size WxH"}},
    };
    for (const auto& c : commands) {
        const std::string name = c.command;
        const CommandResult r = RunTarnHost(name + " --help");
        EXPECT_EQ(r.status, 0) << name;
        // Searching backwards from position 0 can match only at the very start, so this asks
        // whether the help begins with the usage line.
        EXPECT_EQ(r.out.rfind("usage: tarn-host" + (name.empty() ? "" : " " + name) + " ", 0), 0u) << r.out;
        const std::size_t options = r.out.find("\n\noptions:\n"), status = r.out.find("\n\nexit status:\n  0  done");
        EXPECT_NE(options, std::string::npos) << r.out;
        EXPECT_NE(status, std::string::npos) << r.out;
        EXPECT_LT(options, status) << r.out;
        EXPECT_NE(r.out.find("  -h, --help "), std::string::npos) << r.out;
        // The newline and two spaces tie the match to the start of an entry, so an option merely
        // mentioned in another's text does not count.
        for (const char* option : c.options)
            EXPECT_NE(r.out.find(std::string("\n  ") + option), std::string::npos) << name << ": " << option;
        std::size_t longest = 0;
        for (std::size_t at = 0, end; at < r.out.size(); at = end + 1) {
            end = r.out.find('\n', at);
            longest = std::max(longest, end - at);
        }
        // In kTry's help the line ending "long enough to be" is 76 characters long; "wrapped"
        // would make it 84, so it moves down.
        EXPECT_LE(longest, 79u) << name;
    }
}

// "--" ends the options and "--opt=value" gives one, for every command.
TEST(Options, EveryCommandTakesDashDashAndOptEqualsValue) {
    // The steps share this folder and build on each other: sample writes the picture, extract
    // splits it into planes, and combine reads one of them. Keep their order.
    const CliFolder here("OptionsEveryCommand");
    here.Write("-dash", "x");
    std::string err;
    CommandResult r = here.Run("--threads=2 sample --size=8x6 -- -s.png", &err);
    // Stops the test here, since extract would have no picture to read.
    ASSERT_EQ(r.status, 0) << err;
    EXPECT_EQ(r.out, "-s.png\n");
    r = here.Run("extract --flags=7 --out=planes --format=bmp -- -s.png", &err);
    EXPECT_EQ(r.status, 0) << err;
    EXPECT_EQ(FolderNames(here.Path() + "/planes"), (std::vector<std::string>{"BlueChannel.pgm", "GreenChannel.pgm",
                                                                              "RedChannel.pgm"}));
    r = here.Run("combine --red=planes/RedChannel.pgm --out=-c.bmp", &err);
    EXPECT_EQ(r.status, 0) << err;
    EXPECT_EQ(r.out, "-c.bmp\n");
    // Behind "--" the same spelling is an operand, which combine refuses, instead of the option
    // that was accepted just above.
    r = here.Run("combine --red=planes/RedChannel.pgm -- --out=x.bmp", &err);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(err.find("unknown argument '--out=x.bmp'"), std::string::npos) << err;
    r = here.Run("md5 --chunk=2 -- -dash", &err);
    EXPECT_EQ(r.status, 0) << err;
    EXPECT_EQ(r.out, "9dd4e461268c8034f5c8564e155c67a6  -dash\n");
    r = here.Run("hmac-md5 --key=key -- -dash", &err);
    EXPECT_EQ(r.status, 0) << err;
    EXPECT_EQ(r.out, "73d8b173b9fd35a933e2f69033f551c3  -dash\n");
    // The digest line just printed serves as the list to check, so a listed name beginning with a
    // dash is shown to be read as a file and not as an option.
    here.Write("list", r.out);
    r = here.Run("hmac-md5 --key=key --check=list", &err);
    EXPECT_EQ(r.status, 0) << err;
    EXPECT_EQ(r.out, "-dash: OK\n");
    r = here.Run("describe --json=yes", &err);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(err.find("--json takes no value"), std::string::npos) << err;
    // Before the command's name, "--" ends only tarn-host's own options; the next word is still
    // taken as the command.
    r = here.Run("-- describe", &err);
    EXPECT_EQ(r.status, 0) << err;
}

}  // namespace
}  // namespace tarntest
