#include "cli/output_step.h"

#include "cli/exit_status.h"
#include "cli/report.h"

namespace tarnhost {

int WriteOutputFiles(const std::string& folder, const std::vector<OutputJob>& jobs) {
    OutputProblem failure;
    std::vector<OutputProblem> notes;
    const bool done = WriteOutputs(folder, jobs, &failure, &notes);
    for (const OutputProblem& n : notes)
        Warn(Quoted(n.file) + ": " + n.reason + (n.other.empty() ? "" : " (for " + Quoted(n.other) + ")"));
    if (done) return kExitOk;
    // Standard output that failed is said once, as for every command, when
    // tarn-host ends.
    if (!failure.file.empty())
        ReportFile(failure.file, failure.reason + (failure.other.empty() ? "" : " " + Quoted(failure.other)));
    return kExitUsage;
}

}  // namespace tarnhost
