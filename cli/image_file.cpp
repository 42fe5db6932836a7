// Reading and writing picture files for the host's command line.
//
// Reading works in two steps so that a lying file cannot make us allocate or
// read what it merely claims: first the start of the file (all the headers,
// colour tables and PGM comments fit in kHeadBytes) is parsed and every
// size and offset checked against the real file size and the limits, then
// exactly the pixel bytes that were shown to be there are read.  PNG goes
// the same way: its header chunk is checked first, then the whole file is
// XX

#include "cli/image_file.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "cli/files.h"
#include "cli/picture_memory.h"
#include "cli/png.h"

namespace tarnhost {
namespace {

// The longest BMP header ReadBmp accepts, with its colour table, ends at 14 + 124 + 4 * 256 = 1162
// bytes, far inside this, so of BMP and PGM only a PGM header with very long comments can outgrow
// it.
constexpr std::size_t kHeadBytes = 64 * 1024;

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kInfoHeaderBytes = 40;

// Returns false whatever happens, so that a check can set its message and leave in one statement.
// A null `error` drops the message.
bool Fail(std::string* error, const std::string& path, const std::string& what) {
    if (error) *error = path + ": " + what;
    return false;
}

// Code 0 means that the failed call left errno alone; strerror(0) would then give a text that
// sounds like success.
std::string SystemMessage(int code) {
    return code != 0 ? std::string(std::strerror(code)) : std::string("unknown error");
}

// The three readers take little-endian values and check no bounds: the caller must already have
// shown that the last byte, at + 1 here and at + 3 for the 32-bit ones, lies inside `b`.
std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // Each byte is widened to 32 unsigned bits before its shift; as a plain int, a top byte of 128
    // or more shifted by 24 would run into the sign bit.
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
// The bytes FE FF FF FF give 0xFFFFFFFE and so -2, which is how a top-down BMP of two rows states
// its height.
std::int32_t I32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::int32_t>(U32(b, at));
}

// Stores byte by byte, so the file is little-endian on any machine and `p` needs no alignment.
void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// An open input file of known size.
struct InputFile {
    std::ifstream stream;
    std::uint64_t size = 0;

