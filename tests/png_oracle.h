// libpng as the oracle of the tests of the PNG reader: what it makes of a
// file, in the reader's layout.  Only where the tests link libpng.
#pragma once

#if defined(TARN_HAVE_LIBPNG)
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

#include "picfile/pixels.h"

namespace tarntest {

// What libpng makes of a PNG, in the reader's layout: grey alone stays one
// channel, anything with alpha becomes BGRA, the rest BGR; 8 bits a sample.
inline bool LibpngDecode(const std::vector<std::uint8_t>& file, tarnhost::Image* out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                             [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
                                             [](png_structp, png_const_charp) {});  // warnings unprinted
    png_infop info = png_create_info_struct(png);
    struct Reader {
        const std::vector<std::uint8_t>* file;
        std::size_t at;
    } reader{&file, 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep data, png_size_t n) {
        auto* r = static_cast<Reader*>(png_get_io_ptr(p));
        if (r->at + n > r->file->size()) png_error(p, "cut short");
        std::memcpy(data, r->file->data() + r->at, n);
        r->at += n;
    });
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    const bool alpha = (type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    png_set_expand(png);
    png_set_strip_16(png);
    if (alpha && !(type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out->width = static_cast<std::int32_t>(png_get_image_width(png, info));
    out->height = static_cast<std::int32_t>(png_get_image_height(png, info));
    out->channels = png_get_channels(png, info);
    out->pixels.assign(static_cast<std::size_t>(out->width) * out->height * out->channels, 0);
    std::vector<png_bytep> rows;
    for (std::int32_t y = 0; y < out->height; ++y)
        rows.push_back(out->pixels.data() + static_cast<std::size_t>(y) * out->width * out->channels);
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace tarntest
#endif
