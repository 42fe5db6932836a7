// Reading and writing picture files for the host's command line.
//
// Reading works in two steps so that a lying file cannot make us allocate or
// read what it merely claims: first the start of the file (all the headers,
// colour tables and PGM comments fit in kHeadBytes) is parsed and every
// size and offset checked against the real file size and the limits, then
// the picture sink is told the size (and checks its own limits), and
// exactly the pixel bytes that were shown to be there are read into the
// rows it gives.  PNG goes the same way through its own reader (cli/png.h),
// chunk by chunk.

#include "picfile/picture_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "picfile/picture_memory.h"
#include "picfile/sink.h"
#include "picfile/input_file.h"
#include "picfile/png.h"
#include "picfile/png_encoder.h"
#include "platform/paths.h"
#include "platform/run_together.h"

namespace tarnhost {
namespace {

constexpr std::size_t kHeadBytes = 64 * 1024;

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kInfoHeaderBytes = 40;

bool Fail(std::string* error, const std::string& what) {
    if (error) *error = what;
    return false;
}

std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::int32_t I32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::int32_t>(U32(b, at));
}


void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

const char* CompressionName(std::uint32_t compression) {
    switch (compression) {
        case 1: return "RLE8";
        case 2: return "RLE4";
        case 4: return "JPEG";
        case 5: return "PNG";
        case 6: return "BI_ALPHABITFIELDS";
        default: return nullptr;
    }
}

// How the rows of a BMP or PGM lie in its file, and what their pixels are.
struct FileRows {
    std::uint64_t offset = 0;     // the first row in the file
    std::size_t stride = 0;       // bytes from one row in the file to the next
    int pixelBytes = 0;           // 1 (an index or a grey level), 2 (a 16-bit grey level), 3 (BGR) or 4 (BGRA)
    bool bottomUp = false;        // the file's first row is the picture's bottom row
    // One-byte pixels: value v is the pixel of bytes table[4v..4v+3] (BGRA)
    // when v < limit; `identity` when every table entry is its own value
    // as grey, so that rows can be taken as they are.
    std::array<std::uint8_t, 1024> table{};
    unsigned limit = 256;
    bool identity = true;
    std::string (*badValue)(unsigned value, unsigned limit) = nullptr;
    // Two-byte pixels (big-endian): value v is the grey level levels[v]
    // when v < limit.
    std::vector<std::uint8_t> levels;
};

// Reads at most this much of a file at a time where rows are converted.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

// One row of the file as the sink's pixels.  False on a value past the
// table.
bool ConvertRow(const FileRows& f, const std::uint8_t* src, std::size_t width, const RowsToFill& to,
                std::uint8_t* dst, unsigned* bad) {
    const int c = to.channels;
    if (f.pixelBytes == 2) {
        for (std::size_t x = 0; x < width; ++x) {
            const unsigned v = static_cast<unsigned>(src[2 * x]) << 8 | src[2 * x + 1];
            if (v >= f.limit) {
                *bad = v;
                return false;
            }
            const std::uint8_t level = f.levels[v];
            if (c == 1) {
                dst[x] = level;
            } else {
                std::uint8_t* d = dst + static_cast<std::size_t>(c) * x;
                d[0] = d[1] = d[2] = level;
                if (c == 4) d[3] = 255;
            }
        }
        return true;
    }
    if (f.pixelBytes == 1) {
        for (std::size_t x = 0; x < width; ++x) {
            const unsigned v = src[x];
            if (v >= f.limit) {
                *bad = v;
                return false;
            }
            const std::uint8_t* entry = &f.table[4 * v];
            if (c == 1) dst[x] = entry[0];
            else if (c == 3) std::memcpy(dst + 3 * x, entry, 3);
            else std::memcpy(dst + 4 * x, entry, 4);
        }
        return true;
    }
    if (c == f.pixelBytes) {
        std::memcpy(dst, src, width * static_cast<std::size_t>(c));
        return true;
    }
    for (std::size_t x = 0; x < width; ++x) {  // BGR as BGRA
        std::memcpy(dst + 4 * x, src + 3 * x, 3);
        dst[4 * x + 3] = 255;
    }
    return true;
}

// A picture of many bytes is read in bands of rows on threads of their
// own, all through the one handle the file was opened with (the calling
// thread reads the first band, and any band no thread can be made for):
// its pages are first touched, and its bytes copied, in parallel.
constexpr std::uint64_t kBandBytes = std::uint64_t{16} << 20;
constexpr unsigned kMostBands = 8;

// Runs read(from, end) over bands of rows 0..rows-1; true when every band
// was read.
template <class Read>
bool ReadInBands(std::int64_t rows, std::uint64_t bytes, Read read) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto bands = static_cast<std::int64_t>(
        std::clamp<std::uint64_t>(bytes / kBandBytes, 1, std::min(cores, kMostBands)));
    return RunTogether(static_cast<std::size_t>(bands), [&](std::size_t i) {
        const auto k = static_cast<std::int64_t>(i);
        return read(rows * k / bands, rows * (k + 1) / bands);
    });
}

