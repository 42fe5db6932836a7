// tarn-host's output files under failure and attack: a run puts all its
// files in place or none, says so by its status, leaves no temporary or
// folder of its own behind (signals included), keeps who may read a file
// it replaces, and cannot be steered by links planted beside its outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli_util.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tarntest {
namespace {

namespace fs = std::filesystem;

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
    } cases[] = {
        {"extract, the second plane pinned", ExtractRedGreen("pc"), "pc/GreenChannel.pgm"},
        {"combine, the mask pinned", CombineWithMask("pc/r.bmp", "pc/m.bmp"), "pc/m.bmp"},
    };
    for (const auto& c : cases) {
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
    }
}

// Two names for one place are refused before anything is written, however
// they are spelled and whether or not the file exists yet.
TEST_F(FilesTest, OutputsAreComparedByWhereTheyLead) {
    fs::create_directories(Path("sub"));
    const struct {
        const char* what;
        std::string out, maskOut;
    } cases[] = {
        {"a new file, once with ./", "X.bmp", "./X.bmp"},
        {"a new file through a folder and back", "sub/../X.bmp", "X.bmp"},
        {"an existing file", "pc/m.bmp", "pc/./m.bmp"},
#if defined(_WIN32)
        {"names differing in case", "R.bmp", "r.BMP"},
#else
        {"a folder through a link", "here/X.bmp", "X.bmp"},
#endif
    };
#if !defined(_WIN32)
    fs::create_directory_symlink(".", Path("here"));
#endif
    for (const auto& c : cases) {
        const CommandResult r =
            RunTarnHost("combine --red " + At("RedChannel.pgm") + " --alpha " + At("AlphaChannel.pgm") + " --out " +
                        At(c.out) + " --mask-out " + At(c.maskOut) + " 2>&1");
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find("leads to the same file as"), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_FALSE(fs::exists(Path("X.bmp"))) << c.what;
        EXPECT_FALSE(fs::exists(Path("R.bmp"))) << c.what;
        ExpectOldFiles(c.what);
    }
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
// files written and none in place.
struct Started {
    pid_t pid = -1;
    int readEnd = -1;
};

Started Start(const std::vector<std::string>& args, bool closedPipe) {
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
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        if (!closedPipe) close(fds[0]);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(host.c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);
    return s;
}

int Temporaries(const fs::path& folder) {
    const std::vector<std::string> names = FolderNames(folder);
    return static_cast<int>(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; }));
}

// Interrupted with its files written and none yet in place, a run removes
// them (and the folders it made) and ends by the signal.  SIGPIPE is a
// reader that went away, as it ends md5sum and cat.
TEST_F(FilesTest, SignalsRemoveEveryTemporaryAndFolder) {
    const struct {
        const char* what;
        int signal;
        const char* out;
        const char* watched;  // where the temporaries lie
    } cases[] = {
        {"SIGINT", SIGINT, "pc", "pc"},          {"SIGTERM", SIGTERM, "pc", "pc"},
        {"SIGHUP", SIGHUP, "pc", "pc"},          {"SIGPIPE", SIGPIPE, "pc", nullptr},
        {"SIGTERM, new folders", SIGTERM, "n/a/b", "n/a/b"}, {"SIGPIPE, new folders", SIGPIPE, "n/a/b", nullptr},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> args{"extract", Path("s.png").string(), "--flags", "3", "--out",
                                            Path(c.out).string()};
        const Started s = Start(args, c.signal == SIGPIPE);
        ASSERT_GT(s.pid, 0);
        if (c.watched) {
            for (int k = 0; k < 10000 && Temporaries(Path(c.watched)) < 2; ++k) usleep(1000);
            usleep(20000);  // and on to the list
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
    } cases[] = {{0600, 0, 0}, {0640, 1234, 5678}, {0444, 0, 4321}, {0755, 4321, 0}};
    fs::create_hard_link(Path("pc/GreenChannel.pgm"), Path("other-name"));
    for (const auto& c : cases) {
        for (const char* name : {"pc/RedChannel.pgm", "pc/GreenChannel.pgm"}) {
            ASSERT_EQ(chmod(Path(name).c_str(), c.mode), 0);
            if (root) {
                ASSERT_EQ(chown(Path(name).c_str(), c.owner, c.group), 0);
            }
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

#endif

}  // namespace
}  // namespace tarntest
