// Paths and files, the same on every system: paths are UTF-8 strings
// throughout the host, the picture files and the command line; on Windows
// they become wide-character paths only where a file is opened, made,
// loaded, renamed or removed, so that names outside the code page survive.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace tarnhost {

std::filesystem::path PathOf(const std::string& utf8);
std::string Utf8Of(const std::filesystem::path& path);

std::FILE* OpenFile(const std::string& utf8, const char* mode);
// FOLDER and NAME with the separator FOLDER already uses ('/' but for a
// Windows folder written with '\').
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace tarnhost
