#include "picfile/png.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "picfile/picture_memory.h"

namespace tarnhost {
namespace {

std::uint32_t Be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}
std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// The seven interlaced passes: first column and row, and their steps.
constexpr int kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                               {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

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

bool DepthAllowed(std::uint8_t colourType, std::uint8_t depth) {
    switch (colourType) {
        case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        default: return depth == 8 || depth == 16;
    }
}

// What the chunks before the pixel data say of them.
struct Header {
    std::uint32_t width = 0, height = 0;
    std::uint8_t depth = 0, colourType = 0, interlace = 0;
    int samples = 0;
    std::size_t bitsPerPixel = 0;
    // PLTE's RGB entries, and tRNS: a palette's alphas, or the transparent
    // grey level or RGB colour, each sample masked to the bit depth as
    // decoders do.
    std::array<std::uint8_t, 3 * 256> palette{};
    std::size_t paletteEntries = 0;
    std::array<std::uint8_t, 256> alphas{};
    std::size_t alphaEntries = 0;
    bool transparentColour = false;
    unsigned transparent[3] = {};  // grey in [0]; red, green, blue
};

// Pixels across and scan lines of an interlaced pass, or of the whole
// picture when it is not interlaced (pass 0 only).
void PassExtent(const Header& h, int pass, std::uint32_t* width, std::uint32_t* rows) {
    if (!h.interlace) {
        *width = pass == 0 ? h.width : 0;
        *rows = pass == 0 ? h.height : 0;
        return;
    }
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
        if (!w) continue;
        bytes += ((std::uint64_t{w} * h.bitsPerPixel + 7) / 8 + 1) * r;
        *lines += r;
    }
    return bytes;
}

}  // namespace

const PngRowLoops& ChosenPngRowLoops() {
    static const PngRowLoops* const chosen = PngRowLoopsOfThisProcessor().back();
    return *chosen;
}

std::vector<const PngRowLoops*> PngRowLoopsOfThisProcessor() {
    std::vector<const PngRowLoops*> sets = {&PlainPngRowLoops()};
#if defined(TARN_PNG_ROWS_SSE2_BUILT)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) sets.push_back(&Sse2PngRowLoops());
#endif
    return sets;
}

// The plain loops: a byte at a time, bytes before the first pixel taken as 0.
bool UnfilterLinePlain(std::uint8_t filter, std::size_t bpp, std::uint8_t* cur, const std::uint8_t* up,
                       std::size_t n) {
    switch (filter) {
        case 0: return true;
        case 1:
            for (std::size_t i = bpp; i < n; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + cur[i - bpp]);
            return true;
        case 2:
            for (std::size_t i = 0; i < n; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + up[i]);
            return true;
        case 3:
            for (std::size_t i = 0; i < n; ++i)
                cur[i] = static_cast<std::uint8_t>(cur[i] + ((i >= bpp ? cur[i - bpp] : 0) + up[i]) / 2);
            return true;
        case 4:
            for (std::size_t i = 0; i < n; ++i)
                cur[i] = static_cast<std::uint8_t>(
                    cur[i] + Paeth(i >= bpp ? cur[i - bpp] : 0, up[i], i >= bpp ? up[i - bpp] : 0));
            return true;
        default: return false;
    }
}

namespace {

// 8-bit samples without a palette or a transparent colour, the common
// files: `s` samples a pixel in, `c` bytes a pixel out, a pixel every
// `step` pixels of the row from `row`, and its alpha into `alphaRow` (when
// not null) at the same step.
template <std::size_t S, std::size_t C>
void ConvertBytes(const std::uint8_t* line, std::size_t count, std::uint8_t* row, std::uint8_t* alphaRow,
                  std::size_t step) {
    std::size_t i = 0;
    if (S == 4 && C == 4 && step == 1) {
        ChosenPngRowLoops().rgbaToBgra(line, count, row, alphaRow);
        return;
    }
    for (; i < count; ++i) {
        const std::uint8_t* p = line + S * i;
        std::uint8_t* d = row + C * step * i;
        const std::uint8_t a = S == 2 || S == 4 ? p[S - 1] : 255;
        if (S >= 3) {
            d[0] = p[2];
            if (C > 1) d[1] = p[1], d[2] = p[0];
        } else {
            d[0] = p[0];
            if (C > 1) d[1] = d[2] = p[0];
        }
        if (C == 4) d[3] = a;
        if (alphaRow) alphaRow[step * i] = a;
    }
}

using Converter = void (*)(const std::uint8_t*, std::size_t, std::uint8_t*, std::uint8_t*, std::size_t);

// The converter for `samples` in and `channels` out; null where none fits.
Converter ConverterFor(int samples, int channels) {
    const auto out = [&](auto s) -> Converter {
        constexpr std::size_t S = decltype(s)::value;
        switch (channels) {
            case 1: return S <= 2 ? ConvertBytes<S, 1> : nullptr;
            case 3: return ConvertBytes<S, 3>;
            case 4: return ConvertBytes<S, 4>;
            default: return nullptr;
        }
    };
    switch (samples) {
        case 1: return out(std::integral_constant<std::size_t, 1>{});
        case 2: return out(std::integral_constant<std::size_t, 2>{});
        case 3: return out(std::integral_constant<std::size_t, 3>{});
        case 4: return out(std::integral_constant<std::size_t, 4>{});
        default: return nullptr;
    }
}

// Turns scan lines, as inflated, into the picture's pixels.  zlib inflates
// straight into a buffer of many scan lines; each complete line is
// unfiltered where it lies, against the line before it (still there, or
// zeros at the start of a pass), and its pixels go straight to their row.
// When the room left is less than a line, the line before and the part of
// the next are moved to the front.
class Rows {
public:
    explicit Rows(const Header& h) : h_(h), filterStep_(std::max<std::size_t>(1, h.bitsPerPixel / 8)) {
        // The widest scan line is the picture's (the last pass's when interlaced).
        const std::size_t widest = (std::size_t{h.width} * h.bitsPerPixel + 7) / 8 + 1;
        capacity_ = std::max(kRowsBuffer, 4 * widest);
        buffer_.reset(new std::uint8_t[capacity_]);
        zeros_.assign(widest, 0);
        NextPass();
    }