// Reads rows y0..y1-1 of a file into `to` (row y0 at its first).  Pixels
// the rows take as the file has them go straight into place: with one read
// when the rows lie there as in the file, else a read a row (a bottom-up
// file into rows top row first, rows of another padding); the table, if
// any, is applied in place afterwards.  Other pixels are read in blocks of
// rows, each row converted into place.  A bottom-up file's band lies at
// its own place in the file, its rows in the other order.
bool ReadFileRows(const InputFile& file, std::int32_t width, std::int32_t height, const FileRows& f, std::int32_t y0,
              std::int32_t y1, const RowsToFill& to, std::string* error) {
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t rowBytes = w * static_cast<std::size_t>(f.pixelBytes);
    const std::int64_t rows = y1 - y0;
    // The file rows of the band, kFirst.. in file order, and the band's row
    // that file row k holds.
    const std::int64_t kFirst = f.bottomUp ? std::int64_t{height} - y1 : y0;
    const auto rowOf = [&](std::int64_t k) {
        return static_cast<std::int32_t>(f.bottomUp ? std::int64_t{height} - 1 - k - y0 : k - y0);
    };
    const std::ptrdiff_t fileOrderStride = f.bottomUp ? -to.stride : to.stride;
    unsigned bad = 0;
    const auto badValue = [&] { return Fail(error, f.badValue(bad, f.limit)); };
    const auto readError = [&] { return Fail(error, "read error in the pixel data"); };
    if (to.channels == f.pixelBytes) {
        // File rows from..end-1 of the band straight into place: in one
        // read where they lie one after the other as in the file.
        const bool together = fileOrderStride == static_cast<std::ptrdiff_t>(f.stride);
        const auto readBand = [&](std::int64_t from, std::int64_t end) {
            from += kFirst, end += kFirst;
            const std::uint64_t at = f.offset + static_cast<std::uint64_t>(from) * f.stride;
            if (together)
                return file.ReadAt(at, static_cast<std::size_t>(end - from - 1) * f.stride + rowBytes, to.Row(rowOf(from)));
            // Else a block of file rows at a time into a buffer, each row
            // copied to its place: a read a block, not a row (reads are
            // dear where the system is emulated).
            const std::size_t blockRows = std::max<std::size_t>(1, kBlockBytes / f.stride);
            std::unique_ptr<std::uint8_t[]> block(
                new std::uint8_t[std::min<std::size_t>(blockRows, static_cast<std::size_t>(end - from)) * f.stride]);
            for (std::int64_t k = from; k < end;) {
                const std::size_t n = std::min<std::size_t>(blockRows, static_cast<std::size_t>(end - k));
                if (!file.ReadAt(f.offset + static_cast<std::uint64_t>(k) * f.stride, (n - 1) * f.stride + rowBytes,
                                 block.get()))
                    return false;
                for (std::size_t i = 0; i < n; ++i, ++k) std::memcpy(to.Row(rowOf(k)), block.get() + i * f.stride, rowBytes);
            }
            return true;
        };
        if (!ReadInBands(rows, static_cast<std::uint64_t>(rows) * rowBytes, readBand)) return readError();
        const bool mapped = f.pixelBytes == 1 && (!f.identity || f.limit < 256);
        for (std::int32_t y = 0; mapped && y < rows; ++y) {
            std::uint8_t* row = to.Row(y);
            for (std::size_t x = 0; x < w; ++x) {
                if (row[x] >= f.limit) {
                    bad = row[x];
                    return badValue();
                }
                row[x] = f.table[4 * row[x]];
            }
        }
    } else {
        const std::size_t blockRows = std::max<std::size_t>(1, kBlockBytes / f.stride);
        std::unique_ptr<std::uint8_t[]> block(
            new std::uint8_t[std::min<std::size_t>(blockRows, static_cast<std::size_t>(rows)) * f.stride]);
        for (std::int64_t k = kFirst; k < kFirst + rows;) {
            const std::size_t n = std::min<std::size_t>(blockRows, static_cast<std::size_t>(kFirst + rows - k));
            // The last row of the file needs no padding after it.
            const std::size_t bytes = (n - 1) * f.stride + rowBytes;
            if (!file.ReadAt(f.offset + static_cast<std::uint64_t>(k) * f.stride, bytes, block.get()))
                return readError();
            for (std::size_t i = 0; i < n; ++i, ++k)
                if (!ConvertRow(f, block.get() + i * f.stride, w, to, to.Row(rowOf(k)), &bad)) return badValue();
        }
    }
    for (std::int32_t y = 0; to.alphaFirst && y < rows; ++y) std::memset(to.AlphaRow(y), 255, w);
    return true;
}

