// Runs tarn-host (the one built beside the tests) and captures what it prints.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarntest {

struct CommandResult {
    int status = -1;
    std::string out;  // standard output, CR removed
};

// args are appended to the tarn-host path as they are (quote them yourself);
// "2>&1" and redirections work as in the shell.
CommandResult RunTarnHost(const std::string& args);

std::string TarnHostPath();
std::string TempFolder(const std::string& name);  // fresh, empty
std::string Quote(const std::string& path);
std::string FileBytes(const std::filesystem::path& path);  // "" when unreadable
// The names in a folder (hidden ones too, so temporaries left show), sorted.
std::vector<std::string> FolderNames(const std::filesystem::path& folder);

// NAME as md5 and hmac-md5 write it in a checksum line: \n, \r and \\ for a
// newline, a carriage return and a backslash; the line of such a name starts
// with a backslash (ChecksumLine adds it).
std::string ChecksumName(const std::string& name);
std::string ChecksumLine(const std::string& hex, const std::string& name);

}  // namespace tarntest
