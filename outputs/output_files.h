// Output files of the command line: written under a temporary name beside
// their place and put in place only when complete, one file alone or all
// the files of a run together.
//
// A temporary is made exclusively (never through a link, never over a
// file already there) under a short name of random letters, ".tarn-"
// and ten more, so that every name the system accepts works as an output.
// It gets the permission bits of the file it replaces (and its owner and
// group when run as root); a new file gets what the umask leaves of 0666.
// Renaming a new file into place gives the name a file of its own: other
// hard links to the old one keep the old contents.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tarnhost {

// A file written under a temporary name in its folder and renamed into
// place by Commit: until then, and for good when it is dropped uncommitted,
// what was at the path stays as it was.  A path that exists and is not a
// regular file (a folder, a device) is refused.  Writes through File() go
// out in pieces of a mebibyte.
class StagedFile {
public:
    StagedFile() = default;
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    bool Open(const std::string& path, std::string* error);
    std::FILE* File() const { return file_; }
    const std::string& Path() const { return path_; }
    // Flushes and closes the temporary file; false when any write failed,
    // with the cause the system gave at the failing write, flush or close.
    bool Close(std::string* error);
    // This file alone, closed and renamed into place.
    bool Commit(std::string* error);

private:
    friend class OutputSet;
    void Drop();

    std::string path_, temp_;
    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    int slot_ = -1;  // in the table of what a signal removes
    bool closed_ = false, closedOk_ = false, committed_ = false;
};

// The outputs of one run, put in place all together or not at all.  Until
// the last is in place every file replaced can be put back, and is when
// one fails.  Dropped uncommitted, the set removes its temporaries and
// every folder MakeFolder made.
class OutputSet {
public:
    OutputSet() = default;
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    // FOLDER and every folder above it that is missing.
    bool MakeFolder(const std::string& folder, std::string* error);
    // A staged file for PATH; null, with *error set, when it cannot be made
    // or PATH leads where an earlier output of the set does.
    StagedFile* Add(const std::string& path, std::string* error);
    // Closes every file, then puts them all in place.
    bool CommitAll(std::string* error);

private:
    std::vector<std::unique_ptr<StagedFile>> files_;
    std::vector<std::string> foldersMade_;  // outermost first
    std::vector<int> folderSlots_;
    bool committed_ = false;
};

// Whether two output names lead to the same file: their folders resolved
// (links followed, case ignored on Windows), or, for files that exist,
// the same file by identity.
bool SameDestination(const std::string& a, const std::string& b);

// Whether everything printed so far has reached standard output.
bool StandardOutputWritten();

// On SIGINT, SIGTERM, SIGHUP and SIGPIPE (a console break on Windows):
// removes every temporary staged and folder made, then ends as the signal
// would.  A signal the process was started ignoring stays ignored.
void RemoveOutputsOnSignals();

}  // namespace tarnhost
