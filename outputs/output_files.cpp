#if defined(_WIN32)
#define _CRT_RAND_S  // rand_s, from the system's random source
#include <stdlib.h>
#endif

#include "outputs/output_files.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#if defined(_WIN32)
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>
#endif

#include "platform/paths.h"
#include "platform/run_together.h"
#include "platform/system_message.h"

namespace tarnhost {
namespace {

namespace fs = std::filesystem;

bool Fail(OutputProblem* problem, const std::string& file, const std::string& reason) {
    if (problem) *problem = OutputProblem{file, reason, {}};
    return false;
}

#if defined(_WIN32)
int ErrnoOf(DWORD code) {
    switch (code) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_FILE_NOT_FOUND: return ENOENT;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        default: return EACCES;
    }
}

// The system's words for a Windows error code.
std::string WindowsMessage(DWORD code) {
    char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) --n;
    return n > 0 ? std::string(text, n) : "error " + std::to_string(code);
}
#endif

// ---------------------------------------------------------------------------
// What a signal removes: the temporaries (files) and the folders of the run,
// newest first, in a list the handler walks without allocating or locking.
// Entries are only ever added at the head, and never freed (a run has a
// handful); an entry done with is marked free and may be taken again by a
// path that fits it.

enum CleanupKind : int { kFree = 0, kFileEntry = 1, kFolderEntry = 2 };
struct Cleanup {
    volatile std::sig_atomic_t kind;
    char* path;
    std::size_t room;
    Cleanup* next;
};
std::atomic<Cleanup*> gCleanups{nullptr};

Cleanup* Remember(int kind, const std::string& path) {
    Cleanup* c = gCleanups.load();
    while (c && (c->kind != kFree || c->room <= path.size())) c = c->next;
    if (!c) {
        c = new Cleanup{kFree, new char[path.size() + 1], path.size() + 1, gCleanups.load()};
        gCleanups.store(c);
    }
    std::memcpy(c->path, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    c->kind = kind;
    return c;
}

void Forget(Cleanup** c) {
    if (*c) (*c)->kind = kFree;
    *c = nullptr;
}

void RemoveFileNow(const char* path) {
#if defined(_WIN32)
    const std::wstring wide = PathOf(path).wstring();
    SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(wide.c_str());
#else
    unlink(path);
#endif
}

// Files first, then folders, the deepest (made last) first.
void RemoveEverything() {
    for (Cleanup* c = gCleanups.load(); c; c = c->next)
        if (c->kind == kFileEntry) RemoveFileNow(c->path);
    for (Cleanup* c = gCleanups.load(); c; c = c->next) {
        if (c->kind != kFolderEntry) continue;
#if defined(_WIN32)
        RemoveDirectoryW(PathOf(c->path).c_str());
#else
        rmdir(c->path);
#endif
    }
}

// Who may change the files and the list: 0 no one, 1 the run (while it
// makes a temporary or a folder, or puts files in place), 2 the signal
// handler, which ends the process.  A handler on another thread waits for
// the run, and a run that meets the handler waits for the end.
std::atomic<int> gOwner{0};
std::atomic<int> gBreakWaiting{0};

void Pause() {
#if defined(_WIN32)
    Sleep(1);
#else
    const struct timespec ms = {0, 1000000};
    nanosleep(&ms, nullptr);
#endif
}

void WaitForTheEnd() {
    for (;;) Pause();
}

void TakeForHandler() {
    gBreakWaiting = 1;
    for (int free = 0; !gOwner.compare_exchange_weak(free, 2); free = 0) Pause();
}

#if defined(_WIN32)
constexpr DWORD kBreakStatus = 0xC000013AU;  // STATUS_CONTROL_C_EXIT

BOOL WINAPI OnConsoleBreak(DWORD) {
    TakeForHandler();
    RemoveEverything();
    TerminateProcess(GetCurrentProcess(), kBreakStatus);
    return TRUE;
}

DWORD WINAPI BreakThread(LPVOID) { return OnConsoleBreak(CTRL_C_EVENT); }
#else
constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void OnSignal(int signal) {
    TakeForHandler();
    RemoveEverything();
    struct sigaction plain = {};
    plain.sa_handler = SIG_DFL;
    sigaction(signal, &plain, nullptr);
    raise(signal);  // delivered as the handler returns, with its default action
}
#endif

// The signals held back (a console break kept waiting) while a scope
// changes the files or the list; delivered at its end.
class SignalsHeld {
public:
    SignalsHeld() {
#if !defined(_WIN32)
        sigset_t set;
        sigemptyset(&set);
        for (int s : kCleanedSignals) sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
#endif
        for (int free = 0; !gOwner.compare_exchange_weak(free, 1); free = 0)
            if (free == 2) WaitForTheEnd();
    }
    ~SignalsHeld() {
        gOwner = 0;
        // A handler on another thread is waiting to end the process.
        if (gBreakWaiting) WaitForTheEnd();
#if !defined(_WIN32)
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
#endif
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
#if !defined(_WIN32)
    sigset_t old_;
#endif
};

// For tests: TARN_HOST_TEST_BREAK=POINT makes the run break itself at that
// point, as a user's Ctrl+C would (on Windows the handler on a thread of its
// own, as the system runs it): "written" once every file is written, before
// the list; "placing" once the first file is in place.
void BreakForTestsAt(const char* point) {
    static const char* const wanted = std::getenv("TARN_HOST_TEST_BREAK");
    if (!wanted || std::strcmp(wanted, point) != 0) return;
#if defined(_WIN32)
    const HANDLE thread = CreateThread(nullptr, 0, BreakThread, nullptr, 0, nullptr);
    // Before the list the run waits for the break; while files are put in
    // place the break waits for the run.
    if (thread && std::strcmp(point, "written") == 0) WaitForSingleObject(thread, INFINITE);
    if (thread) CloseHandle(thread);
#else
    raise(SIGINT);
#endif
}

// ---------------------------------------------------------------------------
// Names.

// Ten letters and digits from the system's random source.
std::string RandomLetters() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[10] = {};
#if defined(_WIN32)
    for (unsigned char& b : bytes) {
        unsigned int v = 0;
        rand_s(&v);
        b = static_cast<unsigned char>(v);
    }
#else
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            if (read(fd, bytes, sizeof bytes) < 0) bytes[0] ^= 1;
            close(fd);
        }
    }