    // Reads exactly `bytes` at `offset` into `out`.
    bool ReadAt(std::uint64_t offset, std::size_t bytes, std::vector<std::uint8_t>* out) {
        // Memory is taken for the full count before a byte is read, so the caller has to bound
        // `bytes` first, by the file's size or by kHeadBytes.
        out->resize(bytes);
        // A seek does nothing on a stream whose fail flag is still set from an earlier read, so
        // the flags are cleared first.
        stream.clear();
        stream.seekg(static_cast<std::streamoff>(offset));
        if (bytes > 0) stream.read(reinterpret_cast<char*>(out->data()), static_cast<std::streamsize>(bytes));
        // A short read counts as failure even if some bytes came, for instance when the file
        // shrank after its size was taken.
        return stream && static_cast<std::size_t>(stream.gcount()) == bytes;
    }
};

// Lets only regular files through, because the size taken here is the bound that ReadBmp and
// ReadPgm hold their offsets against. `file` is ready for use only when this returns true.
bool OpenInput(const std::string& path, InputFile* file, std::string* error) {
    std::error_code ec;
    const std::filesystem::path p = PathOf(path);
    const auto status = std::filesystem::status(p, ec);
    if (ec || !std::filesystem::exists(status))
        return Fail(error, path, "cannot open: " + (ec ? ec.message() : std::string("no such file")));
    if (!std::filesystem::is_regular_file(status)) return Fail(error, path, "not a regular file");
    const std::uintmax_t size = std::filesystem::file_size(p, ec);
    if (ec) return Fail(error, path, "cannot read its size: " + ec.message());
    // The library need not set errno when an open fails; zeroing it keeps an older error from
    // being reported as the cause.
    errno = 0;
    file->stream.open(p, std::ios::binary);
    if (!file->stream) return Fail(error, path, "cannot open: " + SystemMessage(errno));
    file->size = size;
    return true;
}

// Names for the refusal message only. Values 0 and 3 don't get here, as ReadBmp deals with them
// first; for a value without a name the null result makes it print the number.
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

// Whether the caller's check refuses a picture of this shape (saying why).
bool CheckRefuses(const ShapeCheck& check, const FoundPicture& shape, const std::string& path, std::string* error) {
    // An empty std::function counts as consent, and so does an empty string from the check.
    const std::string why = check ? check(shape) : std::string();
    // Fail returns false, so its negation makes this true exactly when there was a reason, with
    // the message set on the way.
    return !why.empty() && !Fail(error, path, why);
}

// Works from `head` until every size is proven, then reads the pixel block once and turns it into
// packed rows, top row first. The checks build on one another: each field is read or used in
// arithmetic only after the checks that bound it.
bool ReadBmp(const std::string& path, InputFile& file, const std::vector<std::uint8_t>& head,
             const ShapeCheck& check, Image* out, std::string* error) {
    const std::string fileBytes = " (the file has " + std::to_string(file.size) + " bytes)";
    // The 18 bytes asked for are the file header and the first field of the info header, its own
    // size at offset 14, which decides how much more must be there.
    if (head.size() < kFileHeaderBytes + 4)
        return Fail(error, path, "truncated: the BMP headers are cut off" + fileBytes);

    const std::uint32_t dataOffset = U32(head, 10);
    const std::uint32_t headerSize = U32(head, 14);
    switch (headerSize) {
        case 40: case 52: case 56: case 108: case 124: break;
        case 12: case 64:
            return Fail(error, path, "OS/2 BMP (info header of " + std::to_string(headerSize) +
                                         " bytes) is not supported");
        default:
            return Fail(error, path, "unsupported BMP info header size " + std::to_string(headerSize));
    }
    // The smallest size let through is 40, so from here on at least 54 bytes are present and the
    // fixed fields below, the last of them at 46 to 49, can be read without further checks.
    if (kFileHeaderBytes + headerSize > head.size())
        return Fail(error, path, "truncated: the BMP info header is cut off" + fileBytes);

    const std::int32_t width = I32(head, 18);
    const std::int32_t height = I32(head, 22);
    const std::uint16_t planes = U16(head, 26);
    const std::uint16_t depth = U16(head, 28);
    const std::uint32_t compression = U32(head, 30);
    const std::uint32_t coloursUsed = U32(head, 46);

    if (width <= 0) return Fail(error, path, "bad width " + std::to_string(width));
    if (height == 0) return Fail(error, path, "bad height 0");
    const bool topDown = height < 0;
    // Widened before the sign is turned, since -2^31 has no positive counterpart in 32 bits.
    const std::int64_t rows = topDown ? -std::int64_t{height} : std::int64_t{height};
    // Bounding both sides here also keeps the 64-bit products further down from overflowing: 65535
    // * 4 * 65535 is below 2^34.
    if (width > kMaxSide || rows > kMaxSide)
        return Fail(error, path, "picture of " + std::to_string(width) + " x " + std::to_string(rows) +
                                     " pixels is too large (at most 65535 on a side)");
    if (planes != 1) return Fail(error, path, "bad plane count " + std::to_string(planes) + " (must be 1)");
    if (depth != 8 && depth != 24 && depth != 32)
        return Fail(error, path, "unsupported bit depth " + std::to_string(depth) +
                                     " (8, 24 and 32 bits per pixel are read)");

    // Where the colour table (or, with 32 bits, the pixels) may start.
    std::uint64_t tableStart = kFileHeaderBytes + headerSize;
    if (compression == kBiBitfields) {
        if (depth != 32)
            return Fail(error, path, "BI_BITFIELDS with " + std::to_string(depth) +
                                         " bits per pixel is not supported (only with 32)");
        // The three masks follow a 40-byte header, and are inside the larger
        // ones at the same place.
        constexpr std::size_t kMasks = kFileHeaderBytes + kInfoHeaderBytes;
        // With a 40-byte header the masks take bytes 54 to 65 and push the earliest pixel start to
        // 66. The larger headers already count those 12 bytes in their own size, so nothing is
        // added for them.
        if (headerSize == kInfoHeaderBytes) tableStart += 12;
        if (kMasks + 12 > head.size())
            return Fail(error, path, "truncated: the BI_BITFIELDS masks are cut off" + fileBytes);
        // With these masks a pixel's bytes lie as blue, green, red and a fourth byte, just as in
        // 32-bit BI_RGB, so the rows can be copied below without any shifting.
        if (U32(head, kMasks) != 0x00FF0000u || U32(head, kMasks + 4) != 0x0000FF00u ||
            U32(head, kMasks + 8) != 0x000000FFu)
            return Fail(error, path, "BI_BITFIELDS masks are not the standard 8-8-8 red, green, blue");
    } else if (compression != kBiRgb) {
        const char* name = CompressionName(compression);
        return Fail(error, path, "unsupported compression " +
                                     (name ? std::string(name) : std::to_string(compression)));
    }

    std::vector<std::uint8_t> palette;  // BGRX entries, 8 bits only
    std::uint64_t tableEnd = tableStart;
    bool greyPalette = true;
    if (depth == 8) {
        // A count of 0 stands for the full table of 256. The limit is tested before the count is
        // multiplied or used as a size.
        const std::uint64_t entries = coloursUsed == 0 ? 256 : coloursUsed;
        if (entries > 256)
            return Fail(error, path, "colour table of " + std::to_string(entries) + " entries (at most 256 for 8 bits)");
        // With a 40-byte header and 256 entries the table ends at 54 + 1024 = 1078.
        tableEnd = tableStart + 4 * entries;
        if (tableEnd > head.size())
            return Fail(error, path, "truncated: the colour table is cut off" + fileBytes);
        // The copy holds exactly the entries the file declares, which may be fewer than 256; the
        // pixel loop tests its indices against that number.
        palette.assign(head.begin() + static_cast<std::ptrdiff_t>(tableStart),
                       head.begin() + static_cast<std::ptrdiff_t>(tableEnd));
        for (std::size_t i = 0; i < palette.size(); i += 4)
            greyPalette = greyPalette && palette[i] == palette[i + 1] && palette[i] == palette[i + 2];
    }

    // A gap between the headers and the pixels is accepted, an overlap is not. When there is no
    // colour table, tableEnd is still tableStart.
    if (dataOffset < tableEnd)
        return Fail(error, path, "pixel data offset " + std::to_string(dataOffset) +
                                     " lies inside the headers (they end at " + std::to_string(tableEnd) + ")");
    // This must come before the truncation test, whose unsigned `file.size - dataOffset` would
    // otherwise wrap to a huge number.
    if (dataOffset > file.size)
        return Fail(error, path, "pixel data offset " + std::to_string(dataOffset) +
                                     " is past the end of the file" + fileBytes);

    // File rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) /
    // 32 = 4 words, so 16 bytes for 15 bytes of pixels.
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * depth + 31) / 32 * 4;
    const std::uint64_t dataBytes = stride * static_cast<std::uint64_t>(rows);
    const int channels = depth == 8 ? (greyPalette ? 1 : 3) : depth / 8;
    const std::uint64_t outBytes = static_cast<std::uint64_t>(width) * rows * channels;
    // Both sizes are tested because either can be the larger: row padding adds to the file's side,
    // while a coloured palette turns each 1-byte index into 3 bytes of output.
    if (dataBytes > kMaxImageBytes || outBytes > kMaxImageBytes)
        return Fail(error, path, "picture of " + std::to_string(width) + " x " + std::to_string(rows) +
                                     " pixels needs more than 2^31 bytes");
    if (dataBytes > file.size - dataOffset)
        return Fail(error, path, "truncated: " + std::to_string(dataBytes) + " bytes of pixels should start at offset " +
                                     std::to_string(dataOffset) + fileBytes);
    // The caller's check sees a shape already known to be valid and fully present in the file, and
    // can still refuse it before the pixel memory is taken.
    if (CheckRefuses(check, {SourceFormat::Bmp, width, static_cast<std::int32_t>(rows), channels}, path, error))
        return false;