// The headers of a BMP: what the picture is, and where and how its rows
// lie.  `whole`: it is to be read in one piece, and its 2^31 bytes apply.
bool OpenBmp(const InputFile& file, const std::vector<std::uint8_t>& head, bool whole, FoundPicture* found,
             FileRows* layoutOut, std::string* error) {
    const std::string fileBytes = " (the file has " + std::to_string(file.Size()) + " bytes)";
    if (head.size() < kFileHeaderBytes + 4)
        return Fail(error, "truncated: the BMP headers are cut off" + fileBytes);

    const std::uint32_t dataOffset = U32(head, 10);
    const std::uint32_t headerSize = U32(head, 14);
    switch (headerSize) {
        case 40: case 52: case 56: case 108: case 124: break;
        case 12: case 64:
            return Fail(error, "OS/2 BMP (info header of " + std::to_string(headerSize) +
                                         " bytes) is not supported");
        default:
            return Fail(error, "unsupported BMP info header size " + std::to_string(headerSize));
    }
    if (kFileHeaderBytes + headerSize > head.size())
        return Fail(error, "truncated: the BMP info header is cut off" + fileBytes);

    const std::int32_t width = I32(head, 18);
    const std::int32_t height = I32(head, 22);
    const std::uint16_t planes = U16(head, 26);
    const std::uint16_t depth = U16(head, 28);
    const std::uint32_t compression = U32(head, 30);
    const std::uint32_t coloursUsed = U32(head, 46);

    if (width <= 0) return Fail(error, "bad width " + std::to_string(width));
    if (height == 0) return Fail(error, "bad height 0");
    const bool topDown = height < 0;
    const std::int64_t rows = topDown ? -std::int64_t{height} : std::int64_t{height};
    if (width > kMaxSide || rows > kMaxSide)
        return Fail(error, "picture of " + std::to_string(width) + " x " + std::to_string(rows) +
                                     " pixels is too large (at most 65535 on a side)");
    if (planes != 1) return Fail(error, "bad plane count " + std::to_string(planes) + " (must be 1)");
    if (depth != 8 && depth != 24 && depth != 32)
        return Fail(error, "unsupported bit depth " + std::to_string(depth) +
                                     " (8, 24 and 32 bits per pixel are read)");

    // Where the colour table (or, with 32 bits, the pixels) may start.
    std::uint64_t tableStart = kFileHeaderBytes + headerSize;
    if (compression == kBiBitfields) {
        if (depth != 32)
            return Fail(error, "BI_BITFIELDS with " + std::to_string(depth) +
                                         " bits per pixel is not supported (only with 32)");
        // The three masks follow a 40-byte header, and are inside the larger
        // ones at the same place.
        constexpr std::size_t kMasks = kFileHeaderBytes + kInfoHeaderBytes;
        if (headerSize == kInfoHeaderBytes) tableStart += 12;
        if (kMasks + 12 > head.size())
            return Fail(error, "truncated: the BI_BITFIELDS masks are cut off" + fileBytes);
        if (U32(head, kMasks) != 0x00FF0000u || U32(head, kMasks + 4) != 0x0000FF00u ||
            U32(head, kMasks + 8) != 0x000000FFu)
            return Fail(error, "BI_BITFIELDS masks are not the standard 8-8-8 red, green, blue");
    } else if (compression != kBiRgb) {
        const char* name = CompressionName(compression);
        return Fail(error, "unsupported compression " +
                                     (name ? std::string(name) : std::to_string(compression)));
    }

    std::vector<std::uint8_t> palette;  // BGRX entries, 8 bits only
    std::uint64_t tableEnd = tableStart;
    bool greyPalette = true;
    if (depth == 8) {
        const std::uint64_t entries = coloursUsed == 0 ? 256 : coloursUsed;
        if (entries > 256)
            return Fail(error, "colour table of " + std::to_string(entries) + " entries (at most 256 for 8 bits)");
        tableEnd = tableStart + 4 * entries;
        if (tableEnd > head.size())
            return Fail(error, "truncated: the colour table is cut off" + fileBytes);
        palette.assign(head.begin() + static_cast<std::ptrdiff_t>(tableStart),
                       head.begin() + static_cast<std::ptrdiff_t>(tableEnd));
        for (std::size_t i = 0; i < palette.size(); i += 4)
            greyPalette = greyPalette && palette[i] == palette[i + 1] && palette[i] == palette[i + 2];
    }

    if (dataOffset < tableEnd)
        return Fail(error, "pixel data offset " + std::to_string(dataOffset) +
                                     " lies inside the headers (they end at " + std::to_string(tableEnd) + ")");
    if (dataOffset > file.Size())
        return Fail(error, "pixel data offset " + std::to_string(dataOffset) +
                                     " is past the end of the file" + fileBytes);

    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * depth + 31) / 32 * 4;
    const std::uint64_t dataBytes = stride * static_cast<std::uint64_t>(rows);
    const int channels = depth == 8 ? (greyPalette ? 1 : 3) : depth / 8;
    const std::uint64_t outBytes = static_cast<std::uint64_t>(width) * rows * channels;
    if (whole && (dataBytes > kMaxImageBytes || outBytes > kMaxImageBytes))
        return Fail(error, "picture of " + std::to_string(width) + " x " + std::to_string(rows) +
                                     " pixels needs more than 2^31 bytes");
    if (dataBytes > file.Size() - dataOffset)
        return Fail(error, "truncated: " + std::to_string(dataBytes) + " bytes of pixels should start at offset " +
                                     std::to_string(dataOffset) + fileBytes);

    FileRows layout;
    layout.offset = dataOffset;
    layout.stride = static_cast<std::size_t>(stride);
    layout.pixelBytes = depth / 8;
    layout.bottomUp = !topDown;
    if (depth == 8) {
        layout.limit = static_cast<unsigned>(palette.size() / 4);
        for (unsigned i = 0; i < layout.limit; ++i) {
            std::memcpy(&layout.table[4 * i], &palette[4 * i], 3);
            layout.table[4 * i + 3] = 255;
            layout.identity = layout.identity && greyPalette && palette[4 * i] == i;
        }
        layout.badValue = [](unsigned index, unsigned entries) {
            return "pixel colour index " + std::to_string(index) + " is outside the " + std::to_string(entries) +
                   "-entry colour table";
        };
    }
    found->format = SourceFormat::Bmp;
    found->width = width;
    found->height = static_cast<std::int32_t>(rows);
    found->channels = channels;
    found->bottomUp = !topDown;
    *layoutOut = std::move(layout);
    return true;
}

