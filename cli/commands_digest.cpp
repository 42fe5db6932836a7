// tarn-host md5 and hmac-md5: files or standard input streamed through the
// digest classes' Update in pieces, then Final; one checksum line per input,
// or, with --check, the lines of a list checked against the files they name.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/progress_line.h"
#include "cli/report.h"
#include "cli/standard_output.h"
#include "platform/paths.h"
#include "platform/system_message.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tarnhost {
namespace {

constexpr long long kDefaultChunk = 64 * 1024;
constexpr long long kMaxChunk = 64 * 1024 * 1024;

constexpr std::size_t kMaxKeyBytes = 1u << 20;

// The key's bytes where this command holds them: one buffer, set aside once
// and never moved, cleared when the holder goes, on every path out.  What
// it cannot clear: the words of the command line and the option reader's
// copies of them (--key TEXT, which other users see in the process list
// anyway), the host's string made from the key for each input, and the pads
// the plug-in derives from it; these go back to the allocator as they are.
class KeyBytes {
public:
    KeyBytes() = default;
    KeyBytes(const KeyBytes&) = delete;
    KeyBytes& operator=(const KeyBytes&) = delete;
    ~KeyBytes() { Clear(); }

    // Room for capacity bytes; what was held before is cleared.
    char* Reserve(std::size_t capacity) {
        Clear();
        bytes_.reset(new char[capacity]);
        size_ = 0;
        return bytes_.get();
    }
    void SetSize(std::size_t size) { size_ = size; }
    void Assign(const std::string& text) {
        std::memcpy(Reserve(text.size() + 1), text.data(), text.size());
        size_ = text.size();
    }
    std::string_view View() const { return std::string_view(bytes_.get(), size_); }

private:
    void Clear() {
        volatile char* p = bytes_.get();
        for (std::size_t k = 0; k < size_; ++k) p[k] = 0;
        size_ = 0;
    }
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
};

// How --check reports, as md5sum's --quiet, --status and --warn set it:
// the last of them given wins.
enum class CheckOutput { kEvery, kQuiet, kStatus, kWarn };

struct DigestOptions {
    long long chunk = kDefaultChunk;
    bool haveKey = false;
    KeyBytes key;
    std::string checkList;  // --check LIST, or empty
    bool tag = false;
    CheckOutput output = CheckOutput::kEvery;
    bool strict = false, ignoreMissing = false;
    Args inputs;
};

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// What a failed read says; a directory, for one, opens but cannot be read.
std::string ReadErrorText(int cause) {
    return cause ? SystemMessage(cause) : std::string("read error");
}

// The key file into the key's buffer, read unbuffered so that no stream
// buffer keeps a copy of it; false with the reason.
bool ReadKeyFile(const std::string& path, KeyBytes* key, std::string* why) {
    FILE* f = OpenFile(path, "rb");
    if (!f) {
        *why = SystemMessage(errno);
        return false;
    }
    std::setvbuf(f, nullptr, _IONBF, 0);
    char* bytes = key->Reserve(kMaxKeyBytes + 1);
    std::size_t size = 0, n = 0;
    errno = 0;
    while (size <= kMaxKeyBytes && (n = std::fread(bytes + size, 1, kMaxKeyBytes + 1 - size, f)) > 0) size += n;
    key->SetSize(size);
    const bool failed = std::ferror(f) != 0;
    const int cause = errno;
    std::fclose(f);
    if (failed) *why = ReadErrorText(cause);
    else if (size > kMaxKeyBytes) *why = "a key file larger than 1 MiB";
    return !failed && size <= kMaxKeyBytes;
}

// Feeds one input through a fresh instance.  False with the reason; with
// `missing`, a file that does not exist sets *missing instead.
bool DigestOne(Host& host, const char* className, const DigestOptions& o, const std::string& input,
               std::string* digest, std::string* why, bool* missing = nullptr) {
    FILE* f = stdin;
    if (input != "-") {
        f = OpenFile(input, "rb");
        if (!f) {
            if (missing && errno == ENOENT) {
                *missing = true;
                return true;
            }
            *why = SystemMessage(errno);
            return false;
        }
    }
    std::vector<Value> ctorArgs;
    Ref key;
    if (o.haveKey) {
        key = Ref(host, host.NewString(o.key.View()));
        ctorArgs.push_back(Value::Obj(key.get()));
    }
    Ref digester(host, host.New(className, ctorArgs, why));
    bool ok = static_cast<bool>(digester);
    std::unique_ptr<char[]> buffer(new char[static_cast<std::size_t>(o.chunk)]);
    errno = 0;
    while (ok) {
        const std::size_t n = std::fread(buffer.get(), 1, static_cast<std::size_t>(o.chunk), f);
        if (n == 0) break;
        Ref piece(host, host.NewString(std::string_view(buffer.get(), n)));
        Value ignored;
        ok = host.CallInterface(digester.get(), "IHashAlgorithm", "Update", {Value::Obj(piece.get())}, &ignored, why);
    }
    if (ok && std::ferror(f)) {
        *why = ReadErrorText(errno);
        ok = false;
    }
    if (f != stdin) std::fclose(f);
    if (!ok) return false;
    Value result;
    if (!host.CallInterface(digester.get(), "IHashAlgorithm", "Final", {}, &result, why)) return false;
    Ref out(host, result.object);
    *digest = host.StringValue(out.get());
    if (digest->size() != 16) {
        *why = std::string(className) + ".Final gave no 16-byte digest";
        return false;
    }
    return true;
}

// The name as a checksum line carries it: a name with a newline, a carriage
// return or a backslash is written with \n, \r and \\ for them, and its line
// starts with a backslash, so that every line stays one line and reads back
// as it was (as md5sum writes them; on Windows too, where the backslash is
// also the folder separator).
std::string LinePrefix(const std::string& name) {
    return name.find_first_of("\n\r\\") == std::string::npos ? "" : "\\";
}
std::string Escaped(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

// The name as a check reports it: as it is, unless a newline or carriage
// return in it would break the line; then escaped as above, a backslash
// first.  (A backslash alone, the folder separator on Windows, stays.)
std::string ReportedName(const std::string& name) {
    return name.find_first_of("\n\r") == std::string::npos ? name : "\\" + Escaped(name);
}

// The other way; false for a backslash not followed by 'n', 'r' or
// another, and for a NUL.
bool Unescape(const std::string& text, std::string* name) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0') return false;
        if (text[i] != '\\') {
            *name += text[i];
            continue;
        }
        if (++i == text.size()) return false;
        if (text[i] == 'n') *name += '\n';
        else if (text[i] == 'r') *name += '\r';
        else if (text[i] == '\\') *name += '\\';
        else return false;
    }
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Exactly 32 hex digits, in either case, up to the end or a NUL; lower case
// into *hex.
bool HexDigest(const std::string& text, std::string* hex) {
    constexpr std::size_t kHexDigits = 32;
    const std::string digits = text.substr(0, text.find('\0'));
    if (digits.size() != kHexDigits) return false;
    for (const char c : digits) {
        if (c >= 'A' && c <= 'F') *hex += static_cast<char>(c - 'A' + 'a');
        else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) *hex += c;
        else return false;
    }
    return true;
}

