// Paths and files for the command line.  Paths are UTF-8
// strings everywhere inside; on Windows they become wide-character paths
// only where a file is opened, made, renamed or removed.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "host/host.h"

namespace tarnhost {

std::FILE* OpenFile(const std::string& utf8, const char* mode);
// FOLDER and NAME with the separator FOLDER already uses ('/' but for a
// Windows folder written with '\').
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace tarnhost
