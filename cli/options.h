// The command lines of tarn-host and its commands, from one table each.
// A command declares every option once (its name, its value's name and
// rule, whether it must or may be given more than once, one line of
// help); parsing, the checks of values and `--help` come from the table,
// and so do the environment's numbers.  The words are read as GNU tools
// read them: options and operands in any order, "--opt value" and
// "--opt=value", "--" ending the options, "-" an operand (standard input).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace tarnhost {

using Args = std::vector<std::string>;

// A table's rows, wherever the array lies.
template <typename T>
struct List {
    const T* first = nullptr;
    std::size_t size = 0;
    constexpr List() = default;
    template <std::size_t N>
    constexpr List(const T (&rows)[N]) : first(rows), size(N) {}
    constexpr List(const T* rows, std::size_t count) : first(rows), size(count) {}
    const T* begin() const { return first; }
    const T* end() const { return first + size; }
};

// What a value must be.
struct ValueRule {
    enum Kind { kFlag, kText, kNumber, kChoice, kChecked };
    Kind kind = kFlag;
    long long min = 0, max = 0;             // kNumber
    const char* words = nullptr;            // kNumber, kChecked: what it is ("a count"); kChoice: "a|b|c"
    bool (*check)(const std::string&) = nullptr;  // kChecked
};
constexpr ValueRule Flag() { return {}; }
// Anything but the empty word.
constexpr ValueRule Text() { return {ValueRule::kText, 0, 0, nullptr, nullptr}; }
// A whole decimal number from min to max in plain digits (ParseInt).
constexpr ValueRule Number(long long min, long long max, const char* noun) {
    return {ValueRule::kNumber, min, max, noun, nullptr};
}
constexpr ValueRule Choice(const char* choices) { return {ValueRule::kChoice, 0, 0, choices, nullptr}; }
constexpr ValueRule Checked(bool (*check)(const std::string&), const char* what) {
    return {ValueRule::kChecked, 0, 0, what, check};
}

enum class Presence { kOptional, kRequired, kRepeatable };

struct OptionForm {
    const char* name;   // "--flags"
    const char* value;  // the value's name in help ("N"); null for a flag
    ValueRule rule;
    Presence presence;
    const char* help;   // one line, wrapped when printed
};

// A variable of the environment read by the same rules.
struct EnvironmentSpec {
    const char* name;
    const char* value;
    ValueRule rule;
    const char* help;
};

struct ExitStatus {
    int code;
    const char* meaning;
};

// A command as tarn-host's help lists it.
struct CommandSummary {
    const char* name;
    const char* summary;
};

struct CommandForm {
    const char* name;         // "extract"; null for tarn-host itself
    const char* operands;     // in the usage line: "SOURCE", "[FILE|-]..."; null: none
    const char* operandName;  // in messages: "SOURCE"
    int minOperands, maxOperands;  // maxOperands -1: any number
    // Paragraphs as they are printed; "\n\n" between them.
    const char* description;
    List<OptionForm> options;
    List<ExitStatus> statuses;
    List<EnvironmentSpec> environment;
};

// What the words said.
class ParsedOptions {
public:
    struct Given {
        const OptionForm* option;
        std::string value;  // "" for a flag
    };
    bool Has(const char* name) const;
    // The value given (the last, for a repeatable option); "" when none.
    std::string Value(const char* name) const;
    // A number option's value (checked already), or `otherwise`.
    long long Number(const char* name, long long otherwise) const;
    std::vector<std::string> Values(const char* name) const;
    // The options in the order given, for options that undo each other.
    const std::vector<Given>& InOrder() const { return given_; }

    Args operands;
    // With `stopAtOperand`: the words after the first operand.
    Args rest;

private:
    friend bool ParseOptions(const CommandForm&, const Args&, ParsedOptions*, int*, bool, List<CommandSummary>);
    std::vector<Given> given_;
};

// Reads WORDS by FORM's table.  True to go on; false when the run ends
// here, *status then 0 after --help (printed on standard output) and 1
// after a bad word (reported).  With `stopAtOperand` the first operand
// ends the reading (tarn-host's own options, then a command's name).
// `commands` go into the help.
bool ParseOptions(const CommandForm& form, const Args& words, ParsedOptions* out, int* status,
                  bool stopAtOperand = false, List<CommandSummary> commands = {});

// Reads the variable by its rule: false, after reporting it, when it is
// set but bad; *value is "" when it is not set.
bool ReadEnvironment(const EnvironmentSpec& variable, std::string* value);

// A command's --help: usage, description, options, environment, the
// `commands` when there are any, exit status.
void PrintHelp(const CommandForm& form, std::FILE* out, List<CommandSummary> commands = {});

// A whole decimal number from min to max, in plain digits (a '-' first for a
// negative one): no sign, space or leading zero else; false for anything
// else.
bool ParseInt(const std::string& text, long long min, long long max, long long* out);

}  // namespace tarnhost