// A list's lines as md5sum reads them.  Two forms: "HEX  NAME" ("*NAME"
// for the binary marker; any blank after HEX, and a second space or '*'
// before the name, taken as the marker) and the BSD form "KIND (NAME) =
// HEX" (as --tag writes it), each after optional blanks and, for an
// escaped name, a backslash.  A line of HEX, one blank and a name that does
// not start with a space or '*' is the reversed BSD form ("HEX NAME"):
// once a list has had one form of these two, a line of the other is
// improperly formatted, so that a name cannot lose a leading space by
// being read the other way.
class ListReader {
public:
    explicit ListReader(const char* kind) : kind_(kind) {}

    // False for an improperly formatted line.
    bool Parse(const std::string& line, std::string* hex, std::string* name) {
        constexpr std::size_t kShortest = 32 + 2;  // hex, a blank, a name of one byte
        std::size_t i = 0;
        while (i < line.size() && IsBlank(line[i])) ++i;
        const bool escaped = i < line.size() && line[i] == '\\';
        i += escaped;
        if (line.compare(i, kind_.size(), kind_) == 0) {
            i += kind_.size();
            if (i < line.size() && line[i] == ' ') ++i;
            if (i >= line.size() || line[i] != '(') return false;
            return ParseTagged(line.substr(i + 1), escaped, hex, name);
        }
        if (line.size() - i < kShortest + (line[i] == '\\')) return false;
        const std::size_t hexAt = i;
        i += 32;
        if (!IsBlank(line[i])) return false;
        ++i;
        if (!HexDigest(line.substr(hexAt, 32), hex)) return false;
        if (line.size() - i == 1 || (line[i] != ' ' && line[i] != '*')) {
            if (reversed_ == 0) return false;
            reversed_ = 1;
        } else if (reversed_ != 1) {
            reversed_ = 0;
            ++i;  // the marker
        }
        return TakeName(line.substr(i), escaped, name);
    }

private:
    // "NAME) = HEX", NAME up to the last ')'.
    bool ParseTagged(const std::string& rest, bool escaped, std::string* hex, std::string* name) {
        const std::size_t close = rest.rfind(')');
        if (close == std::string::npos) return false;
        if (!TakeName(rest.substr(0, close), escaped, name)) return false;
        std::size_t i = close + 1;
        while (i < rest.size() && IsBlank(rest[i])) ++i;
        if (i >= rest.size() || rest[i] != '=') return false;
        ++i;
        while (i < rest.size() && IsBlank(rest[i])) ++i;
        return HexDigest(rest.substr(i), hex);
    }
    // The name as a C string holds it: up to a NUL.
    static bool TakeName(const std::string& text, bool escaped, std::string* name) {
        if (escaped) return Unescape(text, name);
        *name = text.substr(0, text.find('\0'));
        return true;
    }

