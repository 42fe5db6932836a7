#include "cli/output_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "cli/files.h"

namespace tarnhost {
namespace {

bool Fail(std::string* error, const std::string& path, const std::string& what) {
    if (error) *error = path + ": " + what;
    return false;
}

std::string SystemMessage(int code) {
    return code != 0 ? std::string(std::strerror(code)) : std::string("unknown error");
}

long TemporarySalt() {
#if defined(_WIN32)
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(getpid());
#endif
}

// A name for the temporary file beside `path` that no file has yet.
std::string TemporaryBeside(const std::string& path) {
    static unsigned counter = 0;
    const std::filesystem::path p = PathOf(path);
    const std::string folder = Utf8Of(p.parent_path());
    const std::string name = Utf8Of(p.filename());
    for (;;) {
        const std::string candidate =
            JoinPath(folder, "." + name + ".tarn-" + std::to_string(TemporarySalt()) + "-" + std::to_string(++counter));
        std::error_code ec;
        if (!std::filesystem::exists(PathOf(candidate), ec)) return candidate;
    }
}

}  // namespace

StagedFile::~StagedFile() {
    if (file_) std::fclose(file_);
    if (!temp_.empty() && !committed_) {
        std::error_code ec;
        std::filesystem::remove(PathOf(temp_), ec);
    }
}

bool StagedFile::Open(const std::string& path, std::string* error) {
    path_ = path;
    // What the path names, through any link: a folder, device or pipe there
    // is refused rather than replaced.
    std::error_code ec;
    const auto status = std::filesystem::status(PathOf(path), ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return Fail(error, path, "exists and is not a regular file: not replaced");
    temp_ = TemporaryBeside(path);
    errno = 0;
    file_ = OpenFile(temp_, "wb");
    if (!file_) {
        const int cause = errno;
        temp_.clear();
        return Fail(error, path, "cannot create: " + SystemMessage(cause));
    }
    return true;
}

bool StagedFile::Close(std::string* error) {
    if (closed_) return true;
    closed_ = true;
    errno = 0;
    const bool failed = !file_ || std::ferror(file_) || std::fflush(file_) != 0;
    const int cause = errno;
    const bool closeFailed = file_ && std::fclose(file_) != 0;
    file_ = nullptr;
    if (failed || closeFailed) return Fail(error, path_, "write failed: " + SystemMessage(cause ? cause : errno));
    return true;
}

bool StagedFile::Commit(std::string* error) {
    if (!Close(error)) return false;
    std::error_code ec;
    std::filesystem::rename(PathOf(temp_), PathOf(path_), ec);
    if (ec) return Fail(error, path_, "cannot put the written file in place: " + ec.message());
    committed_ = true;
    return true;
}

}  // namespace tarnhost
