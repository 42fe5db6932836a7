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

}  // namespace tarntest
