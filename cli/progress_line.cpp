#include "cli/progress_line.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
#else
#include <unistd.h>
#endif

namespace tarnhost {
namespace {

// Characters, not bytes, of UTF-8 text: what a line's width is reckoned in.
std::size_t Characters(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

}  // namespace

ProgressMode ProgressModeOf(std::FILE* file) {
#if defined(_WIN32)
    // _isatty is true of NUL and of any character device; only a console
    // has a console mode.
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return ProgressMode::kNone;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return ProgressMode::kEscapes;
    return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) ? ProgressMode::kEscapes
                                                                             : ProgressMode::kPadding;
#else
    return isatty(fileno(file)) ? ProgressMode::kEscapes : ProgressMode::kNone;
#endif
}

void ProgressLine::Show(const std::string& text) {
    if (mode_ == ProgressMode::kNone) return;
    std::string line = "\r";
    if (mode_ == ProgressMode::kEscapes) line += "\033[K";
    line += text;
    const std::size_t width = Characters(text);
    if (mode_ == ProgressMode::kPadding && width < shown_) {
        // Spaces over the rest of the last text, then back to the end of
        // this one.
        line.append(shown_ - width, ' ');
        line += "\r" + text;
    }
    shown_ = width;
    std::fputs(line.c_str(), out_);
    std::fflush(out_);
}

void ProgressLine::Clear() {
    if (mode_ == ProgressMode::kNone || shown_ == 0) return;
    const std::string line =
        mode_ == ProgressMode::kEscapes ? std::string("\r\033[K") : "\r" + std::string(shown_, ' ') + "\r";
    shown_ = 0;
    std::fputs(line.c_str(), out_);
    std::fflush(out_);
}

}  // namespace tarnhost
