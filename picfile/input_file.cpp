#include "picfile/input_file.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/paths.h"
#include "platform/system_message.h"

namespace tarnhost {
namespace {

#if defined(_WIN32)
std::string SystemMessage(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return "No such file or directory";
        case ERROR_ACCESS_DENIED: return "Permission denied";
        case ERROR_SHARING_VIOLATION: return "the file is in use by another program";
        default: break;
    }
    char text[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                   sizeof text, nullptr);
    std::string message(text, n);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}
#endif

}  // namespace

#if defined(_WIN32)

InputFile::~InputFile() {
    if (handle_) CloseHandle(handle_);
}

bool InputFile::Open(const std::string& path, std::string* why) {
    // Others may read, write, rename or delete it meanwhile, as on POSIX;
    // folders open too, to be told apart from files.
    HANDLE h = CreateFileW(PathOf(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *why = "cannot open: " + SystemMessage(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info) || GetFileType(h) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        *why = "not a regular file";
        return false;
    }
    handle_ = h;
    size_ = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    return true;
}

bool InputFile::ReadAt(std::uint64_t offset, std::size_t bytes, void* out) const {
    // Each read carries its offset, so that bands read on threads of their
    // own share no file position.  The handle is a synchronous one: a read
    // needs no event of its own, which under wine would cost the server a
    // round trip or more for every read (bottom-up files are read a row at
    // a time).
    auto* to = static_cast<unsigned char*>(out);
    while (bytes > 0) {
        const DWORD want = bytes > (DWORD{1} << 30) ? DWORD{1} << 30 : static_cast<DWORD>(bytes);
        // Every page written first: under wine a read into memory never
        // touched maps the shared zero page, then copies each page on
        // write while every other thread's view of it is flushed.
        for (DWORD k = 0; k < want; k += 4096) static_cast<volatile unsigned char*>(to)[k] = 0;
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        if (!ReadFile(handle_, to, want, &got, &at) || got == 0) return false;
        to += got;
        offset += got;
        bytes -= got;
    }
    return true;
}

#else

InputFile::~InputFile() {
    if (fd_ >= 0) close(fd_);
}

bool InputFile::Open(const std::string& path, std::string* why) {
    // Not blocking on a FIFO or a device: anything but a regular file is
    // refused once its kind is known.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *why = "cannot open: " + SystemMessage(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        *why = "cannot read its size: " + SystemMessage(errno);
        close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        *why = "not a regular file";
        return false;
    }
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool InputFile::ReadAt(std::uint64_t offset, std::size_t bytes, void* out) const {
    auto* to = static_cast<unsigned char*>(out);
    while (bytes > 0) {
        const std::size_t want = bytes > (std::size_t{1} << 30) ? std::size_t{1} << 30 : bytes;
        const ssize_t got = pread(fd_, to, want, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to += got;
        offset += static_cast<std::uint64_t>(got);
        bytes -= static_cast<std::size_t>(got);
    }
    return true;
}

#endif

}  // namespace tarnhost
