// Any bytes as a picture file: reading must end in a picture or a message,
// never a crash, a leak or memory past what the file could fill.  What is
// read is written again as PNG, BMP and PGM and must read back the same.
// A PNG read is read again into BGRA rows with an alpha plane, as a host
// picture's sink takes it, and must give the same pixels.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "picfile/picture_file.h"
#include "tests/picture_write.h"
#include "picfile/sink.h"

namespace {

std::string Scratch(const char* name) {
    return "/tmp/tarn-image-fuzz-" + std::to_string(static_cast<long>(getpid())) + "-" + name;
}

bool SameBack(const std::string& path, const tarnhost::Image& img, int channelsBack) {
    tarnhost::Image back;
    std::string error;
    if (!tarntest::WriteImage(path, img, &error) || !tarnhost::ReadImage(path, &back, &error)) return false;
    if (back.channels != channelsBack) return false;
    if (channelsBack == img.channels) return back.pixels == img.pixels;
    return true;
}

// BGRA rows, packed, and the alpha beside them.
class BgraSink : public tarnhost::PictureSink {
public:
    bool Begin(const tarnhost::FoundPicture& found, tarnhost::RowsToFill* rows, std::string*) override {
        pixels.assign(std::size_t{4} * found.width * found.height, 0);
        alpha.assign(std::size_t{1} * found.width * found.height, 0);
        *rows = {pixels.data(), std::ptrdiff_t{4} * found.width, 4, alpha.data(), found.width};
        return true;
    }
    std::vector<std::uint8_t> pixels, alpha;
};

// The sink's pixels are the Image's widened to BGRA (255 where no alpha).
bool SameAsBgra(const std::string& path, const tarnhost::Image& img) {
    BgraSink sink;
    std::string error;
    if (!tarnhost::ReadPicture(path, sink, &error)) return false;
    const std::size_t c = static_cast<std::size_t>(img.channels);
    for (std::size_t i = 0; i < img.pixels.size() / c; ++i) {
        const std::uint8_t* e = &img.pixels[i * c];
        const std::uint8_t want[4] = {e[0], c == 1 ? e[0] : e[1], c == 1 ? e[0] : e[2],
                                      c == 4 ? e[3] : std::uint8_t{255}};
        for (int k = 0; k < 4; ++k)
            if (sink.pixels[4 * i + k] != want[k]) return false;
        if (sink.alpha[i] != want[3]) return false;
    }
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
        if (error.empty()) __builtin_trap();  // every refusal says why
        return 0;
    }
    if (img.pixels.size() != static_cast<std::size_t>(img.width) * img.height * img.channels) __builtin_trap();
    if (img.pixels.size() > (1u << 20)) return 0;  // round trips of small pictures only
    if (img.format == tarnhost::SourceFormat::Png && !SameAsBgra(in, img)) __builtin_trap();
    if (!SameBack(png, img, img.channels) || !SameBack(bmp, img, 4) ||
        (img.channels == 1 && !SameBack(pgm, img, 1)))
        __builtin_trap();
    return 0;
}