    // Where the picture's rows y0..y1-1 go: row y0 at to's first row.  An
    // interlaced picture's passes reach every row, so it takes one band
    // of all rows.
    void SetBand(std::int32_t y0, std::int32_t y1, const RowsToFill& to) {
        to_ = to;
        bandFirst_ = y0;
        bandEnd_ = y1;
        convert_ = h_.depth == 8 && h_.colourType != 3 && !h_.transparentColour && to.channels
                       ? ConverterFor(h_.samples, to.channels)
                       : nullptr;
    }

    bool Done() const { return pass_ >= 7; }
    // Rows are still to come, but not in this band: its rows are all there.
    bool Waiting() const { return !Done() && static_cast<std::int64_t>(y0_) + std::int64_t{y_} * dy_ >= bandEnd_; }
    // Bytes came after the picture's last scan line (and were dropped).
    bool Surplus() const { return surplus_; }

    // Where the next inflated bytes go, and how many fit there.
    std::uint8_t* Space(std::size_t* room) {
        if (Done()) {  // nothing more is wanted: whatever comes is dropped
            start_ = end_ = 0;
        } else if (capacity_ - end_ < lineBytes_) {
            Compact();
        }
        *room = capacity_ - end_;
        return buffer_.get() + end_;
    }

    // n bytes were put where Space said; every line they complete goes out
    // while the band wants it.  False with `what` on a fault in them.
    bool Filled(std::size_t n, std::string* what) {
        if (n == 0) return true;
        if (Done()) {
            surplus_ = true;
            return true;
        }
        end_ += n;
        return Drain(what);
    }

    // The complete lines waiting in the buffer out, while the band wants
    // them.
    bool Drain(std::string* what) {
        while (end_ - start_ >= lineBytes_ && !Done() && !Waiting()) {
            std::uint8_t* line = buffer_.get() + start_;
            if (undone_) {
                undone_ = false;
            } else if (line[0] == 4 && y_ + 1 < passHeight_ && end_ - start_ >= 2 * lineBytes_ &&
                       line[lineBytes_] == 4) {
                // Paeth lines come in runs; two at a time go faster.
                loops_.unfilterPaethPair(filterStep_, line + 1, line + lineBytes_ + 1, prior_, lineBytes_ - 1);
                undone_ = true;
            } else if (!loops_.unfilter(line[0], filterStep_, line + 1, prior_, lineBytes_ - 1)) {
                *what = "scan line " + std::to_string(rowsDone_) + " has the unknown filter type " +
                        std::to_string(line[0]);
                return false;
            }
            if (!Emit(line + 1, what)) return false;
            prior_ = line + 1;
            priorHere_ = true;
            start_ += lineBytes_;
            ++rowsDone_;
            if (++y_ == passHeight_) {
                NextPass();
                if (Done()) {
                    surplus_ = surplus_ || start_ != end_;
                    return true;
                }
            }
        }
        return true;
    }

    std::string Missing() const {
        std::uint64_t lines = 0;
        ScanLineBytes(h_, &lines);
        return "the compressed pixel data ends after " + std::to_string(rowsDone_) + " of " + std::to_string(lines) +
               " scan lines";
    }

private:
    // Scan lines inflated at a time, at least: enough that zlib's copy of
    // its last 32 KiB into its window is a small part of each call.
    static constexpr std::size_t kRowsBuffer = 1 << 20;

    // The line before (when it is in the buffer) and the start of the next
    // to the front of the buffer.
    void Compact() {
        const std::size_t from = priorHere_ ? static_cast<std::size_t>(prior_ - 1 - buffer_.get()) : start_;
        std::memmove(buffer_.get(), buffer_.get() + from, end_ - from);
        start_ -= from;
        end_ -= from;
        if (priorHere_) prior_ -= from;
    }

