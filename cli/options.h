// The option reader of tarn-host and each of its commands: walks the words
// in order, one at a time, and says what is wrong in the same words for
// every command ("tarn-host extract: --flags needs a value").
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tarnhost {

using Args = std::vector<std::string>;

class OptionReader {
public:
    // who: what messages start with, "tarn-host" or "tarn-host extract".
    OptionReader(std::string who, Args words) : who_(std::move(who)), words_(std::move(words)) {}

    // Moves to the next word; false when there is none.
    bool Next();
    const std::string& Word() const { return words_[at_]; }
    bool Is(const char* option) const { return Word() == option; }
    bool IsHelp() const { return Is("--help") || Is("-h"); }
    // A word that starts with '-', other than "-" alone (standard input).
    bool IsOption() const { return Word().size() > 1 && Word()[0] == '-'; }

    // The current option's value, the next word.  Without one: false, and
    // "WHO: OPTION needs WHAT" on standard error; likewise, unless it is
    // repeatable, for an option given a second time ("WHO: OPTION is given
    // twice ('FIRST' and 'SECOND')").
    bool Value(std::string* out, const char* what = "a value", bool repeatable = false);
    // The current word into an empty slot; when the slot is taken: false,
    // and "WHO: one WHAT only ('FIRST' and 'SECOND')".
    bool One(std::string* slot, const char* what);
    // The words after the current one.
    Args Rest() const { return Args(words_.begin() + static_cast<std::ptrdiff_t>(at_ + 1), words_.end()); }

    // Messages that end the reading; each gives the usage status.
    // "WHO: unknown KIND 'WORD'", with " (see WHO --help)" when seeHelp.
    int Unknown(const char* kind = "option", bool seeHelp = true) const;
    // "WHO: TEXT (see WHO --help)".
    int Missing(const char* text) const;
    // "WHO: OPTION: 'VALUE' WHY", WHY e.g. "is not a count from 1 to 256".
    int BadValue(const char* option, const std::string& value, const std::string& why) const;

private:
    std::string who_;
    Args words_;
    std::size_t at_ = static_cast<std::size_t>(-1);
    std::vector<std::pair<std::string, std::string>> given_;  // option, value
};

// A whole decimal number from min to max, in plain digits (a '-' first for a
// negative one): no sign, space or leading zero else; false for anything
// else.
bool ParseInt(const std::string& text, long long min, long long max, long long* out);

}  // namespace tarnhost