    std::string kind_;
    int reversed_ = -1;  // -1 not known yet, 0 "HEX  NAME", 1 "HEX NAME"
};

// The next line of f without its "\n" or "\r\n"; false at the end.
bool ReadLine(FILE* f, std::string* line) {
    line->clear();
    int c;
    while ((c = std::getc(f)) != EOF && c != '\n') *line += static_cast<char>(c);
    if (c == EOF && line->empty()) return false;
    if (c == '\n') *line += '\n';
    return true;
}

std::string Plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Digests the inputs, one checksum line each: "HEX  NAME", or with --tag
// "KIND (NAME) = HEX".
int DigestInputs(Host& host, const char* className, const char* kind, const DigestOptions& o) {
    int status = kExitOk;
    // Many inputs on a terminal: a progress line on stderr, rewritten in
    // place and cleared at the end.  Redirected, nothing but the results.
    ProgressLine progress(o.inputs.size() > 1 ? ProgressModeOf(stderr) : ProgressMode::kNone, stderr);
    std::size_t done = 0;
    for (const std::string& input : o.inputs) {
        progress.Show("[" + std::to_string(++done) + "/" + std::to_string(o.inputs.size()) + "] " + Quoted(input));
        std::string digest, why;
        const bool ok = DigestOne(host, className, o, input, &digest, &why);
        progress.Clear();
        if (!ok) {
            ReportFile(input, why);
            status = kExitUsage;
            continue;
        }
        const std::string line = o.tag ? LinePrefix(input) + kind + " (" + Escaped(input) + ") = " + Hex(digest)
                                       : LinePrefix(input) + Hex(digest) + "  " + Escaped(input);
        std::printf("%s\n", line.c_str());
        LineDone();
    }
    return status;
}