    // Moves to the next pass that has pixels (the only one when not interlaced).
    void NextPass() {
        for (++pass_; pass_ < 7; ++pass_) {
            PassExtent(h_, pass_, &passWidth_, &passHeight_);
            if (passWidth_ && passHeight_) break;
        }
        if (pass_ >= 7) return;
        if (h_.interlace) {
            x0_ = kPasses[pass_][0], y0_ = kPasses[pass_][1], dx_ = kPasses[pass_][2], dy_ = kPasses[pass_][3];
        }
        lineBytes_ = (std::size_t{passWidth_} * h_.bitsPerPixel + 7) / 8 + 1;
        prior_ = zeros_.data();
        priorHere_ = false;
        y_ = 0;
    }

    // Sample x of a scan line of `depth`-bit samples, at full precision.
    unsigned Sample(const std::uint8_t* line, std::size_t k) const {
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
        switch (h_.depth) {
            case 16: return static_cast<std::uint8_t>(v >> 8);
            case 8: return static_cast<std::uint8_t>(v);
            default: return static_cast<std::uint8_t>(v * 255u / ((1u << h_.depth) - 1));
        }
    }

    // One scan line's pixels into their row: blue, green, red and alpha
    // (255 where the file has none) worked out, then as many bytes stored
    // as the rows take, and the alpha in its own plane when one is given.
    bool Emit(const std::uint8_t* line, std::string* what) {
        const std::size_t c = static_cast<std::size_t>(to_.channels);
        const std::int32_t y = static_cast<std::int32_t>(y0_ + y_ * dy_) - bandFirst_;
        std::uint8_t* row = to_.Row(y);
        std::uint8_t* alphaRow = to_.alphaFirst ? to_.AlphaRow(y) + x0_ : nullptr;
        if (convert_) {
            convert_(line, passWidth_, row + std::size_t{x0_} * c, alphaRow, dx_);
            return true;
        }
        if (alphaRow) alphaRow -= x0_;
        const std::size_t s = static_cast<std::size_t>(h_.samples);
        for (std::size_t i = 0; i < passWidth_; ++i) {
            std::uint8_t px[4] = {0, 0, 0, 255};  // B, G, R, A
            switch (h_.colourType) {
                case 0: {
                    const unsigned v = Sample(line, i);
                    px[0] = px[1] = px[2] = Level(v);
                    if (h_.transparentColour && v == h_.transparent[0]) px[3] = 0;
                    break;
                }
                case 2: {
                    const unsigned r = Sample(line, i * 3), g = Sample(line, i * 3 + 1), b = Sample(line, i * 3 + 2);
                    px[0] = Level(b), px[1] = Level(g), px[2] = Level(r);
                    if (h_.transparentColour && r == h_.transparent[0] && g == h_.transparent[1] &&
                        b == h_.transparent[2])
                        px[3] = 0;
                    break;
                }
                case 3: {
                    const unsigned index = Sample(line, i);
                    if (index >= h_.paletteEntries) {
                        *what = "pixel colour index " + std::to_string(index) + " is outside the " +
                                std::to_string(h_.paletteEntries) + "-entry palette";
                        return false;
                    }
                    const std::uint8_t* e = &h_.palette[3 * std::size_t{index}];
                    px[0] = e[2], px[1] = e[1], px[2] = e[0];
                    if (index < h_.alphaEntries) px[3] = h_.alphas[index];
                    break;
                }
                case 4:
                    px[0] = px[1] = px[2] = Level(Sample(line, i * s));
                    px[3] = Level(Sample(line, i * s + 1));
                    break;
                default:
                    px[0] = Level(Sample(line, i * s + 2)), px[1] = Level(Sample(line, i * s + 1));
                    px[2] = Level(Sample(line, i * s)), px[3] = Level(Sample(line, i * s + 3));
                    break;
            }
            const std::size_t x = std::size_t{x0_} + i * dx_;
            std::memcpy(row + x * c, px, c);
            if (alphaRow) alphaRow[x] = px[3];
        }
        return true;
    }

    const Header& h_;
    RowsToFill to_;
    std::int32_t bandFirst_ = 0, bandEnd_ = 0;
    const std::size_t filterStep_;
    const PngRowLoops& loops_ = ChosenPngRowLoops();
    Converter convert_ = nullptr;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0, start_ = 0, end_ = 0, lineBytes_ = 0;
    const std::uint8_t* prior_ = nullptr;  // the line before, filter byte off
    bool priorHere_ = false;               // in buffer_, not zeros_
    std::vector<std::uint8_t> zeros_;
    int pass_ = -1;
    std::uint32_t x0_ = 0, y0_ = 0, dx_ = 1, dy_ = 1, passWidth_ = 0, passHeight_ = 0, y_ = 0;
    std::uint64_t rowsDone_ = 0;
    bool surplus_ = false;
    bool undone_ = false;  // the next line's filter was undone with the one above
};

// What zlib says of a fault, in our words where we have them.
std::string InflateFault(const z_stream& z, int status) {
    const std::string text = z.msg ? z.msg : "";
    if (status == Z_NEED_DICT)
        return "the compressed pixel data asks for a preset dictionary, which a PNG may not use";
    if (text == "incorrect data check") return "the compressed pixel data fails its Adler-32 check";
    if (status == Z_MEM_ERROR) return "not enough memory to inflate the pixel data";
    return "the compressed pixel data is broken (zlib: " + (text.empty() ? std::to_string(status) : text) + ")";
}

struct Inflater {
    z_stream z{};
    bool open = false;
    ~Inflater() {
        if (open) inflateEnd(&z);
    }
};

// PNG chunk types are four ASCII letters.
bool IsChunkType(const std::uint8_t* type) {
    for (int i = 0; i < 4; ++i)
        if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z'))) return false;
    return true;
}

// A chunk type for messages: printable bytes as they are, others escaped.
std::string ChunkName(const std::uint8_t* type) {
    std::string name;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t c = type[i];
        if (c > ' ' && c < 127) {
            name += static_cast<char>(c);
        } else {
            static const char digits[] = "0123456789ABCDEF";
            name += "\\x";
            name += digits[c >> 4];
            name += digits[c & 15];
        }
    }
    return name;
}

