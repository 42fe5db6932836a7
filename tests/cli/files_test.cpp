// tarn-host's output files under failure and attack: a run puts all its
// files in place or none, says so by its status, leaves no temporary or
// folder of its own behind (signals included), keeps who may read a file
// it replaces, and cannot be steered by links planted beside its outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli_util.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tarntest {
namespace {

namespace fs = std::filesystem;

// The hidden names in a folder: temporaries and set-aside copies.
std::vector<std::string> Temporaries(const fs::path& folder) {
    std::vector<std::string> names = FolderNames(folder);
    names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n[0] != '.'; }),
                names.end());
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

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = TempFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_EQ(RunTarnHost("sample " + At("s.png") + " --size 64x48").status, 0);
        ASSERT_EQ(RunTarnHost("extract " + At("s.png") + " --flags 15 --out " + Quote(dir)).status, 0);
        fs::create_directories(Path("pc"));
        std::ofstream(Path("pc/RedChannel.pgm")) << "old red";
        std::ofstream(Path("pc/GreenChannel.pgm")) << "old green";
        std::ofstream(Path("pc/m.bmp")) << "old mask";
        std::ofstream(Path("pc/r.bmp")) << "old result";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string At(const std::string& name) const { return Quote((fs::path(dir) / name).string()); }
    fs::path Path(const std::string& name) const { return fs::path(dir) / name; }
    // The old files of pc/ as they were, and nothing beside them.
    void ExpectOldFiles(const std::string& what) const {
        EXPECT_EQ(FileBytes(Path("pc/RedChannel.pgm")), "old red") << what;
        EXPECT_EQ(FileBytes(Path("pc/GreenChannel.pgm")), "old green") << what;
        EXPECT_EQ(FileBytes(Path("pc/m.bmp")), "old mask") << what;
        EXPECT_EQ(FileBytes(Path("pc/r.bmp")), "old result") << what;
        EXPECT_EQ(FolderNames(Path("pc")), (std::vector<std::string>{"GreenChannel.pgm", "RedChannel.pgm", "m.bmp", "r.bmp"}))
            << what;
    }
    std::string ExtractRedGreen(const std::string& folder) const {
        return "extract " + At("s.png") + " --flags 3 --out " + At(folder);
    }
    std::string CombineWithMask(const std::string& out, const std::string& maskOut) const {
        return "combine --red " + At("RedChannel.pgm") + " --alpha " + At("AlphaChannel.pgm") + " --out " + At(out) +
               " --mask-out " + At(maskOut);
    }

    std::string dir;
};

