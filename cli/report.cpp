#include "cli/report.h"

#include <cstdio>

namespace tarnhost {
namespace {

std::string gCommand;

void Line(const std::string& text) {
    const std::string who = gCommand.empty() ? "tarn-host" : "tarn-host " + gCommand;
    std::fprintf(stderr, "%s: %s\n", who.c_str(), text.c_str());
}

}  // namespace

void SetReportCommand(const std::string& command) { gCommand = command; }

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

void Report(const std::string& text) { Line(text); }
void ReportFile(const std::string& file, const std::string& reason) { Line(Quoted(file) + ": " + reason); }
void Warn(const std::string& text) { Line("warning: " + text); }

}  // namespace tarnhost