    std::vector<std::uint8_t> data;
    if (!file.ReadAt(dataOffset, static_cast<std::size_t>(dataBytes), &data))
        return Fail(error, path, "read error in the pixel data");

    ReservePicture(path, width, static_cast<std::int32_t>(rows), outBytes);
    // Filled as a local and moved to *out at the very end, since a bad colour index can still stop
    // the loop halfway.
    Image image;
    image.width = width;
    image.height = static_cast<std::int32_t>(rows);
    image.channels = channels;
    image.format = SourceFormat::Bmp;
    image.pixels.resize(static_cast<std::size_t>(outBytes));
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t outStride = w * static_cast<std::size_t>(channels);
    const std::size_t paletteEntries = palette.size() / 4;
    for (std::int64_t y = 0; y < rows; ++y) {
        // A bottom-up file stores its last row first: with 3 rows, y = 0 takes file row 2 and y =
        // 2 takes file row 0.
        const std::int64_t fileRow = topDown ? y : rows - 1 - y;
        const std::uint8_t* src = data.data() + static_cast<std::size_t>(fileRow) * stride;
        std::uint8_t* dst = image.pixels.data() + static_cast<std::size_t>(y) * outStride;
        if (depth != 8) {
            // outStride is the row without its padding, so the copy leaves the fill bytes behind.
            // The 24-bit and 32-bit layouts already match the picture's channel order.
            std::memcpy(dst, src, outStride);
            continue;
        }
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t index = src[x];
            // Indices come from the pixel data, and nothing before this has compared them with the
            // table: a 16-entry table allows 0 to 15, and index 16 would read past the copied
            // palette.
            if (index >= paletteEntries)
                return Fail(error, path, "pixel colour index " + std::to_string(index) + " is outside the " +
                                             std::to_string(paletteEntries) + "-entry colour table");
            const std::uint8_t* entry = &palette[4 * index];
            if (greyPalette) {
                // The level comes from the entry, not the index, so a reversed table whose entry 0
                // is white comes out right. Any of the three colour bytes would do, as they are
                // equal.
                dst[x] = entry[0];
            } else {
                // Three of the entry's four bytes are taken; the fourth is not a colour.
                std::memcpy(dst + 3 * x, entry, 3);
            }
        }
    }
    *out = std::move(image);
    return true;
}

