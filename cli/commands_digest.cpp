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
#include "platform/paths.h"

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

struct DigestOptions {
    long long chunk = kDefaultChunk;
    bool haveKey = false;
    KeyBytes key;
    std::string checkList;  // --check LIST, or empty
    Args inputs;
};

bool IsTerminal(FILE* f) {
#if defined(_WIN32)
    return _isatty(_fileno(f)) != 0;
#else
    return isatty(fileno(f)) != 0;
#endif
}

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
    return cause ? std::string("cannot be read: ") + std::strerror(cause) : std::string("cannot be read");
}

// The key file into the key's buffer, read unbuffered so that no stream
// buffer keeps a copy of it.
bool ReadKeyFile(const std::string& path, KeyBytes* key, std::string* error) {
    FILE* f = OpenFile(path, "rb");
    if (!f) {
        *error = path + ": " + std::strerror(errno);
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
    if (failed) *error = path + ": " + ReadErrorText(cause);
    else if (size > kMaxKeyBytes) *error = path + ": a key file larger than 1 MiB";
    return !failed && size <= kMaxKeyBytes;
}

// Feeds one input through a fresh instance; false with a message on error.
bool DigestOne(Host& host, const char* className, const DigestOptions& o, const std::string& input,
               std::string* digest, std::string* error) {
    FILE* f = stdin;
    if (input != "-") {
        f = OpenFile(input, "rb");
        if (!f) {
            *error = input + ": " + std::strerror(errno);
            return false;
        }
    }
    std::vector<Value> ctorArgs;
    Ref key;
    if (o.haveKey) {
        key = Ref(host, host.NewString(o.key.View()));
        ctorArgs.push_back(Value::Obj(key.get()));
    }
    Ref digester(host, host.New(className, ctorArgs, error));
    bool ok = static_cast<bool>(digester);
    std::unique_ptr<char[]> buffer(new char[static_cast<std::size_t>(o.chunk)]);
    errno = 0;
    while (ok) {
        const std::size_t n = std::fread(buffer.get(), 1, static_cast<std::size_t>(o.chunk), f);
        if (n == 0) break;
        Ref piece(host, host.NewString(std::string_view(buffer.get(), n)));
        Value ignored;
        ok = host.CallInterface(digester.get(), "IHashAlgorithm", "Update", {Value::Obj(piece.get())}, &ignored,
                                error);
    }
    if (ok && std::ferror(f)) {
        *error = (input == "-" ? std::string("standard input") : input) + ": " + ReadErrorText(errno);
        ok = false;
    }
    if (f != stdin) std::fclose(f);
    if (!ok) return false;
    Value result;
    if (!host.CallInterface(digester.get(), "IHashAlgorithm", "Final", {}, &result, error)) return false;
    Ref out(host, result.object);
    *digest = host.StringValue(out.get());
    if (digest->size() != 16) {
        *error = std::string(className) + ".Final gave no 16-byte digest";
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

// The other way; false for a backslash not followed by 'n', 'r' or another.
bool Unescape(const std::string& text, std::string* name) {
    for (std::size_t i = 0; i < text.size(); ++i) {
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

enum class ListLine { kSkipped, kEntry, kImproper };

// One line of a checksum list, its end of line removed: spaces or tabs, an
// optional backslash (the name is escaped), 32 hex digits in either case,
// a space, a space or '*' (the binary marker; both read the same), and the
// name, every byte to the end of the line.  An empty line and one starting
// with '#' are skipped.
ListLine ParseListLine(const std::string& line, std::string* hex, std::string* name) {
    constexpr std::size_t kHexDigits = 32;
    if (line.empty() || line[0] == '#') return ListLine::kSkipped;
    if (line.find('\0') != std::string::npos) return ListLine::kImproper;
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos) return ListLine::kImproper;
    const bool escaped = line[at] == '\\';
    at += escaped;
    if (line.size() < at + kHexDigits + 3) return ListLine::kImproper;
    for (std::size_t k = 0; k < kHexDigits; ++k) {
        const char c = line[at + k];
        if (c >= 'A' && c <= 'F') *hex += static_cast<char>(c - 'A' + 'a');
        else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) *hex += c;
        else return ListLine::kImproper;
    }
    at += kHexDigits;
    if (line[at] != ' ' || (line[at + 1] != ' ' && line[at + 1] != '*')) return ListLine::kImproper;
    const std::string rest = line.substr(at + 2);
    if (!escaped) *name = rest;
    else if (!Unescape(rest, name)) return ListLine::kImproper;
    return ListLine::kEntry;
}

// The next line of f without its "\n" or "\r\n"; false at the end.
bool ReadLine(FILE* f, std::string* line) {
    line->clear();
    int c;
    while ((c = std::getc(f)) != EOF && c != '\n') *line += static_cast<char>(c);
    if (c == EOF && line->empty()) return false;
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
}

std::string Plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Digests the inputs, one checksum line each.
int DigestInputs(Host& host, const char* command, const char* className, const DigestOptions& o) {
    int status = kExitOk;
    // Many inputs on a terminal: a progress line on stderr, rewritten in
    // place and cleared at the end.  Redirected, nothing but the results.
    const bool progress = o.inputs.size() > 1 && IsTerminal(stderr);
    std::size_t done = 0;
    for (const std::string& input : o.inputs) {
        if (progress) {
            std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", ++done, o.inputs.size(), input.c_str());
            std::fflush(stderr);
        }
        std::string digest, error;
        const bool ok = DigestOne(host, className, o, input, &digest, &error);
        if (progress) std::fputs("\r\033[K", stderr);
        if (!ok) {
            std::fprintf(stderr, "tarn-host %s: %s\n", command, error.c_str());
            status = kExitUsage;
            continue;
        }
        std::printf("%s%s  %s\n", LinePrefix(input).c_str(), Hex(digest).c_str(), Escaped(input).c_str());
        std::fflush(stdout);
    }
    return status;
}

// Checks every file the list names against its digest there: "NAME: OK",
// "NAME: FAILED", or "NAME: FAILED open or read" on standard output, then
// a count of each kind of trouble on standard error.
int CheckList(Host& host, const char* command, const char* className, const char* kind, const DigestOptions& o) {
    const bool fromStdin = o.checkList == "-";
    const std::string listName = fromStdin ? std::string("standard input") : o.checkList;
    FILE* list = fromStdin ? stdin : OpenFile(o.checkList, "rb");
    if (!list) {
        std::fprintf(stderr, "tarn-host %s: %s: %s\n", command, listName.c_str(), std::strerror(errno));
        return kExitUsage;
    }
    std::size_t lineNumber = 0, entries = 0, improper = 0, mismatched = 0, unread = 0;
    std::string line;
    errno = 0;
    while (ReadLine(list, &line)) {
        ++lineNumber;
        std::string want, name;
        const ListLine parsed = ParseListLine(line, &want, &name);
        if (parsed == ListLine::kSkipped) continue;
        if (parsed == ListLine::kImproper) {
            std::fprintf(stderr, "tarn-host %s: %s: %zu: improperly formatted %s checksum line\n", command,
                         listName.c_str(), lineNumber, kind);
            ++improper;
            continue;
        }
        ++entries;
        std::string digest, error;
        const char* verdict = "OK";
        if (!DigestOne(host, className, o, name, &digest, &error)) {
            std::fprintf(stderr, "tarn-host %s: %s\n", command, error.c_str());
            verdict = "FAILED open or read";
            ++unread;
        } else if (Hex(digest) != want) {
            verdict = "FAILED";
            ++mismatched;
        }
        std::printf("%s: %s\n", ReportedName(name).c_str(), verdict);
        std::fflush(stdout);
    }
    const bool listFailed = std::ferror(list) != 0;
    const int cause = errno;
    if (!fromStdin) std::fclose(list);
    if (listFailed) {
        std::fprintf(stderr, "tarn-host %s: %s: %s\n", command, listName.c_str(), ReadErrorText(cause).c_str());
        return kExitUsage;
    }
    if (entries == 0) {
        std::fprintf(stderr, "tarn-host %s: %s: no properly formatted checksum lines found\n", command,
                     listName.c_str());
        return kExitUsage;
    }
    if (improper)
        std::fprintf(stderr, "tarn-host %s: WARNING: %s improperly formatted\n", command,
                     Plural(improper, "line is", "lines are").c_str());
    if (unread)
        std::fprintf(stderr, "tarn-host %s: WARNING: %s not be read\n", command,
                     Plural(unread, "listed file could", "listed files could").c_str());
    if (mismatched)
        std::fprintf(stderr, "tarn-host %s: WARNING: %s NOT match\n", command,
                     Plural(mismatched, "computed checksum did", "computed checksums did").c_str());
    return unread || mismatched ? kExitUsage : kExitOk;
}

int Run(Host& host, const char* command, const char* className, const char* kind, bool keyed, const Args& args) {
    DigestOptions o;
    auto usage = [&](FILE* out) {
        if (keyed)
            std::fprintf(out, "usage: tarn-host hmac-md5 (--key TEXT | --key-file FILE) [--chunk N] [FILE|-]...\n"
                              "       tarn-host hmac-md5 (--key TEXT | --key-file FILE) [--chunk N] --check LIST\n");
        else
            std::fprintf(out, "usage: tarn-host md5 [--chunk N] [FILE|-]...\n"
                              "       tarn-host md5 [--chunk N] --check LIST\n");
        std::fprintf(out,
                     "\nDigests each FILE (or standard input, '-' or no FILE) by feeding it to\n"
                     "%s.Update in pieces of N bytes (default 65536), then Final; prints\n"
                     "one line per input: the digest in lowercase hex, two spaces, the name.\n"
                     "A name with a newline, carriage return or backslash is written with\n"
                     "\\n, \\r and \\\\ for them, and its line starts with a backslash.\n"
                     "\n"
                     "--check LIST reads such lines from LIST ('-': standard input; the hex in\n"
                     "either case, '*' for the second space allowed), digests each file named\n"
                     "and prints \"NAME: OK\", \"NAME: FAILED\" or \"NAME: FAILED open or read\".\n"
                     "Empty lines and lines starting with '#' are skipped; improperly\n"
                     "formatted ones are reported on standard error and skipped too.  Status\n"
                     "1 when any digest differs, any file cannot be read or no line is well\n"
                     "formed.\n",
                     className);
        if (keyed)
            std::fprintf(out, "--key-file reads the key's bytes from FILE: unlike --key, it keeps the\n"
                              "key out of the process list and the shell's history.\n");
    };
    OptionReader options(std::string("tarn-host ") + command, args);
    while (options.Next()) {
        std::string v;
        if (options.IsHelp()) {
            usage(stdout);
            return kExitOk;
        } else if (options.Is("--chunk")) {
            if (!options.Value(&v)) return kExitUsage;
            if (!ParseInt(v, 1, kMaxChunk, &o.chunk))
                return options.BadValue("--chunk", v, "is not a size from 1 to " + std::to_string(kMaxChunk));
        } else if (options.Is("--check")) {
            if (!options.Value(&o.checkList, "a list of checksums")) return kExitUsage;
        } else if (keyed && (options.Is("--key") || options.Is("--key-file")) && o.haveKey) {
            std::fprintf(stderr, "tarn-host %s: one key only (--key TEXT or --key-file FILE)\n", command);
            return kExitUsage;
        } else if (keyed && options.Is("--key")) {
            if (!options.Value(&v)) return kExitUsage;
            o.key.Assign(v);
            o.haveKey = true;
        } else if (keyed && options.Is("--key-file")) {
            if (!options.Value(&v)) return kExitUsage;
            std::string error;
            if (!ReadKeyFile(v, &o.key, &error)) {
                std::fprintf(stderr, "tarn-host %s: %s\n", command, error.c_str());
                return kExitUsage;
            }
            o.haveKey = true;
        } else if (options.IsOption()) {
            return options.Unknown("option", false);
        } else {
            o.inputs.push_back(options.Word());
        }
    }
    if (keyed && !o.haveKey) {
        std::fprintf(stderr, "tarn-host %s: no key given (--key TEXT or --key-file FILE)\n", command);
        return kExitUsage;
    }
    if (!o.checkList.empty() && !o.inputs.empty())
        return options.Missing("--check takes the names from LIST, not FILEs too");
    if (!host.FindClass(className)) {
        std::fprintf(stderr, "tarn-host %s: no class %s is registered (is the digest plug-in loaded?)\n",
                     command, className);
        return kExitUsage;
    }
    if (o.inputs.empty()) o.inputs.push_back("-");
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    return o.checkList.empty() ? DigestInputs(host, command, className, o)
                               : CheckList(host, command, className, kind, o);
}

}  // namespace

int CommandMd5(Host& host, const Args& args) { return Run(host, "md5", "MD5", "MD5", false, args); }
int CommandHmacMd5(Host& host, const Args& args) {
    return Run(host, "hmac-md5", "HMAC_MD5", "HMAC-MD5", true, args);
}

}  // namespace tarnhost
