/*
 * Locates the program under test next to the test executable, runs it through the platform's shell
 * and collects its output and exit code. The path and quoting helpers build the command line that
 * RunTarnHost completes. The other helpers prepare scratch folders, read results back and build
 * expected checksum lines.
 */
#include "tests/cli_util.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/host.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tarntest {

std::string TarnHostPath() {
#if defined(_WIN32)
    return (std::filesystem::path(tarnhost::ExecutableFolder()) / "tarn-host.exe").string();
#else
    return (std::filesystem::path(tarnhost::ExecutableFolder()) / "tarn-host").string();
#endif
}

std::string Quote(const std::string& path) { return "\"" + path + "\""; }

std::string ChecksumName(const std::string& name) {
    std::string out;
    for (char c : name) {
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\\': out += "\\\\"; break;
            default: out += c;
        }
    }
    return out;
}

std::string ChecksumLine(const std::string& hex, const std::string& name) {
    const std::string escaped = ChecksumName(name);
    // Every escape lengthens the name, so a difference means something was replaced: a\b becomes
    // a\\b and its line gains a leading backslash.
    return (escaped == name ? "" : "\\") + hex + "  " + escaped + "\n";
}

std::string FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // With ec, a folder that cannot be opened yields an empty list instead of an exception.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::u8string n = e.path().filename().u8string();
        names.emplace_back(n.begin(), n.end());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string TempFolder(const std::string& name) {
#if defined(_WIN32)
    const long pid = static_cast<long>(_getpid());
#else
    const long pid = static_cast<long>(getpid());
#endif
    // The process id keeps test programs running at once apart; within one process, reusing a name
    // deletes the earlier folder.
    auto dir = std::filesystem::temp_directory_path() / ("tarn-test-" + std::to_string(pid) + "-" + name);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir);
    return dir.string();
}

CommandResult RunTarnHost(const std::string& args) {
    CommandResult r;
    std::string command = Quote(TarnHostPath()) + " " + args;
#if defined(_WIN32)
    // cmd.exe strips one pair of outer quotes from the whole line.
    command = "\"" + command + "\"";
    // Wide, so that names outside the code page reach tarn-host unchanged.
    const std::u8string utf8(command.begin(), command.end());
    FILE* p = _wpopen(std::filesystem::path(utf8).c_str(), L"rb");
#else
    FILE* p = popen(command.c_str(), "r");
#endif
    if (!p) return r;
    char buffer[4096];
    std::size_t n;
    // Read to the end before closing, or a child still writing could meet a broken pipe.
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        for (std::size_t i = 0; i < n; ++i)
            if (buffer[i] != '\r') r.out += buffer[i];
#if defined(_WIN32)
    r.status = _pclose(p);
#else
    const int raw = pclose(p);
    // The raw value is a wait status: exit code 3 arrives as 0x300. A shell ended by a signal
    // gives -1, the same as a failed popen.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    return r;
}

}  // namespace tarntest