// Spelled out rather than left to isspace, whose answer depends on the locale.
bool IsPnmSpace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Walks the header of a PGM, from just after its magic number.
class PgmHeader {
public:
    // Keeps a reference to `head`, which must outlive this object. The calls go in file order,
    // Number for width, height and maxval and then End, because they share one position that only
    // moves forward.
    PgmHeader(const std::vector<std::uint8_t>& head, bool headIsWholeFile)
        : head_(head), wholeFile_(headIsWholeFile) {}

    // Skips white space and comments, then reads a decimal number.
    bool Number(const char* name, std::int64_t* value, std::string* what) {
        // Blanks and comments may alternate, so both are tried until neither fits. A comment stops
        // in front of its line end, which the next round skips as white space.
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
        // A minus sign is refused here too, so a number that is returned is never negative.
        if (head_[pos_] < '0' || head_[pos_] > '9') {
            *what = std::string("bad PGM header: expected the ") + name + ", found '" +
                    static_cast<char>(head_[pos_]) + "'";
            return false;
        }
        std::int64_t v = 0;
        while (pos_ < head_.size() && head_[pos_] >= '0' && head_[pos_] <= '9') {
            v = v * 10 + (head_[pos_] - '0');
            // Tested after every digit, so v is at most 999999999 before the next one and can't
            // pass 9999999999, which 64 bits hold with ease, however many digits the file has.
            if (v > 999999999) {
                *what = std::string("bad PGM header: the ") + name + " is absurdly large";
                return false;
            }
            ++pos_;
        }
        // A number that touches the end of the head is refused, because its further digits may lie
        // beyond, and in a whole file no samples could follow.
        if (pos_ >= head_.size()) return CutOff(name, what);
        *value = v;
        return true;
    }

    // The single white-space byte that ends the header; returns where the
    // samples start.
    bool End(std::uint64_t* dataStart, std::string* what) {
        if (pos_ >= head_.size()) return CutOff("pixel data", what);
        // Exactly one byte is taken as the separator. The byte after it is already a sample, and a
        // sample of 10 or 32 looks like white space; skipping it would shift the whole picture.
        if (!IsPnmSpace(head_[pos_])) {
            *what = "bad PGM header: the maxval is not followed by white space";
            return false;
        }
        *dataStart = pos_ + 1;
        return true;
    }

private:
    // Running out of bytes has two causes: the file itself ends, or the header goes on past the
    // part that was read. The message has to tell them apart.
    bool CutOff(const char* name, std::string* what) {
        *what = wholeFile_ ? std::string("truncated: the PGM header ends before the ") + name
                           : std::string("PGM header is longer than ") + std::to_string(kHeadBytes) + " bytes";
        return false;
    }

    const std::vector<std::uint8_t>& head_;
    bool wholeFile_;
    std::size_t pos_ = 2;  // after the magic number
};

