/*
 * Decodes a whole PNG held in memory into 8-bit pixels, colour as blue first, and encodes rows of
 * pixels as an 8-bit PNG written straight to a stream. Decoding walks the chunks once for palette,
 * transparency and the amount of compressed data, and allocates the picture only after its checks
 * pass. A second walk inflates the IDAT data in 16 KiB pieces into Rows, which cuts them into scan
 * lines, unfilters each and places its pixels. Encoding tries five filters on each row and sends
 * deflate's output through ChunkWriter. Both directions use Paeth and keep the previous unfiltered
 * line.
 */
#include "cli/png_codec.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace tarnhost {
namespace {

// The casts come before the shifts: a byte of 128 or more shifted left by 24 as an int would run
// into the sign bit. Bytes 0, 0, 1, 44 give 256 + 44 = 300.
std::uint32_t Be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}
std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

void PutBe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The seven interlaced passes: first column and row, and their steps.
constexpr int kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                               {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Picks whichever of left (a), up (b) and upper left (c) lies nearest to a + b - c. For 100, 50
// and 60 the estimate is 90, the distances are 10, 40 and 30, and the answer is 100. Ties go to a,
// then b; the PNG format fixes that order, so changing it would spoil both reading and writing.
int Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Samples a pixel holds for each colour type; 0 where the type is not one.
int SamplesOf(std::uint8_t colourType) {
    switch (colourType) {
        case 0: return 1;
        case 2: return 3;
        case 3: return 1;
        case 4: return 2;
        case 6: return 4;
        default: return 0;
    }
}

// Expects a type that SamplesOf has accepted, so the default case stands for 2, 4 and 6.
bool DepthAllowed(std::uint8_t colourType, std::uint8_t depth) {
    switch (colourType) {
        case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        default: return depth == 8 || depth == 16;
    }
}

// The IHDR fields the decoder needs, with two derived ones: RGB at 16 bits has 3 samples and 48
// bits per pixel. bitsPerPixel is set only after type and depth have been accepted.
struct Header {
    std::uint32_t width = 0, height = 0;
    std::uint8_t depth = 0, colourType = 0, interlace = 0;
    int samples = 0;
    std::size_t bitsPerPixel = 0;
};

// Pixels across and scan lines of an interlaced pass, or of the whole
// picture when it is not interlaced (pass 0 only).
void PassExtent(const Header& h, int pass, std::uint32_t* width, std::uint32_t* rows) {
    if (!h.interlace) {
        *width = pass == 0 ? h.width : 0;
        *rows = pass == 0 ? h.height : 0;
        return;
    }
    // Rounds up: width 5 in pass 1 (first 4, step 8) gives (5 - 4 + 7) / 8 = 1. The comparison
    // comes first because the unsigned subtraction would wrap for a picture that ends before the
    // pass's first column or row.
    const auto count = [](std::uint32_t size, int first, int step) {
        return size > static_cast<std::uint32_t>(first) ? (size - first + step - 1) / step : 0;
    };
    *width = count(h.width, kPasses[pass][0], kPasses[pass][2]);
    *rows = count(h.height, kPasses[pass][1], kPasses[pass][3]);
}

// Bytes of all scan lines, filter bytes included; passes without pixels
// have none.
std::uint64_t ScanLineBytes(const Header& h, std::uint64_t* lines) {
    std::uint64_t bytes = 0;
    *lines = 0;
    for (int pass = 0; pass < 7; ++pass) {
        std::uint32_t w = 0, r = 0;
        PassExtent(h, pass, &w, &r);
        // A pass without columns can still have rows by the formula; counting them would add a
        // filter byte for each.
        if (!w) continue;
        // Every line is rounded up to whole bytes by itself and then gets its filter byte: 10
        // pixels of 1 bit take 2 + 1 = 3 bytes.
        bytes += ((std::uint64_t{w} * h.bitsPerPixel + 7) / 8 + 1) * r;
        *lines += r;
    }
    return bytes;
}

// Turns scan lines, as inflated, into the picture's pixels.
class Rows {
public:
    // Holds references to the header, palette and transparency and a pointer to the image, so all
    // four must outlive it. The image's pixels must have their full size before the first Take,
    // since Emit writes by offset. The filter step is a pixel's whole bytes, at least 1: 48 bits
    // give 6, 1 bit gives 1.
    Rows(const Header& h, const std::vector<std::uint8_t>& palette, const std::vector<std::uint8_t>& trns,
         Image* image)
        : h_(h), palette_(palette), trns_(trns), image_(image),
          filterStep_(std::max<std::size_t>(1, h.bitsPerPixel / 8)) {
        NextPass();
    }

    // True once NextPass has run out of passes; for a picture without pixels that is straight
    // after construction.
    bool Done() const { return pass_ >= 7; }

    // Takes inflated bytes; false with `what` on a fault in them.
    bool Take(const std::uint8_t* bytes, std::size_t n, std::string* what) {
        // Input may be cut anywhere: line_ fills across calls and filled_ says how far. Finishing
        // a line can start a pass with another line length, so the space wanted is worked out
        // afresh each time round. A call with n of 0 after the last line is no fault.
        while (n > 0) {
            if (Done()) {
                *what = "the compressed pixel data inflates to more than a " + std::to_string(h_.width) + " x " +
                        std::to_string(h_.height) + " picture holds";
                return false;
            }
            const std::size_t want = line_.size() - filled_;
            const std::size_t k = std::min(want, n);
            std::memcpy(line_.data() + filled_, bytes, k);
            filled_ += k;
            bytes += k;
            n -= k;
            if (filled_ == line_.size() && !EndLine(what)) return false;
        }
        return true;
    }

    // Both numbers count lines across passes: an interlaced 8 x 8 picture has 1 + 1 + 1 + 2 + 2 +
    // 4 + 4 = 15.
    std::string Missing() const {
        std::uint64_t lines = 0;
        ScanLineBytes(h_, &lines);
        return "the compressed pixel data ends after " + std::to_string(rowsDone_) + " of " + std::to_string(lines) +
               " scan lines";
    }

private:
    // Moves to the next pass that has pixels (the only one when not interlaced).
    void NextPass() {
        // pass_ starts at -1, so the constructor's call begins with pass 0. Without interlacing,
        // passes 1 to 6 have no extent, so the next call runs through to 7 and Done() becomes
        // true.
        for (++pass_; pass_ < 7; ++pass_) {
            PassExtent(h_, pass_, &passWidth_, &passHeight_);
            if (passWidth_ && passHeight_) break;
        }
        if (pass_ >= 7) return;
        // Otherwise the origin stays 0, 0 and the steps 1, their initial values, and Emit needs no
        // separate case.
        if (h_.interlace) {
            x0_ = kPasses[pass_][0], y0_ = kPasses[pass_][1], dx_ = kPasses[pass_][2], dy_ = kPasses[pass_][3];
        }
        const std::size_t bytes = (std::size_t{passWidth_} * h_.bitsPerPixel + 7) / 8;
        // A pass's first line is filtered against a line of zeros, so nothing of the pass before
        // may stay in prior_.
        line_.assign(bytes + 1, 0);
        prior_.assign(bytes + 1, 0);
        filled_ = 0;
        y_ = 0;
    }

    // Restores the full line in place, emits it and moves on. Working from left to right matters:
    // cur[i - bpp] must already be restored when the byte to its right is computed.
    bool EndLine(std::string* what) {
        std::uint8_t* cur = line_.data() + 1;
        const std::uint8_t* up = prior_.data() + 1;
        const std::size_t n = line_.size() - 1, bpp = filterStep_;
        switch (line_[0]) {
            case 0: break;
            // The first pixel has zeros to its left, so its bytes stand as they are and the loop
            // starts at bpp.
            case 1: for (std::size_t i = bpp; i < n; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + cur[i - bpp]); break;
            case 2: for (std::size_t i = 0; i < n; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + up[i]); break;
            case 3:
                // The sum is halved as an int, before any cut to 8 bits: left 200 and up 100
                // predict 150, where a wrapped sum would give 22.
                for (std::size_t i = 0; i < n; ++i)
                    cur[i] = static_cast<std::uint8_t>(cur[i] + ((i >= bpp ? cur[i - bpp] : 0) + up[i]) / 2);
                break;
            case 4:
                for (std::size_t i = 0; i < n; ++i)
                    cur[i] = static_cast<std::uint8_t>(
                        cur[i] + Paeth(i >= bpp ? cur[i - bpp] : 0, up[i], i >= bpp ? up[i - bpp] : 0));
                break;
            default:
                *what = "scan line " + std::to_string(rowsDone_) + " has the unknown filter type " +
                        std::to_string(line_[0]);
                return false;
        }
        if (!Emit(cur, what)) return false;
        ++rowsDone_;
        // The restored line becomes the one above the next. What line_ gets in exchange is stale
        // and is overwritten from its start.
        std::swap(line_, prior_);
        filled_ = 0;
        if (++y_ == passHeight_) NextPass();
        return true;
    }

    // Sample x of a scan line of `depth`-bit samples, at full precision.
    unsigned Sample(const std::uint8_t* line, std::size_t k) const {
        // Small samples are packed from the high bits down. At depth 2, sample 5 starts at bit 10:
        // byte 1, shifted right by 8 - 2 - 2 = 4 and masked with 3. k counts samples, not pixels,
        // so callers multiply by the samples in a pixel.
        switch (h_.depth) {
            case 16: return Be16(line + 2 * k);
            case 8: return line[k];
            default: {
                const std::size_t bit = k * h_.depth;
                return (line[bit / 8] >> (8 - h_.depth - bit % 8)) & ((1u << h_.depth) - 1);
            }
        }
    }

    // The 8-bit level of a full-precision sample.
    std::uint8_t Level(unsigned v) const {
        // Small depths are stretched so that the largest sample becomes 255: at depth 2, a 2 gives
        // 2 * 255 / 3 = 170. Palette indexes must not go through here.
        switch (h_.depth) {
            case 16: return static_cast<std::uint8_t>(v >> 8);
            case 8: return static_cast<std::uint8_t>(v);
            default: return static_cast<std::uint8_t>(v * 255u / ((1u << h_.depth) - 1));
        }
    }

    bool Emit(const std::uint8_t* line, std::string* what) {
        const std::size_t c = static_cast<std::size_t>(image_->channels);
        const std::size_t y = std::size_t{y0_} + std::size_t{y_} * dy_;
        std::uint8_t* row = image_->pixels.data() + y * std::size_t{h_.width} * c;
        const std::size_t s = static_cast<std::size_t>(h_.samples);
        for (std::size_t i = 0; i < passWidth_; ++i) {
            std::uint8_t* d = row + (std::size_t{x0_} + i * dx_) * c;
            switch (h_.colourType) {
                case 0: {
                    const unsigned v = Sample(line, i);
                    d[0] = Level(v);
                    if (c == 4) {
                        d[1] = d[2] = d[0];
                        // Compared at full precision, not by level: at 16 bits 0x1234 and 0x12FF
                        // share the level 0x12, but only an exact match is transparent.
                        d[3] = v == Be16(trns_.data()) ? 0 : 255;
                    }
                    break;
                }
                case 2: {
                    const unsigned r = Sample(line, i * 3), g = Sample(line, i * 3 + 1), b = Sample(line, i * 3 + 2);
                    d[0] = Level(b), d[1] = Level(g), d[2] = Level(r);
                    if (c == 4)
                        d[3] = r == Be16(&trns_[0]) && g == Be16(&trns_[2]) && b == Be16(&trns_[4]) ? 0 : 255;
                    break;
                }
                case 3: {
                    const unsigned index = Sample(line, i);
                    // The depth may allow larger indexes than the palette has entries. With 4
                    // entries (12 bytes), index 4 gives 12 >= 12 and is refused.
                    if (3 * std::size_t{index} >= palette_.size()) {
                        *what = "pixel colour index " + std::to_string(index) + " is outside the " +
                                std::to_string(palette_.size() / 3) + "-entry palette";
                        return false;
                    }
                    const std::uint8_t* e = &palette_[3 * std::size_t{index}];
                    d[0] = e[2], d[1] = e[1], d[2] = e[0];
                    // The transparency list may be shorter than the palette; entries past its end
                    // are opaque. This is why DecodePng does not pad it for palette pictures.
                    if (c == 4) d[3] = index < trns_.size() ? trns_[index] : 255;
                    break;
                }
                case 4:
                    d[0] = d[1] = d[2] = Level(Sample(line, i * s));
                    d[3] = Level(Sample(line, i * s + 1));
                    break;
                default:
                    d[0] = Level(Sample(line, i * s + 2)), d[1] = Level(Sample(line, i * s + 1));
                    d[2] = Level(Sample(line, i * s)), d[3] = Level(Sample(line, i * s + 3));
                    break;
            }
        }
        return true;
    }

    const Header& h_;
    const std::vector<std::uint8_t>& palette_;
    const std::vector<std::uint8_t>& trns_;
    Image* image_;
    const std::size_t filterStep_;
    // The line being filled and the one above it, each with its filter byte at index 0 and of
    // equal length within a pass.
    std::vector<std::uint8_t> line_, prior_;
    std::size_t filled_ = 0;
    int pass_ = -1;
    std::uint32_t x0_ = 0, y0_ = 0, dx_ = 1, dy_ = 1, passWidth_ = 0, passHeight_ = 0, y_ = 0;
    // Runs on over all passes, while y_ starts again with each.
    std::uint64_t rowsDone_ = 0;
};

// What zlib says of a fault, in our words where we have them.
std::string InflateFault(const z_stream& z, int status) {
    // z.msg may be null, which a std::string cannot be built from. The text compared below is
    // zlib's own for a checksum mismatch.
    const std::string text = z.msg ? z.msg : "";
    if (text == "incorrect data check") return "the compressed pixel data fails its Adler-32 check";
    if (status == Z_MEM_ERROR) return "not enough memory to inflate the pixel data";
    return "the compressed pixel data is broken (zlib: " + (text.empty() ? std::to_string(status) : text) + ")";
}

// Frees zlib's state on every return from DecodePng. open is set only after inflateInit has
// succeeded, so a state that was never set up is not ended.
struct Inflater {
    z_stream z{};
    bool open = false;
    ~Inflater() {
        if (open) inflateEnd(&z);
    }
};

}  // namespace

