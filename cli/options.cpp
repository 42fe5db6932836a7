/*
 * Turns a command's words into checked options and operands, and prints help from the same
 * CommandForm tables. ParseOptions walks the words once, finds each option in the form, tests its
 * value with Breaks and appends it to given_, which the ParsedOptions accessors then search by
 * name. Those entries point into the option table, so the table has to outlive them.
 * ReadEnvironment puts variables through the same rules, and ParseInt reads the numbers for both
 * the rules and the accessors. A false result from ParseOptions means the command should end with
 * *status, which is success after help and a usage error otherwise.
 */
#include "cli/options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/exit_status.h"
#include "cli/report.h"

namespace tarnhost {
namespace {

constexpr std::size_t kWidth = 79;        // of help text
constexpr std::size_t kMaxNameColumn = 24;

std::vector<std::string> Choices(const char* words) {
    // Starts with one empty string so that back() is valid at once: "a|b" gives two choices, and
    // "" gives a single empty one.
    std::vector<std::string> out(1);
    for (const char* p = words; *p; ++p) {
        if (*p == '|') out.emplace_back();
        else out.back() += *p;
    }
    return out;
}

// Why VALUE breaks RULE ("is not a count from 1 to 256"); "" when it keeps it.
std::string Breaks(const ValueRule& rule, const std::string& value) {
    long long n = 0;
    switch (rule.kind) {
        case ValueRule::kFlag:
            return "";
        case ValueRule::kText:
            return value.empty() ? "is empty" : "";
        case ValueRule::kNumber:
            // Only the verdict counts here and n is thrown away; the text is stored as given and
            // ParsedOptions::Number reads it again later.
            if (ParseInt(value, rule.min, rule.max, &n)) return "";
            return std::string("is not ") + rule.words + " from " + std::to_string(rule.min) + " to " +
                   std::to_string(rule.max);
        case ValueRule::kChoice: {
            const std::vector<std::string> choices = Choices(rule.words);
            if (std::find(choices.begin(), choices.end(), value) != choices.end()) return "";
            if (choices.size() == 2) return "is neither " + choices[0] + " nor " + choices[1];
            std::string list;
            for (const std::string& c : choices) list += (list.empty() ? "" : ", ") + c;
            return "is not one of " + list;
        }
        case ValueRule::kChecked:
            return rule.check(value) ? "" : std::string("is not ") + rule.words;
    }
    return "";
}

// "A", "A and B", "A, B and C".
std::string Listed(const std::vector<std::string>& names) {
    std::string out;
    // k == 0 is tested before the last place, so a single name gets no " and " in front.
    for (std::size_t k = 0; k < names.size(); ++k)
        out += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + names[k];
    return out;
}

// TEXT's words in lines of at most kWidth, the first after `first`, the
// others indented by `indent`.
void Wrapped(std::FILE* out, const std::string& first, std::size_t indent, const std::string& text) {
    std::string line = first;
    // A first column too long for the indent gets a line to itself, and the text starts on the
    // next one.
    if (line.size() > indent) {
        std::fprintf(out, "%s\n", line.c_str());
        line.clear();
    }
    line.resize(indent, ' ');
    bool empty = true;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t space = text.find(' ', at);
        const std::string word = text.substr(at, space == std::string::npos ? std::string::npos : space - at);
        at = space == std::string::npos ? text.size() : space + 1;
        // Two spaces in a row yield an empty word; dropping it collapses them into one.
        if (word.empty()) continue;
        // On a line of 70 characters an 8-letter word still fits (70 + 1 + 8 = 79), a 9-letter one
        // moves down. A word too long for any line is printed whole, since an empty line is never
        // broken.
        if (!empty && line.size() + 1 + word.size() > kWidth) {
            std::fprintf(out, "%s\n", line.c_str());
            line.assign(indent, ' ');
            empty = true;
        }
        line += (empty ? "" : " ") + word;
        empty = false;
    }
    std::fprintf(out, "%s\n", line.c_str());
}

std::string OptionColumn(const OptionForm& o) { return std::string(o.name) + (o.value ? std::string(" ") + o.value : ""); }

}  // namespace

