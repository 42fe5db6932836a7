#include "cli/output_step.h"

#include "cli/exit_status.h"
#include "cli/report.h"

namespace tarnhost {
namespace {

// A failure as the command says it.  Standard output that failed is said
// once, as for every command, when tarn-host ends.
void ReportProblem(const OutputProblem& failure) {
    if (!failure.file.empty())
        ReportFile(failure.file, failure.reason + (failure.other.empty() ? "" : " " + Quoted(failure.other)));
}

void WarnNotes(const std::vector<OutputProblem>& notes) {
    for (const OutputProblem& n : notes)
        Warn(Quoted(n.file) + ": " + n.reason + (n.other.empty() ? "" : " (for " + Quoted(n.other) + ")"));
}

}  // namespace

int WriteOutputFiles(const std::string& folder, const std::vector<OutputJob>& jobs) {
    OutputProblem failure;
    std::vector<OutputProblem> notes;
    const bool done = WriteOutputs(folder, jobs, &failure, &notes);
    WarnNotes(notes);
    if (done) return kExitOk;
    ReportProblem(failure);
    return kExitUsage;
}

bool OutputFiles::Open(const std::string& folder, const std::vector<std::string>& paths) {
    OutputProblem failure;
    if (set_.Open(folder, paths, &failure)) return true;
    ReportProblem(failure);
    return false;
}

bool OutputFiles::Feed(const OutputSet::PieceWriter& write) {
    OutputProblem failure;
    if (set_.Feed(write, &failure)) return true;
    ReportProblem(failure);
    return false;
}

int OutputFiles::Finish() {
    OutputProblem failure;
    std::vector<OutputProblem> notes;
    const bool done = set_.Finish(&failure, &notes);
    WarnNotes(notes);
    if (done) return kExitOk;
    ReportProblem(failure);
    return kExitUsage;
}

}  // namespace tarnhost