constexpr const char* kDecodeFault = "cannot decode the PNG: ";

// The reader: one walk over the chunks as they come from the file, through
// a buffer of its own.  Each chunk is checked to lie in the file, to be
// named by four letters and to match its CRC before what it says is used
// (an ancillary chunk that fails it is ignored, with a warning, as libpng
// does); the pixel data is inflated as it is read, and a fault found in it
// is reported only once its chunk's CRC has been seen to match (damage is
// named as damage).
class PngReader {
public:
    PngReader(const InputFile& file, std::vector<std::string>* warnings)
        : file_(file), size_(file.Size()), warnings_(warnings) {}

    // The chunks up to the pixel data: the picture's size and what its
    // pixels are, checked as Prepare says.  `whole`: the picture will be
    // taken in one piece, and the 2^31 bytes of a whole picture apply.
    bool Open(bool whole, std::string* what) {
        whole_ = whole;
        at_ = aheadAt_ = sizeof kPngSignature;
        if (!Ihdr(what)) return false;
        while (!seenIdat_)
            if (!Step(what)) return false;
        return true;
    }

    const FoundPicture& Found() const { return found_; }
    bool Interlaced() const { return h_.interlace != 0; }

    // Rows y0..y1-1 into `to`, as the scan lines come: bands in order, top
    // first.  An interlaced picture is one band.  The file is read no
    // further than the band needs, but a fault is told only once its
    // chunk's CRC has been seen to match, as when the whole is read.
    bool ReadRows(std::int32_t y0, std::int32_t y1, const RowsToFill& to, std::string* what) {
        rows_->SetBand(y0, y1, to);
        if (!rows_->Drain(&fault_)) Drop();
        while (!rows_->Done() && !rows_->Waiting()) {
            if (Pending()) {
                InflateSome();
            } else if (iendSeen_) {
                if (!AtEnd(what)) return false;
            } else if (!Step(what)) {
                return false;
            }
        }
        return true;
    }

    // After the last row: the rest of the file, to its IEND.
    bool Finish(std::string* what) {
        for (;;) {
            if (Pending()) InflateSome();
            else if (iendSeen_) break;
            else if (!Step(what)) return false;
        }
        return AtEnd(what);
    }

private:
    static constexpr std::size_t kAheadBytes = 64 * 1024;

    // The next n bytes of the file (n at most kAheadBytes), where they lie
    // in the read-ahead buffer; null on a read error.
    const std::uint8_t* View(std::size_t n, std::string* what) {
        const std::uint64_t have = aheadAt_ + aheadBytes_;
        if (at_ + n > have) {
            const std::size_t kept = static_cast<std::size_t>(have - at_);
            std::memmove(ahead_, ahead_ + (at_ - aheadAt_), kept);
            aheadAt_ = at_;
            const std::size_t more =
                static_cast<std::size_t>(std::min<std::uint64_t>(kAheadBytes - kept, size_ - have));
            if (kept + more < n || !file_.ReadAt(have, more, ahead_ + kept)) {
                aheadBytes_ = 0;
                *what = "read error";
                return nullptr;
            }
            aheadBytes_ = kept + more;
        }
        const std::uint8_t* p = ahead_ + (at_ - aheadAt_);
        at_ += n;
        crc_ = crc32(crc_, p, static_cast<uInt>(n));
        return p;
    }

    // Exactly n bytes of the file, at the reading position.
    bool Take(std::uint8_t* p, std::size_t n, std::string* what) {
        while (n > 0) {
            const std::size_t k = std::min(n, kAheadBytes);
            const std::uint8_t* from = View(k, what);
            if (!from) return false;
            std::memcpy(p, from, k);
            p += k;
            n -= k;
        }
        return true;
    }

