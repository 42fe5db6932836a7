// tarn-host: runs the plug-ins in the stand-in host from the command line.
// This file loads the plug-ins and hands the words to the command named.
//
// What the folder holds (picture files are picfile/'s, output files
// outputs/', paths and threads platform/'s):
//   commands.*             the commands; describe and what they share
//   commands_channels.cpp  extract and combine, through the mixer
//   commands_digest.cpp    md5 and hmac-md5, and --check
//   commands_sample.cpp    sample
//   options.*              the command lines, from each command's table:
//                          parsing, values' rules, --help, the environment
//   report.*               every message on standard error, names quoted
//   progress_line.*        md5's progress line on a terminal
//   exit_status.h          the exit statuses
//   host_sinks.*           where readers decode to in the host: a picture
//                          and its mask, or a plane
//   output_step.*          the one output step of every command
//   sample_picture.*       the sample picture, drawn in fixed point
#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>
#include <string>

#include "cli/commands.h"
#include "platform/paths.h"
#include "cli/options.h"
#include "cli/report.h"
#include "cli/standard_output.h"
#include "outputs/output_files.h"
#include "picfile/picture_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using tarnhost::Args;
using tarnhost::CommandForm;
using tarnhost::EnvironmentSpec;
using tarnhost::ExitStatus;
using tarnhost::OptionForm;
using tarnhost::Presence;

struct Command {
    const char* name;
    int (*run)(tarnhost::Host&, const Args&);
    const char* summary;
    bool needsPlugins;
};

const Command kCommands[] = {
    {"describe", tarnhost::CommandDescribe, "print every registered class and its record", true},
    {"extract",  tarnhost::CommandExtract,  "split a picture into channel planes and pictures", true},
    {"combine",  tarnhost::CommandCombine,  "build a picture from planes or pictures", true},
    {"md5",      tarnhost::CommandMd5,      "MD5 digests of files or standard input, or check them", true},
    {"hmac-md5", tarnhost::CommandHmacMd5,  "HMAC-MD5 digests of files or standard input, or check them", true},
    {"sample",   tarnhost::CommandSample,   "write the sample picture (PNG or BMP); loads no plug-in", false},
};

bool ParseVersion(const std::string& text, double* out);
bool IsVersion(const std::string& text) {
    double ignored = 0;
    return ParseVersion(text, &ignored);
}

constexpr OptionForm kHostOptions[] = {
    {"--plugin",       "PATH", tarnhost::Text(),                         Presence::kRepeatable,
     "load the plug-in file PATH instead of those beside tarn-host; a bare name is a file in the current "
     "folder; the filter superclass is loaded first: one named TarnFilterBase among them, or else the one "
     "beside tarn-host"},
    {"--host-version", "V",    tarnhost::Checked(IsVersion, "a version"), Presence::kOptional,
     "the host version the plug-ins see (default 10.0)"},
    {"--threads",      "N",    tarnhost::Number(1, 256, "a count"),      Presence::kOptional,
     "threads of the row runner, 1 to 256 (default: every core)"},
    {"--picture-kind", "KIND", tarnhost::Choice("section|packed"),       Presence::kOptional,
     "how the host makes pictures: section (the default) or packed"},
    {"--strict",       nullptr, tarnhost::Flag(),                        Presence::kOptional,
     "check the plug-ins: the host grants them nothing it does not promise (contents and instances "
     "patterned, strings with junk around them, pictures bottom-up and top-down in turn, every range of rows "
     "on its own thread with its own guarded copy of the work block, rows done watched), and says on "
     "standard error what it saw"},
    {"--version",      nullptr, tarnhost::Flag(),                        Presence::kOptional,
     "print the version and end"},
};

constexpr EnvironmentSpec kEnvironment[] = {
    {"TARN_HOST_MAX_PICTURE_BYTES", "N", tarnhost::Number(0, INT64_MAX, "a number of bytes"),
     "refuse every picture of more than N bytes as if memory had run out"},
};

constexpr ExitStatus kHostStatuses[] = {
    {tarnhost::kExitOk,          "done"},
    {tarnhost::kExitUsage,       "bad options, plug-ins or files, or a command's own failure"},
    {tarnhost::kExitPluginError, "a plug-in reported an error code"},
    {tarnhost::kExitStrictFault, "with --strict, the command succeeded but the host saw a plug-in fault"},
};

