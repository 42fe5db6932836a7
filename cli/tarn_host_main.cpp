// tarn-host: runs the plug-ins in the stand-in host from the command line.
// This file loads the plug-ins and hands the words to the command named.
//
// What the folder holds:
//   commands.*             the commands; describe and what they share
//   commands_channels.cpp  extract and combine, through the mixer
//   commands_digest.cpp    md5 and hmac-md5, and --check
//   commands_sample.cpp    sample
//   options.*              the option reader of every command
//   exit_status.h          the exit statuses
//   files.*                paths and files: UTF-8 inside, wide on Windows
//   output_files.*         outputs staged beside their place and put in
//                          place when complete, a run's outputs as one
//                          set (all or none), what a signal removes
//   image_file.*           picture files: BMP, PNG and PGM read and written
//   png.*                  PNG on zlib, a row at a time
//   pixels.h               pixels in memory (Image) and rows (PixelRows)
//   picture_sink.*         where a reader decodes to: a host picture and
//                          its mask, a plane, or an Image
//   picture_memory.*       the memory a picture may take, and refusals
//                          that name its file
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
#include "outputs/output_files.h"
#include "picfile/picture_memory.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

struct Command {
    const char* name;
    int (*run)(tarnhost::Host&, const tarnhost::Args&);
    const char* summary;
    bool needsPlugins;
};

const Command kCommands[] = {
    {"describe", tarnhost::CommandDescribe, "print every registered class and its record", true},
    {"extract",  tarnhost::CommandExtract,  "split a picture (BMP or PNG) into channel planes and pictures", true},
    {"combine",  tarnhost::CommandCombine,  "build a picture (BMP or PNG) from planes or grey pictures", true},
    {"md5",      tarnhost::CommandMd5,      "MD5 digests of files or standard input", true},
    {"hmac-md5", tarnhost::CommandHmacMd5,  "HMAC-MD5 digests of files or standard input", true},
    {"sample",   tarnhost::CommandSample,   "write the sample picture (PNG or BMP); loads no plug-in", false},
};

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: tarn-host [--plugin PATH]... [--host-version V] [--threads N]\n"
                 "                 [--picture-kind section|packed] [--strict] COMMAND [ARGS]\n"
                 "\n"
                 "Loads the plug-ins (by default those built beside tarn-host) into a\n"
                 "stand-in host and runs COMMAND.  Picture files are read as BMP, PNG or\n"
                 "PGM by their content, whatever their names.  'tarn-host COMMAND --help'\n"
                 "tells more.\n"
                 "\n"
                 "options:\n"
                 "  --plugin PATH        load the plug-in file PATH, a bare name from the\n"
                 "                       current folder (repeatable; the filter superclass\n"
                 "                       is loaded first: one named TarnFilterBase among\n"
                 "                       them, or else the one beside tarn-host)\n"
                 "  --host-version V     the host version plug-ins see (default 10.0)\n"
                 "  --threads N          threads of the row runner (default: all cores)\n"
                 "  --picture-kind K     how the host makes pictures: section (default) or packed\n"
                 "  --strict             check the plug-ins: the host grants them nothing it does\n"
                 "                       not promise (contents and instances patterned, strings\n"
                 "                       with junk around them, pictures bottom-up and top-down\n"
                 "                       in turn, every range of rows on its own thread with its\n"
                 "                       own guarded copy of the work block, rows done watched),\n"
                 "                       and says on standard error what it saw; exit status 3\n"
                 "                       when it saw a fault and the command did not fail\n"
                 "  --help, --version\n"
                 "\n"
                 "Numbers are plain decimal digits; an option that takes one value takes it\n"
                 "once.  TARN_HOST_MAX_PICTURE_BYTES=N in the environment refuses pictures of\n"
                 "more than N bytes as if memory had run out.\n"
                 "\n"
                 "commands:\n");
    for (const Command& c : kCommands) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
}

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
        std::fprintf(stderr, "tarn-host: write error on standard output\n");
        return tarnhost::kExitUsage;
    }
    return status;
}