    bool Skip(std::uint64_t n, std::string* what) {
        while (n > 0) {
            const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, kAheadBytes));
            if (!View(k, what)) return false;
            n -= k;
        }
        return true;
    }

    void Warn(const std::string& text) {
        if (warnings_) warnings_->push_back(text);
    }

    // The CRC that ends the chunk just read.  A mismatch refuses the file,
    // unless `sound` is given (an ancillary chunk): then it is false, and
    // the chunk is ignored with a warning.
    bool Crc(std::string* what, bool* sound = nullptr) {
        const uLong computed = crc_;
        std::uint8_t stored[4];
        if (!Take(stored, 4, what)) return false;
        if (Be32(stored) == computed) return true;
        if (sound) {
            *sound = false;
            Warn(where_ + " fails its CRC check; the chunk is ignored");
            return true;
        }
        *what = "damaged: " + where_ + " fails its CRC check";
        return false;
    }

    // One step through the file: a piece of the pixel data, the CRC after
    // it, or the next chunk (all of one that is not pixel data).
    bool Step(std::string* what) {
        if (!fault_.empty() && idatLeft_ == 0 && !crcDue_) {
            *what = kDecodeFault + fault_;
            return false;
        }
        if (idatLeft_ > 0) {
            const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(idatLeft_, kAheadBytes));
            const std::uint8_t* data = View(k, what);
            if (!data) return false;
            idatLeft_ -= k;
            crcDue_ = idatLeft_ == 0;
            if (fault_.empty()) Inflate(data, k);
            return true;
        }
        if (crcDue_) {
            crcDue_ = false;
            if (!Crc(what)) return false;
            if (!fault_.empty()) {
                *what = kDecodeFault + fault_;
                return false;
            }
            return true;
        }
        std::uint8_t head[8];
        if (size_ - at_ < 8) {
            *what = "truncated: the PNG ends after " + std::to_string(size_) + " bytes, before its IEND chunk";
            return false;
        }
        if (!Take(head, 8, what)) return false;
        const std::uint64_t length = Be32(head);
        const std::uint8_t* type = head + 4;
        const std::string name = ChunkName(type);
        where_ = "chunk " + name + " at offset " + std::to_string(at_ - 8);
        if (!IsChunkType(type)) {
            *what = "bad PNG: the type of the " + where_ + " is not four letters";
            return false;
        }
        if (length > INT32_MAX) {
            *what = "bad PNG: " + where_ + " claims " + std::to_string(length) + " bytes (at most 2^31 - 1)";
            return false;
        }
        if (length + 4 > size_ - at_) {
            *what = "truncated: " + where_ + " needs " + std::to_string(length + 12) + " bytes, " +
                    std::to_string(size_ - at_ + 8) + " are left in the file";
            return false;
        }
        crc_ = crc32(0L, type, 4);
        const bool idat = name == "IDAT";
        if (idat != inIdat_ && seenIdat_) idatEnded_ = true;
        if (name == "IEND") {
            if (!Skip(length, what) || !Crc(what)) return false;
            if (!seenIdat_) {
                *what = kDecodeFault + std::string("no IDAT chunk: the file holds no pixels");
                return false;
            }
            iendSeen_ = true;
            return true;
        }
        if (idat) return Idat(length, what);
        inIdat_ = false;
        const bool ancillary = type[0] & 0x20;
        if (name == "PLTE" || name == "tRNS") {
            std::uint8_t data[3 * 256];
            if (length > sizeof data) {
                *what = kDecodeFault + std::string(name == "PLTE" ? "a bad palette (PLTE of " : "a bad transparency chunk (tRNS of ") +
                        std::to_string(length) + " bytes)";
                return false;
            }
            const std::size_t n = static_cast<std::size_t>(length);
            bool sound = true;
            if (!Take(data, n, what) || !Crc(what, ancillary ? &sound : nullptr)) return false;
            if (!sound) return true;
            if (!(name == "PLTE" ? Plte(data, n, what) : Trns(data, n, what))) {
                *what = kDecodeFault + *what;
                return false;
            }
            return true;
        }
        if (name == "IHDR") {
            *what = kDecodeFault + std::string("a second IHDR chunk");
            return false;
        }
        if (!ancillary) {
            *what = kDecodeFault + ("the chunk " + name + " is critical and unknown");
            return false;
        }
        bool sound = true;  // not needed for the pixels: only its CRC is checked
        return Skip(length, what) && Crc(what, &sound);
    }

    // Signature, IHDR's length and type, its 13 bytes and its CRC: enough
    // to refuse a size we do not take before reading further.
    bool Ihdr(std::string* what) {
        std::uint8_t b[25];
        if (size_ < sizeof kPngSignature + sizeof b) {
            *what = "truncated: the PNG header chunk is cut off (the file has " + std::to_string(size_) + " bytes)";
            return false;
        }
        if (!Take(b, sizeof b, what)) return false;
        if (Be32(b) != 13 || std::memcmp(b + 4, "IHDR", 4) != 0) {
            *what = "bad PNG: the first chunk is not a 13-byte IHDR";
            return false;
        }
        if (crc32(0L, b + 4, 17) != Be32(b + 21)) {
            *what = "damaged: the PNG header chunk fails its CRC check";
            return false;
        }
        const std::uint8_t* ihdr = b + 8;
        h_.width = Be32(ihdr);
        h_.height = Be32(ihdr + 4);
        h_.depth = ihdr[8];
        h_.colourType = ihdr[9];
        h_.interlace = ihdr[12];
        if (h_.width == 0 || h_.height == 0) {
            *what = std::string("bad ") + (h_.width == 0 ? "width" : "height") + " 0";
            return false;
        }
        if (h_.width > kMaxSide || h_.height > kMaxSide) {
            *what = "picture of " + std::to_string(h_.width) + " x " + std::to_string(h_.height) +
                    " pixels is too large (at most 65535 on a side)";
            return false;
        }
        h_.samples = SamplesOf(h_.colourType);
        if (!h_.samples) {
            *what = kDecodeFault + ("unknown colour type " + std::to_string(h_.colourType));
            return false;
        }
        if (!DepthAllowed(h_.colourType, h_.depth)) {
            *what = kDecodeFault + ("bit depth " + std::to_string(h_.depth) + " is not allowed with colour type " +
                                    std::to_string(h_.colourType));
            return false;
        }
        if (ihdr[10] != 0 || ihdr[11] != 0 || h_.interlace > 1) {
            *what = kDecodeFault + ("unknown compression, filter or interlace method (" + std::to_string(ihdr[10]) +
                                    ", " + std::to_string(ihdr[11]) + ", " + std::to_string(h_.interlace) + ")");
            return false;
        }
        h_.bitsPerPixel = static_cast<std::size_t>(h_.samples) * h_.depth;
        return true;
    }

    bool Plte(const std::uint8_t* data, std::size_t n, std::string* what) {
        if (seenIdat_) {
            *what = "the PLTE chunk comes after the pixel data";
            return false;
        }
        if (seenPlte_) {
            *what = "a second PLTE chunk";
            return false;
        }
        if (seenTrns_) {  // libpng drops the transparency then
            *what = "the tRNS chunk comes before PLTE";
            return false;
        }
        if (n % 3 != 0 || n == 0) {
            *what = "a bad palette (PLTE of " + std::to_string(n) + " bytes)";
            return false;
        }
        seenPlte_ = true;
        std::memcpy(h_.palette.data(), data, n);
        h_.paletteEntries = n / 3;
        return true;
    }

    bool Trns(const std::uint8_t* data, std::size_t n, std::string* what) {
        if (seenIdat_) return true;  // too late to change the pixels: ignored, as libpng does
        if (seenTrns_) {
            *what = "a second tRNS chunk";
            return false;
        }
        seenTrns_ = true;
        const std::string bad = "a bad transparency chunk (tRNS of " + std::to_string(n) + " bytes for colour type " +
                                std::to_string(h_.colourType) + ")";
        if (h_.colourType == 3) {
            if (!seenPlte_) {
                *what = "the tRNS chunk comes before PLTE";
                return false;
            }
            // Indices of more bits than the depth never occur, so a palette
            // counts no more entries than the depth can name.
            const std::size_t usable = std::min(h_.paletteEntries, std::size_t{1} << h_.depth);
            if (n > usable) {
                *what = bad + ": more entries than the " + std::to_string(usable) + " of the palette";
                return false;
            }
            std::memcpy(h_.alphas.data(), data, n);
            h_.alphaEntries = n;
            return true;
        }
        const std::size_t expected = h_.colourType == 0 ? 2 : h_.colourType == 2 ? 6 : 0;
        if (expected == 0 || n != expected) {
            *what = bad;
            return false;
        }
        const unsigned mask = h_.depth == 16 ? 0xFFFFu : (1u << h_.depth) - 1;
        for (std::size_t i = 0; i < n / 2; ++i) h_.transparent[i] = Be16(data + 2 * i) & mask;
        h_.transparentColour = true;
        return true;
    }

    // At the first IDAT: the shape the picture really has (channels known
    // only now that tRNS has been seen), the 2^31 bytes of a picture read
    // whole (or interlaced, which is), and the check that the data could
    // fill it; the caller then checks its own limits.
    bool Prepare(std::string* what) {
        if (h_.colourType == 3 && !seenPlte_) {
            *what = kDecodeFault + std::string("a palette picture without a PLTE chunk");
            return false;
        }
        FoundPicture& found = found_;
        found.format = SourceFormat::Png;
        found.width = static_cast<std::int32_t>(h_.width);
        found.height = static_cast<std::int32_t>(h_.height);
        found.alpha = h_.colourType == 4 || h_.colourType == 6 || h_.transparentColour || h_.alphaEntries > 0;
        found.channels = found.alpha ? 4 : h_.colourType == 0 ? 1 : 3;
        const std::string size = std::to_string(h_.width) + " x " + std::to_string(h_.height);
        const std::uint64_t bytes = std::uint64_t{h_.width} * h_.height * static_cast<std::uint64_t>(found.channels);
        if ((whole_ || h_.interlace) && bytes > kMaxImageBytes) {
            *what = "picture of " + size + " pixels needs more than 2^31 bytes (" + std::to_string(bytes) + " in " +
                    std::to_string(found.channels) + " channels)" +
                    (whole_ ? "" : ": an interlaced picture is read whole");
            return false;
        }
        // What the scan lines take, and what the compressed data can give
        // at most (deflate codes 258 bytes in a bit at best): the data can
        // be no more than the rest of the file less this chunk's CRC and an
        // IEND, so a file cannot make us set aside a picture its data could
        // never fill.
        std::uint64_t lines = 0;
        const std::uint64_t lineBytes = ScanLineBytes(h_, &lines);
        const std::uint64_t room = size_ - at_ >= 16 ? size_ - at_ - 16 : 0;
        if (room * 1032 + 1032 < lineBytes) {
            *what = "the " + std::to_string(room) + " bytes left for compressed pixel data cannot hold the " +
                    std::to_string(lineBytes) + " bytes of scan lines a " + size + " picture needs";
            return false;
        }
        rows_.reset(new Rows(h_));
        if (inflateInit(&inflater_.z) != Z_OK) {
            *what = kDecodeFault + std::string("not enough memory to inflate the pixel data");
            return false;
        }
        inflater_.open = true;
        return true;
    }

    // The header of an IDAT chunk of n bytes; its data is inflated as it
    // is read, a piece a step.  A fault in the pixel data waits for the
    // chunk's CRC: a mismatch is the better reason.
    bool Idat(std::uint64_t n, std::string* what) {
        if (idatEnded_) {
            *what = kDecodeFault + std::string("its IDAT chunks are not one after another");
            return false;
        }
        if (!seenIdat_ && !Prepare(what)) return false;
        seenIdat_ = inIdat_ = true;
        idatLeft_ = n;
        crcDue_ = n == 0;
        return true;
    }

    // What libpng reads past, as it does: the data is not used.
    void ExtraData(const char* where) {
        if (!extraSaid_) Warn(std::string("extra compressed data ") + where + "; it is ignored");
        extraSaid_ = true;
    }

    // Compressed bytes into scan lines; an empty IDAT is legal and gives
    // nothing.  Scan lines past the picture's last, and bytes after the end
    // of the stream, are dropped with a warning.  What the band does not
    // want yet waits in zlib's input (Pending), to be inflated before the
    // file is read further.
    void Inflate(const std::uint8_t* data, std::size_t n) {
        if (n == 0 || abandoned_) return;
        if (ended_) {
            ExtraData("after the end of the compressed pixel data");
            return;
        }
        inflater_.z.next_in = const_cast<Bytef*>(data);
        inflater_.z.avail_in = static_cast<uInt>(n);
        InflateSome();
    }

    bool Pending() const { return inflater_.z.avail_in > 0; }

    // Drops the input waiting: a fault was found, or nothing more is used.
    void Drop() { inflater_.z.avail_in = 0; }

    void InflateSome() {
        z_stream& z = inflater_.z;
        while (z.avail_in > 0 && !ended_) {
            if (rows_->Waiting()) return;
            std::size_t room = 0;
            z.next_out = rows_->Space(&room);
            z.avail_out = static_cast<uInt>(room);
            const int status = inflate(&z, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                fault_ = InflateFault(z, status);
                return Drop();
            }
            if (!rows_->Filled(room - z.avail_out, &fault_)) return Drop();
            if (Abandoned()) return Drop();
            ended_ = status == Z_STREAM_END;
            if (status == Z_BUF_ERROR) break;
        }
        if (ended_ && z.avail_in > 0) ExtraData("after the end of the compressed pixel data");
        Drop();
    }

    // Once the picture is whole, more scan lines are not inflated: the
    // rest of the stream is left, as libpng leaves it.
    bool Abandoned() {
        if (rows_->Surplus() && !abandoned_) {
            ExtraData("past the picture's last scan line");
            abandoned_ = true;
        }
        return abandoned_;
    }

    // After IEND: whatever zlib still holds back comes out with the end
    // of input (as far as the band wants it), then the checks that every
    // scan line and the whole stream were there.
    bool AtEnd(std::string* what) {
        if (!ended_ && !abandoned_ && !finished_) {
            z_stream& z = inflater_.z;
            std::string fault;
            for (;;) {
                if (rows_->Waiting()) return true;
                std::size_t room = 0;
                z.next_out = rows_->Space(&room);
                z.avail_out = static_cast<uInt>(room);
                const int status = inflate(&z, Z_FINISH);
                if (!rows_->Filled(room - z.avail_out, &fault)) break;
                if (Abandoned()) break;
                if (status == Z_STREAM_END) {
                    ended_ = true;
                    break;
                }
                if (status == Z_BUF_ERROR && z.avail_out == 0) continue;
                if (status != Z_BUF_ERROR) fault = InflateFault(z, status);
                break;
            }
            finished_ = true;
            if (!fault.empty()) {
                *what = kDecodeFault + fault;
                return false;
            }
        }
        if (!rows_->Done()) {
            *what = kDecodeFault + rows_->Missing();
            return false;
        }
        if (!ended_ && !abandoned_) {
            *what = kDecodeFault + std::string("the compressed pixel data is cut off before its end");
            return false;
        }
        return true;
    }

    const InputFile& file_;
    const std::uint64_t size_;
    std::vector<std::string>* warnings_;
    bool whole_ = true;
    FoundPicture found_;
    std::uint64_t at_ = 0;  // where the next byte read lies in the file
    std::uint8_t ahead_[kAheadBytes];
    std::uint64_t aheadAt_ = 0;  // where ahead_[0] lies in the file
    std::size_t aheadBytes_ = 0;
    uLong crc_ = 0;         // of the chunk being read
    std::string where_;     // "chunk NAME at offset N", for messages
    Header h_;
    bool seenPlte_ = false, seenTrns_ = false, seenIdat_ = false, inIdat_ = false, idatEnded_ = false;
    bool ended_ = false;      // the compressed stream has ended
    bool abandoned_ = false;  // the picture was whole before the stream ended
    bool extraSaid_ = false;
    std::uint64_t idatLeft_ = 0;  // bytes of the IDAT chunk being read still to come
    bool crcDue_ = false;         // its CRC comes next
    bool iendSeen_ = false;
    bool finished_ = false;       // zlib was told the input has ended
    std::string fault_;           // in the pixel data, told after its chunk's CRC
    std::unique_ptr<Rows> rows_;
    Inflater inflater_;
};

}  // namespace

