/*
 * Opens files by UTF-8 name, joins paths, and remembers which picture was last being read or made
 * so that an out-of-memory message can name it. NoteReading stores a file with no size yet, and
 * ReservePicture replaces that with the size and then applies an optional byte limit.
 * NotEnoughMemory words whatever was stored last.
 */
#include "cli/files.h"

#include <cstdlib>
#include <new>

#include "cli/options.h"

namespace tarnhost {

std::FILE* OpenFile(const std::string& utf8, const char* mode) {
#if defined(_WIN32)
    std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(PathOf(utf8).c_str(), wideMode.c_str());
#else
    return std::fopen(utf8.c_str(), mode);
#endif
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    char separator = '/';
#if defined(_WIN32)
    // On Windows "a/b" keeps '/', while "a" and "a\b/c" get '\'.
    if (folder.find('\\') != std::string::npos || folder.find('/') == std::string::npos) separator = '\\';
    if (folder.back() == '/' || folder.back() == '\\') return folder + name;
#else
    if (folder.back() == '/') return folder + name;
#endif
    return folder + separator + name;
}

namespace {

struct LastPicture {
    std::string file;
    std::int32_t width = 0, height = 0;
} lastPicture;

}  // namespace

void ReservePicture(const std::string& file, std::int32_t width, std::int32_t height, std::uint64_t bytes) {
    // Stored before the limit is tested, so the message after a throw names this picture.
    lastPicture = {file, width, height};
    // Read once, at the first call; an unset or unparsable value gives -1, which means no limit.
    static const long long limit = [] {
        const char* text = std::getenv("TARN_HOST_MAX_PICTURE_BYTES");
        long long v = 0;
        return text && ParseInt(text, 0, INT64_MAX, &v) ? v : -1;
    }();
    if (limit >= 0 && bytes > static_cast<std::uint64_t>(limit)) throw std::bad_alloc();
}

void NoteReading(const std::string& file) { lastPicture = {file, 0, 0}; }

std::string NotEnoughMemory() {
    if (lastPicture.file.empty()) return "not enough memory";
    if (lastPicture.width == 0) return lastPicture.file + ": not enough memory to read it";
    return lastPicture.file + ": not enough memory for a " + std::to_string(lastPicture.width) + " x " +
           std::to_string(lastPicture.height) + " picture";
}

}  // namespace tarnhost
