#if defined(_WIN32)
#define _CRT_RAND_S  // rand_s, from the system's random source
#include <stdlib.h>
#endif

#include "outputs/output_files.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <new>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/paths.h"

namespace tarnhost {
namespace {

namespace fs = std::filesystem;

bool Fail(std::string* error, const std::string& path, const std::string& what) {
    if (error) *error = path + ": " + what;
    return false;
}

std::string SystemMessage(int code) {
    return code != 0 ? std::string(std::strerror(code)) : std::string("unknown error");
}

// What a signal removes: temporaries (files) and the folders a run made,
// in a table of fixed size the handler can read without allocating.  A
// slot's path is written before its kind is set.
enum SlotKind : int { kFree = 0, kFileSlot = 1, kFolderSlot = 2 };
struct Slot {
    volatile std::sig_atomic_t kind;
    char path[4096];
};
constexpr int kSlots = 64;
Slot slots[kSlots];

int TakeSlot(int kind, const std::string& path) {
    if (path.size() >= sizeof slots[0].path) return -1;
    for (int k = 0; k < kSlots; ++k) {
        if (slots[k].kind != kFree) continue;
        std::memcpy(slots[k].path, path.c_str(), path.size() + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        slots[k].kind = kind;
        return k;
    }
    return -1;
}

void FreeSlot(int* slot) {
    if (*slot >= 0) slots[*slot].kind = kFree;
    *slot = -1;
}

// Files first, then folders, the deepest (taken last) first.
void RemoveEverySlot() {
    for (int k = 0; k < kSlots; ++k) {
        if (slots[k].kind != kFileSlot) continue;
#if defined(_WIN32)
        _wunlink(PathOf(slots[k].path).c_str());
#else
        unlink(slots[k].path);
#endif
    }
    for (int k = kSlots; k-- > 0;) {
        if (slots[k].kind != kFolderSlot) continue;
#if defined(_WIN32)
        _wrmdir(PathOf(slots[k].path).c_str());
#else
        rmdir(slots[k].path);
#endif
    }
}

#if defined(_WIN32)
BOOL WINAPI OnConsoleBreak(DWORD) {
    RemoveEverySlot();
    return FALSE;  // and on to the default: the process ends
}

// A console break runs on a thread of its own: nothing is held back.
struct SignalsHeld {
    SignalsHeld() {}
    ~SignalsHeld() {}
};
#else
constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void OnSignal(int signal) {
    RemoveEverySlot();
    struct sigaction plain = {};
    plain.sa_handler = SIG_DFL;
    sigaction(signal, &plain, nullptr);
    raise(signal);  // delivered as the handler returns, with its default action
}

// The signals above held back while a scope changes the table or the
// files it names, and delivered at its end.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kCleanedSignals) sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};
#endif

// Ten letters and digits from the system's random source.
std::string RandomName() {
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
    std::string name = ".tarn-";
    for (unsigned char b : bytes) name += kLetters[b % 36];
    return name;
}

// Creates a new file beside PATH, never through a link nor over anything
// there; returns its descriptor, or -1 with errno set.
int CreateBeside(const std::string& path, std::string* made) {
    const std::string folder = Utf8Of(PathOf(path).parent_path());
    for (int attempt = 0; attempt < 100; ++attempt) {
        *made = JoinPath(folder, RandomName());
#if defined(_WIN32)
        // Shared for deletion, so that a console break can remove it open.
        const HANDLE h = CreateFileW(PathOf(*made).c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            errno = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS           ? EEXIST
                    : code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND     ? ENOENT
                    : code == ERROR_FILENAME_EXCED_RANGE                               ? ENAMETOOLONG
                    : code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL        ? ENOSPC
                                                                                       : EACCES;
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

// Sets the old file at PATH aside under a new name beside it: as a second
// link where the system makes them (the name keeps its file throughout),
// else by renaming it.
bool SetAside(const std::string& path, std::string* backup, bool* linked, std::string* why) {
    *linked = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        *backup = JoinPath(Utf8Of(PathOf(path).parent_path()), RandomName());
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

fs::path::string_type Spelling(const fs::path& p) {
    fs::path::string_type s = p.native();
#if defined(_WIN32)
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
#endif
    return s;
}

// Where a name leads: its folder resolved through links, then the name.
fs::path Destination(const std::string& path) {
    const fs::path p = PathOf(path);
    std::error_code ec;
    fs::path folder = fs::absolute(p.parent_path().empty() ? fs::path(".") : p.parent_path(), ec);
    const fs::path resolved = fs::weakly_canonical(folder, ec);
    if (!ec) folder = resolved;
    return folder / p.filename();
}

}  // namespace

bool SameDestination(const std::string& a, const std::string& b) {
    if (a == b || Spelling(Destination(a)) == Spelling(Destination(b))) return true;
    std::error_code ec;
    return fs::equivalent(PathOf(a), PathOf(b), ec);
}

bool StandardOutputWritten() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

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

StagedFile::~StagedFile() { Drop(); }

void StagedFile::Drop() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty() && !committed_) {
        std::error_code ec;
        fs::remove(PathOf(temp_), ec);
    }
    FreeSlot(&slot_);
}

bool StagedFile::Open(const std::string& path, std::string* error) {
    path_ = path;
    // What the path names, through any link: a folder, device or pipe there
    // is refused rather than replaced.
    std::error_code ec;
    const auto status = fs::status(PathOf(path), ec);
    const bool replacing = !ec && fs::exists(status);
    if (replacing && !fs::is_regular_file(status)) return Fail(error, path, "exists and is not a regular file: not replaced");
    buffer_.reset(new (std::nothrow) char[std::size_t{1} << 20]);
    int fd = -1;
    {
        SignalsHeld held;
        fd = CreateBeside(path, &temp_);
        if (fd >= 0) slot_ = TakeSlot(kFileSlot, temp_);
    }
    if (fd < 0) {
        const int cause = errno;
        temp_.clear();
        return Fail(error, path, "cannot create: " + SystemMessage(cause));
    }
#if !defined(_WIN32)
    // Who may read and write the file stays as it was.
    struct stat old;
    if (replacing && stat(path.c_str(), &old) == 0) {
        // Owner first (a change of owner clears the set-id bits), then the
        // mode; a file system without owners keeps the mode alone.
        if (geteuid() == 0 && fchown(fd, old.st_uid, old.st_gid) != 0) errno = 0;
        fchmod(fd, old.st_mode & 07777);
    }
    file_ = fdopen(fd, "wb");
#else
    file_ = _fdopen(fd, "wb");
#endif
    if (!file_) {
        const int cause = errno;
#if defined(_WIN32)
        _close(fd);
#else
        close(fd);
#endif
        Drop();
        temp_.clear();
        return Fail(error, path, "cannot create: " + SystemMessage(cause));
    }
    if (buffer_) std::setvbuf(file_, buffer_.get(), _IOFBF, std::size_t{1} << 20);
    return true;
}

bool StagedFile::Close(std::string* error) {
    if (closed_) return closedOk_;
    closed_ = true;
    if (!file_) return Fail(error, path_, "write failed: not open");
    // A write that failed has left its cause in errno; else the flush or
    // the close gives it.
    int cause = std::ferror(file_) ? errno : 0;
    bool failed = cause != 0 || std::ferror(file_);
    errno = 0;
    if (std::fflush(file_) != 0) {
        failed = true;
        if (!cause) cause = errno;
    }
    errno = 0;
    if (std::fclose(file_) != 0) {
        failed = true;
        if (!cause) cause = errno;
    }
    file_ = nullptr;
    if (failed) return Fail(error, path_, "write failed: " + SystemMessage(cause));
    closedOk_ = true;
    return true;
}

bool StagedFile::Commit(std::string* error) {
    if (!Close(error)) return false;
    SignalsHeld held;
    const std::error_code ec = RenameOver(temp_, path_);
    if (ec) return Fail(error, path_, "cannot put the written file in place: " + ec.message());
    committed_ = true;
    FreeSlot(&slot_);
    return true;
}

OutputSet::~OutputSet() {
    files_.clear();
    for (std::size_t k = foldersMade_.size(); !committed_ && k-- > 0;) {
        std::error_code ec;
        fs::remove(PathOf(foldersMade_[k]), ec);  // only when empty
    }
    for (int& slot : folderSlots_) FreeSlot(&slot);
}

bool OutputSet::MakeFolder(const std::string& folder, std::string* error) {
    fs::path p = PathOf(folder);
    while (!p.empty() && p.filename().empty() && p.has_relative_path()) p = p.parent_path();  // "a/b/" is "a/b"
    std::vector<fs::path> missing;
    std::error_code ec;
    for (; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (std::size_t k = missing.size(); k-- > 0;) {
        SignalsHeld held;
        if (!fs::create_directory(missing[k], ec)) break;
        foldersMade_.push_back(Utf8Of(missing[k]));
        folderSlots_.push_back(TakeSlot(kFolderSlot, foldersMade_.back()));
    }
    if (!ec && fs::is_directory(PathOf(folder), ec)) return true;
    return Fail(error, folder, "cannot make the folder: " + (ec ? ec.message() : std::string("not a folder")));
}

StagedFile* OutputSet::Add(const std::string& path, std::string* error) {
    for (const auto& f : files_)
        if (SameDestination(f->Path(), path)) {
            Fail(error, path, "is the same file as the output " + f->Path());
            return nullptr;
        }
    files_.push_back(std::make_unique<StagedFile>());
    return files_.back()->Open(path, error) ? files_.back().get() : nullptr;
}

bool OutputSet::CommitAll(std::string* error) {
    for (auto& f : files_)
        if (!f->Close(error)) return false;
    SignalsHeld held;
    // What each output replaced, until all are in place.
    struct Replaced {
        std::string backup;   // empty: there was no file
        bool linked = false;  // the backup is a second link: the name still has the old file
        bool placed = false;
    };
    std::vector<Replaced> done(files_.size());
    std::string why;
    std::size_t k = 0;
    for (; k < files_.size(); ++k) {
        StagedFile& f = *files_[k];
        if (EntryExists(f.path_) && !SetAside(f.path_, &done[k].backup, &done[k].linked, &why)) {
            why = "cannot set the old file aside: " + why;
            break;
        }
        const std::error_code ec = RenameOver(f.temp_, f.path_);
        if (ec) {
            why = ec.message();
            break;
        }
        done[k].placed = true;
        f.committed_ = true;
    }
    if (k < files_.size()) {
        // Every old file back where it was, newest first.
        std::string lost;
        for (std::size_t j = k + 1; j-- > 0;) {
            StagedFile& f = *files_[j];
            if (done[j].placed) f.temp_.clear();
            std::error_code ec;
            if (done[j].backup.empty()) {
                if (done[j].placed) fs::remove(PathOf(f.path_), ec);
            } else if (done[j].placed || !done[j].linked) {
                ec = RenameOver(done[j].backup, f.path_);
            } else {
                fs::remove(PathOf(done[j].backup), ec);
            }
            if (ec) lost += "; the old " + f.path_ + " is left as " + done[j].backup;
            f.committed_ = false;
        }
        return Fail(error, files_[k]->path_, "cannot put the written file in place: " + why + lost);
    }
    for (std::size_t j = 0; j < files_.size(); ++j) {
        std::error_code ec;
        if (!done[j].backup.empty()) fs::remove(PathOf(done[j].backup), ec);
        FreeSlot(&files_[j]->slot_);
    }
    committed_ = true;
    return true;
}

}  // namespace tarnhost