bool HasPngSignature(const std::uint8_t* bytes, std::size_t n) {
    return n >= sizeof kPngSignature && std::memcmp(bytes, kPngSignature, sizeof kPngSignature) == 0;
}

struct PngPictureReader::State {
    State(const InputFile& file, std::vector<std::string>* warnings) : reader(file, warnings) {}
    PngReader reader;
    // An interlaced picture read in bands: all of it, as found, rows packed.
    std::vector<std::uint8_t> whole;
    bool wholeRead = false;
};

PngPictureReader::PngPictureReader(const InputFile& file, std::vector<std::string>* warnings)
    : state_(new State(file, warnings)) {}
PngPictureReader::~PngPictureReader() = default;

bool PngPictureReader::Open(bool whole, std::string* error) { return state_->reader.Open(whole, error); }

const FoundPicture& PngPictureReader::Found() const { return state_->reader.Found(); }

bool PngPictureReader::ReadRows(std::int32_t y0, std::int32_t y1, const RowsToFill& to, std::string* error) {
    State& s = *state_;
    const FoundPicture& found = s.reader.Found();
    if (!s.reader.Interlaced() || (y0 == 0 && y1 == found.height && !s.wholeRead))
        return s.reader.ReadRows(y0, y1, to, error);
    // Passes reach every row: the whole picture first, the bands from it.
    const std::size_t c = static_cast<std::size_t>(found.channels), w = static_cast<std::size_t>(found.width);
    if (!s.wholeRead) {
        const std::uint64_t bytes = std::uint64_t{w} * static_cast<std::uint64_t>(found.height) * c;
        ReservePicture(found.width, found.height, bytes);
        try {
            s.whole.resize(static_cast<std::size_t>(bytes));
        } catch (const std::bad_alloc&) {
            throw PictureMemoryError(found.width, found.height);
        }
        RowsToFill all;
        all.first = s.whole.data();
        all.stride = static_cast<std::ptrdiff_t>(w * c);
        all.channels = found.channels;
        if (!s.reader.ReadRows(0, found.height, all, error)) return false;
        s.wholeRead = true;
    }
    for (std::int32_t y = y0; y < y1; ++y) {
        const std::uint8_t* from = s.whole.data() + static_cast<std::size_t>(y) * w * c;
        std::uint8_t* row = to.Row(y - y0);
        if (static_cast<std::size_t>(to.channels) == c) {
            std::memcpy(row, from, w * c);
        } else {  // grey or BGR as BGRA
            for (std::size_t x = 0; x < w; ++x, from += c, row += 4) {
                row[0] = from[0];
                row[1] = from[c == 1 ? 0 : 1];
                row[2] = from[c == 1 ? 0 : 2];
                row[3] = 255;
            }
            from -= w * c;
        }
        if (!to.alphaFirst) continue;
        std::uint8_t* alpha = to.AlphaRow(y - y0);
        if (c == 4) {
            for (std::size_t x = 0; x < w; ++x) alpha[x] = from[4 * x + 3];
        } else {
            std::memset(alpha, 255, w);
        }
    }
    return true;
}

bool PngPictureReader::Finish(std::string* error) { return state_->reader.Finish(error); }

bool ReadPng(const InputFile& file, PictureSink& sink, std::string* error, std::vector<std::string>* warnings) {
    PngPictureReader reader(file, warnings);
    std::string what;
    RowsToFill rows;
    if (reader.Open(true, &what) && sink.Begin(reader.Found(), &rows, &what) &&
        reader.ReadRows(0, reader.Found().height, rows, &what) && reader.Finish(&what))
        return sink.Done(error);
    if (error) *error = what;
    return false;
}

}  // namespace tarnhost
