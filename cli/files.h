// Paths, files and picture memory for the command line.  Paths are UTF-8
// strings everywhere inside; on Windows they become wide-character paths
// only where a file is opened, made, renamed or removed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "host/host.h"

namespace tarnhost {

std::FILE* OpenFile(const std::string& utf8, const char* mode);
// FOLDER and NAME with the separator FOLDER already uses ('/' but for a
// Windows folder written with '\').
std::string JoinPath(const std::string& folder, const std::string& name);

// Called before a picture's pixels are set aside: names the file and the
// size for the message should memory run out (NotEnoughMemory), and throws
// std::bad_alloc for a picture of more bytes than TARN_HOST_MAX_PICTURE_BYTES
// allows, when it is set, as if memory had run out.
void ReservePicture(const std::string& file, std::int32_t width, std::int32_t height, std::uint64_t bytes);
// Called as a file starts to be read, before its size is known.
void NoteReading(const std::string& file);
// "FILE: not enough memory for a W x H picture" for the last picture
// reserved, "FILE: not enough memory to read it" while a file is read
// before that, "not enough memory" before any.
std::string NotEnoughMemory();

}  // namespace tarnhost
