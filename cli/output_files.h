// Output files of the command line: written under a temporary name beside
// their place and put in place only when complete.
#pragma once

#include <cstdio>
#include <string>

namespace tarnhost {

// A file written under a temporary name in its folder and renamed into
// place by Commit: until then, and for good when it is dropped uncommitted,
// what was at the path stays as it was.  A path that exists and is not a
// regular file (a folder, a device) is refused.
class StagedFile {
public:
    StagedFile() = default;
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    bool Open(const std::string& path, std::string* error);
    std::FILE* File() const { return file_; }
    const std::string& Path() const { return path_; }
    // Flushes and closes the temporary file; false when any write failed.
    bool Close(std::string* error);
    bool Commit(std::string* error);

private:
    std::string path_, temp_;
    std::FILE* file_ = nullptr;
    bool closed_ = false, committed_ = false;
};

}  // namespace tarnhost