bool ReadPgm(const std::string& path, InputFile& file, const std::vector<std::uint8_t>& head,
             const ShapeCheck& check, Image* out, std::string* error) {
    // Without this test "P56 4" would be read as a picture of width 6. A file of just the two
    // magic bytes passes here and is reported by Number as cut off.
    if (head.size() > 2 && !IsPnmSpace(head[2]) && head[2] != '#')
        return Fail(error, path, "bad PGM header: no white space after \"P5\"");
    // The head is the whole file when both sizes agree, which decides the wording in
    // PgmHeader::CutOff.
    PgmHeader header(head, head.size() == file.size);
    std::int64_t width = 0, height = 0, maxval = 0;
    std::uint64_t dataStart = 0;
    std::string what;
    if (!header.Number("width", &width, &what) || !header.Number("height", &height, &what) ||
        !header.Number("maxval", &maxval, &what) || !header.End(&dataStart, &what))
        return Fail(error, path, what);

    if (width == 0) return Fail(error, path, "bad width 0");
    if (height == 0) return Fail(error, path, "bad height 0");
    // Must come before the narrowing to 32 bits below; Number lets values up to 999999999 through.
    if (width > kMaxSide || height > kMaxSide)
        return Fail(error, path, "picture of " + std::to_string(width) + " x " + std::to_string(height) +
                                     " pixels is too large (at most 65535 on a side)");
    if (maxval == 0) return Fail(error, path, "bad maxval 0");
    // Samples above 255 would take two bytes each, and the size computed next counts one byte per
    // sample.
    if (maxval > 255)
        return Fail(error, path, "16-bit PGM (maxval " + std::to_string(maxval) + ") is not supported");
    const std::uint64_t dataBytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (dataBytes > kMaxImageBytes)
        return Fail(error, path, "picture of " + std::to_string(width) + " x " + std::to_string(height) +
                                     " pixels needs more than 2^31 bytes");
    // dataStart is at most the head's size and so at most the file's, hence the subtraction can't
    // wrap. Bytes after the last sample are ignored.
    if (dataBytes > file.size - dataStart)
        return Fail(error, path, "truncated: " + std::to_string(dataBytes) + " bytes of pixels should start at offset " +
                                     std::to_string(dataStart) + " (the file has " + std::to_string(file.size) + " bytes)");
    const FoundPicture shape{SourceFormat::Pgm, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 1};
    if (CheckRefuses(check, shape, path, error)) return false;

    ReservePicture(path, shape.width, shape.height, dataBytes);
    Image image;
    image.width = shape.width;
    image.height = shape.height;
    image.channels = 1;
    image.format = SourceFormat::Pgm;
    // PGM rows are unpadded and run from the top, just like the picture's, so the samples are read
    // straight into place without a second buffer.
    if (!file.ReadAt(dataStart, static_cast<std::size_t>(dataBytes), &image.pixels))
        return Fail(error, path, "read error in the pixel data");
    // With a maxval of 255 no byte can be above it and scaling would change nothing, so the pass
    // over the pixels is saved.
    if (maxval != 255) {
        const auto m = static_cast<unsigned>(maxval);
        for (std::uint8_t& v : image.pixels) {
            // This has to precede the scaling: with maxval 15 a sample of 16 would give 272, which
            // doesn't fit the byte and would turn into 16.
            if (v > m)
                return Fail(error, path, "sample " + std::to_string(v) + " is above the maxval " + std::to_string(maxval));
            // Adding m / 2 rounds to the nearest level: with maxval 15, a 7 becomes (1785 + 7) /
            // 15 = 119 and a 15 becomes (3825 + 7) / 15 = 255.
            v = static_cast<std::uint8_t>((v * 255u + m / 2) / m);
        }
    }
    *out = std::move(image);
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

// For rows that may lie in foreign memory. `step` is the distance in bytes from one pixel to the
// next, so it may exceed the channel count but not fall below it, or pixels would overlap.
bool CheckRows(const PixelRows& rows, std::string* what) {
    if (!CheckShape(rows.width, rows.height, rows.channels, what)) return false;
    if (!rows.first || rows.step < rows.channels) {
        *what = "no pixels to write";
        return false;
    }
    return true;
}

// The writers walk the rows by width, height and channels and don't look at the vector's size, so
// the two must agree exactly. The product is formed in 64 bits to keep large sides from
// overflowing.
bool CheckImage(const Image& img, std::string* what) {
    if (!CheckShape(img.width, img.height, img.channels, what)) return false;
    const std::uint64_t expected = static_cast<std::uint64_t>(img.width) * static_cast<std::uint64_t>(img.height) *
                                   static_cast<std::uint64_t>(img.channels);
    if (img.pixels.size() != expected) {
        *what = "picture has " + std::to_string(img.pixels.size()) + " bytes of pixels, " +
                std::to_string(expected) + " expected";
        return false;
    }
    return true;
}

// One whole file through a writer: written under a temporary name, then
// renamed into place.
template <typename Write>
bool WriteWhole(const std::string& path, const Image& img, Write write, std::string* error) {
    std::string what;
    // The picture is checked before the staged file is opened, so a bad one leaves nothing on
    // disk.
    if (!CheckImage(img, &what)) return Fail(error, path, what);
    StagedFile out;
    // The order matters: Commit is reached only after Open and the writer have both succeeded, so
    // a failed write is not put in the place of an existing file.
    return out.Open(path, error) && write(out, RowsOf(img), error) && out.Commit(error);
}

}  // namespace