// Names are compared by content, as the caller's string need not be the table's own pointer.
bool ParsedOptions::Has(const char* name) const {
    return std::any_of(given_.begin(), given_.end(), [&](const Given& g) { return std::strcmp(g.option->name, name) == 0; });
}

// The last occurrence wins. An option that wasn't given and one given as an empty text both yield
// "", so Has is needed to tell them apart.
std::string ParsedOptions::Value(const char* name) const {
    std::string value;
    for (const Given& g : given_)
        if (std::strcmp(g.option->name, name) == 0) value = g.value;
    return value;
}

long long ParsedOptions::Number(const char* name, long long otherwise) const {
    long long n = otherwise;
    // ParseInt leaves n alone when it fails, and `otherwise` is returned both for a missing option
    // and for a value that isn't a number.
    return Has(name) && ParseInt(Value(name), -INT64_MAX, INT64_MAX, &n) ? n : otherwise;
}

std::vector<std::string> ParsedOptions::Values(const char* name) const {
    std::vector<std::string> values;
    for (const Given& g : given_)
        if (std::strcmp(g.option->name, name) == 0) values.push_back(g.value);
    return values;
}

bool ParseOptions(const CommandForm& form, const Args& words, ParsedOptions* out, int* status, bool stopAtOperand,
                  List<CommandSummary> commands) {
    *out = ParsedOptions();
    *status = kExitUsage;
    bool optionsEnd = false;
    for (std::size_t at = 0; at < words.size(); ++at) {
        const std::string& word = words[at];
        // A lone "-" is an operand. A word such as "-5" is looked up as an option unless it
        // follows "--" or an option that takes a value.
        const bool isOption = !optionsEnd && word.size() > 1 && word[0] == '-';
        if (!isOption) {
            // For a command name followed by words of its own: the first operand ends the walk,
            // and what follows goes to `rest` unparsed, for the caller to read with another form.
            if (stopAtOperand) {
                out->operands.push_back(word);
                out->rest.assign(words.begin() + static_cast<std::ptrdiff_t>(at + 1), words.end());
                break;
            }
            // A negative maxOperands means no limit.
            if (form.maxOperands >= 0 && out->operands.size() >= static_cast<std::size_t>(form.maxOperands)) {
                if (form.maxOperands == 0)
                    ReportUsage("unknown argument " + Quoted(word));
                else if (form.maxOperands == 1)
                    Report(std::string("one ") + form.operandName + " only (" + Quoted(out->operands.back()) +
                           " and " + Quoted(word) + ")");
                else
                    ReportFile(word, std::string("one ") + form.operandName + " too many (at most " +
                                         std::to_string(form.maxOperands) + ")");
                return false;
            }
            out->operands.push_back(word);
            continue;
        }
        // Only the first "--" is dropped; after it every word is an operand, a second "--" too.
        if (word == "--") {
            optionsEnd = true;
            continue;
        }
        // Help ends the parsing at once, so later mistakes go unreported, while earlier ones have
        // already been refused.
        if (word == "--help" || word == "-h") {
            PrintHelp(form, stdout, commands);
            *status = kExitOk;
            return false;
        }
        // "--name=value" as getopt_long reads it: the value is all after
        // the first '=', empty too.
        const std::size_t equals = word.rfind("--", 0) == 0 ? word.find('=') : std::string::npos;
        const std::string name = word.substr(0, equals);
        const OptionForm* option = nullptr;
        for (const OptionForm& o : form.options)
            if (name == o.name) option = &o;
        if (!option) {
            ReportUsage("unknown option " + Quoted(name));
            return false;
        }
        std::string value;
        if (!option->value) {
            if (equals != std::string::npos) {
                ReportUsage(name + " takes no value (" + Quoted(word) + ")");
                return false;
            }
        } else if (equals != std::string::npos) {
            value = word.substr(equals + 1);
        } else if (at + 1 < words.size()) {
            // The next word is taken whatever it looks like, so "--name -5" passes "-5" on as the
            // value.
            value = words[++at];
        } else {
            ReportUsage(name + " needs a value");
            return false;
        }
        // Flags are exempt, as repeating one changes nothing. For options with a value, two
        // different ones would leave it open which was meant.
        if (option->value && option->presence != Presence::kRepeatable) {
            for (const ParsedOptions::Given& g : out->given_) {
                if (g.option != option) continue;
                Report(name + " is given twice (" + Quoted(g.value) + " and " + Quoted(value) + ")");
                return false;
            }
        }
        const std::string why = Breaks(option->rule, value);
        if (!why.empty()) {
            Report(name + ": " + Quoted(value) + " " + why);
            return false;
        }
        out->given_.push_back({option, value});
    }
    // Operand counts and required options are not checked in this mode, and `operands` may even be
    // empty; that is left to the caller.
    if (stopAtOperand) return true;
    // Everything missing is collected first, so one message names it all.
    std::vector<std::string> missing;
    if (out->operands.size() < static_cast<std::size_t>(form.minOperands)) missing.push_back(form.operandName);
    for (const OptionForm& o : form.options)
        if (o.presence == Presence::kRequired && !out->Has(o.name)) missing.push_back(o.name);
    if (!missing.empty()) {
        ReportUsage(Listed(missing) + (missing.size() == 1 ? " is needed" : " are needed"));
        return false;
    }
    return true;
}

