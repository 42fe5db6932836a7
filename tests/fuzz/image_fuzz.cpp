// Any bytes as a picture file: reading must end in a picture or a message,
// never a crash, a leak or memory past what the file could fill.  What is
// read is written again as PNG, BMP and PGM and must read back the same.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/image_file.h"

namespace {

std::string Scratch(const char* name) {
    return "/tmp/tarn-image-fuzz-" + std::to_string(static_cast<long>(getpid())) + "-" + name;
}

bool SameBack(const std::string& path, const tarnhost::Image& img, int channelsBack) {
    tarnhost::Image back;
    std::string error;
    if (!tarnhost::WriteImage(path, img, &error) || !tarnhost::ReadImage(path, &back, &error)) return false;
    if (back.channels != channelsBack) return false;
    if (channelsBack == img.channels) return back.pixels == img.pixels;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string in = Scratch("in"), png = Scratch("o.png"), bmp = Scratch("o.bmp"),
                             pgm = Scratch("o.pgm");
    FILE* f = std::fopen(in.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    tarnhost::Image img;
    std::string error;
    if (!tarnhost::ReadImage(in, &img, &error)) {
        if (error.rfind(in + ": ", 0) != 0) __builtin_trap();  // every refusal names the file
        return 0;
    }
    if (img.pixels.size() != static_cast<std::size_t>(img.width) * img.height * img.channels) __builtin_trap();
    if (img.pixels.size() > (1u << 20)) return 0;  // round trips of small pictures only
    if (!SameBack(png, img, img.channels) || !SameBack(bmp, img, 4) ||
        (img.channels == 1 && !SameBack(pgm, img, 1)))
        __builtin_trap();
    return 0;
}
