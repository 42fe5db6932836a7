// A line on a terminal rewritten in place (md5's "[2/5] 'name'"), and
// cleared when done.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace tarnhost {

enum class ProgressMode {
    kNone,     // not a terminal: nothing is written
    kEscapes,  // "\r", the text, ESC [K to clear what is left of the line
    kPadding,  // "\r", the text, and spaces over what the last text left
};

// What FILE takes: on Linux ESC [K on any terminal; on Windows, on a
// console that virtual-terminal processing can be turned on for (it is,
// until the program ends), else padding; kNone for a file, a pipe or NUL.
ProgressMode ProgressModeOf(std::FILE* file);

class ProgressLine {
public:
    ProgressLine(ProgressMode mode, std::FILE* out) : mode_(mode), out_(out) {}
    ~ProgressLine() { Clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // TEXT in place of what the line shows.
    void Show(const std::string& text);
    // The line empty again, the cursor at its start.
    void Clear();

private:
    ProgressMode mode_;
    std::FILE* out_;
    std::size_t shown_ = 0;  // characters on the line now
};

}  // namespace tarnhost
