#include "cli/report.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace tarnhost {
namespace {

std::string gCommand;

void Line(const std::string& text) {
    const std::string line = ReportWho() + ": " + text + "\n";
    std::fputs(line.c_str(), stderr);
}

// The length of the UTF-8 character at s[i] when it is a well-formed one
// of two bytes or more; 0 otherwise.  *printable: whether a line shows it.
std::size_t Utf8Character(const std::string& s, std::size_t i, bool* printable) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t code = 0, least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F, least = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0F, least = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07, least = 0x10000;
    else return 0;
    if (i + length > s.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i + k) & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    *printable = !(code <= 0x9F || code == 0x2028 || code == 0x2029 || (code >= 0xFDD0 && code <= 0xFDEF) ||
                   (code & 0xFFFE) == 0xFFFE);
    return length;
}

// One pass of the shell-escape-always quoting over NAME.  `pending` says
// whether a $'...' piece is open (carried in from an earlier pass, as
// coreutils carries it); `compat` whether every character could stand in
// double quotes as it is; `quote` whether a single quote was met.
struct QuotePass {
    std::string out;
    bool pending = false;
    bool compat = true;
    bool quote = false;

    void StartEscape() {
        if (!pending) out += "'$'";
        pending = true;
        out += '\\';
    }
    void Plain(char c) {
        if (pending) out += "''";
        pending = false;
        out += c;
    }
    void Octal(unsigned char c) {
        StartEscape();
        out += static_cast<char>('0' + (c >> 6));
        out += static_cast<char>('0' + ((c >> 3) & 7));
        out += static_cast<char>('0' + (c & 7));
    }

    void Run(const std::string& name) {
        out += '\'';
        for (std::size_t i = 0; i < name.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(name[i]);
            bool charCompat = false;
            switch (c) {
                case '\a': case '\b': case '\f': case '\n': case '\r': case '\t': case '\v': {
                    static const char kLetters[] = "abtnvfr";  // '\a' (7) to '\r' (13)
                    StartEscape();
                    out += kLetters[c - '\a'];
                    compat = false;
                    continue;
                }
                case '{': case '}':
                    charCompat = name.size() == 1;
                    break;
                case '#': case '~':
                    charCompat = i == 0;
                    break;
                case ' ':
                    charCompat = true;
                    break;
                case '\'':
                    quote = true;
                    charCompat = true;
                    out += "'\\'";
                    pending = false;
                    break;
                default:
                    if (c >= 0x80) {
                        bool printable = false;
                        const std::size_t length = Utf8Character(name, i, &printable);
                        if (length == 0) {
                            Octal(c);
                            compat = false;
                        } else if (!printable) {
                            for (std::size_t k = 0; k < length; ++k) Octal(static_cast<unsigned char>(name[i + k]));
                            compat = false;
                        } else {
                            for (std::size_t k = 0; k < length; ++k) Plain(name[i + k]);
                        }
                        i += length ? length - 1 : 0;
                        continue;
                    }
                    if (c < 0x20 || c == 0x7F) {
                        Octal(c);
                        compat = false;
                        continue;
                    }
                    // Letters, digits and "%+,-./:@]_" stand in double quotes
                    // as they are; the shell's special characters, '?' and
                    // '\' do not.
                    charCompat = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                 std::string_view("%+,-./:@]_").find(static_cast<char>(c)) != std::string_view::npos;
                    break;
            }
            Plain(static_cast<char>(c));
            compat = compat && charCompat;
        }
        out += '\'';
    }
};

}  // namespace

void SetReportCommand(const std::string& command) { gCommand = command; }
std::string ReportWho() { return gCommand.empty() ? "tarn-host" : "tarn-host " + gCommand; }

std::string Quoted(const std::string& name) {
    QuotePass first;
    first.Run(name);
    if (!first.quote) return first.out;
    if (first.compat) return "\"" + name + "\"";
    // As coreutils does it: the name quoted again from the start, with
    // what the first pass left open.
    QuotePass second;
    second.pending = first.pending;
    second.Run(name);
    return second.out;
}

void Report(const std::string& text) { Line(text); }
void ReportFile(const std::string& file, const std::string& reason) { Line(Quoted(file) + ": " + reason); }
void Warn(const std::string& text) { Line("warning: " + text); }
void ReportUsage(const std::string& text) { Line(text + " (see " + ReportWho() + " --help)"); }

}  // namespace tarnhost