// Reads the head once, lets its first bytes choose the format, whatever the file's name says, and
// hands the same open file on to that format's reader.
bool ReadImage(const std::string& path, Image* out, std::string* error, const ShapeCheck& check) {
    if (!out) return Fail(error, path, "no picture to read into");
    InputFile file;
    if (!OpenInput(path, &file, error)) return false;
    if (file.size == 0) return Fail(error, path, "the file is empty");
    std::vector<std::uint8_t> head;
    // A file shorter than the limit is asked for its own size only, since ReadAt treats a short
    // read as an error.
    const std::size_t headBytes = file.size < kHeadBytes ? static_cast<std::size_t>(file.size) : kHeadBytes;
    if (!file.ReadAt(0, headBytes, &head)) return Fail(error, path, "read error");
    // Sizes are checked before anything is set aside, but even allowed ones
    // may be more than this machine can give.
    try {
        if (head.size() >= 2 && head[0] == 'B' && head[1] == 'M') return ReadBmp(path, file, head, check, out, error);
        if (HasPngSignature(head.data(), head.size()))
            return ReadPngImage(file.stream, file.size, path, check, out, error);
        if (head.size() >= 2 && head[0] == 'P' && head[1] == '5') return ReadPgm(path, file, head, check, out, error);
    } catch (const std::bad_alloc& e) {
        if (error) *error = NotEnoughMemory(e, path);
        return false;
    }
    return Fail(error, path, "unknown format: not a BMP (\"BM\"), a PNG or a binary PGM (\"P5\")");
}

bool WriteBmp32To(StagedFile& out, const PixelRows& rows, std::string* error) {
    std::string what;
    if (!CheckRows(rows, &what)) return Fail(error, out.Path(), what);
    const std::uint64_t dataBytes = std::uint64_t{4} * static_cast<std::uint64_t>(rows.width) *
                                    static_cast<std::uint64_t>(rows.height);
    // The limit also makes the 32-bit size fields below sufficient: 2^31 + 54 is still less than
    // 2^32.
    if (dataBytes > kMaxImageBytes) return Fail(error, out.Path(), "picture needs more than 2^31 bytes as 32-bit BMP");

    // Starts as zeros, so the fields not set below, such as the reserved words and the colour
    // counts, are written as 0.
    std::uint8_t header[kFileHeaderBytes + kInfoHeaderBytes] = {};
    header[0] = 'B';
    header[1] = 'M';
    Put32(header + 2, static_cast<std::uint32_t>(sizeof header + dataBytes));
    Put32(header + 10, sizeof header);
    Put32(header + 14, kInfoHeaderBytes);
    Put32(header + 18, static_cast<std::uint32_t>(rows.width));
    Put32(header + 22, static_cast<std::uint32_t>(rows.height));  // positive: bottom-up
    Put16(header + 26, 1);
    Put16(header + 28, 32);
    Put32(header + 30, kBiRgb);
    Put32(header + 34, static_cast<std::uint32_t>(dataBytes));
    // The field counts pixels per metre: 72 / 0.0254 is about 2835.
    Put32(header + 38, 2835);  // 72 dots per inch
    Put32(header + 42, 2835);
    std::fwrite(header, 1, sizeof header, out.File());

    const std::size_t w = static_cast<std::size_t>(rows.width);
    const std::size_t step = static_cast<std::size_t>(rows.step);
    const int c = rows.channels;
    // One row buffer serves for all rows. At 4 bytes a pixel, rows are whole 32-bit words and need
    // no padding.
    std::vector<std::uint8_t> row(4 * w);
    // The positive height promises the bottom row first, so y runs downwards. The loop ends early
    // once the stream has an error, and the caller learns the outcome from Close.
    for (std::int32_t y = rows.height - 1; y >= 0 && !std::ferror(out.File()); --y) {
        const std::uint8_t* src = rows.Row(y);
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t* s = src + x * step;
            row[4 * x + 0] = s[0];
            // A grey pixel has just one byte to read; s[1] and s[2] would belong to its
            // neighbours, or lie past the end at the last pixel.
            row[4 * x + 1] = c == 1 ? s[0] : s[1];
            row[4 * x + 2] = c == 1 ? s[0] : s[2];
            row[4 * x + 3] = c == 4 ? s[3] : 255;  // opaque for readers that take byte 3 as alpha
        }
        std::fwrite(row.data(), 1, row.size(), out.File());
    }
    return out.Close(error);
}

