/*
 * Converts between UTF-8 strings and filesystem paths, opens files by UTF-8 name and joins path
 * parts.
 */
#include "platform/paths.h"

namespace tarnhost {

std::filesystem::path PathOf(const std::string& utf8) {
    // The char8_t string marks the bytes as UTF-8; from a plain one Windows would take them in its
    // code page.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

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
    // C:\a gives '\', C:/a gives '/', and a bare pics, having neither, gives '\'.
    if (folder.find('\\') != std::string::npos || folder.find('/') == std::string::npos) separator = '\\';
    if (folder.back() == '/' || folder.back() == '\\') return folder + name;
#else
    if (folder.back() == '/') return folder + name;
#endif
    return folder + separator + name;
}

}  // namespace tarnhost
