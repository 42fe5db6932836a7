// The output step every command ends with: a run's files written under
// temporary names beside their places, the list of them printed, and all
// put in place together or none at all.
//
// A temporary is named after its file (".RedChannel.pgm.tarn-" and ten
// random letters and digits, the name cut short where the system's limit
// asks), made exclusively (never through a link, never over a file already
// there), and given what the file it replaces had: permission bits with
// set-id and sticky bits, group (wherever the user may set it), owner
// (as root), POSIX ACL; on Windows the read-only, hidden and system
// attributes.  A new file gets what the umask leaves of 0666.  Renaming a
// new file into place gives the name a file of its own: other hard links
// to the old one keep the old contents.
//
// Nothing here prints: a failure comes back as the file and the reason.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarnhost {

// What went wrong with which file.  An empty file is standard output.
struct OutputProblem {
    std::string file;
    std::string reason;
    std::string other;  // the output FILE leads to the same place as; else empty
};

// Writes one file's bytes onto OUT; false, with *why, only for a picture it
// cannot write (a failed write is found by the output step itself).
using OutputWriter = std::function<bool(std::FILE* out, std::string* why)>;

struct OutputJob {
    std::string path;
    OutputWriter write;
};

// The step: FOLDER (when not empty) made with every folder missing on the
// way, as mkdir -p makes them; every job's file staged and written, all
// at once; each path printed on a line of standard output, which is then
// flushed and checked; and only then every file put in place.  When any of
// it fails, every file already replaced is put back, every new one
// removed, with every temporary and every folder the step made, and
// *failure says what failed.  Names that lead to one place (through links,
// mounts, "." and "..", case on Windows) are refused before anything is
// written.  *notes gets what is true but not a failure: a set-aside copy of
// an old file that could not be removed.
bool WriteOutputs(const std::string& folder, const std::vector<OutputJob>& jobs, OutputProblem* failure,
                  std::vector<OutputProblem>* notes);

// The same step in its parts, for files written a piece at a time: Open
// refuses names that lead to one place, makes FOLDER and stages every file
// (as WriteOutputs does before it writes); Feed has `write` write the next
// piece of every file k, all at once; Finish flushes and closes every
// file, prints the list, checks standard output and puts every file in
// place, or every one back, as WriteOutputs does.  A set let go of before
// Finish has put its files in place (a failure anywhere, or a caller that
// gives up) removes every temporary and every folder it made and replaces
// nothing; after a failure, no call but its end does anything.
class OutputSet {
public:
    using PieceWriter = std::function<bool(std::size_t k, std::FILE* out, std::string* why)>;
    OutputSet();
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;
    bool Open(const std::string& folder, const std::vector<std::string>& paths, OutputProblem* failure);
    bool Feed(const PieceWriter& write, OutputProblem* failure);
    bool Finish(OutputProblem* failure, std::vector<OutputProblem>* notes);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Whether two output names lead to the same file: the same existing folder
// (by identity) and the same name in it, or, for files that exist, the
// same file.
bool SameDestination(const std::string& a, const std::string& b);

// On SIGINT, SIGTERM, SIGHUP and SIGPIPE (a console break on Windows):
// removes every temporary staged and every folder made, then ends as the
// signal would; while files are being put in place the signal waits until
// all are.  A signal the process was started ignoring stays ignored.
void RemoveOutputsOnSignals();

}  // namespace tarnhost