#endif
    std::string letters;
    for (unsigned char b : bytes) letters += kLetters[b % 36];
    return letters;
}

// A hidden name beside PATH that says whose it is: ".NAME.tarn-" and ten
// random letters, NAME cut short (at a character's start) when the whole
// would pass the system's limit on a name.
std::string NameBeside(const std::string& path) {
    const fs::path p = PathOf(path);
    const std::string tail = ".tarn-" + RandomLetters();
#if defined(_WIN32)
    constexpr std::size_t kLimit = 255;  // UTF-16 units
    std::wstring name = p.filename().wstring();
    const std::size_t room = kLimit - 1 - tail.size();
    if (name.size() > room) {
        name.resize(room);
        if (!name.empty() && name.back() >= 0xD800 && name.back() <= 0xDBFF) name.pop_back();
    }
    const std::string kept = Utf8Of(fs::path(name));
#else
    const std::string folder = Utf8Of(p.parent_path());
    const long max = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    const std::size_t limit = max > 0 && max < 4096 ? static_cast<std::size_t>(max) : 255;
    std::string kept = Utf8Of(p.filename());
    const std::size_t room = limit > tail.size() + 1 ? limit - 1 - tail.size() : 0;
    if (kept.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80) --cut;
        kept.resize(cut);
    }
#endif
    return JoinPath(Utf8Of(p.parent_path()), "." + kept + tail);
}

// Creates a new file beside PATH, never through a link nor over anything
// there; returns its descriptor, or -1 with errno set.
int CreateBeside(const std::string& path, std::string* made) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        *made = NameBeside(path);
#if defined(_WIN32)
        // Shared for deletion, so that a console break can remove it open.
        const HANDLE h = CreateFileW(PathOf(*made).c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            errno = ErrnoOf(GetLastError());
            if (errno == EEXIST) continue;
            return -1;
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
        if (fd < 0) CloseHandle(h);
#else
        const int fd = open(made->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
#endif
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The name's entry itself, a link not followed.
bool EntryExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(PathOf(path), ec));
}

std::error_code RenameOver(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::rename(PathOf(from), PathOf(to), ec);
    return ec;
}