// Checks every file the list names against its digest there, as md5sum -c
// does: "NAME: OK", "NAME: FAILED", or "NAME: FAILED open or read" on
// standard output (as --quiet, --status and --ignore-missing have it),
// then a count of each kind of trouble on standard error.
int CheckList(Host& host, const char* className, const char* kind, const DigestOptions& o) {
    const bool fromStdin = o.checkList == "-";
    const std::string listName = fromStdin ? std::string("standard input") : o.checkList;
    FILE* list = fromStdin ? stdin : OpenFile(o.checkList, "rb");
    if (!list) {
        ReportFile(listName, SystemMessage(errno));
        return kExitUsage;
    }
    const bool statusOnly = o.output == CheckOutput::kStatus;
    const bool quiet = o.output == CheckOutput::kQuiet;
    ListReader reader(kind);
    std::size_t lineNumber = 0, improper = 0, mismatched = 0, unread = 0;
    bool anyProper = false, anyMatched = false;
    std::string line;
    errno = 0;
    while (ReadLine(list, &line)) {
        ++lineNumber;
        if (line[0] == '#') continue;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::string want, name;
        if (!reader.Parse(line, &want, &name) || (fromStdin && name == "-")) {
            if (o.output == CheckOutput::kWarn)
                ReportFile(listName, std::to_string(lineNumber) + ": improperly formatted " + kind + " checksum line");
            ++improper;
            continue;
        }
        anyProper = true;
        std::string digest, why;
        bool missing = false;
        const char* verdict = nullptr;
        if (!DigestOne(host, className, o, name, &digest, &why, o.ignoreMissing ? &missing : nullptr)) {
            ReportFile(name, why);
            verdict = "FAILED open or read";
            ++unread;
        } else if (missing) {
            continue;
        } else if (Hex(digest) != want) {
            verdict = "FAILED";
            ++mismatched;
        } else {
            anyMatched = true;
            verdict = quiet ? nullptr : "OK";
        }
        if (verdict && !statusOnly) {
            std::printf("%s: %s\n", ReportedName(name).c_str(), verdict);
            LineDone();
        }
    }
    const bool listFailed = std::ferror(list) != 0;
    const int cause = errno;
    if (!fromStdin) std::fclose(list);
    if (listFailed) {
        ReportFile(listName, ReadErrorText(cause));
        return kExitUsage;
    }
    if (!anyProper) {
        ReportFile(listName, "no properly formatted checksum lines found");
        return kExitUsage;
    }
    if (!statusOnly) {
        if (improper) Report("WARNING: " + Plural(improper, "line is", "lines are") + " improperly formatted");
        if (unread)
            Report("WARNING: " + Plural(unread, "listed file could", "listed files could") + " not be read");
        if (mismatched)
            Report("WARNING: " + Plural(mismatched, "computed checksum did", "computed checksums did") + " NOT match");
        if (o.ignoreMissing && !anyMatched) ReportFile(listName, "no file was verified");
    }
    const bool failed = unread || mismatched || (o.strict && improper) || (o.ignoreMissing && !anyMatched);
    return failed ? kExitUsage : kExitOk;
}

#define TARN_DIGEST_OPTIONS(KIND)                                                               \
    {"--chunk",          "N",    Number(1, kMaxChunk, "a size"),       Presence::kOptional,     \
     "feed the digest class pieces of N bytes, 1 to 67108864 (default 65536)"},                 \
    {"--tag",            nullptr, Flag(),                              Presence::kOptional,     \
     "write BSD-style lines, " KIND " (NAME) = DIGEST"},                                        \
    {"--check",          "LIST", Text(),                               Presence::kOptional,     \
     "check the files LIST names ('-': standard input) against the digests it gives"},          \
    {"--ignore-missing", nullptr, Flag(),                              Presence::kOptional,     \
     "with --check: say nothing of a listed file that does not exist, and do not fail for it"}, \
    {"--quiet",          nullptr, Flag(),                              Presence::kOptional,     \
     "with --check: print nothing for a file that is OK"},                                      \
    {"--status",         nullptr, Flag(),                              Presence::kOptional,     \
     "with --check: print nothing; the exit status tells"},                                     \
    {"--strict",         nullptr, Flag(),                              Presence::kOptional,     \
     "with --check: fail for an improperly formatted line"},                                    \
    {"--warn",           nullptr, Flag(),                              Presence::kOptional,     \
     "with --check: report each improperly formatted line"}

constexpr OptionForm kMd5Options[] = {TARN_DIGEST_OPTIONS("MD5")};

constexpr OptionForm kHmacOptions[] = {
    {"--key",      "TEXT", Text(), Presence::kOptional,
     "the key: seen by other users in the process list, and kept in the shell's history"},
    {"--key-file", "FILE", Text(), Presence::kOptional,
     "the key's bytes from FILE (at most 1 MiB), kept out of the process list and the history"},
    TARN_DIGEST_OPTIONS("HMAC-MD5"),
};

#define TARN_DIGEST_DESCRIPTION(CLASS, KIND)                                           \
    "Digests each FILE (or standard input, '-' or no FILE) by feeding it to\n"        \
    CLASS ".Update in pieces of N bytes, then Final, and prints one line per\n"        \
    "input: the digest in lowercase hex, two spaces, the name.  A name with a\n"       \
    "newline, carriage return or backslash is written with \\n, \\r and \\\\ for\n"    \
    "them, and its line starts with a backslash.\n"                                    \
    "\n"                                                                               \
    "--check LIST reads such lines back as md5sum -c reads them, and the BSD\n"        \
    "lines of --tag (\"" KIND " (NAME) = HEX\"): blanks before the digest, the hex\n"  \
    "in either case, a blank or a tab after it and '*' before the name; empty\n"       \
    "lines and lines starting with '#' are skipped.  It digests each file named\n"     \
    "and prints \"NAME: OK\", \"NAME: FAILED\" or \"NAME: FAILED open or read\",\n"    \
    "then counts the troubles on standard error."