// What the strict host saw, on standard error: the problems it recorded
// (the runner's among them; those printed as warnings already counted), the plug-in picture locks not undone, and the
// objects still alive once the command has let go of its own.  A fault
// turns a successful run's status into kExitStrictFault.
int StrictReport(tarnhost::Host& host, int status, int loadProblems) {
    using namespace tarnhost;
    const int warned = loadProblems + ProblemsWarned();
    for (const std::string& p : host.Problems()) std::fprintf(stderr, "tarn-host: strict: %s\n", p.c_str());
    const int problems = warned + static_cast<int>(host.Problems().size());
    const int locks = host.OpenLocks();
    const int live = host.LiveObjects();
    std::fprintf(stderr,
                 "tarn-host: strict: %d problem%s, %d picture lock%s left open, %d object%s left alive, "
                 "%d job%s run\n",
                 problems, problems == 1 ? "" : "s", locks, locks == 1 ? "" : "s", live, live == 1 ? "" : "s",
                 host.runnerReport.jobs, host.runnerReport.jobs == 1 ? "" : "s");
    const bool fault = problems > 0 || locks > 0 || live > 0;
    return fault && status == kExitOk ? kExitStrictFault : status;
}

int Run(const tarnhost::Args& words) {
    using namespace tarnhost;
    if (const char* text = std::getenv("TARN_HOST_MAX_PICTURE_BYTES")) {
        long long limit = 0;
        if (ParseInt(text, 0, INT64_MAX, &limit)) SetPictureByteLimit(static_cast<std::uint64_t>(limit));
    }
    Args plugins;
    double version = 10.0;
    int threads = 0;
    bool strict = false;
    tarn::Word kind = tarn::kPictureKindSection;
    OptionReader options("tarn-host", words);
    bool haveCommand = false;
    while (options.Next()) {
        if (options.Word().empty() || options.Word()[0] != '-') {
            haveCommand = true;
            break;
        }
        std::string v;
        long long n = 0;
        if (options.IsHelp()) {
            Usage(stdout);
            return kExitOk;
        } else if (options.Is("--version")) {
            std::printf("tarn-host %s\n", TARN_VERSION);
            return kExitOk;
        } else if (options.Is("--plugin")) {
            if (!options.Value(&v, "a path", true)) return kExitUsage;
            plugins.push_back(ExplicitPluginPath(v));
        } else if (options.Is("--host-version")) {
            if (!options.Value(&v, "a version")) return kExitUsage;
            if (!ParseVersion(v, &version)) return options.BadValue("--host-version", v, "is not a version");
        } else if (options.Is("--threads")) {
            if (!options.Value(&v, "a count")) return kExitUsage;
            if (!ParseInt(v, 1, 256, &n)) return options.BadValue("--threads", v, "is not a count from 1 to 256");
            threads = static_cast<int>(n);
        } else if (options.Is("--strict")) {
            strict = true;
        } else if (options.Is("--picture-kind")) {
            if (!options.Value(&v, "section or packed")) return kExitUsage;
            if (v == "section") kind = tarn::kPictureKindSection;
            else if (v == "packed") kind = tarn::kPictureKindPacked;
            else return options.BadValue("--picture-kind", v, "is neither section nor packed");
        } else {
            return options.Unknown();
        }
    }
    if (!haveCommand) {
        Usage(stderr);
        return kExitUsage;
    }
    const std::string name = options.Word();
    const Command* command = nullptr;
    for (const Command& c : kCommands)
        if (name == c.name) command = &c;
    if (!command) return options.Unknown("command");
    const Args args = options.Rest();
    SetReportCommand(command->name);

    Host host;
    // A real host by default: new contents are zeros (a plane or picture
    // the plug-in left as made is written black), pictures top-down, rows
    // run on the threads without a watcher or copies.  --strict withholds
    // every kindness, to check a plug-in.
    host.strict = strict ? StrictSettings::All() : StrictSettings::None();
    host.version = version;
    host.runner.threads = threads;
    host.pictures.kind = kind;
    // A command that needs no plug-in runs even where none is built.
    if (!command->needsPlugins) return command->run(host, args);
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
        std::fprintf(stderr, "tarn-host: %s\n", error.c_str());
        return kExitUsage;
    }
    for (const std::string& p : host.Problems()) std::fprintf(stderr, "tarn-host: warning: %s\n", p.c_str());
    const int loadProblems = static_cast<int>(host.Problems().size());
    host.ClearProblems();
    if (version < tarn::kMinimumHostVersion)
        std::fprintf(stderr, "tarn-host: note: --host-version %g: hosts below %g register no classes\n", version,
                     tarn::kMinimumHostVersion);
    const int status = command->run(host, args);
    return strict ? StrictReport(host, status, loadProblems) : status;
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
    tarnhost::RemoveOutputsOnSignals();
    // No exception leaves: memory that runs out is a refusal like others.
    try {
        return Finish(Run(Words()));
    } catch (const std::bad_alloc& e) {
        std::fprintf(stderr, "tarn-host: %s\n", tarnhost::NotEnoughMemory(e).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarn-host: %s\n", e.what());
    }
    Finish(tarnhost::kExitUsage);
    return tarnhost::kExitUsage;
}