// Removes a file, read-only or not; empty when done.
std::string RemoveFile(const std::string& path) {
#if defined(_WIN32)
    const std::wstring wide = PathOf(path).wstring();
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(wide.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    if (DeleteFileW(wide.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return {};
    const std::string why = WindowsMessage(GetLastError());
    if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(wide.c_str(), attributes);
    return why;
#else
    if (unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return SystemMessage(errno);
#endif
}

// Sets the old file at PATH aside under a new name beside it: as a second
// link where the system makes them (the name keeps its file throughout),
// else by renaming it.
bool SetAside(const std::string& path, std::string* backup, bool* linked, std::string* why) {
    *linked = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        *backup = NameBeside(path);
#if !defined(_WIN32)
        *linked = link(path.c_str(), backup->c_str()) == 0;
        if (*linked) return true;
        if (errno == EEXIST) continue;
#endif
        if (EntryExists(*backup)) continue;
        const std::error_code ec = RenameOver(path, *backup);
        if (!ec) return true;
        *why = ec.message();
        break;
    }
    if (why->empty()) *why = "no free name beside it";
    backup->clear();
    return false;
}

// ---------------------------------------------------------------------------
// Where a name leads: the identity of the deepest folder on its way that
// exists, and the rest of the way from there.

struct Place {
    bool known = false;
    unsigned long long volume = 0, index = 0;
    fs::path::string_type rest;
};

bool IdentityOf(const fs::path& folder, unsigned long long* volume, unsigned long long* index) {
#if defined(_WIN32)
    const HANDLE h = CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    *volume = info.dwVolumeSerialNumber;
    *index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
#else
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    *volume = st.st_dev;
    *index = st.st_ino;
#endif
    return true;
}

Place PlaceOf(const std::string& path) {
    const fs::path p = PathOf(path);
    Place place;
    fs::path folder = p.parent_path().empty() ? fs::path(".") : p.parent_path(), rest = p.filename();
    for (;;) {
        if (IdentityOf(folder, &place.volume, &place.index)) {
            place.known = true;
            break;
        }
        fs::path up = folder.parent_path();
        if (up.empty() && folder.is_relative() && folder != ".") up = ".";
        if (up.empty() || up == folder) break;
        rest = folder.filename() / rest;
        folder = up;
    }
    place.rest = rest.lexically_normal().native();
#if defined(_WIN32)
    for (wchar_t& c : place.rest) c = static_cast<wchar_t>(std::towlower(c));
#endif
    return place;
}

// ---------------------------------------------------------------------------
// One output: its temporary, open for writing, and what it must get of the
// file it replaces.

struct Staged {
    std::string path, temp;
    std::FILE* file = nullptr;
    std::unique_ptr<char[]> buffer;
    Cleanup* cleanup = nullptr;
#if defined(_WIN32)
    DWORD attributes = 0;  // of the file replaced, given once written
#endif

    Staged() = default;
    Staged(const Staged&) = delete;
    Staged& operator=(const Staged&) = delete;
    ~Staged() {
        if (file) std::fclose(file);
        if (!temp.empty()) RemoveFile(temp);
        Forget(&cleanup);
    }
};

#if !defined(_WIN32)
// Who may read and write the file stays as it was: its owner (as root) or
// else its group wherever the user may set it, its POSIX ACL, then its mode
// with set-id and sticky bits (a change of owner clears them, and the
// mode's group bits are the ACL's mask).  A file system without owners or
// ACLs keeps the rest.
void KeepWhoMayRead(int fd, const std::string& path) {
    struct stat old, now;
    if (stat(path.c_str(), &old) != 0 || fstat(fd, &now) != 0) return;
    if (geteuid() == 0) {
        if (fchown(fd, old.st_uid, old.st_gid) != 0) errno = 0;
    } else if (old.st_gid != now.st_gid && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        errno = 0;
    }
    static const char kAcl[] = "system.posix_acl_access";
    char acl[4096];
    const ssize_t size = getxattr(path.c_str(), kAcl, acl, sizeof acl);
    if (size > 0) {
        if (fsetxattr(fd, kAcl, acl, static_cast<std::size_t>(size), 0) != 0) errno = 0;
    } else if (errno == ENODATA) {
        // None on the old file: none inherited from the folder either.
        if (fremovexattr(fd, kAcl) != 0) errno = 0;
    }
    fchmod(fd, old.st_mode & 07777);
}

// A file the rename could never replace: another user's, in a sticky
// folder not the user's (a user without leave to ignore it).
bool AnotherUsersInStickyFolder(const std::string& path) {
    const uid_t me = geteuid();
    if (me == 0) return false;
    struct stat entry, folder;
    const std::string up = Utf8Of(PathOf(path).parent_path());
    return lstat(path.c_str(), &entry) == 0 && stat(up.empty() ? "." : up.c_str(), &folder) == 0 &&
           (folder.st_mode & S_ISVTX) && entry.st_uid != me && folder.st_uid != me;
}
#endif

bool Stage(Staged& s, const std::string& path, OutputProblem* failure) {
    s.path = path;
    // What the path names, through any link: a folder, device or pipe there
    // is refused rather than replaced.
    std::error_code ec;
    const auto status = fs::status(PathOf(path), ec);
    const bool replacing = !ec && fs::exists(status);
    if (replacing && !fs::is_regular_file(status)) return Fail(failure, path, "exists and is not a regular file: not replaced");
#if !defined(_WIN32)
    if (AnotherUsersInStickyFolder(path))
        return Fail(failure, path, "cannot be replaced: " + SystemMessage(EPERM) + " (another user's file in a sticky folder)");
#endif
    s.buffer.reset(new (std::nothrow) char[std::size_t{1} << 20]);
    int fd = -1;
    {
        SignalsHeld held;
        fd = CreateBeside(path, &s.temp);
        if (fd >= 0) s.cleanup = Remember(kFileEntry, s.temp);
    }
    if (fd < 0) {
        const int cause = errno;
        s.temp.clear();
        return Fail(failure, path, "cannot create: " + SystemMessage(cause));
    }
#if defined(_WIN32)
    if (replacing) {
        const DWORD old = GetFileAttributesW(PathOf(path).c_str());
        if (old != INVALID_FILE_ATTRIBUTES)
            s.attributes = old & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    }
    s.file = _fdopen(fd, "wb");
#else
    if (replacing) KeepWhoMayRead(fd, path);
    s.file = fdopen(fd, "wb");
#endif
    if (!s.file) {
        const int cause = errno;
#if defined(_WIN32)
        _close(fd);
#else
        close(fd);
#endif
        return Fail(failure, path, "cannot create: " + SystemMessage(cause));
    }
    if (s.buffer) std::setvbuf(s.file, s.buffer.get(), _IOFBF, std::size_t{1} << 20);
    return true;
}

// Writes the job's bytes, then flushes and closes the temporary; the cause
// the system gave at the failing write, flush or close is kept.
bool Write(Staged& s, const OutputWriter& write, OutputProblem* failure) {
    std::string why;
    if (!write(s.file, &why)) return Fail(failure, s.path, why);
    int cause = std::ferror(s.file) ? errno : 0;
    bool failed = cause != 0 || std::ferror(s.file);
    errno = 0;
    if (std::fflush(s.file) != 0) {
        failed = true;
        if (!cause) cause = errno;
    }
    errno = 0;
    if (std::fclose(s.file) != 0) {
        failed = true;
        if (!cause) cause = errno;
    }
    s.file = nullptr;
    if (failed) return Fail(failure, s.path, "write failed: " + SystemMessage(cause));
#if defined(_WIN32)
    if (s.attributes) SetFileAttributesW(PathOf(s.temp).c_str(), s.attributes);
#endif
    return true;
}

// FOLDER made as mkdir -p makes it: each step of the way in turn ("q/b/.."
// is q), each folder made remembered in *made, outermost first.
bool MakeFolders(const std::string& folder, std::vector<std::string>* made, std::vector<Cleanup*>* cleanups,
                 OutputProblem* failure) {
    const fs::path whole = PathOf(folder);
    fs::path way;
    for (const fs::path& step : whole) {
        way /= step;
        if (step.empty() || way == whole.root_path() || way == whole.root_name()) continue;
        std::error_code ec;
        if (fs::is_directory(way, ec)) continue;
        SignalsHeld held;
#if defined(_WIN32)
        const bool ok = _wmkdir(way.c_str()) == 0;
#else
        const bool ok = mkdir(way.c_str(), 0777) == 0;
#endif
        const int cause = errno;
        if (!ok) {
            if (fs::is_directory(way, ec)) continue;  // made meanwhile
            return Fail(failure, folder, "cannot make the folder: " + SystemMessage(cause));
        }
        made->push_back(Utf8Of(way));
        cleanups->push_back(Remember(kFolderEntry, made->back()));
    }
    std::error_code ec;
    if (fs::is_directory(whole, ec)) return true;
    return Fail(failure, folder, "cannot make the folder: " + SystemMessage(ENOTDIR));
}

// What an output replaced, until all are in place.
struct Replaced {
    std::string backup;   // empty: there was no file
    bool linked = false;  // the backup is a second link: the name still has the old file
    bool placed = false;
};

// Every file in place, or every one put back (newest first) and the new
// ones removed.  What cannot be undone or cleared away goes to *notes.
bool PlaceAll(std::vector<std::unique_ptr<Staged>>& files, OutputProblem* failure, std::vector<OutputProblem>* notes) {
    SignalsHeld held;
    std::vector<Replaced> done(files.size());
    std::string why;
    std::size_t k = 0;
    for (; k < files.size(); ++k) {
        Staged& f = *files[k];
        if (EntryExists(f.path) && !SetAside(f.path, &done[k].backup, &done[k].linked, &why)) {
            why = "cannot set the old file aside: " + why;
            break;
        }
        const std::error_code ec = RenameOver(f.temp, f.path);
        if (ec) {
            why = ec.message();
            break;
        }
        done[k].placed = true;
        f.temp.clear();
        Forget(&f.cleanup);
        if (k == 0) BreakForTestsAt("placing");
    }
    if (k == files.size()) {
        for (std::size_t j = 0; j < files.size(); ++j) {
            if (done[j].backup.empty()) continue;
            const std::string left = RemoveFile(done[j].backup);
            if (!left.empty())
                notes->push_back({done[j].backup, "a copy of the old file set aside is left: " + left, files[j]->path});
        }
        return true;
    }
    for (std::size_t j = k + 1; j-- > 0;) {
        const Staged& f = *files[j];
        const Replaced& r = done[j];
        if (r.backup.empty()) {
            if (!r.placed) continue;
            const std::string left = RemoveFile(f.path);
            if (!left.empty()) notes->push_back({f.path, "the new file could not be removed: " + left, {}});
        } else if (r.placed || !r.linked) {
            const std::error_code ec = RenameOver(r.backup, f.path);
            if (ec) notes->push_back({r.backup, "the old file is left here, not put back: " + ec.message(), f.path});
        } else {
            const std::string left = RemoveFile(r.backup);
            if (!left.empty())
                notes->push_back({r.backup, "a second name of the old file, which is still in place, is left: " + left,
                                  f.path});
        }
    }
    return Fail(failure, files[k]->path, "cannot put the written file in place: " + why);
}

}  // namespace

bool SameDestination(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const Place pa = PlaceOf(a), pb = PlaceOf(b);
    if (pa.known && pb.known && pa.volume == pb.volume && pa.index == pb.index && pa.rest == pb.rest) return true;
    std::error_code ec;
    return fs::equivalent(PathOf(a), PathOf(b), ec);
}

bool WriteOutputs(const std::string& folder, const std::vector<OutputJob>& jobs, OutputProblem* failure,
                  std::vector<OutputProblem>* notes) {
    for (std::size_t k = 0; k < jobs.size(); ++k)
        for (std::size_t j = 0; j < k; ++j)
            if (SameDestination(jobs[j].path, jobs[k].path)) {
                *failure = OutputProblem{jobs[k].path, "leads to the same file as", jobs[j].path};
                return false;
            }
    std::vector<std::string> made;
    std::vector<Cleanup*> folderCleanups;
    bool placed = false;
    // Whatever happens, the list of what a signal removes lets go of the
    // folders; a run that did not place its files removes them.
    struct Folders {
        std::vector<std::string>& made;
        std::vector<Cleanup*>& cleanups;
        bool& placed;
        ~Folders() {
            for (std::size_t k = made.size(); !placed && k-- > 0;) {
                std::error_code ec;
                fs::remove(PathOf(made[k]), ec);  // only when empty
            }
            for (Cleanup*& c : cleanups) Forget(&c);
        }
    } folders{made, folderCleanups, placed};
    std::vector<std::unique_ptr<Staged>> files;
    {
        if (!folder.empty() && !MakeFolders(folder, &made, &folderCleanups, failure)) return false;
        for (const OutputJob& job : jobs) {
            files.push_back(std::make_unique<Staged>());
            if (!Stage(*files.back(), job.path, failure)) return false;
        }
        // Every file at once, each on a thread of its own.
        std::vector<OutputProblem> problems(jobs.size());
        const bool written = RunTogether(jobs.size(), [&](std::size_t k) {
            return Write(*files[k], jobs[k].write, &problems[k]);
        });
        if (!written) {
            for (const OutputProblem& p : problems)
                if (!p.reason.empty()) {
                    *failure = p;  // the first file's that failed
                    break;
                }
            return false;
        }
        BreakForTestsAt("written");
        // The list is out before anything is replaced: a run that cannot
        // say what it wrote replaces nothing.
        for (const OutputJob& job : jobs) std::printf("%s\n", job.path.c_str());
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) return Fail(failure, "", "write error on standard output");
    }
    placed = PlaceAll(files, failure, notes);
    return placed;
}

void RemoveOutputsOnSignals() {
#if defined(_WIN32)
    SetConsoleCtrlHandler(OnConsoleBreak, TRUE);
#else
    for (int s : kCleanedSignals) {
        struct sigaction now = {};
        if (sigaction(s, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
        struct sigaction handler = {};
        handler.sa_handler = OnSignal;
        sigemptyset(&handler.sa_mask);
        for (int t : kCleanedSignals) sigaddset(&handler.sa_mask, t);
        sigaction(s, &handler, nullptr);
    }
#endif
}

}  // namespace tarnhost