bool WritePgmTo(StagedFile& out, const PixelRows& rows, std::string* error) {
    std::string what;
    if (!CheckRows(rows, &what)) return Fail(error, out.Path(), what);
    if (rows.channels != 1)
        return Fail(error, out.Path(), "PGM holds one channel, the picture has " + std::to_string(rows.channels));
    // A picture of 3 x 2 gets the 11 bytes "P5", "3 2" and "255", each with a line end; the last
    // line end is the single separator that PgmHeader::End expects.
    const std::string header = "P5\n" + std::to_string(rows.width) + " " + std::to_string(rows.height) + "\n255\n";
    std::fwrite(header.data(), 1, header.size(), out.File());
    const std::size_t w = static_cast<std::size_t>(rows.width);
    std::vector<std::uint8_t> row(w);
    for (std::int32_t y = 0; y < rows.height && !std::ferror(out.File()); ++y) {
        const std::uint8_t* src = rows.Row(y);
        // Samples that lie side by side go out straight from the source. Otherwise each row is
        // gathered first: with a step of 4, bytes 0, 4, 8 and so on.
        if (rows.step == 1) {
            std::fwrite(src, 1, w, out.File());
            continue;
        }
        for (std::size_t x = 0; x < w; ++x) row[x] = src[x * static_cast<std::size_t>(rows.step)];
        std::fwrite(row.data(), 1, w, out.File());
    }
    return out.Close(error);
}

bool WritePngTo(StagedFile& out, const PixelRows& rows, const PixelRows* alpha, std::string* error) {
    std::string what;
    if (!CheckRows(rows, &what)) return Fail(error, out.Path(), what);
    // A separate alpha plane goes only with a colour picture of the same width and height, as the
    // encoder walks both together.
    if (alpha && (rows.channels == 1 || alpha->width != rows.width || alpha->height != rows.height || !alpha->first))
        return Fail(error, out.Path(), "the alpha has not the picture's size");
    if (!EncodePng(out.File(), rows, alpha, &what)) return Fail(error, out.Path(), what);
    return out.Close(error);
}

// The three path writers differ only in the function they pass on; WriteWhole does the checking,
// staging and renaming for each.
bool WriteBmp32(const std::string& path, const Image& img, std::string* error) {
    return WriteWhole(path, img, [](StagedFile& f, const PixelRows& r, std::string* e) { return WriteBmp32To(f, r, e); },
                      error);
}

bool WritePgm(const std::string& path, const Image& img, std::string* error) {
    return WriteWhole(path, img, [](StagedFile& f, const PixelRows& r, std::string* e) { return WritePgmTo(f, r, e); },
                      error);
}

bool WritePng(const std::string& path, const Image& img, std::string* error) {
    return WriteWhole(path, img,
                      [](StagedFile& f, const PixelRows& r, std::string* e) { return WritePngTo(f, r, nullptr, e); },
                      error);
}

// Goes by the last extension alone, so "a.png.bmp" is written as BMP. A name that is nothing but
// ".png" has no extension for std::filesystem and is refused.
bool WriteImage(const std::string& path, const Image& img, std::string* error) {
    std::string extension = Utf8Of(PathOf(path).extension());
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes of UTF-8 names can be where char is signed.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".png") return WritePng(path, img, error);
    if (extension == ".bmp") return WriteBmp32(path, img, error);
    if (extension == ".pgm") return WritePgm(path, img, error);
    return Fail(error, path, "cannot tell the format: the name must end in .png, .bmp or .pgm");
}

}  // namespace tarnhost
