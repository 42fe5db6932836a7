// A fresh folder for a picture-file test, removed after, and files stored
// in it and loaded from it whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace tarntest {

// Creates a randomly named directory under the system's temporary one, gives out paths inside it,
// and deletes it with its contents on destruction, so the object must outlive the use of those
// paths.
class PicfileFolder {
public:
    explicit PicfileFolder(const std::string& name) {
        std::random_device random;
        for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
            const std::filesystem::path candidate =
                std::filesystem::temp_directory_path() / ("tarn-" + name + "-" + std::to_string(random()));
            std::error_code ec;
            // False, with no error set, when the directory already exists: another run's folder is
            // not taken over and later deleted, and the loop draws a new number.
            if (std::filesystem::create_directory(candidate, ec)) dir_ = candidate;
        }
    }
    ~PicfileFolder() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    // A copy's destructor would remove the folder while the other object still used it.
    PicfileFolder(const PicfileFolder&) = delete;
    PicfileFolder& operator=(const PicfileFolder&) = delete;

    // False once all 100 attempts have failed; Path then gives the bare name, relative to the
    // working directory, so check this first.
    bool Made() const { return !dir_.empty(); }
    const std::filesystem::path& Dir() const { return dir_; }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    std::string Store(const std::string& name, const std::vector<std::uint8_t>& content) const {
        const std::string path = Path(name);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        return path;
    }
    static std::vector<std::uint8_t> Load(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        // Stream-buffer iterators keep whitespace bytes, which formatted reads would skip; a file
        // that does not open gives an empty vector.
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path dir_;
};

}  // namespace tarntest
