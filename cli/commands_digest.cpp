// tarn-host md5 and hmac-md5: files or standard input streamed through the
// digest classes' Update in pieces, then Final; one checksum line per input.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/files.h"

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

struct DigestOptions {
    long long chunk = kDefaultChunk;
    bool haveKey = false;
    std::string key;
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

bool ReadWholeFile(const std::string& path, std::string* out, std::string* error) {
    FILE* f = OpenFile(path, "rb");
    if (!f) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    char buffer[4096];
    std::size_t n;
    errno = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        out->append(buffer, n);
        if (out->size() > (1u << 20)) {
            std::fclose(f);
            *error = path + ": a key file larger than 1 MiB";
            return false;
        }
    }
    const bool failed = std::ferror(f) != 0;
    const int cause = errno;
    std::fclose(f);
    if (failed) *error = path + ": " + ReadErrorText(cause);
    return !failed;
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
        key = Ref(host.NewString(o.key));
        ctorArgs.push_back(Value::Obj(key.get()));
    }
    Ref digester(host.New(className, ctorArgs, error));
    bool ok = static_cast<bool>(digester);
    std::unique_ptr<char[]> buffer(new char[static_cast<std::size_t>(o.chunk)]);
    errno = 0;
    while (ok) {
        const std::size_t n = std::fread(buffer.get(), 1, static_cast<std::size_t>(o.chunk), f);
        if (n == 0) break;
        Ref piece(host.NewString(std::string_view(buffer.get(), n)));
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
    Ref out(result.object);
    *digest = host.StringValue(out.get());
    if (digest->size() != 16) {
        *error = std::string(className) + ".Final gave no 16-byte digest";
        return false;
    }
    return true;
}

int Run(Host& host, const char* command, const char* className, bool keyed, const Args& args) {
    DigestOptions o;
    auto usage = [&](FILE* out) {
        if (keyed)
            std::fprintf(out, "usage: tarn-host hmac-md5 (--key TEXT | --key-file FILE) [--chunk N] [FILE|-]...\n");
        else
            std::fprintf(out, "usage: tarn-host md5 [--chunk N] [FILE|-]...\n");
        std::fprintf(out,
                     "\nDigests each FILE (or standard input, '-' or no FILE) by feeding it to\n"
                     "%s.Update in pieces of N bytes (default 65536), then Final; prints\n"
                     "one line per input: the digest in lowercase hex, two spaces, the name.\n",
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
        } else if (keyed && (options.Is("--key") || options.Is("--key-file")) && o.haveKey) {
            std::fprintf(stderr, "tarn-host %s: one key only (--key TEXT or --key-file FILE)\n", command);
            return kExitUsage;
        } else if (keyed && options.Is("--key")) {
            if (!options.Value(&o.key)) return kExitUsage;
            o.haveKey = true;
        } else if (keyed && options.Is("--key-file")) {
            if (!options.Value(&v)) return kExitUsage;
            std::string error;
            o.key.clear();
            if (!ReadWholeFile(v, &o.key, &error)) {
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
    if (!host.FindClass(className)) {
        std::fprintf(stderr, "tarn-host %s: no class %s is registered (is the digest plug-in loaded?)\n",
                     command, className);
        return kExitUsage;
    }
    if (o.inputs.empty()) o.inputs.push_back("-");
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#endif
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
        std::printf("%s  %s\n", Hex(digest).c_str(), input.c_str());
        std::fflush(stdout);
    }
    // The key is no longer needed: do not leave it lying in freed memory.
    volatile char* p = o.key.data();
    for (std::size_t k = 0; k < o.key.size(); ++k) p[k] = 0;
    return status;
}

}  // namespace

int CommandMd5(Host& host, const Args& args) { return Run(host, "md5", "MD5", false, args); }
int CommandHmacMd5(Host& host, const Args& args) { return Run(host, "hmac-md5", "HMAC_MD5", true, args); }

}  // namespace tarnhost
