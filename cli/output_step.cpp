#include "cli/output_step.h"

#include "cli/exit_status.h"
#include "cli/report.h"

#include <system_error>
#include <utility>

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

OutputFiles::~OutputFiles() {
    if (feeding_.joinable()) feeding_.join();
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

void OutputFiles::FeedLater(OutputSet::PieceWriter write) {
    if (!Wait()) return;
    pending_ = std::move(write);
    try {
        feeding_ = std::thread([this] { fed_ = set_.Feed(pending_, &failure_); });
    } catch (const std::system_error&) {
        fed_ = set_.Feed(pending_, &failure_);  // no thread to be had: here
    }
}

bool OutputFiles::Wait() {
    if (feeding_.joinable()) feeding_.join();
    if (fed_) return true;
    if (!failure_.reason.empty()) ReportProblem(failure_);
    failure_ = {};
    return false;
}

int OutputFiles::Finish() {
    if (!Wait()) return kExitUsage;
    OutputProblem failure;
    std::vector<OutputProblem> notes;
    const bool done = set_.Finish(&failure, &notes);
    WarnNotes(notes);
    if (done) return kExitOk;
    ReportProblem(failure);
    return kExitUsage;
}

}  // namespace tarnhost
