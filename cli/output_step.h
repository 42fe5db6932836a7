// The end of every command that writes files: its jobs handed to the
// output step (outputs/output_files.h), and what the step says reported.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "outputs/output_files.h"

namespace tarnhost {

// kExitOk when every file is in place and listed, else kExitUsage with the
// failure reported.  FOLDER, when not empty, is made first.
int WriteOutputFiles(const std::string& folder, const std::vector<OutputJob>& jobs);

// The same for files written a piece at a time (OutputSet): each step true
// to go on, or false once its failure is reported (the command then ends
// with kExitUsage; the set, let go of, leaves nothing behind); Finish
// returns the command's status as WriteOutputFiles does.
// FeedLater writes the piece on a thread of its own while the caller goes
// on (with the next band); Wait waits for it, and is called before the
// next piece, before Finish, and by the end of the OutputFiles.  What the
// piece writes from must last until it has been waited for.
class OutputFiles {
public:
    ~OutputFiles();
    bool Open(const std::string& folder, const std::vector<std::string>& paths);
    bool Feed(const OutputSet::PieceWriter& write);
    void FeedLater(OutputSet::PieceWriter write);
    bool Wait();
    int Finish();

private:
    OutputSet set_;
    std::thread feeding_;
    OutputSet::PieceWriter pending_;
    bool fed_ = true;
    OutputProblem failure_;
};

}  // namespace tarnhost