constexpr CommandForm kHost = {
    nullptr, "COMMAND [ARG]...", "COMMAND", 1, -1,
    "Loads the plug-ins (by default those built beside tarn-host) into a stand-in\n"
    "host and runs COMMAND.  Picture files are read as BMP, PNG or PGM by their\n"
    "content, whatever their names.  'tarn-host COMMAND --help' tells more.\n"
    "\n"
    "Numbers are plain decimal digits; an option that takes one value takes it\n"
    "once.  Options take their value as the next word or after '=' (--threads=4);\n"
    "'--' ends the options.",
    kHostOptions, kHostStatuses, kEnvironment,
};

// PATH spelled so that the loader opens that very file: dlopen looks a name
// without a '/' up on the library path, and LoadLibrary searches for any
// path that is not fully qualified.
std::string ExplicitPluginPath(const std::string& path) {
#if defined(_WIN32)
    std::error_code ec;
    const std::filesystem::path p = tarnhost::PathOf(path);
    const std::filesystem::path full = p.is_absolute() ? p : std::filesystem::absolute(p, ec);
    return ec ? path : tarnhost::Utf8Of(full);
#else
    return path.empty() || path.find('/') != std::string::npos ? path : "./" + path;
#endif
}

// Whether PATH is a filter superclass file: its name without the extension
// is TarnFilterBase (in any case on Windows), whatever its folders are called.
bool IsFilterBase(const std::string& path) {
    std::string stem = tarnhost::Utf8Of(tarnhost::PathOf(path).stem());
#if defined(_WIN32)
    for (char& c : stem)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return stem == "tarnfilterbase";
#else
    return stem == "TarnFilterBase";
#endif
}

// "1.5", "10", "10.0": digits with at most one point between them.
bool ParseVersion(const std::string& text, double* out) {
    std::size_t digits = 0, points = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') ++digits;
        else if (c == '.') ++points;
        else return false;
    }
    if (digits == 0 || points > 1 || text.front() == '.' || text.back() == '.' || text.size() > 12) return false;
    *out = std::strtod(text.c_str(), nullptr);
    return true;
}

// What a run printed must have reached standard output: a full disk is a
// failure, as it is to md5sum.  (A closed pipe ends the process by SIGPIPE
// before this, as it ends md5sum and cat; where there is no SIGPIPE, or it
// is ignored, it is a write error here.)
int Finish(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        tarnhost::SetReportCommand("");
        tarnhost::Report("write error on standard output");
        return tarnhost::kExitUsage;
    }
    return status;
}

