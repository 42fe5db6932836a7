/*
 * Walks a command's words with one index: Next steps to a word, the caller tests it, and Value may
 * step once more to take the word after it. Word reads at that index unchecked, so it may be
 * called only after Next has returned true. Failures are printed here, and the caller gets false
 * or the usage status.
 */
#include "cli/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "cli/exit_status.h"

namespace tarnhost {

// The index starts at the largest size_t, so at_ + 1 wraps to 0 and the first call lands on word
// 0.
bool OptionReader::Next() {
    if (at_ + 1 >= words_.size()) {
        at_ = words_.size();
        return false;
    }
    ++at_;
    return true;
}

bool OptionReader::Value(std::string* out, const char* what, bool repeatable) {
    if (at_ + 1 >= words_.size()) {
        std::fprintf(stderr, "%s: %s needs %s\n", who_.c_str(), Word().c_str(), what);
        return false;
    }
    // Copied before the index moves, as Word() then gives the value.
    const std::string option = Word();
    ++at_;
    if (!repeatable) {
        for (const auto& [name, value] : given_) {
            if (name != option) continue;
            std::fprintf(stderr, "%s: %s is given twice ('%s' and '%s')\n", who_.c_str(), option.c_str(),
                         value.c_str(), Word().c_str());
            return false;
        }
        given_.emplace_back(option, Word());
    }
    *out = Word();
    return true;
}

bool OptionReader::One(std::string* slot, const char* what) {
    if (!slot->empty()) {
        std::fprintf(stderr, "%s: one %s only ('%s' and '%s')\n", who_.c_str(), what, slot->c_str(), Word().c_str());
        return false;
    }
    *slot = Word();
    return true;
}

int OptionReader::Unknown(const char* kind, bool seeHelp) const {
    if (seeHelp)
        std::fprintf(stderr, "%s: unknown %s '%s' (see %s --help)\n", who_.c_str(), kind, Word().c_str(), who_.c_str());
    else
        std::fprintf(stderr, "%s: unknown %s '%s'\n", who_.c_str(), kind, Word().c_str());
    return kExitUsage;
}

int OptionReader::Missing(const char* text) const {
    std::fprintf(stderr, "%s: %s (see %s --help)\n", who_.c_str(), text, who_.c_str());
    return kExitUsage;
}

int OptionReader::BadValue(const char* option, const std::string& value, const std::string& why) const {
    std::fprintf(stderr, "%s: %s: '%s' %s\n", who_.c_str(), option, value.c_str(), why.c_str());
    return kExitUsage;
}

bool ParseInt(const std::string& text, long long min, long long max, long long* out) {
    const std::size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    // Refuses "", "-", "07" and "-07"; a single "0" passes.
    if (text.size() == digits || (text[digits] == '0' && text.size() > digits + 1)) return false;
    for (std::size_t i = digits; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // On overflow strtoll returns the nearest limit, which could equal max, so errno has to be
    // tested too.
    if (errno || *end || v < min || v > max) return false;
    *out = v;
    return true;
}

}  // namespace tarnhost
