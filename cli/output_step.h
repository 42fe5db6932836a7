// The end of every command that writes files: its jobs handed to the
// output step (outputs/output_files.h), and what the step says reported.
#pragma once

#include <string>
#include <vector>

#include "outputs/output_files.h"

namespace tarnhost {

// kExitOk when every file is in place and listed, else kExitUsage with the
// failure reported.  FOLDER, when not empty, is made first.
int WriteOutputFiles(const std::string& folder, const std::vector<OutputJob>& jobs);

}  // namespace tarnhost