// What the strict host saw, on standard error: the problems it recorded
// (the runner's among them; those printed as warnings already counted),
// the plug-in picture locks not undone, and the objects still alive once
// the command has let go of its own.  A fault turns a successful run's
// status into kExitStrictFault.
int StrictReport(tarnhost::Host& host, int status, int loadProblems) {
    using namespace tarnhost;
    SetReportCommand("");
    const int warned = loadProblems + ProblemsWarned();
    for (const std::string& p : host.Problems()) Report("strict: " + p);
    const int problems = warned + static_cast<int>(host.Problems().size());
    const int locks = host.OpenLocks();
    const int live = host.LiveObjects();
    const auto counted = [](int n, const char* what) {
        return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    Report("strict: " + counted(problems, "problem") + ", " + counted(locks, "picture lock") + " left open, " +
           counted(live, "object") + " left alive, " + counted(host.runnerReport.jobs, "job") + " run");
    const bool fault = problems > 0 || locks > 0 || live > 0;
    return fault && status == kExitOk ? kExitStrictFault : status;
}

int Run(const tarnhost::Args& words) {
    using namespace tarnhost;
    std::vector<CommandSummary> summaries;
    for (const Command& c : kCommands) summaries.push_back({c.name, c.summary});
    ParsedOptions options;
    int status = kExitOk;
    if (!ParseOptions(kHost, words, &options, &status, true, {summaries.data(), summaries.size()})) return status;
    if (options.Has("--version")) {
        std::printf("tarn-host %s\n", TARN_VERSION);
        return kExitOk;
    }
    std::string limit;
    if (!ReadEnvironment(kEnvironment[0], &limit)) return kExitUsage;
    if (!limit.empty()) SetPictureByteLimit(static_cast<std::uint64_t>(std::stoll(limit)));
    if (options.operands.empty()) {
        ReportUsage("no COMMAND given");
        return kExitUsage;
    }
    const std::string name = options.operands.front();
    const Command* command = nullptr;
    for (const Command& c : kCommands)
        if (name == c.name) command = &c;
    if (!command) {
        ReportUsage("unknown command " + Quoted(name));
        return kExitUsage;
    }
    Args plugins;
    for (const std::string& p : options.Values("--plugin")) plugins.push_back(ExplicitPluginPath(p));
    double version = 10.0;
    if (options.Has("--host-version")) ParseVersion(options.Value("--host-version"), &version);
    const bool strict = options.Has("--strict");

    Host host;
    // A real host by default: new contents are zeros (a plane or picture
    // the plug-in left as made is written black), pictures top-down, rows
    // run on the threads without a watcher or copies.  --strict withholds
    // every kindness, to check a plug-in.
    host.strict = strict ? StrictSettings::All() : StrictSettings::None();
    host.version = version;
    host.runner.threads = static_cast<int>(options.Number("--threads", 0));
    host.pictures.kind =
        options.Value("--picture-kind") == "packed" ? tarn::kPictureKindPacked : tarn::kPictureKindSection;
    // A command that needs no plug-in runs even where none is built.
    if (!command->needsPlugins) {
        SetReportCommand(command->name);
        return command->run(host, options.rest);
    }
    std::string error;
    const std::string folder = ExecutableFolder();
    bool ok = true;
    if (plugins.empty()) {
        ok = host.LoadDefaults(folder, &error);
    } else {
#if defined(_WIN32)
        const std::string base = folder + "\\TarnFilterBase.dll";
#else
        const std::string base = folder + "/TarnFilterBase.so";
#endif
        // The superclass image plug-ins need first: the one named, wherever
        // it stands among them, or else the one beside tarn-host.
        const auto others = std::stable_partition(plugins.begin(), plugins.end(), IsFilterBase);
        if (others == plugins.begin()) ok = host.Load(base, &error) != nullptr;
        for (std::size_t k = 0; ok && k < plugins.size(); ++k) ok = host.Load(plugins[k], &error) != nullptr;
    }
    if (!ok) {
        Report(error);
        return kExitUsage;
    }
    for (const std::string& p : host.Problems()) Warn(p);
    const int loadProblems = static_cast<int>(host.Problems().size());
    host.ClearProblems();
    if (version < tarn::kMinimumHostVersion) {
        char minimum[32];
        std::snprintf(minimum, sizeof minimum, "%g", tarn::kMinimumHostVersion);
        Report("note: --host-version " + options.Value("--host-version") + ": hosts below " + minimum +
               " register no classes");
    }
    SetReportCommand(command->name);
    const int commandStatus = command->run(host, options.rest);
    return strict ? StrictReport(host, commandStatus, loadProblems) : commandStatus;
}

}  // namespace

// The words after the program's name.  On Windows the command line as the
// system has it, in UTF-16, made UTF-8: the narrow one would have every
// character outside the code page as '?'.
#if defined(_WIN32)
tarnhost::Args Words() {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    tarnhost::Args words;
    for (int i = 1; wide && i < count; ++i) words.push_back(tarnhost::Utf8Of(std::filesystem::path(wide[i])));
    if (wide) LocalFree(wide);
    return words;
}

int main() {
#else
int main(int argc, char** argv) {
    const auto Words = [&] { return tarnhost::Args(argv + 1, argv + argc); };
#endif
#if defined(__GLIBC__)
    // A picture's bands are made and let go of again and again, in blocks
    // of a few megabytes: those stay in the heap for the next band, not
    // handed back to the system to be faulted in afresh each time.  A
    // whole picture is still a mapping of its own, handed back when done.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
    tarnhost::SetUpStandardOutput();
    tarnhost::RemoveOutputsOnSignals();
    // No exception leaves: memory that runs out is a refusal like others.
    try {
        return Finish(Run(Words()));
    } catch (const std::bad_alloc& e) {
        tarnhost::Report(tarnhost::NotEnoughMemory(e));
    } catch (const std::exception& e) {
        tarnhost::Report(e.what());
    }
    Finish(tarnhost::kExitUsage);
    return tarnhost::kExitUsage;
}
