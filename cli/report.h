// Every message tarn-host writes on standard error, in one form:
//   tarn-host CMD: 'FILE': reason
//   tarn-host CMD: text
//   tarn-host CMD: warning: text
// with "tarn-host:" alone before a command is known.  File names are
// quoted as coreutils quotes them.
#pragma once

#include <string>

namespace tarnhost {

// The command the messages are for ("extract"); empty for tarn-host's own.
void SetReportCommand(const std::string& command);

// NAME in quotes, as a message shows a file's name.
std::string Quoted(const std::string& name);

void Report(const std::string& text);
void ReportFile(const std::string& file, const std::string& reason);
void Warn(const std::string& text);

}  // namespace tarnhost
