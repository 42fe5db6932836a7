// The peer of `tarn-host combine --red R --green G --blue B --out OUT` on
// libvips.  OUT.bmp: the bytes tarn-host writes, a bottom-up 32-bit BI_RGB
// BMP with byte 3 zero (libvips has no BMP saver of its own: the header is
// written here, the pixels by vips_rawsave_fd after it).  OUT.png: an RGB
// PNG at zlib level LEVEL (default 6), every row's filter chosen
// adaptively, as tarn-host does.
//   vips_combine RED.pgm GREEN.pgm BLUE.pgm OUT.bmp|OUT.png [LEVEL]
#include <vips/vips.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Put32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool SaveBmp(VipsImage* red, VipsImage* green, VipsImage* blue, const char* path) {
    const int w = red->Xsize, h = red->Ysize;
    VipsImage *zero = nullptr, *bytes = nullptr, *joined = nullptr, *flipped = nullptr;
    VipsImage* bands[4] = {blue, green, red, nullptr};
    if (vips_black(&zero, w, h, nullptr) || vips_cast_uchar(zero, &bytes, nullptr)) return false;
    bands[3] = bytes;
    if (vips_bandjoin(bands, &joined, 4, nullptr) || vips_flip(joined, &flipped, VIPS_DIRECTION_VERTICAL, nullptr))
        return false;
    const std::uint32_t size = 4u * std::uint32_t(w) * std::uint32_t(h);
    std::uint8_t head[54] = {'B', 'M'};
    Put32(head + 2, 54 + size);
    Put32(head + 10, 54);
    Put32(head + 14, 40);
    Put32(head + 18, std::uint32_t(w));
    Put32(head + 22, std::uint32_t(h));
    head[26] = 1, head[28] = 32;
    Put32(head + 34, size);
    Put32(head + 38, 2835), Put32(head + 42, 2835);  // 72 dots an inch
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const bool ok = fd >= 0 && write(fd, head, sizeof head) == sizeof head && !vips_rawsave_fd(flipped, fd, nullptr);
    for (VipsImage* image : {zero, bytes, joined, flipped}) g_object_unref(image);
    return (fd >= 0 && close(fd) == 0) && ok;
}

bool SavePng(VipsImage* red, VipsImage* green, VipsImage* blue, const char* path, int level) {
    VipsImage* bands[3] = {red, green, blue};
    VipsImage *joined = nullptr, *rgb = nullptr;
    // Three grey bands joined are still grey to libvips: said to be sRGB,
    // they are saved as they are, not turned into grey and alpha.
    if (vips_bandjoin(bands, &joined, 3, nullptr) ||
        vips_copy(joined, &rgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr))
        return false;
    const bool ok = !vips_pngsave(rgb, path, "compression", level, "filter", VIPS_FOREIGN_PNG_FILTER_ALL, nullptr);
    g_object_unref(rgb);
    g_object_unref(joined);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc != 5 && argc != 6) || VIPS_INIT(argv[0])) return 1;
    VipsImage* planes[3];
    for (int i = 0; i < 3; ++i)
        if (!(planes[i] = vips_image_new_from_file(argv[1 + i], nullptr))) return 1;
    const std::string out = argv[4];
    const bool png = out.size() > 4 && out.compare(out.size() - 4, 4, ".png") == 0;
    const bool ok = png ? SavePng(planes[0], planes[1], planes[2], argv[4], argc == 6 ? std::atoi(argv[5]) : 6)
                        : SaveBmp(planes[0], planes[1], planes[2], argv[4]);
    for (VipsImage* plane : planes) g_object_unref(plane);
    vips_shutdown();
    return ok ? 0 : 1;
}
