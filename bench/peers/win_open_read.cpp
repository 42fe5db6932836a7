// What `tarn-host.exe md5 --check LIST` cannot do without on Windows: each
// file the list names opened, read to its end and closed, and a line for it
// on standard output, fully buffered.  No digest.  The floor its figures
// under wine are set against: wine's own cost a file.
//   win_open_read --list LIST      names from LIST, one a line ("HEX  NAME"
//                                  or "HEX *NAME" as md5sum writes them, or
//                                  a bare name)
//   win_open_read FILE...          names from the command line
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

char buffer[65536];

// Opens, reads and closes one file by its UTF-8 name, and writes its line.
void OpenRead(const std::string& name) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, name.data(), int(name.size()), nullptr, 0);
    std::wstring wide(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.data(), int(name.size()), &wide[0], n);
    const HANDLE f = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    bool ok = f != INVALID_HANDLE_VALUE;
    DWORD got = 0;
    while (ok && (ok = ReadFile(f, buffer, sizeof buffer, &got, nullptr)) && got) {
    }
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    std::fwrite(name.data(), 1, name.size(), stdout);
    std::fputs(ok ? ": OK\n" : ": FAILED open or read\n", stdout);
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

int main(int argc, char** argv) {
    static char out[65536];
    std::setvbuf(stdout, out, _IOFBF, sizeof out);
    if (argc == 3 && std::strcmp(argv[1], "--list") == 0) {
        std::FILE* list = std::fopen(argv[2], "rb");
        if (!list) return 1;
        std::string text;
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, list)) > 0;) text.append(buffer, got);
        std::fclose(list);
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            at = end + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            std::size_t hex = 0;
            while (hex < line.size() && IsHex(line[hex])) ++hex;
            if (hex == 32 && line.size() > 34 && line[32] == ' ' && (line[33] == ' ' || line[33] == '*'))
                line.erase(0, 34);
            OpenRead(line);
        }
    } else {
        for (int i = 1; i < argc; ++i) OpenRead(argv[i]);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
