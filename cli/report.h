// Every message tarn-host writes on standard error, in one form:
//   tarn-host CMD: 'FILE': reason
//   tarn-host CMD: text
//   tarn-host CMD: warning: text
// with "tarn-host:" alone before a command is known.  A reason the system
// gave keeps the system's words ("No space left on device").
#pragma once

#include <string>

namespace tarnhost {

// The command the messages are for ("extract"); empty for tarn-host's own.
void SetReportCommand(const std::string& command);
// What messages start with: "tarn-host" or "tarn-host extract".
std::string ReportWho();

// NAME as a message shows it, in the quoting coreutils gives file names in
// its messages (cat, md5sum) and ls --quoting-style=shell-escape-always
// gives them: 'name' in single quotes; "it's" in double quotes when that is
// all a quote needs; else a single quote as '\'' and every control or
// invalid byte as $'\n', $'\t', $'\001' between the quoted pieces
// ('a'$'\n''b').  Valid UTF-8 is shown as it is, as in a UTF-8 locale
// (names are UTF-8 throughout tarn-host), but for characters that break or
// hide a line (C1 controls, U+2028, U+2029, noncharacters), escaped like
// bytes.
std::string Quoted(const std::string& name);

void Report(const std::string& text);
void ReportFile(const std::string& file, const std::string& reason);
void Warn(const std::string& text);
// A bad command line: "WHO: text (see WHO --help)".
void ReportUsage(const std::string& text);

}  // namespace tarnhost
