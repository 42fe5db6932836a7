// A fresh folder for a command-line test, made the current folder while the
// test runs (so that plug-ins and files can be named as a user names them
// there), and removed after.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/cli_util.h"

namespace tarntest {

class CliFolder {
public:
    explicit CliFolder(const std::string& name)
        : path_(TempFolder(name)), before_(std::filesystem::current_path()) {
        std::filesystem::current_path(path_);
    }
    ~CliFolder() {
        std::error_code ec;
        std::filesystem::current_path(before_, ec);
        std::filesystem::remove_all(path_, ec);
    }
    CliFolder(const CliFolder&) = delete;
    CliFolder& operator=(const CliFolder&) = delete;

    // Writes BYTES to NAME (in this folder, or in a folder below it, made).
    void Write(const std::string& name, const std::string& bytes) const {
        const std::filesystem::path to = std::filesystem::path(path_) / Native(name);
        std::filesystem::create_directories(to.parent_path());
        std::ofstream(to, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Copies FROM to NAME, made as in Write.
    void Copy(const std::string& from, const std::string& name) const {
        const std::filesystem::path to = std::filesystem::path(path_) / Native(name);
        std::filesystem::create_directories(to.parent_path());
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    }
    // Runs tarn-host here; its standard error into *err.
    CommandResult Run(const std::string& args, std::string* err) const {
        const std::string errPath = (std::filesystem::path(path_) / "stderr.txt").string();
        CommandResult r = RunTarnHost(args + " 2>" + Quote(errPath));
        {
            std::ifstream in(errPath, std::ios::binary);
            err->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::filesystem::remove(errPath);
        return r;
    }
    const std::string& Path() const { return path_; }

private:
    static std::filesystem::path Native(const std::string& utf8) {
        return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
    }
    std::string path_;
    std::filesystem::path before_;
};

}  // namespace tarntest