// Fills *out only on success; on failure it stays untouched and *what gives the reason. The caller
// must have checked the chunk layout, since both walks follow the chunk lengths without comparing
// them with the file's size. IHDR must come first, as its fields are read at fixed offsets.
bool DecodePng(const std::vector<std::uint8_t>& file, Image* out, std::string* what,
               void (*reserve)(std::int32_t, std::int32_t, std::uint64_t, const void*), const void* context) {
    // The chunks are known to lie in the file and to end with IEND.
    const std::uint8_t* ihdr = file.data() + 16;
    Header h;
    h.width = Be32(ihdr);
    h.height = Be32(ihdr + 4);
    h.depth = ihdr[8];
    h.colourType = ihdr[9];
    h.interlace = ihdr[12];
    h.samples = SamplesOf(h.colourType);
    if (!h.samples) {
        *what = "unknown colour type " + std::to_string(h.colourType);
        return false;
    }
    if (!DepthAllowed(h.colourType, h.depth)) {
        *what = "bit depth " + std::to_string(h.depth) + " is not allowed with colour type " +
                std::to_string(h.colourType);
        return false;
    }
    if (ihdr[10] != 0 || ihdr[11] != 0 || h.interlace > 1) {
        *what = "unknown compression, filter or interlace method (" + std::to_string(ihdr[10]) + ", " +
                std::to_string(ihdr[11]) + ", " + std::to_string(h.interlace) + ")";
        return false;
    }
    h.bitsPerPixel = static_cast<std::size_t>(h.samples) * h.depth;

    // First walk: the chunks that say how to read the pixels, and how much
    // compressed data there is.
    std::vector<std::uint8_t> palette, trns;
    std::uint64_t compressed = 0;
    bool seenIdat = false, idatEnded = false;
    // 33 is where the chunk after IHDR starts: 8 bytes of signature, 4 of length, 4 of type, 13 of
    // data and 4 of CRC. The 12 added to each length covers the same three fields around the data.
    for (std::size_t at = 33;;) {
        const std::size_t length = Be32(&file[at]);
        const std::uint8_t* type = &file[at + 4];
        const std::uint8_t* data = &file[at + 8];
        const std::string name(reinterpret_cast<const char*>(type), 4);
        at += 12 + length;
        if (name == "IEND") break;
        if (name == "IDAT") {
            if (idatEnded) {
                *what = "its IDAT chunks are not one after another";
                return false;
            }
            seenIdat = true;
            compressed += length;
            continue;
        }
        // Any chunk other than IEND that follows pixel data closes the run, and an IDAT after it
        // is refused.
        idatEnded = seenIdat;
        // Of the chunks not named here, those with bit 0x20 set in the type's first byte (a
        // lower-case letter) are ancillary and skipped; the others are refused.
        if (name == "PLTE") {
            // Whole entries of 3 bytes are required here, and Emit's bounds check relies on that.
            if (length % 3 != 0 || length == 0 || length / 3 > 256 || seenIdat) {
                *what = "a bad palette (PLTE of " + std::to_string(length) + " bytes)";
                return false;
            }
            palette.assign(data, data + length);
        } else if (name == "tRNS") {
            // Grey names one 16-bit value (2 bytes) and RGB three (6). Types 4 and 6 carry their
            // own alpha, so 0 marks the chunk as refused. A palette picture has one byte per
            // entry, so before any PLTE a tRNS with data counts as too long.
            const std::size_t expected = h.colourType == 0 ? 2 : h.colourType == 2 ? 6 : 0;
            if (h.colourType == 3 ? length > palette.size() / 3 : expected == 0 || length != expected) {
                *what = "a bad transparency chunk (tRNS of " + std::to_string(length) + " bytes for colour type " +
                        std::to_string(h.colourType) + ")";
                return false;
            }
            trns.assign(data, data + length);
        } else if (name == "IHDR") {
            *what = "a second IHDR chunk";
            return false;
        } else if (!(type[0] & 0x20)) {
            *what = "the chunk " + name + " is critical and unknown";
            return false;
        }
    }
    if (!seenIdat) {
        *what = "no IDAT chunk: the file holds no pixels";
        return false;
    }
    if (h.colourType == 3 && palette.empty()) {
        *what = "a palette picture without a PLTE chunk";
        return false;
    }
    // A repeated PLTE replaces the palette and may be shorter than the one tRNS was measured
    // against, so the two are compared again.
    if (h.colourType == 3 && trns.empty() == false && trns.size() > palette.size() / 3) {
        *what = "more transparency entries than palette entries";
        return false;
    }

    // What the scan lines take, and what the compressed data can give at
    // most (deflate codes 258 bytes in a bit at best): a file cannot make us
    // set aside a picture its data could never fill.
    std::uint64_t lines = 0;
    const std::uint64_t lineBytes = ScanLineBytes(h, &lines);
    // A 258-byte match needs at least one bit for its length and one for its distance, so a
    // compressed byte yields at most 4 * 258 = 1032 bytes. 100 compressed bytes therefore allow up
    // to 101 * 1032 = 104232 bytes of scan lines, the added 1032 being slack.
    if (compressed * 1032 + 1032 < lineBytes) {
        *what = "its " + std::to_string(compressed) + " bytes of compressed pixel data cannot hold the " +
                std::to_string(lineBytes) + " bytes of scan lines a " + std::to_string(h.width) + " x " +
                std::to_string(h.height) + " picture needs";
        return false;
    }

    Image image;
    image.width = static_cast<std::int32_t>(h.width);
    image.height = static_cast<std::int32_t>(h.height);
    // Must be settled before trns is padded below, or a picture without a tRNS chunk would look as
    // if it had one.
    const bool alpha = h.colourType == 4 || h.colourType == 6 || !trns.empty();
    image.channels = alpha ? 4 : h.colourType == 0 ? 1 : 3;
    const std::uint64_t bytes = std::uint64_t{h.width} * h.height * static_cast<std::uint64_t>(image.channels);
    // Called before the allocation, so the callback learns the picture's size while its memory is
    // not yet set aside.
    if (reserve) reserve(image.width, image.height, bytes, context);
    image.pixels.resize(static_cast<std::size_t>(bytes));
    if (trns.size() < 6 && h.colourType != 3) trns.resize(6, 0);  // grey compares its first two bytes

    Rows rows(h, palette, trns, &image);
    Inflater inflater;
    if (inflateInit(&inflater.z) != Z_OK) {
        *what = "not enough memory to inflate the pixel data";
        return false;
    }
    inflater.open = true;
    std::uint8_t buffer[16384];
    bool ended = false;
    for (std::size_t at = 33;;) {
        const std::size_t length = Be32(&file[at]);
        const bool idat = std::memcmp(&file[at + 4], "IDAT", 4) == 0;
        const bool end = std::memcmp(&file[at + 4], "IEND", 4) == 0;
        const std::uint8_t* data = &file[at + 8];
        at += 12 + length;
        if (end) break;
        if (!idat) continue;
        // Once zlib has reported the end of its stream, further IDAT chunks may only be empty.
        if (ended) {
            if (length == 0) continue;
            *what = "data follows the end of the compressed pixel data";
            return false;
        }
        // An empty IDAT is legal and gives nothing.
        inflater.z.next_in = const_cast<Bytef*>(data);
        inflater.z.avail_in = static_cast<uInt>(length);
        // The IDAT chunks form one zlib stream that may be split at any byte, so the state carries
        // over from chunk to chunk. One chunk may also fill the buffer many times.
        while (inflater.z.avail_in > 0 && !ended) {
            inflater.z.next_out = buffer;
            inflater.z.avail_out = sizeof buffer;
            const int status = inflate(&inflater.z, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                *what = InflateFault(inflater.z, status);
                return false;
            }
            if (!rows.Take(buffer, sizeof buffer - inflater.z.avail_out, what)) return false;
            ended = status == Z_STREAM_END;
            if (status == Z_BUF_ERROR) break;
        }
        if (ended && inflater.z.avail_in > 0) {
            *what = "data follows the end of the compressed pixel data";
            return false;
        }
    }
    if (!ended) {
        // Whatever zlib still holds back comes out with the end of input.
        for (;;) {
            inflater.z.next_out = buffer;
            inflater.z.avail_out = sizeof buffer;
            const int status = inflate(&inflater.z, Z_FINISH);
            if (!rows.Take(buffer, sizeof buffer - inflater.z.avail_out, what)) return false;
            if (status == Z_STREAM_END) {
                ended = true;
                break;
            }
            // A full buffer means there may be more to fetch. Z_BUF_ERROR with room left means
            // that zlib can do nothing without more input, so the loop stops and the checks below
            // name the fault.
            if (status == Z_BUF_ERROR && inflater.z.avail_out == 0) continue;
            if (status != Z_BUF_ERROR) {
                *what = InflateFault(inflater.z, status);
                return false;
            }
            break;
        }
    }
    // Missing lines are reported first. The message after this one is for data that gave every
    // line but never reached the stream's end, where the checksum lies.
    if (!rows.Done()) {
        *what = rows.Missing();
        return false;
    }
    if (!ended) {
        *what = "the compressed pixel data is cut off before its end";
        return false;
    }
    *out = std::move(image);
    return true;
}