bool IsPnmSpace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Walks the header of a PGM, from just after its magic number.
class PgmHeader {
public:
    PgmHeader(const std::vector<std::uint8_t>& head, bool headIsWholeFile)
        : head_(head), wholeFile_(headIsWholeFile) {}

    // Skips white space and comments, then reads a decimal number.
    bool Number(const char* name, std::int64_t* value, std::string* what) {
        while (pos_ < head_.size()) {
            if (IsPnmSpace(head_[pos_])) {
                ++pos_;
            } else if (head_[pos_] == '#') {
                while (pos_ < head_.size() && head_[pos_] != '\n' && head_[pos_] != '\r') ++pos_;
            } else {
                break;
            }
        }
        if (pos_ >= head_.size()) return CutOff(name, what);
        if (head_[pos_] < '0' || head_[pos_] > '9') {
            *what = std::string("bad PGM header: expected the ") + name + ", found '" +
                    static_cast<char>(head_[pos_]) + "'";
            return false;
        }
        std::int64_t v = 0;
        while (pos_ < head_.size() && head_[pos_] >= '0' && head_[pos_] <= '9') {
            v = v * 10 + (head_[pos_] - '0');
            if (v > 999999999) {
                *what = std::string("bad PGM header: the ") + name + " is absurdly large";
                return false;
            }
            ++pos_;
        }
        if (pos_ >= head_.size()) return CutOff(name, what);
        *value = v;
        return true;
    }

    // The single white-space byte that ends the header; returns where the
    // samples start.
    bool End(std::uint64_t* dataStart, std::string* what) {
        if (pos_ >= head_.size()) return CutOff("pixel data", what);
        if (!IsPnmSpace(head_[pos_])) {
            *what = "bad PGM header: the maxval is not followed by white space";
            return false;
        }
        *dataStart = pos_ + 1;
        return true;
    }

private:
    bool CutOff(const char* name, std::string* what) {
        *what = wholeFile_ ? std::string("truncated: the PGM header ends before the ") + name
                           : std::string("PGM header is longer than ") + std::to_string(kHeadBytes) + " bytes";
        return false;
    }

    const std::vector<std::uint8_t>& head_;
    bool wholeFile_;
    std::size_t pos_ = 2;  // after the magic number
};