constexpr ExitStatus kDigestStatuses[] = {
    {kExitOk,    "done: every input digested; with --check, every file listed read and matched"},
    {kExitUsage, "bad options; an input that cannot be read; with --check, a digest that differs, a file "
                 "that cannot be read, no properly formatted line, with --strict an improperly formatted "
                 "one, with --ignore-missing no file verified"},
};

constexpr CommandForm kMd5 = {
    "md5", "[FILE|-]...", "FILE", 0, -1,
    TARN_DIGEST_DESCRIPTION("MD5", "MD5"),
    kMd5Options, kDigestStatuses, {},
};

constexpr CommandForm kHmacMd5 = {
    "hmac-md5", "[FILE|-]...", "FILE", 0, -1,
    "The key is given by --key TEXT or --key-file FILE, one of them.\n"
    "\n" TARN_DIGEST_DESCRIPTION("HMAC_MD5", "HMAC-MD5"),
    kHmacOptions, kDigestStatuses, {},
};

int Run(Host& host, const CommandForm& form, const char* className, const char* kind, const Args& args) {
    const bool keyed = &form == &kHmacMd5;
    DigestOptions o;
    ParsedOptions options;
    int ended = kExitOk;
    if (!ParseOptions(form, args, &options, &ended)) return ended;
    o.chunk = options.Number("--chunk", kDefaultChunk);
    o.checkList = options.Value("--check");
    o.tag = options.Has("--tag");
    o.strict = options.Has("--strict");
    o.ignoreMissing = options.Has("--ignore-missing");
    for (const ParsedOptions::Given& g : options.InOrder()) {
        const std::string name = g.option->name;
        if (name == "--quiet") o.output = CheckOutput::kQuiet;
        else if (name == "--status") o.output = CheckOutput::kStatus;
        else if (name == "--warn") o.output = CheckOutput::kWarn;
    }
    o.inputs = options.operands;
    // md5sum's rules, in md5sum's order.
    const bool checking = options.Has("--check");
    const char* pointless = nullptr;
    if (checking && o.tag) {
        ReportUsage("the --tag option is meaningless when verifying checksums");
        return kExitUsage;
    }
    if (o.ignoreMissing) pointless = "--ignore-missing";
    else if (o.output == CheckOutput::kStatus) pointless = "--status";
    else if (o.output == CheckOutput::kWarn) pointless = "--warn";
    else if (o.output == CheckOutput::kQuiet) pointless = "--quiet";
    else if (o.strict) pointless = "--strict";
    if (!checking && pointless) {
        ReportUsage(std::string("the ") + pointless + " option is meaningful only when verifying checksums");
        return kExitUsage;
    }
    if (checking && !o.inputs.empty()) {
        ReportUsage("--check takes the names from LIST, not FILEs too");
        return kExitUsage;
    }
    if (keyed) {
        if (options.Has("--key") && options.Has("--key-file")) {
            Report("one key only (--key TEXT or --key-file FILE)");
            return kExitUsage;
        }
        if (options.Has("--key")) {
            o.key.Assign(options.Value("--key"));
        } else if (options.Has("--key-file")) {
            std::string why;
            if (!ReadKeyFile(options.Value("--key-file"), &o.key, &why)) {
                ReportFile(options.Value("--key-file"), why);
                return kExitUsage;
            }
        } else {
            Report("no key given (--key TEXT or --key-file FILE)");
            return kExitUsage;
        }
        o.haveKey = true;
    }
    if (!host.FindClass(className)) {
        Report(std::string("no class ") + className + " is registered (is the digest plug-in loaded?)");
        return kExitUsage;
    }
    if (o.inputs.empty()) o.inputs.push_back("-");
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    return checking ? CheckList(host, className, kind, o) : DigestInputs(host, className, kind, o);
}

}  // namespace

int CommandMd5(Host& host, const Args& args) { return Run(host, kMd5, "MD5", "MD5", args); }
int CommandHmacMd5(Host& host, const Args& args) { return Run(host, kHmacMd5, "HMAC_MD5", "HMAC-MD5", args); }

}  // namespace tarnhost