// A file that cannot be replaced, met after another output was put in
// place: the run fails and the file already replaced is put back.  The
// second file is made immutable (Linux, as root on ext4) or held open
// without leave to delete it (Windows).
TEST_F(FilesTest, AFailedRunPutsEveryOldFileBack) {
    const struct {
        const char* what;
        std::string command;
        const char* pinned;
        bool readOnlyResult;  // r.bmp read-only: so is the new file put back
    } cases[] = {
        {"extract, the second plane pinned", ExtractRedGreen("pc"), "pc/GreenChannel.pgm", false},
        {"combine, the mask pinned", CombineWithMask("pc/r.bmp", "pc/m.bmp"), "pc/m.bmp", false},
        {"combine, a read-only result, then the mask pinned", CombineWithMask("pc/r.bmp", "pc/m.bmp"), "pc/m.bmp", true},
        {"combine, a new result, then the mask pinned", CombineWithMask("pc/new.bmp", "pc/m.bmp"), "pc/m.bmp", false},
    };
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    for (const auto& c : cases) {
        if (c.readOnlyResult) fs::permissions(Path("pc/r.bmp"), readOnly);
#if defined(_WIN32)
        FILE* held = _wfopen(Path(c.pinned).c_str(), L"rb");
        ASSERT_NE(held, nullptr);
#else
        chmod(Path("pc/RedChannel.pgm").c_str(), 0600);
        if (std::system(("chattr +i " + At(c.pinned) + " 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "chattr +i needs root and a file system that has it";
#endif
        const CommandResult r = RunTarnHost(c.command + " 2>&1");
#if defined(_WIN32)
        std::fclose(held);
#else
        std::system(("chattr -i " + At(c.pinned)).c_str());
        struct stat st = {};
        EXPECT_EQ(stat(Path("pc/RedChannel.pgm").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
#endif
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(std::string(c.pinned).substr(3) + "': cannot put the written file in place"), std::string::npos)
            << c.what << "\n" << r.out;
        ExpectOldFiles(c.what);
        if (c.readOnlyResult) {
            EXPECT_EQ(fs::status(Path("pc/r.bmp")).permissions() & fs::perms::owner_write, fs::perms::none) << c.what;
            fs::permissions(Path("pc/r.bmp"), fs::perms::owner_write, fs::perm_options::add);
        }
    }
}

// Two names for one place are refused before anything is written, however
// they are spelled, whether or not the file exists yet, and however the
// folder is reached: through a link, a second mount of it, or on Windows
// the system's own spellings of a full path.
TEST_F(FilesTest, OutputsAreComparedByWhereTheyLead) {
    fs::create_directories(Path("sub"));
    const std::string full = fs::absolute(Path("pc/m.bmp")).make_preferred().string();
    const auto Name = [&](const std::string& n) { return n.rfind("\\\\", 0) == 0 ? Quote(n) : At(n); };
    struct Case {
        const char* what;
        std::string out, maskOut;
    };
    std::vector<Case> cases = {
        {"a new file, once with ./", "X.bmp", "./X.bmp"},
        {"a new file through a folder and back", "sub/../X.bmp", "X.bmp"},
        {"a new file through a missing folder and back", "none/../X.bmp", "X.bmp"},
        {"an existing file", "pc/m.bmp", "pc/./m.bmp"},
#if defined(_WIN32)
        {"names differing in case", "R.bmp", "r.BMP"},
        {"a path in the \\\\?\\ form", "pc/m.bmp", "\\\\?\\" + full},
        {"a path in the \\\\.\\ form", "pc/m.bmp", "\\\\.\\" + full},
#else
        {"a folder through a link", "here/X.bmp", "X.bmp"},
#endif
    };
#if !defined(_WIN32)
    fs::create_directory_symlink(".", Path("here"));
    fs::create_directories(Path("bound"));
    const bool bound = std::system(("mount --bind " + At("pc") + " " + At("bound") + " 2>/dev/null").c_str()) == 0;
    if (bound) cases.push_back({"a folder mounted at a second place", "pc/X.bmp", "bound/X.bmp"});
#endif
    for (const Case& c : cases) {
        const CommandResult r =
            RunTarnHost("combine --red " + At("RedChannel.pgm") + " --alpha " + At("AlphaChannel.pgm") + " --out " +
                        Name(c.out) + " --mask-out " + Name(c.maskOut) + " 2>&1");
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find("leads to the same file as"), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_FALSE(fs::exists(Path("X.bmp"))) << c.what;
        EXPECT_FALSE(fs::exists(Path("R.bmp"))) << c.what;
        ExpectOldFiles(c.what);
    }
#if !defined(_WIN32)
    if (bound) {
        EXPECT_EQ(std::system(("umount " + At("bound")).c_str()), 0);
    }
#endif
}

// A folder is made as mkdir -p makes it, step by step: "q/b/.." is q, and on
// Windows "Z:newdir" is newdir in the current folder of drive Z.
TEST_F(FilesTest, FoldersAreMadeAsMkdirMakesThem) {
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    struct Case {
        const char* what;
        std::string out;
        std::vector<const char*> made;
    };
    std::vector<Case> cases = {
        {"a folder and back", "q/b/../c", {"q/c/RedChannel.pgm", "q/b"}},
        {"a folder and back at the end", "q2/b/..", {"q2/RedChannel.pgm", "q2/b"}},
    };
#if defined(_WIN32)
    cases.push_back({"drive-relative", dir.substr(0, 2) + "newdir", {"newdir/RedChannel.pgm"}});
#endif
    for (const Case& c : cases) {
        const CommandResult r = RunTarnHost("extract s.png --flags 1 --out " + Quote(c.out) + " 2>&1");
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
        for (const char* made : c.made) EXPECT_TRUE(fs::exists(Path(made))) << c.what << ": " << made;
    }
    fs::current_path(before);
}

// The longest name the system takes (255 bytes on Linux, 255 characters
// on Windows) works as an output.
TEST_F(FilesTest, TheLongestNameWorks) {
    const std::string name = std::string(251, 'n') + ".bmp";
    const struct {
        const char* what;
        std::string command;
    } cases[] = {
        {"sample", "sample " + At(name)},
        {"combine", "combine --red " + At("RedChannel.pgm") + " --out " + At("pc/" + name)},
    };
    for (const auto& c : cases) {
        const CommandResult r = RunTarnHost(c.command + " 2>&1");
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
    }
    EXPECT_EQ(FileBytes(Path(name)).substr(0, 2), "BM");
    EXPECT_EQ(FileBytes(Path("pc/" + name)).substr(0, 2), "BM");
}

#if !defined(_WIN32)

// A shell command line, its standard error and output together.
CommandResult Shell(const std::string& line) {
    CommandResult r;
    FILE* p = popen(("{ " + line + "; } 2>&1").c_str(), "r");
    if (!p) return r;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
    const int raw = pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

// Failures after files are written: standard output that cannot take the
// list, and writes past the file size limit, whose cause is said.  Nothing
// is replaced and no folder of the run stays, however deep.
TEST_F(FilesTest, AFailureLeavesNoFileOrFolderOfTheRun) {
    const std::string host = Quote(TarnHostPath()) + " ";
    const std::string limited = "trap '' XFSZ; ulimit -f 4; exec " + host;
    const struct {
        const char* what;
        std::string line;
        const char* message;
    } cases[] = {
        {"extract, stdout full", host + ExtractRedGreen("pc") + " >/dev/full", "write error on standard output"},
        {"combine, stdout full", host + CombineWithMask("pc/r.bmp", "pc/m.bmp") + " >/dev/full",
         "write error on standard output"},
        {"extract into new folders, stdout full", host + ExtractRedGreen("a/b/c") + " >/dev/full",
         "write error on standard output"},
        {"extract into new folders and back, stdout full", host + ExtractRedGreen("a/b/../c") + " >/dev/full",
         "write error on standard output"},
        {"sample, stdout full", host + "sample " + At("pc/new.png") + " >/dev/full", "write error on standard output"},
        {"sample over a file, stdout full", host + "sample " + At("pc/m.bmp") + " >/dev/full",
         "write error on standard output"},
        {"extract, file size limit", limited + "extract " + At("s.png") + " --flags 240 --out " + At("pc"),
         "write failed: File too large"},
        {"extract into new folders, file size limit",
         limited + "extract " + At("s.png") + " --flags 240 --out " + At("a/b/c"), "write failed: File too large"},
        {"sample, file size limit", limited + "sample " + At("pc/m.bmp") + " --size 400x400",
         "m.bmp': write failed: File too large"},
    };
    for (const auto& c : cases) {
        const CommandResult r = Shell(c.line);
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_FALSE(fs::exists(Path("a"))) << c.what;
        ExpectOldFiles(c.what);
    }
}

// A disk that fills up (a small memory file system, mounted where root
// may) is said as such, and the run leaves nothing on it.
TEST_F(FilesTest, AFullDiskIsSaidSo) {
    fs::create_directories(Path("full"));
    if (std::system(("mount -t tmpfs -o size=64k tarn-full " + At("full") + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "mounting needs root";
    std::ofstream(Path("full/old.bmp")) << "old picture";
    const struct {
        const char* what;
        std::string command;
        const char* message;
    } cases[] = {
        {"sample", "sample " + At("full/old.bmp") + " --size 400x400", "old.bmp': write failed: No space left on device"},
        {"extract into a new folder", "extract " + At("s.png") + " --flags 240 --out " + At("full/x/y"),
         "write failed: No space left on device"},
    };
    for (const auto& c : cases) {
        const CommandResult r = RunTarnHost(c.command + " 2>&1");
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_EQ(FolderNames(Path("full")), std::vector<std::string>{"old.bmp"}) << c.what;
        EXPECT_EQ(FileBytes(Path("full/old.bmp")), "old picture") << c.what;
    }
    EXPECT_EQ(std::system(("umount " + At("full")).c_str()), 0);
}

// tarn-host started with its standard output the write end of a pipe:
// closed, or full so that it stops at its first line out, with all its
// files written and none in place.  Its standard error goes to ERR (or
// nowhere); SIGPIPE ignored from the start when PIPE_IGNORED, as nohup
// leaves it.
struct Started {
    pid_t pid = -1;
    int readEnd = -1;
};

Started Start(const std::vector<std::string>& args, bool closedPipe, bool pipeIgnored = false,
              const std::string& err = "/dev/null") {
    Started s;
    int fds[2];
    if (pipe(fds) != 0) return s;
    if (closedPipe) {
        close(fds[0]);
    } else {
        fcntl(fds[1], F_SETFL, O_NONBLOCK);
        static const char chunk[4096] = {};
        while (write(fds[1], chunk, sizeof chunk) > 0) {
        }
        fcntl(fds[1], F_SETFL, 0);
        s.readEnd = fds[0];
    }
    const std::string host = TarnHostPath();
    std::vector<char*> argv{const_cast<char*>(host.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    s.pid = fork();
    if (s.pid == 0) {
        dup2(fds[1], 1);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(errFd, 2);
        if (!closedPipe) close(fds[0]);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
        if (pipeIgnored) signal(SIGPIPE, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(host.c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);
    return s;
}

// Whether NAME is a temporary of one of TARGETS: "." and the target (cut
// short so that the whole is 255 bytes at most), ".tarn-" and ten letters
// or digits.
bool IsTemporaryOf(const std::string& name, const std::vector<std::string>& targets) {
    const std::size_t tail = name.size() - 16;
    if (name.size() < 17 || name.size() > 255 || name.compare(tail, 6, ".tarn-") != 0) return false;
    for (std::size_t k = tail + 6; k < name.size(); ++k)
        if (!std::islower(static_cast<unsigned char>(name[k])) && !std::isdigit(static_cast<unsigned char>(name[k])))
            return false;
    const std::string kept = name.substr(1, tail - 1);
    return std::any_of(targets.begin(), targets.end(), [&](const std::string& t) {
        return t == kept || (name.size() == 255 && t.compare(0, kept.size(), kept) == 0);
    });
}

// Interrupted with its files written and none yet in place, a run removes
// them (and the folders it made, however many) and ends by the signal.
// SIGPIPE is a reader that went away, as it ends md5sum and cat.  The
// temporaries seen meanwhile are named after their files.
TEST_F(FilesTest, SignalsRemoveEveryTemporaryAndFolder) {
    std::string deep = "n";
    for (int k = 0; k < 70; ++k) deep += "/d";
    const std::string longName = std::string(251, 'n') + ".bmp";
    const std::vector<std::string> planes{"RedChannel.pgm", "GreenChannel.pgm"};
    const auto Extract = [&](const std::string& out) {
        return std::vector<std::string>{"extract", Path("s.png").string(), "--flags", "3", "--out", Path(out).string()};
    };
    const struct {
        const char* what;
        int signal;
        std::vector<std::string> args;
        const char* watched;  // where the temporaries lie
        std::vector<std::string> targets;
    } cases[] = {
        {"SIGINT", SIGINT, Extract("pc"), "pc", planes},
        {"SIGTERM", SIGTERM, Extract("pc"), "pc", planes},
        {"SIGHUP", SIGHUP, Extract("pc"), "pc", planes},
        {"SIGPIPE", SIGPIPE, Extract("pc"), nullptr, {}},
        {"SIGTERM, new folders", SIGTERM, Extract("n/a/b"), "n/a/b", planes},
        {"SIGPIPE, new folders", SIGPIPE, Extract("n/a/b"), nullptr, {}},
        {"SIGTERM, 71 new folders", SIGTERM, Extract(deep), deep.c_str(), planes},
        {"SIGINT, sample, the longest name", SIGINT, {"sample", Path("pc/" + longName).string()}, "pc", {longName}},
    };
    for (const auto& c : cases) {
        const Started s = Start(c.args, c.signal == SIGPIPE);
        ASSERT_GT(s.pid, 0);
        if (c.watched) {
            const std::size_t count = c.targets.size();
            for (int k = 0; k < 10000 && Temporaries(Path(c.watched)).size() < count; ++k) usleep(1000);
            usleep(20000);  // and on to the list
            const std::vector<std::string> seen = Temporaries(Path(c.watched));
            EXPECT_EQ(seen.size(), count) << c.what;
            for (const std::string& t : seen) EXPECT_TRUE(IsTemporaryOf(t, c.targets)) << c.what << ": " << t;
            kill(s.pid, c.signal);
        }
        int raw = 0;
        ASSERT_EQ(waitpid(s.pid, &raw, 0), s.pid);
        if (s.readEnd >= 0) close(s.readEnd);
        EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == c.signal) << c.what << ": status " << raw;
        EXPECT_FALSE(fs::exists(Path("n"))) << c.what;
        ExpectOldFiles(c.what);
    }
    // A filter whose reader went away dies as quietly as md5sum.
    const Started s = Start({"md5", Path("s.png").string()}, true);
    int raw = 0;
    ASSERT_EQ(waitpid(s.pid, &raw, 0), s.pid);
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGPIPE) << "md5: status " << raw;
}

// A signal ignored from the start stays ignored: started as nohup starts
// it, a run whose reader went away says so and ends with status 1.
TEST_F(FilesTest, AnIgnoredSignalStaysIgnored) {
    const std::string err = Path("err.txt").string();
    const Started s = Start({"extract", Path("s.png").string(), "--flags", "3", "--out", Path("pc").string()}, true,
                            true, err);
    int raw = 0;
    ASSERT_EQ(waitpid(s.pid, &raw, 0), s.pid);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << "status " << raw;
    EXPECT_NE(FileBytes(err).find("write error on standard output"), std::string::npos) << FileBytes(err);
    fs::remove(err);
    ExpectOldFiles("SIGPIPE ignored");
}

// Links planted where a temporary might be made are never followed: the
// run makes its own files, under names no one can foresee.  The links sit
// at the names of the run's process id and counter.
TEST_F(FilesTest, TemporariesAreNotOpenedThroughPlantedLinks) {
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    const std::string host = TarnHostPath(), source = Path("s.png").string(), out = Path("pc").string();
    const pid_t pid = fork();
    if (pid == 0) {
        char go;
        close(gate[1]);
        if (read(gate[0], &go, 1) != 1) _exit(126);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(host.c_str(), host.c_str(), "extract", source.c_str(), "--flags", "3", "--out", out.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    close(gate[0]);
    for (const char* name : {"RedChannel.pgm", "GreenChannel.pgm"})
        for (int counter = 1; counter <= 4; ++counter)
            fs::create_symlink(Path("planted-" + std::to_string(counter)),
                               Path("pc/." + std::string(name) + ".tarn-" + std::to_string(pid) + "-" +
                                    std::to_string(counter)));
    ASSERT_EQ(write(gate[1], "x", 1), 1);
    close(gate[1]);
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
    for (int counter = 1; counter <= 4; ++counter) EXPECT_FALSE(fs::exists(Path("planted-" + std::to_string(counter))));
    for (const char* name : {"pc/RedChannel.pgm", "pc/GreenChannel.pgm"}) {
        EXPECT_FALSE(fs::is_symlink(Path(name))) << name;
        EXPECT_EQ(FileBytes(Path(name)).substr(0, 3), "P5\n") << name;
    }
}

// A file replaced keeps its permission bits, and its owner and group when
// run as root.  A file with other hard links gets a file of its own at
// its name: the other names keep the old contents.
TEST_F(FilesTest, AReplacedFileKeepsWhoMayReadIt) {
    const bool root = geteuid() == 0;
    const struct {
        mode_t mode;
        uid_t owner;
        gid_t group;
    } cases[] = {{0600, 0, 0}, {0640, 1234, 5678}, {0444, 0, 4321}, {0755, 4321, 0}, {06755, 0, 0}, {01640, 1234, 5678}};
    fs::create_hard_link(Path("pc/GreenChannel.pgm"), Path("other-name"));
    for (const auto& c : cases) {
        for (const char* name : {"pc/RedChannel.pgm", "pc/GreenChannel.pgm"}) {
            if (root) {
                ASSERT_EQ(chown(Path(name).c_str(), c.owner, c.group), 0);
            }
            ASSERT_EQ(chmod(Path(name).c_str(), c.mode), 0);  // after: a change of owner clears set-id bits
        }
        const CommandResult r = RunTarnHost(ExtractRedGreen("pc") + " 2>&1");
        EXPECT_EQ(r.status, 0) << r.out;
        for (const char* name : {"pc/RedChannel.pgm", "pc/GreenChannel.pgm"}) {
            struct stat st = {};
            ASSERT_EQ(stat(Path(name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.mode) << name << " mode " << std::oct << c.mode;
            if (root) {
                EXPECT_EQ(st.st_uid, c.owner) << name;
                EXPECT_EQ(st.st_gid, c.group) << name;
            }
            EXPECT_EQ(FileBytes(Path(name)).substr(0, 3), "P5\n") << name;
        }
    }
    EXPECT_EQ(FileBytes(Path("other-name")), "old green");
}

// An output that is a symbolic link becomes a file at the link's name with
// what the file it named has (mode, owner, group), never the link's own
// 0777 and owner; the file it named keeps its bytes.
TEST_F(FilesTest, AnOutputThatIsALinkGetsWhatItsFileHas) {
    std::ofstream(Path("named")) << "named";
    ASSERT_EQ(chmod(Path("named").c_str(), 0600), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(Path("named").c_str(), 1234, 5678), 0);
    }
    fs::remove(Path("pc/RedChannel.pgm"));
    fs::create_symlink(Path("named"), Path("pc/RedChannel.pgm"));
    const CommandResult r = RunTarnHost(ExtractRedGreen("pc") + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    struct stat st = {};
    ASSERT_EQ(lstat(Path("pc/RedChannel.pgm").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }
    EXPECT_EQ(FileBytes(Path("named")), "named");
}

// A replaced file keeps its POSIX ACL, as cp -p and sed -i keep it: the
// user kept out (nobody, ---) stays out of a file whose mode lets others
// read.  A file without one gets none from the folder's default ACL.
TEST_F(FilesTest, AReplacedFileKeepsItsAcl) {
    // struct posix_acl_xattr_header and its entries: tag, permissions, id.
    const auto Acl = [](std::initializer_list<std::array<std::uint32_t, 3>> entries) {
        std::string blob(4, '\0');
        blob[0] = 2;  // version
        for (const auto& e : entries) {
            const std::uint16_t tag = static_cast<std::uint16_t>(e[0]), perm = static_cast<std::uint16_t>(e[1]);
            blob.append(reinterpret_cast<const char*>(&tag), 2).append(reinterpret_cast<const char*>(&perm), 2);
            blob.append(reinterpret_cast<const char*>(&e[2]), 4);
        }
        return blob;
    };
    constexpr std::uint32_t kAny = 0xffffffff;
    // user::rw- user:nobody:--- group::r-- mask::r-- other::r--
    const std::string keptOut = Acl({{0x01, 6, kAny}, {0x02, 0, 65534}, {0x04, 4, kAny}, {0x10, 4, kAny}, {0x20, 4, kAny}});
    // default: user::rwx user:nobody:rwx group::r-x mask::rwx other::r-x
    const std::string inherited = Acl({{0x01, 7, kAny}, {0x02, 7, 65534}, {0x04, 5, kAny}, {0x10, 7, kAny}, {0x20, 5, kAny}});
    const std::string red = Path("pc/RedChannel.pgm").string();
    ASSERT_EQ(chmod(red.c_str(), 0644), 0);
    if (setxattr(red.c_str(), "system.posix_acl_access", keptOut.data(), keptOut.size(), 0) != 0)
        GTEST_SKIP() << "no POSIX ACLs here: " << std::strerror(errno);
    ASSERT_EQ(setxattr(Path("pc").c_str(), "system.posix_acl_default", inherited.data(), inherited.size(), 0), 0);
    const auto AclOf = [](const std::string& path) {
        char buffer[1024];
        const ssize_t n = getxattr(path.c_str(), "system.posix_acl_access", buffer, sizeof buffer);
        return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
    };
    const std::string before = AclOf(red);
    const CommandResult r = RunTarnHost(ExtractRedGreen("pc") + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(FileBytes(red).substr(0, 3), "P5\n");
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(AclOf(red), before);
    EXPECT_EQ(AclOf(Path("pc/GreenChannel.pgm").string()), "") << "none before, none after";
}

// Runs tarn-host with ARGS as user UID, main group GID and the groups
// GROUPS, its standard output to nowhere and its error into *err; the exit
// status, or -1.
int RunAs(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::vector<std::string>& args,
          std::string* err) {
    const std::string host = TarnHostPath();
    char errName[] = "/tmp/tarn-err-XXXXXX";
    const int errFd = mkstemp(errName);
    if (errFd < 0) return -1;
    std::vector<char*> argv{const_cast<char*>(host.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(errFd, 2);
        if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
        execv(host.c_str(), argv.data());
        _exit(127);
    }
    int raw = 0;
    const bool waited = pid > 0 && waitpid(pid, &raw, 0) == pid;
    close(errFd);
    *err = FileBytes(errName);
    unlink(errName);
    return waited && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// A user who is not root: a file replaced keeps its group where the user
// is in it, though it is not their main group (as sed -i keeps it); another
// user's file in a sticky folder, which the user may write but never
// replace, is refused before anything is written, and nothing is left.
TEST_F(FilesTest, AnotherUsersRunKeepsGroupsAndLeavesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as other users";
    constexpr uid_t kUser = 1234, kOther = 4321;
    constexpr gid_t kMain = 1234, kSecond = 5678;
    fs::create_directories(Path("g"));
    ASSERT_EQ(chown(Path("g").c_str(), kUser, kMain), 0);
    std::ofstream(Path("g/RedChannel.pgm")) << "old red";
    ASSERT_EQ(chown(Path("g/RedChannel.pgm").c_str(), kUser, kSecond), 0);
    ASSERT_EQ(chmod(Path("g/RedChannel.pgm").c_str(), 0640), 0);
    std::string err;
    const std::vector<std::string> intoG{"extract", Path("s.png").string(), "--flags", "1", "--out", Path("g").string()};
    EXPECT_EQ(RunAs(kUser, kMain, {kMain, kSecond}, intoG, &err), 0) << err;
    struct stat st = {};
    ASSERT_EQ(stat(Path("g/RedChannel.pgm").c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, kSecond);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(FileBytes(Path("g/RedChannel.pgm")).substr(0, 3), "P5\n");

    fs::create_directories(Path("sticky"));
    ASSERT_EQ(chmod(Path("sticky").c_str(), 01777), 0);
    std::ofstream(Path("sticky/RedChannel.pgm")) << "old red";
    ASSERT_EQ(chown(Path("sticky/RedChannel.pgm").c_str(), kOther, kOther), 0);
    ASSERT_EQ(chmod(Path("sticky/RedChannel.pgm").c_str(), 0666), 0);
    const std::vector<std::string> intoSticky{"extract", Path("s.png").string(), "--flags", "3", "--out",
                                              Path("sticky").string()};
    EXPECT_EQ(RunAs(kUser, kMain, {kMain}, intoSticky, &err), 1) << err;
    EXPECT_NE(err.find("RedChannel.pgm': cannot be replaced"), std::string::npos) << err;
    EXPECT_EQ(err.find(" left"), std::string::npos) << err;
    EXPECT_EQ(FolderNames(Path("sticky")), std::vector<std::string>{"RedChannel.pgm"});
    EXPECT_EQ(FileBytes(Path("sticky/RedChannel.pgm")), "old red");
}

#endif

// A read-only output (0444, or the read-only attribute on Windows) is
// replaced and stays read-only, and nothing of the old file is left
// beside it.
TEST_F(FilesTest, AReadOnlyFileIsReplacedAndStaysSo) {
    const struct {
        const char* what;
        std::string command;
        std::vector<const char*> files;
    } cases[] = {
        {"extract", ExtractRedGreen("pc"), {"pc/RedChannel.pgm", "pc/GreenChannel.pgm"}},
        {"sample", "sample " + At("pc/m.bmp"), {"pc/m.bmp"}},
    };
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    for (const auto& c : cases) {
        for (const char* name : c.files) fs::permissions(Path(name), readOnly);
        for (int run = 0; run < 2; ++run) {
            const CommandResult r = RunTarnHost(c.command + " 2>&1");
            EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
            EXPECT_EQ(r.out.find("warning"), std::string::npos) << c.what << "\n" << r.out;
            EXPECT_EQ(Temporaries(Path("pc")), std::vector<std::string>{}) << c.what << ", run " << run;
            for (const char* name : c.files) {
                EXPECT_EQ(fs::status(Path(name)).permissions() & fs::perms::owner_write, fs::perms::none) << name;
                EXPECT_NE(FileBytes(Path(name)).substr(0, 2), "ol") << name;
            }
        }
        for (const char* name : c.files) fs::permissions(Path(name), fs::perms::owner_write, fs::perm_options::add);
    }
}

// A break (Ctrl+C; SIGINT on Linux) raised by the run itself at a named
// point (TARN_HOST_TEST_BREAK): while its files are written, it removes
// every temporary and every folder it made, the innermost first; while
// they are put in place, it waits until all are, then ends the run as a
// break does.
TEST_F(FilesTest, ABreakRemovesAllOrWaitsForAll) {
    const struct {
        const char* what;
        const char* point;
        std::string out;
        const char* flags;
    } cases[] = {
        {"while writing into new folders", "written", "pc/n/a/b", "3"},
        {"while putting files in place over old ones", "placing", "pc", "7"},
    };
    for (const auto& c : cases) {
        SetVariable("TARN_HOST_TEST_BREAK", c.point);
        const CommandResult r = RunTarnHost("extract " + At("s.png") + " --flags " + c.flags + " --out " + At(c.out));
        SetVariable("TARN_HOST_TEST_BREAK", nullptr);
#if defined(_WIN32)
        EXPECT_EQ(static_cast<unsigned>(r.status), 0xC000013Au) << c.what;  // STATUS_CONTROL_C_EXIT
#else
        EXPECT_NE(r.status, 0) << c.what;
#endif
        EXPECT_EQ(Temporaries(Path("pc")), std::vector<std::string>{}) << c.what;
        if (std::string(c.point) == "written") {
            EXPECT_FALSE(fs::exists(Path("pc/n"))) << c.what;
            ExpectOldFiles(c.what);
        } else {
            for (const char* name : {"pc/RedChannel.pgm", "pc/GreenChannel.pgm", "pc/BlueChannel.pgm"})
                EXPECT_EQ(FileBytes(Path(name)).substr(0, 3), "P5\n") << c.what << ": " << name;
        }
    }
}

}  // namespace
}  // namespace tarntest