// The header of a PGM, as OpenBmp.
bool OpenPgm(const InputFile& file, const std::vector<std::uint8_t>& head, bool whole, FoundPicture* found,
             FileRows* layoutOut, std::string* error) {
    if (head.size() > 2 && !IsPnmSpace(head[2]) && head[2] != '#')
        return Fail(error, "bad PGM header: no white space after \"P5\"");
    PgmHeader header(head, head.size() == file.Size());
    std::int64_t width = 0, height = 0, maxval = 0;
    std::uint64_t dataStart = 0;
    std::string what;
    if (!header.Number("width", &width, &what) || !header.Number("height", &height, &what) ||
        !header.Number("maxval", &maxval, &what) || !header.End(&dataStart, &what))
        return Fail(error, what);

    if (width == 0) return Fail(error, "bad width 0");
    if (height == 0) return Fail(error, "bad height 0");
    if (width > kMaxSide || height > kMaxSide)
        return Fail(error, "picture of " + std::to_string(width) + " x " + std::to_string(height) +
                                     " pixels is too large (at most 65535 on a side)");
    if (maxval == 0) return Fail(error, "bad maxval 0");
    if (maxval > 65535) return Fail(error, "bad maxval " + std::to_string(maxval) + " (at most 65535)");
    // Past 255, two bytes a sample, the high byte first.
    const int sampleBytes = maxval > 255 ? 2 : 1;
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const std::uint64_t dataBytes = pixels * static_cast<std::uint64_t>(sampleBytes);
    if (whole && pixels > kMaxImageBytes)
        return Fail(error, "picture of " + std::to_string(width) + " x " + std::to_string(height) +
                                     " pixels needs more than 2^31 bytes");
    if (dataBytes > file.Size() - dataStart)
        return Fail(error, "truncated: " + std::to_string(dataBytes) + " bytes of pixels should start at offset " +
                                     std::to_string(dataStart) + " (the file has " + std::to_string(file.Size()) + " bytes)");

    FileRows layout;
    layout.offset = dataStart;
    layout.stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(sampleBytes);
    layout.pixelBytes = sampleBytes;
    // Levels 0..maxval scaled to 0..255, rounded to the nearest.
    const auto m = static_cast<unsigned>(maxval);
    layout.limit = m + 1;
    if (sampleBytes == 2) layout.levels.resize(layout.limit);
    for (unsigned v = 0; v <= m; ++v) {
        const auto level = static_cast<std::uint8_t>((v * 255u + m / 2) / m);
        if (sampleBytes == 2) {
            layout.levels[v] = level;
            continue;
        }
        std::memset(&layout.table[4 * v], level, 3);
        layout.table[4 * v + 3] = 255;
        layout.identity = layout.identity && level == v;
    }
    layout.badValue = [](unsigned value, unsigned limit) {
        return "sample " + std::to_string(value) + " is above the maxval " + std::to_string(limit - 1);
    };
    found->format = SourceFormat::Pgm;
    found->width = static_cast<std::int32_t>(width);
    found->height = static_cast<std::int32_t>(height);
    found->channels = 1;
    *layoutOut = std::move(layout);
    return true;
}

// Checks what every writer needs; `what` says what is wrong.
bool CheckShape(std::int32_t width, std::int32_t height, int channels, std::string* what) {
    if (channels != 1 && channels != 3 && channels != 4) {
        *what = "cannot write a picture of " + std::to_string(channels) + " channels";
        return false;
    }
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        *what = "cannot write a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels (1 to 65535 on a side)";
        return false;
    }
    return true;
}

bool CheckRows(const PixelRows& rows, std::string* what) {
    if (!CheckShape(rows.width, rows.height, rows.channels, what)) return false;
    if (!rows.first || rows.step < rows.channels) {
        *what = "no pixels to write";
        return false;
    }
    return true;
}

bool Reason(std::string* why, const std::string& what) {
    if (why) *why = what;
    return false;
}

}  // namespace

bool ReadImage(const std::string& path, Image* out, std::string* error, std::vector<std::string>* warnings) {
    if (!out) return Fail(error, "no picture to read into");
    ImageSink sink(out);
    return ReadPicture(path, sink, error, warnings);
}

struct PictureReader::State {
    InputFile file;
    std::vector<std::string> warnings;
    FoundPicture found;
    FileRows layout;                       // a BMP's or PGM's
    std::unique_ptr<PngPictureReader> png;  // a PNG's
    std::int32_t next = 0;                 // the first row not yet read
};

PictureReader::PictureReader() : state_(new State) {}
PictureReader::~PictureReader() = default;

const FoundPicture& PictureReader::Found() const { return state_->found; }

std::vector<std::string> PictureReader::TakeWarnings() {
    std::vector<std::string> taken;
    taken.swap(state_->warnings);
    return taken;
}

bool PictureReader::Open(const std::string& path, bool whole, std::string* error) {
    State& s = *state_;
    std::string why;
    if (!s.file.Open(path, &why)) return Fail(error, why);
    if (s.file.Size() == 0) return Fail(error, "the file is empty");
    const std::size_t headBytes = s.file.Size() < kHeadBytes ? static_cast<std::size_t>(s.file.Size()) : kHeadBytes;
    std::vector<std::uint8_t> head(headBytes);
    if (!s.file.ReadAt(0, headBytes, head.data())) return Fail(error, "read error");
    try {
        if (head.size() >= 2 && head[0] == 'B' && head[1] == 'M')
            return OpenBmp(s.file, head, whole, &s.found, &s.layout, error);
        if (head.size() >= 2 && head[0] == 'P' && head[1] == '5')
            return OpenPgm(s.file, head, whole, &s.found, &s.layout, error);
        if (HasPngSignature(head.data(), head.size())) {
            s.png.reset(new PngPictureReader(s.file, &s.warnings));
            if (!s.png->Open(whole, &why)) return Fail(error, why);
            s.found = s.png->Found();
            return true;
        }
    } catch (const std::bad_alloc& e) {
        return Fail(error, NotEnoughMemory(e));
    }
    return Fail(error, "unknown format: not a BMP (\"BM\"), a PNG or a binary PGM (\"P5\")");
}

bool PictureReader::ReadRows(std::int32_t y0, std::int32_t y1, const RowsToFill& to, std::string* error) {
    State& s = *state_;
    if (y0 != s.next || y1 <= y0 || y1 > s.found.height) return Fail(error, "rows asked for out of order");
    s.next = y1;
    try {
        std::string why;
        if (s.png) return s.png->ReadRows(y0, y1, to, &why) || Fail(error, why);
        return ReadFileRows(s.file, s.found.width, s.found.height, s.layout, y0, y1, to, error);
    } catch (const std::bad_alloc& e) {
        return Fail(error, NotEnoughMemory(e));
    }
}