namespace {

// Writes chunks, and the deflated scan lines as IDAT chunks.
class ChunkWriter {
public:
    explicit ChunkWriter(std::FILE* out) : out_(out) {}

    // The CRC covers type and data but not the length. The test on n matters for the empty IEND:
    // crc32 given a null pointer returns its starting value, which would lose the CRC of the type.
    void Chunk(const char* type, const std::uint8_t* data, std::size_t n) {
        std::uint8_t head[8];
        PutBe32(head, static_cast<std::uint32_t>(n));
        std::memcpy(head + 4, type, 4);
        uLong crc = crc32(0L, head + 4, 4);
        if (n) crc = crc32(crc, data, static_cast<uInt>(n));
        std::uint8_t tail[4];
        PutBe32(tail, static_cast<std::uint32_t>(crc));
        std::fwrite(head, 1, 8, out_);
        if (n) std::fwrite(data, 1, n, out_);
        std::fwrite(tail, 1, 4, out_);
    }

private:
    // Borrowed; the writer never closes it.
    std::FILE* out_;
};

}  // namespace

// Output goes to the stream as it is made, so a false return can leave the start of a PNG there.
// alpha, when given, must cover at least the width and height of rows.
bool EncodePng(std::FILE* out, const PixelRows& rows, const PixelRows* alpha, std::string* what) {
    static const std::uint8_t kSignature[8] = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};
    const int fileChannels = alpha ? 4 : rows.channels;
    const std::uint8_t colourType = fileChannels == 1 ? 0 : fileChannels == 3 ? 2 : 6;
    std::fwrite(kSignature, 1, sizeof kSignature, out);
    ChunkWriter chunks(out);
    // Zeroed, so that the last three bytes, the compression, filter and interlace methods, stay 0.
    std::uint8_t ihdr[13] = {};
    PutBe32(ihdr, static_cast<std::uint32_t>(rows.width));
    PutBe32(ihdr + 4, static_cast<std::uint32_t>(rows.height));
    ihdr[8] = 8;
    ihdr[9] = colourType;
    chunks.Chunk("IHDR", ihdr, sizeof ihdr);

    z_stream z{};
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) {
        *what = "not enough memory to compress the PNG";
        return false;
    }
    const std::size_t c = static_cast<std::size_t>(fileChannels);
    const std::size_t n = std::size_t(rows.width) * c;
    // The raw row, and the row filtered five ways (each with its filter byte).
    std::vector<std::uint8_t> raw(n), prior(n, 0), filtered[5];
    for (auto& f : filtered) f.resize(n + 1);
    std::vector<std::uint8_t> compressedOut(65536);
    bool ok = true;
    // Calls deflate until it leaves room in the output, which means all input has been taken and
    // the row buffers can be reused. If the output was filled exactly, one more call may find
    // nothing to do and return Z_BUF_ERROR; that is harmless, so only Z_STREAM_ERROR fails. With
    // Z_NO_FLUSH a row may produce no chunk at all.
    auto pump = [&](int flush) {
        do {
            z.next_out = compressedOut.data();
            z.avail_out = static_cast<uInt>(compressedOut.size());
            const int status = deflate(&z, flush);
            if (status == Z_STREAM_ERROR) return false;
            const std::size_t made = compressedOut.size() - z.avail_out;
            if (made) chunks.Chunk("IDAT", compressedOut.data(), made);
        } while (z.avail_out == 0);
        return true;
    };
    for (std::int32_t y = 0; ok && y < rows.height; ++y) {
        const std::uint8_t* src = rows.Row(y);
        const std::uint8_t* a = alpha ? alpha->Row(y) : nullptr;
        const std::size_t step = static_cast<std::size_t>(rows.step);
        for (std::int32_t x = 0; x < rows.width; ++x) {
            // Source pixels lie step bytes apart and those in raw c bytes apart; the two need not
            // agree.
            const std::uint8_t* s = src + std::size_t(x) * step;
            std::uint8_t* d = raw.data() + std::size_t(x) * c;
            if (c == 1) {
                d[0] = s[0];
                continue;
            }
            d[0] = s[2], d[1] = s[1], d[2] = s[0];  // the file has red first
            // With a separate alpha s[3] is not read, so three-channel rows can be given one.
            if (c == 4) d[3] = a ? a[std::size_t(x) * static_cast<std::size_t>(alpha->step)] : s[3];
        }
        // The filter whose bytes add up least, taken as signed (the usual
        // rule of thumb for what deflates best).
        std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
        int chosen = 0;
        for (int f = 0; f < 5; ++f) {
            std::uint8_t* o = filtered[f].data();
            o[0] = static_cast<std::uint8_t>(f);
            std::uint64_t sum = 0;
            for (std::size_t i = 0; i < n; ++i) {
                // Predictions use unfiltered neighbours, because those are what a decoder has
                // restored by then. For the first row prior is all zeros.
                const int left = i >= c ? raw[i - c] : 0, up = prior[i], corner = i >= c ? prior[i - c] : 0;
                const int predicted = f == 0 ? 0 : f == 1 ? left : f == 2 ? up : f == 3 ? (left + up) / 2
                                                                                        : Paeth(left, up, corner);
                const std::uint8_t v = static_cast<std::uint8_t>(raw[i] - predicted);
                o[i + 1] = v;
                // Bytes from 128 up stand for negative differences: 255 counts as 1, 128 as 128.
                sum += v < 128 ? v : 256 - v;
            }
            // Strictly less, so the lower filter number wins a tie. A first grey row of 10, 10, 10
            // sums to 30, 10, 30, 20 and 10 for filters 0 to 4, and 1 is chosen.
            if (sum < best) best = sum, chosen = f;
        }
        z.next_in = filtered[chosen].data();
        z.avail_in = static_cast<uInt>(n + 1);
        ok = pump(Z_NO_FLUSH);
        // The unfiltered row becomes the one above the next; the buffer it trades places with is
        // filled anew in full.
        std::swap(raw, prior);
    }
    // Z_FINISH makes deflate write out what it still holds and the closing Adler-32, so it must
    // follow the last row. deflateEnd then runs whether or not this worked.
    ok = ok && pump(Z_FINISH);
    deflateEnd(&z);
    if (!ok) {
        *what = "the PNG cannot be compressed";
        return false;
    }
    chunks.Chunk("IEND", nullptr, 0);
    return true;
}

}  // namespace tarnhost