bool ReadEnvironment(const EnvironmentSpec& variable, std::string* value) {
    const char* text = std::getenv(variable.name);
    value->assign(text ? text : "");
    // An unset variable is accepted without asking the rule and gives "". One that is set but
    // empty goes through the rule, and kText refuses it.
    if (!text) return true;
    const std::string why = Breaks(variable.rule, *value);
    if (why.empty()) return true;
    Report(std::string(variable.name) + " in the environment: " + Quoted(*value) + " " + why);
    return false;
}

void PrintHelp(const CommandForm& form, std::FILE* out, List<CommandSummary> commands) {
    // The usage line: the options that must be given, then the others.
    std::string usage = form.name ? std::string("tarn-host ") + form.name : std::string("tarn-host");
    bool optional = false;
    for (const OptionForm& o : form.options) {
        if (o.presence == Presence::kRequired) usage += " " + OptionColumn(o);
        else optional = true;
    }
    if (optional) usage += " [OPTION]...";
    if (form.operands) usage += std::string(" ") + form.operands;
    Wrapped(out, "usage: ", 7, usage);
    std::fprintf(out, "\n%s\n", form.description);

    // Each list in two columns, the second where the first's longest entry
    // (up to a limit) leaves room.
    const auto list = [&](const char* title, const std::vector<std::pair<std::string, std::string>>& entries) {
        if (entries.empty()) return;
        std::size_t column = 0;
        for (const auto& [name, help] : entries) column = std::max(column, name.size());
        // The 4 are two spaces before the name and two after it: a longest name of 10 gives column
        // 14. The cap keeps one long entry from pushing every help text to the right.
        column = std::min(column, kMaxNameColumn) + 4;
        std::fprintf(out, "\n%s:\n", title);
        for (const auto& [name, help] : entries) {
            std::string first = "  " + name;
            if (first.size() + 2 <= column) first.resize(column, ' ');
            Wrapped(out, first, column, help);
        }
    };
    std::vector<std::pair<std::string, std::string>> entries;
    for (const OptionForm& o : form.options) entries.emplace_back(OptionColumn(o), o.help);
    entries.emplace_back("-h, --help", "print this help and end");
    list("options", entries);
    entries.clear();
    for (const EnvironmentSpec& e : form.environment) entries.emplace_back(std::string(e.name) + "=" + e.value, e.help);
    list("environment", entries);
    entries.clear();
    for (const CommandSummary& c : commands) entries.emplace_back(c.name, c.summary);
    list("commands", entries);
    entries.clear();
    for (const ExitStatus& st : form.statuses) entries.emplace_back(std::to_string(st.code), st.meaning);
    list("exit status", entries);
}

// Stricter than strtoll, which skips leading blanks and takes a plus sign: here "+5", " 5", "007",
// "-" and "" are all refused, while "-0" is read as 0. *out is written only on success.
bool ParseInt(const std::string& text, long long min, long long max, long long* out) {
    const std::size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() == digits || (text[digits] == '0' && text.size() > digits + 1)) return false;
    for (std::size_t i = digits; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    // strtoll reports overflow through errno but never clears it, so an old error would otherwise
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno || *end || v < min || v > max) return false;
    *out = v;
    return true;
}

}  // namespace tarnhost