bool PictureReader::Finish(std::string* error) {
    State& s = *state_;
    if (s.next != s.found.height) return Fail(error, "not every row was read");
    std::string why;
    return !s.png || s.png->Finish(&why) || Fail(error, why);
}

bool ReadPicture(const std::string& path, PictureSink& sink, std::string* error, std::vector<std::string>* warnings) {
    PictureReader reader;
    std::string why;
    RowsToFill rows;
    bool read = reader.Open(path, true, &why);
    // Sizes are checked before anything is set aside, but even allowed ones
    // may be more than this machine can give.
    try {
        read = read && sink.Begin(reader.Found(), &rows, &why) &&
               reader.ReadRows(0, reader.Found().height, rows, &why) && reader.Finish(&why) && sink.Done(&why);
    } catch (const std::bad_alloc& e) {
        why = NotEnoughMemory(e);
        read = false;
    }
    if (warnings)
        for (std::string& w : reader.TakeWarnings()) warnings->push_back(std::move(w));
    if (!read && error) *error = why;
    return read;
}

namespace {

// Moves the stream to `offset` from its start, past 2 GiB too.
bool SeekTo(std::FILE* out, std::uint64_t offset) {
#if defined(_WIN32)
    return _fseeki64(out, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(out, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// What every band writer checks: the picture's shape at Begin, each
// band's against it, and at Finish that every row came.
class CheckedWriter : public BandWriter {
public:
    bool Begin(std::FILE* out, std::int32_t width, std::int32_t height, int channels, std::string* why) final {
        if (!CheckShape(width, height, channels, why)) return false;
        width_ = width, height_ = height, channels_ = channels, next_ = 0;
        return Start(out, why);
    }
    bool Add(std::FILE* out, const PixelRows& band, const PixelRows* alpha, std::string* why) final {
        if (band.width != width_ || band.channels != channels_ || band.height <= 0 || band.height > height_ - next_ ||
            !band.first || band.step < band.channels)
            return Reason(why, "a band of " + std::to_string(band.width) + " x " + std::to_string(band.height) +
                                   " pixels of " + std::to_string(band.channels) + " channels does not fit the " +
                                   std::to_string(width_) + " x " + std::to_string(height_) + " picture at row " +
                                   std::to_string(next_));
        if (alpha && (alpha->width != band.width || alpha->height != band.height || !alpha->first))
            return Reason(why, "the alpha has not the picture's size");
        const std::int32_t y0 = next_;
        next_ += band.height;
        return Rows(out, y0, band, alpha, why);
    }
    bool Finish(std::FILE* out, std::string* why) final {
        if (next_ != height_)
            return Reason(why, "the picture ends after " + std::to_string(next_) + " of its " +
                                   std::to_string(height_) + " rows");
        return End(out, why);
    }

protected:
    virtual bool Start(std::FILE* out, std::string* why) = 0;
    // Rows y0.. of the picture.
    virtual bool Rows(std::FILE* out, std::int32_t y0, const PixelRows& band, const PixelRows* alpha,
                      std::string* why) = 0;
    virtual bool End(std::FILE*, std::string*) { return true; }

    std::int32_t width_ = 0, height_ = 0, next_ = 0;
    int channels_ = 0;
};

// 32-bit BMP, bottom-up: the header with the whole size, then each band at
// its own place, bottom row of the band first.
class Bmp32Writer : public CheckedWriter {
    bool Start(std::FILE* out, std::string* why) override {
        const std::uint64_t dataBytes = std::uint64_t{4} * static_cast<std::uint64_t>(width_) *
                                        static_cast<std::uint64_t>(height_);
        if (dataBytes > 0xFFFFFFFFu - kFileHeaderBytes - kInfoHeaderBytes)
            return Reason(why, "picture needs more than 4 GiB as 32-bit BMP, whose sizes are 32-bit");
        std::uint8_t header[kFileHeaderBytes + kInfoHeaderBytes] = {};
        header[0] = 'B';
        header[1] = 'M';
        Put32(header + 2, static_cast<std::uint32_t>(sizeof header + dataBytes));
        Put32(header + 10, sizeof header);
        Put32(header + 14, kInfoHeaderBytes);
        Put32(header + 18, static_cast<std::uint32_t>(width_));
        Put32(header + 22, static_cast<std::uint32_t>(height_));  // positive: bottom-up
        Put16(header + 26, 1);
        Put16(header + 28, 32);
        Put32(header + 30, kBiRgb);
        Put32(header + 34, static_cast<std::uint32_t>(dataBytes));
        Put32(header + 38, 2835);  // 72 dots per inch
        Put32(header + 42, 2835);
        std::fwrite(header, 1, sizeof header, out);
        at_ = sizeof header;
        return true;
    }

    // Rows go out bottom row of the band first, converted a block of rows
    // at a time; a band that is not the picture's last goes before the
    // bands written already.
    bool Rows(std::FILE* out, std::int32_t y0, const PixelRows& rows, const PixelRows*, std::string* why) override {
        const std::size_t w = static_cast<std::size_t>(width_);
        const std::size_t step = static_cast<std::size_t>(rows.step);
        const int c = rows.channels;
        const std::size_t rowBytes = 4 * w;
        const std::uint64_t at = kFileHeaderBytes + kInfoHeaderBytes +
                                 static_cast<std::uint64_t>(height_ - y0 - rows.height) * rowBytes;
        if (at != at_ && !SeekTo(out, at)) return Reason(why, "the output cannot be written out of order");
        at_ = at + static_cast<std::uint64_t>(rows.height) * rowBytes;
        const std::size_t blockRows = std::min<std::size_t>(std::max<std::size_t>(1, kBlockBytes / rowBytes),
                                                            static_cast<std::size_t>(rows.height));
        if (block_.size() < blockRows * rowBytes) block_.resize(blockRows * rowBytes);
        for (std::int32_t y = rows.height - 1; y >= 0 && !std::ferror(out);) {
            std::uint8_t* d = block_.data();
            std::size_t n = 0;
            for (; n < blockRows && y >= 0; ++n, --y) {
                const std::uint8_t* s = rows.Row(y);
                if (c == 4 && step == 4) {
                    std::memcpy(d, s, rowBytes);
                    d += rowBytes;
                    continue;
                }
                for (std::size_t x = 0; x < w; ++x, s += step, d += 4) {
                    d[0] = s[0];
                    d[1] = c == 1 ? s[0] : s[1];
                    d[2] = c == 1 ? s[0] : s[2];
                    d[3] = c == 4 ? s[3] : 255;  // opaque for readers that take byte 3 as alpha
                }
            }
            std::fwrite(block_.data(), 1, n * rowBytes, out);
        }
        return true;  // the stream's owner checks what reached it
    }

    std::vector<std::uint8_t> block_;
    std::uint64_t at_ = 0;  // where the stream is
};

// Binary PGM: the header, then the rows as they come.
class PgmWriter : public CheckedWriter {
    bool Start(std::FILE* out, std::string* why) override {
        if (channels_ != 1) return Reason(why, "PGM holds one channel, the picture has " + std::to_string(channels_));
        const std::string header = "P5\n" + std::to_string(width_) + " " + std::to_string(height_) + "\n255\n";
        std::fwrite(header.data(), 1, header.size(), out);
        return true;
    }

    bool Rows(std::FILE* out, std::int32_t, const PixelRows& rows, const PixelRows*, std::string*) override {
        const std::size_t w = static_cast<std::size_t>(rows.width);
        const std::size_t h = static_cast<std::size_t>(rows.height);
        if (rows.step == 1 && rows.stride == rows.width) {  // a plane: one write
            std::fwrite(rows.first, 1, w * h, out);
            return true;  // the stream's owner checks what reached it
        }
        // Rows where they lie, or their first bytes gathered a block at a time.
        const std::size_t blockRows = std::min(std::max<std::size_t>(1, kBlockBytes / w), h);
        if (rows.step != 1 && block_.size() < blockRows * w) block_.resize(blockRows * w);
        for (std::int32_t y = 0; y < rows.height && !std::ferror(out);) {
            if (rows.step == 1) {
                std::fwrite(rows.Row(y++), 1, w, out);
                continue;
            }
            std::uint8_t* d = block_.data();
            std::size_t n = 0;
            for (; n < blockRows && y < rows.height; ++n, ++y) {
                const std::uint8_t* s = rows.Row(y);
                for (std::size_t x = 0; x < w; ++x, s += rows.step) *d++ = *s;
            }
            std::fwrite(block_.data(), 1, n * w, out);
        }
        return true;  // the stream's owner checks what reached it
    }

    std::vector<std::uint8_t> block_;
};

// PNG through PngEncoder, a band at a time.  An opaque picture's colour
// type waits for its pixels: its rows are kept as grey (a byte a pixel)
// while every pixel so far is grey; at the first that is not, the file
// begins as RGB with the rows kept, and the rest go straight through; a
// picture grey to its end is written as grey at Finish.
class PngWriter : public CheckedWriter {
public:
    explicit PngWriter(PngColours colours) : colours_(colours) {}

private:
    static constexpr int kLevel = 6;  // zlib's default

    bool Start(std::FILE* out, std::string* why) override {
        out_ = out;
        if (colours_ == PngColours::kWithAlpha && channels_ == 1)
            return Reason(why, "the alpha has not the picture's size");
        waiting_ = colours_ == PngColours::kOpaque && channels_ != 1;
        if (waiting_) return true;
        return encoder_.Begin(out, width_, height_, colours_ == PngColours::kWithAlpha ? 4 : channels_, kLevel, why);
    }

    bool Rows(std::FILE*, std::int32_t, const PixelRows& rows, const PixelRows* alpha, std::string* why) override {
        if (colours_ == PngColours::kWithAlpha && !alpha) return Reason(why, "the alpha has not the picture's size");
        PixelRows colour = rows;
        if (colours_ == PngColours::kOpaque && channels_ != 1) colour.channels = 3;
        if (!waiting_) return encoder_.Add(colour, alpha, why);
        const std::size_t w = static_cast<std::size_t>(width_), step = static_cast<std::size_t>(rows.step);
        std::int32_t y = 0;
        for (; y < rows.height; ++y) {
            const std::uint8_t* s = rows.Row(y);
            bool grey = true;
            for (std::size_t x = 0; grey && x < w; ++x) grey = s[x * step] == s[x * step + 1] && s[x * step] == s[x * step + 2];
            if (!grey) break;
            try {
                for (std::size_t x = 0; x < w; ++x) grey_.push_back(s[x * step]);
            } catch (const std::bad_alloc&) {
                return Reason(why, "not enough memory for a " + std::to_string(width_) + " x " +
                                       std::to_string(height_) + " picture");
            }
        }
        if (y == rows.height) return true;
        // Colour after all: the grey rows as the colour they are, then the rest.
        waiting_ = false;
        if (!encoder_.Begin(out_, width_, height_, 3, kLevel, why) || !AddGrey(3, why)) return false;
        colour.first = rows.Row(y);
        colour.height = rows.height - y;
        return encoder_.Add(colour, nullptr, why);
    }

    // The grey rows kept, as `channels` channels, a block of rows at a time.
    bool AddGrey(int channels, std::string* why) {
        const std::size_t w = static_cast<std::size_t>(width_), c = static_cast<std::size_t>(channels);
        const std::size_t rows = grey_.size() / w, blockRows = std::max<std::size_t>(1, kBlockBytes / (w * c));
        std::vector<std::uint8_t> block(channels == 1 ? 0 : std::min(rows, blockRows) * w * c);
        for (std::size_t y = 0; y < rows; y += blockRows) {
            PixelRows band;
            band.width = width_;
            band.height = static_cast<std::int32_t>(std::min(blockRows, rows - y));
            band.channels = channels;
            band.step = channels;
            band.stride = static_cast<std::ptrdiff_t>(w * c);
            band.first = grey_.data() + y * w;
            if (channels != 1) {
                for (std::size_t i = 0; i < static_cast<std::size_t>(band.height) * w; ++i)
                    std::memset(&block[c * i], grey_[y * w + i], c);
                band.first = block.data();
            }
            if (!encoder_.Add(band, nullptr, why)) return false;
        }
        std::vector<std::uint8_t>().swap(grey_);
        return true;
    }

    bool End(std::FILE* out, std::string* why) override {
        if (waiting_ && (!encoder_.Begin(out, width_, height_, 1, kLevel, why) || !AddGrey(1, why))) return false;
        return encoder_.Finish(why);
    }

    PngColours colours_;
    PngEncoder encoder_;
    std::FILE* out_ = nullptr;
    bool waiting_ = false;           // an opaque picture grey so far, its rows in grey_
    std::vector<std::uint8_t> grey_;
};

// A whole picture as one band.
bool WriteWhole(BandWriter& writer, std::FILE* out, const PixelRows& rows, const PixelRows* alpha, std::string* why) {
    if (!CheckRows(rows, why)) return false;
    return writer.Begin(out, rows.width, rows.height, rows.channels, why) && writer.Add(out, rows, alpha, why) &&
           writer.Finish(out, why);
}

}  // namespace

std::unique_ptr<BandWriter> NewBmp32Writer() { return std::make_unique<Bmp32Writer>(); }
std::unique_ptr<BandWriter> NewPgmWriter() { return std::make_unique<PgmWriter>(); }
std::unique_ptr<BandWriter> NewPngWriter(PngColours colours) { return std::make_unique<PngWriter>(colours); }

bool WriteBmp32(std::FILE* out, const PixelRows& rows, std::string* why) {
    Bmp32Writer writer;
    return WriteWhole(writer, out, rows, nullptr, why);
}

bool WritePgm(std::FILE* out, const PixelRows& rows, std::string* why) {
    PgmWriter writer;
    return WriteWhole(writer, out, rows, nullptr, why);
}

bool WritePng(std::FILE* out, const PixelRows& rows, const PixelRows* alpha, std::string* why) {
    if (alpha && rows.channels == 1) return Reason(why, "the alpha has not the picture's size");
    PngWriter writer(alpha ? PngColours::kWithAlpha : PngColours::kAsGiven);
    return WriteWhole(writer, out, rows, alpha, why);
}

PictureWriter WriterForName(const std::string& path) {
    std::string extension = Utf8Of(PathOf(path).extension());
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".png") return [](std::FILE* out, const PixelRows& rows, std::string* why) {
        return WritePng(out, rows, nullptr, why);
    };
    if (extension == ".bmp") return WriteBmp32;
    if (extension == ".pgm") return WritePgm;
    return nullptr;
}

}  // namespace tarnhost
