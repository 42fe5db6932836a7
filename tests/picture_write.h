// Whole picture files written from an Image, for tests: the library's
// writers onto a file opened by name.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "picfile/picture_file.h"

#include "platform/paths.h"

namespace tarntest {

template <typename Write>
bool WriteWholeFile(const std::string& path, const tarnhost::Image& img, Write write, std::string* error) {
    const std::uint64_t expected = static_cast<std::uint64_t>(img.width > 0 ? img.width : 0) *
                                   static_cast<std::uint64_t>(img.height > 0 ? img.height : 0) *
                                   static_cast<std::uint64_t>(img.channels > 0 ? img.channels : 0);
    if (img.pixels.size() != expected) {
        if (error) *error = path + ": picture has " + std::to_string(img.pixels.size()) + " bytes of pixels";
        return false;
    }
    std::FILE* out = tarnhost::OpenFile(path, "wb");
    if (!out) {
        if (error) *error = path + ": cannot create";
        return false;
    }
    std::string why;
    const bool written = write(out, tarnhost::RowsOf(img), &why);
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        if (error) *error = path + ": " + (written ? std::string("write error") : why);
        std::error_code ec;
        std::filesystem::remove(tarnhost::PathOf(path), ec);
        return false;
    }
    return true;
}

inline bool WriteBmp32(const std::string& path, const tarnhost::Image& img, std::string* error) {
    return WriteWholeFile(path, img, tarnhost::WriteBmp32, error);
}
inline bool WritePgm(const std::string& path, const tarnhost::Image& img, std::string* error) {
    return WriteWholeFile(path, img, tarnhost::WritePgm, error);
}
inline bool WritePng(const std::string& path, const tarnhost::Image& img, std::string* error) {
    return WriteWholeFile(path, img, [](std::FILE* f, const tarnhost::PixelRows& r, std::string* why) {
        return tarnhost::WritePng(f, r, nullptr, why);
    }, error);
}
// By the extension, as tarn-host chooses.
inline bool WriteImage(const std::string& path, const tarnhost::Image& img, std::string* error) {
    const tarnhost::PictureWriter write = tarnhost::WriterForName(path);
    if (!write) {
        if (error) *error = path + ": cannot tell the format: the name must end in .png, .bmp or .pgm";
        return false;
    }
    return WriteWholeFile(path, img, write, error);
}

}  // namespace tarntest
