// The peer of `tarn-host extract --flags 7` on libvips: the pixels of a
// 32-bit BI_RGB BMP read raw (libvips reads no BMP of its own), turned the
// right way up, each of the red, green and blue bands saved as a binary PGM.
//   vips_extract PICTURE.bmp OUTDIR
#include <vips/vips.h>

#include <cstdint>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3 || VIPS_INIT(argv[0])) return 1;
    std::uint8_t head[54];
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f || std::fread(head, 1, sizeof head, f) != sizeof head) return 1;
    std::fclose(f);
    const auto u32 = [&](int at) { return head[at] | head[at + 1] << 8 | head[at + 2] << 16 | head[at + 3] << 24; };
    const int offset = u32(10), width = u32(18), height = u32(22);  // bottom-up: height > 0
    VipsImage *raw = nullptr, *upright = nullptr;
    if (vips_rawload(argv[1], &raw, width, height, 4, "offset", static_cast<guint64>(offset), nullptr) ||
        vips_flip(raw, &upright, VIPS_DIRECTION_VERTICAL, nullptr))
        return 1;
    const std::string out = argv[2];
    const char* names[] = {"BlueChannel", "GreenChannel", "RedChannel"};
    for (int band = 2; band >= 0; --band) {
        VipsImage* plane = nullptr;
        if (vips_extract_band(upright, &plane, band, nullptr) ||
            vips_image_write_to_file(plane, (out + "/" + names[band] + ".pgm").c_str(), nullptr))
            return 1;
        g_object_unref(plane);
    }
    g_object_unref(upright);
    g_object_unref(raw);
    vips_shutdown();
    return 0;
}
