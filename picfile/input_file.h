// A picture file opened once for reading: its size taken from the open
// file, and every later read made at an offset through that one handle, so
// that a file renamed over the name while it is read changes nothing of
// what is read.  Reads at offsets may run on many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnhost {

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens the regular file at `path`; false with the reason (without
    // the file's name) when it cannot be opened or is not a regular file.
    bool Open(const std::string& path, std::string* why);
    std::uint64_t Size() const { return size_; }
    // Exactly `bytes` at `offset` into `out`; false when the file has not
    // so many or the system fails.
    bool ReadAt(std::uint64_t offset, std::size_t bytes, void* out) const;

private:
#if defined(_WIN32)
    void* handle_ = nullptr;  // a HANDLE opened for overlapped reads
#else
    int fd_ = -1;
#endif
    std::uint64_t size_ = 0;
};

}  // namespace tarnhost
