// Reading and writing picture files for the host's command line.
//
// Reading works in two steps so that a lying file cannot make us allocate or
// read what it merely claims: first the start of the file (all the headers,
// colour tables and PGM comments fit in kHeadBytes) is parsed and every
// size and offset checked against the real file size and the limits, then
// exactly the pixel bytes that were shown to be there are read.  PNG goes
// the same way: its header chunk is checked first, then the whole file is
// read, its chunks walked and their CRCs checked, and only then is it handed
// to the decoder.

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

#include "cli/stb_impl.h"

// Declarations only, with the settings stb_impl.cpp compiles them with.
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#include <stb_image.h>
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

namespace tarnhost {
namespace {

constexpr std::uint64_t kMaxPixelBytes = std::uint64_t{1} << 31;
constexpr std::int64_t kMaxSide = 65535;
constexpr std::size_t kHeadBytes = 64 * 1024;

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kInfoHeaderBytes = 40;

constexpr std::uint8_t kPngSignature[8] = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};
// The decoder takes the file's length as an int, and the encoder works out
// the size of the filtered rows (a byte more than each row) in int.
constexpr std::uint64_t kMaxPngFileBytes = INT_MAX;
constexpr std::uint64_t kMaxPngRowBytes = std::uint64_t{1} << 30;

bool Fail(std::string* error, const std::string& path, const std::string& what) {
    if (error) *error = path + ": " + what;
    return false;
}

std::string SystemMessage(int code) {
    return code != 0 ? std::string(std::strerror(code)) : std::string("unknown error");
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

std::uint32_t U32Be(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | static_cast<std::uint32_t>(b[at + 3]);
}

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
        out->resize(bytes);
        stream.clear();
        stream.seekg(static_cast<std::streamoff>(offset));
        if (bytes > 0) stream.read(reinterpret_cast<char*>(out->data()), static_cast<std::streamsize>(bytes));
        return stream && static_cast<std::size_t>(stream.gcount()) == bytes;
    }
};

bool OpenInput(const std::string& path, InputFile* file, std::string* error) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
        return Fail(error, path, "cannot open: " + (ec ? ec.message() : std::string("no such file")));
    if (!std::filesystem::is_regular_file(status)) return Fail(error, path, "not a regular file");
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return Fail(error, path, "cannot read its size: " + ec.message());
    errno = 0;
    file->stream.open(path, std::ios::binary);
    if (!file->stream) return Fail(error, path, "cannot open: " + SystemMessage(errno));
    file->size = size;
    return true;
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

bool ReadBmp(const std::string& path, InputFile& file, const std::vector<std::uint8_t>& head,
             Image* out, std::string* error) {
    const std::string fileBytes = " (the file has " + std::to_string(file.size) + " bytes)";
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
    const std::int64_t rows = topDown ? -std::int64_t{height} : std::int64_t{height};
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
        if (headerSize == kInfoHeaderBytes) tableStart += 12;
        if (kMasks + 12 > head.size())
            return Fail(error, path, "truncated: the BI_BITFIELDS masks are cut off" + fileBytes);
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
        const std::uint64_t entries = coloursUsed == 0 ? 256 : coloursUsed;
        if (entries > 256)
            return Fail(error, path, "colour table of " + std::to_string(entries) + " entries (at most 256 for 8 bits)");
        tableEnd = tableStart + 4 * entries;
        if (tableEnd > head.size())
            return Fail(error, path, "truncated: the colour table is cut off" + fileBytes);
        palette.assign(head.begin() + static_cast<std::ptrdiff_t>(tableStart),
                       head.begin() + static_cast<std::ptrdiff_t>(tableEnd));
        for (std::size_t i = 0; i < palette.size(); i += 4)
            greyPalette = greyPalette && palette[i] == palette[i + 1] && palette[i] == palette[i + 2];
    }

    if (dataOffset < tableEnd)
        return Fail(error, path, "pixel data offset " + std::to_string(dataOffset) +
                                     " lies inside the headers (they end at " + std::to_string(tableEnd) + ")");
    if (dataOffset > file.size)
        return Fail(error, path, "pixel data offset " + std::to_string(dataOffset) +
                                     " is past the end of the file" + fileBytes);

    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * depth + 31) / 32 * 4;
    const std::uint64_t dataBytes = stride * static_cast<std::uint64_t>(rows);
    const int channels = depth == 8 ? (greyPalette ? 1 : 3) : depth / 8;
    const std::uint64_t outBytes = static_cast<std::uint64_t>(width) * rows * channels;
    if (dataBytes > kMaxPixelBytes || outBytes > kMaxPixelBytes)
        return Fail(error, path, "picture of " + std::to_string(width) + " x " + std::to_string(rows) +
                                     " pixels needs more than 2^31 bytes");
    if (dataBytes > file.size - dataOffset)
        return Fail(error, path, "truncated: " + std::to_string(dataBytes) + " bytes of pixels should start at offset " +
                                     std::to_string(dataOffset) + fileBytes);

    std::vector<std::uint8_t> data;
    if (!file.ReadAt(dataOffset, static_cast<std::size_t>(dataBytes), &data))
        return Fail(error, path, "read error in the pixel data");

    Image image;
    image.width = width;
    image.height = static_cast<std::int32_t>(rows);
    image.channels = channels;
    image.pixels.resize(static_cast<std::size_t>(outBytes));
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t outStride = w * static_cast<std::size_t>(channels);
    const std::size_t paletteEntries = palette.size() / 4;
    for (std::int64_t y = 0; y < rows; ++y) {
        const std::int64_t fileRow = topDown ? y : rows - 1 - y;
        const std::uint8_t* src = data.data() + static_cast<std::size_t>(fileRow) * stride;
        std::uint8_t* dst = image.pixels.data() + static_cast<std::size_t>(y) * outStride;
        if (depth != 8) {
            std::memcpy(dst, src, outStride);
            continue;
        }
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t index = src[x];
            if (index >= paletteEntries)
                return Fail(error, path, "pixel colour index " + std::to_string(index) + " is outside the " +
                                             std::to_string(paletteEntries) + "-entry colour table");
            const std::uint8_t* entry = &palette[4 * index];
            if (greyPalette) {
                dst[x] = entry[0];
            } else {
                std::memcpy(dst + 3 * x, entry, 3);
            }
        }
    }
    *out = std::move(image);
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

bool ReadPgm(const std::string& path, InputFile& file, const std::vector<std::uint8_t>& head,
             Image* out, std::string* error) {
    if (head.size() > 2 && !IsPnmSpace(head[2]) && head[2] != '#')
        return Fail(error, path, "bad PGM header: no white space after \"P5\"");
    PgmHeader header(head, head.size() == file.size);
    std::int64_t width = 0, height = 0, maxval = 0;
    std::uint64_t dataStart = 0;
    std::string what;
    if (!header.Number("width", &width, &what) || !header.Number("height", &height, &what) ||
        !header.Number("maxval", &maxval, &what) || !header.End(&dataStart, &what))
        return Fail(error, path, what);

    if (width == 0) return Fail(error, path, "bad width 0");
    if (height == 0) return Fail(error, path, "bad height 0");
    if (width > kMaxSide || height > kMaxSide)
        return Fail(error, path, "picture of " + std::to_string(width) + " x " + std::to_string(height) +
                                     " pixels is too large (at most 65535 on a side)");
    if (maxval == 0) return Fail(error, path, "bad maxval 0");
    if (maxval > 255)
        return Fail(error, path, "16-bit PGM (maxval " + std::to_string(maxval) + ") is not supported");
    const std::uint64_t dataBytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (dataBytes > kMaxPixelBytes)
        return Fail(error, path, "picture of " + std::to_string(width) + " x " + std::to_string(height) +
                                     " pixels needs more than 2^31 bytes");
    if (dataBytes > file.size - dataStart)
        return Fail(error, path, "truncated: " + std::to_string(dataBytes) + " bytes of pixels should start at offset " +
                                     std::to_string(dataStart) + " (the file has " + std::to_string(file.size) + " bytes)");

    Image image;
    image.width = static_cast<std::int32_t>(width);
    image.height = static_cast<std::int32_t>(height);
    image.channels = 1;
    if (!file.ReadAt(dataStart, static_cast<std::size_t>(dataBytes), &image.pixels))
        return Fail(error, path, "read error in the pixel data");
    if (maxval != 255) {
        const auto m = static_cast<unsigned>(maxval);
        for (std::uint8_t& v : image.pixels) {
            if (v > m)
                return Fail(error, path, "sample " + std::to_string(v) + " is above the maxval " + std::to_string(maxval));
            v = static_cast<std::uint8_t>((v * 255u + m / 2) / m);
        }
    }
    *out = std::move(image);
    return true;
}

// The CRC-32 of PNG chunks (and zip, and Ethernet).
std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// PNG chunk types are four ASCII letters.
bool IsChunkType(const std::vector<std::uint8_t>& b, std::size_t at) {
    for (std::size_t i = at; i < at + 4; ++i)
        if (!((b[i] >= 'A' && b[i] <= 'Z') || (b[i] >= 'a' && b[i] <= 'z'))) return false;
    return true;
}

// A chunk type for messages: printable bytes as they are, others escaped.
std::string ChunkName(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::string name;
    for (std::size_t i = at; i < at + 4; ++i) {
        const std::uint8_t c = b[i];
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

// Walks the chunks after the signature up to IEND: each must lie wholly in
// the file, be named by four letters and match its CRC.  The decoder checks
// neither CRCs nor the compressed data's own checksum, and takes bytes past
// the end as zeros, so a damaged or cut file would give wrong pixels or a
// puzzling complaint instead of saying what is wrong.
bool CheckPngChunks(const std::vector<std::uint8_t>& b, std::string* what) {
    std::size_t at = sizeof kPngSignature;
    for (;;) {
        if (b.size() - at < 8) {
            *what = "truncated: the PNG ends after " + std::to_string(b.size()) + " bytes, before its IEND chunk";
            return false;
        }
        const std::uint64_t length = U32Be(b, at);
        const std::string name = ChunkName(b, at + 4);
        const std::string where = "chunk " + name + " at offset " + std::to_string(at);
        if (!IsChunkType(b, at + 4)) {
            *what = "bad PNG: the type of the " + where + " is not four letters";
            return false;
        }
        if (length > INT32_MAX) {
            *what = "bad PNG: " + where + " claims " + std::to_string(length) + " bytes (at most 2^31 - 1)";
            return false;
        }
        if (length + 12 > b.size() - at) {
            *what = "truncated: " + where + " needs " + std::to_string(length + 12) + " bytes, " +
                    std::to_string(b.size() - at) + " are left in the file";
            return false;
        }
        const std::size_t dataEnd = at + 8 + static_cast<std::size_t>(length);
        if (Crc32(&b[at + 4], static_cast<std::size_t>(length) + 4) != U32Be(b, dataEnd)) {
            *what = "damaged: " + where + " fails its CRC check";
            return false;
        }
        if (name == "IEND") return true;
        at = dataEnd + 4;
    }
}

// What a PNG of `inFile` channels (as the decoder counts them) becomes:
// grey stays grey, grey with alpha becomes BGRA like colour with alpha.
int PngOutputChannels(int inFile) { return inFile == 1 || inFile == 3 ? inFile : 4; }

// The fewest channels a PNG of this colour type gives (a transparent colour
// in a tRNS chunk adds an alpha channel to grey, colour and palettes).
int PngLeastChannels(std::uint8_t colourType) {
    switch (colourType) {
        case 2: case 3: return 3;  // colour, palette
        case 4: case 6: return 4;  // grey and colour with alpha
        default: return 1;         // grey, or a type the decoder refuses
    }
}

// The largest block the decoder may need for a picture of this header: the
// inflated rows with their filter bytes (twice, for the interlaced passes'
// extra bytes in a buffer that grows by doubling), four 16-bit channels of
// output, or twice the file for the compressed data gathered from it.
std::size_t PngDecoderLimit(std::uint64_t width, std::uint64_t height, std::uint64_t depth, std::uint8_t colourType,
                            std::uint64_t fileSize) {
    const std::uint64_t samples = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    const std::uint64_t rows = ((width * samples * depth + 7) / 8 + 1) * height;
    const std::uint64_t output = width * height * 4 * (depth > 8 ? 2 : 1);
    std::uint64_t limit = 2 * rows;
    if (output > limit) limit = output;
    if (2 * fileSize > limit) limit = 2 * fileSize;
    limit += 64 * 1024;  // small blocks, and the decoder's first guesses
    return limit > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(limit);
}

std::string DecoderFault() {
    const char* reason = stbi_failure_reason();
    std::string text = reason && *reason ? reason : "unknown fault";
    // Its own size limit is below ours and is worth naming.
    if (text == "too large") text = "too large for the decoder (at most 2^30 bytes of samples)";
    return "cannot decode the PNG: " + text;
}

bool ReadPng(const std::string& path, InputFile& file, const std::vector<std::uint8_t>& head,
             Image* out, std::string* error) {
    const std::string fileBytes = " (the file has " + std::to_string(file.size) + " bytes)";
    // Signature, IHDR's length and type, its 13 bytes and its CRC: enough to
    // refuse a size we do not take before reading the rest of the file.  The
    // decoder's own look at the header would do as much, but says only
    // "unknown image type" when it refuses.
    constexpr std::size_t kHeaderEnd = sizeof kPngSignature + 8 + 13 + 4;
    if (head.size() < kHeaderEnd) return Fail(error, path, "truncated: the PNG header chunk is cut off" + fileBytes);
    if (U32Be(head, 8) != 13 || std::memcmp(&head[12], "IHDR", 4) != 0)
        return Fail(error, path, "bad PNG: the first chunk is not a 13-byte IHDR");
    if (Crc32(&head[12], 17) != U32Be(head, 29))
        return Fail(error, path, "damaged: the PNG header chunk fails its CRC check");
    const std::uint32_t width = U32Be(head, 16);
    const std::uint32_t height = U32Be(head, 20);
    const std::uint8_t depth = head[24];
    const std::uint8_t colourType = head[25];
    if (width == 0) return Fail(error, path, "bad width 0");
    if (height == 0) return Fail(error, path, "bad height 0");
    if (width > kMaxSide || height > kMaxSide)
        return Fail(error, path, "picture of " + std::to_string(width) + " x " + std::to_string(height) +
                                     " pixels is too large (at most 65535 on a side)");
    const auto tooManyBytes = [&](int channels) {
        return std::uint64_t{width} * height * static_cast<std::uint64_t>(channels) > kMaxPixelBytes;
    };
    const std::string tooManyMessage = "picture of " + std::to_string(width) + " x " + std::to_string(height) +
                                       " pixels needs more than 2^31 bytes";
    if (tooManyBytes(PngLeastChannels(colourType))) return Fail(error, path, tooManyMessage);
    if (file.size > kMaxPngFileBytes)
        return Fail(error, path, "a PNG file of more than 2^31 - 1 bytes is not read" + fileBytes);

    std::vector<std::uint8_t> rest;
    const std::vector<std::uint8_t>* whole = &head;
    if (head.size() < file.size) {
        if (!file.ReadAt(0, static_cast<std::size_t>(file.size), &rest)) return Fail(error, path, "read error");
        whole = &rest;
    }
    std::string what;
    if (!CheckPngChunks(*whole, &what)) return Fail(error, path, what);

    const stbi_uc* bytes = whole->data();
    const int length = static_cast<int>(whole->size());
    int x = 0, y = 0, inFile = 0;
    stbi_uc* decoded = nullptr;
    {
        const PngDecoderBudget budget(PngDecoderLimit(width, height, depth, colourType, file.size));
        // 0 asks for the file's own channels, so that grey is not blown up to four.
        decoded = stbi_load_from_memory(bytes, length, &x, &y, &inFile, 0);
        if (!decoded && budget.Exceeded())
            return Fail(error, path, "bad PNG: the compressed pixel data inflates to far more than a " +
                                         std::to_string(width) + " x " + std::to_string(height) + " picture holds");
    }
    if (!decoded) return Fail(error, path, DecoderFault());
    const std::unique_ptr<stbi_uc, void (*)(void*)> hold(decoded, stbi_image_free);
    if (static_cast<std::uint32_t>(x) != width || static_cast<std::uint32_t>(y) != height || inFile < 1 || inFile > 4)
        return Fail(error, path, "the PNG decoder gave " + std::to_string(x) + " x " + std::to_string(y) + " pixels of " +
                                     std::to_string(inFile) + " channels for a " + std::to_string(width) + " x " +
                                     std::to_string(height) + " picture");
    const int channels = PngOutputChannels(inFile);
    if (tooManyBytes(channels)) return Fail(error, path, tooManyMessage);

    Image image;
    image.width = static_cast<std::int32_t>(width);
    image.height = static_cast<std::int32_t>(height);
    image.channels = channels;
    const std::size_t count = std::size_t{width} * height;
    image.pixels.resize(count * static_cast<std::size_t>(channels));
    const stbi_uc* s = decoded;
    std::uint8_t* d = image.pixels.data();
    // The file has red first, memory blue first.
    for (std::size_t i = 0; i < count; ++i, s += inFile, d += channels) {
        switch (inFile) {
            case 1: d[0] = s[0]; break;
            case 2: d[0] = d[1] = d[2] = s[0]; d[3] = s[1]; break;
            case 3: d[0] = s[2]; d[1] = s[1]; d[2] = s[0]; break;
            default: d[0] = s[2]; d[1] = s[1]; d[2] = s[0]; d[3] = s[3]; break;
        }
    }
    *out = std::move(image);
    return true;
}

// Checks what every writer needs; `what` says what is wrong.
bool CheckImage(const Image& img, std::string* what) {
    if (img.channels != 1 && img.channels != 3 && img.channels != 4) {
        *what = "cannot write a picture of " + std::to_string(img.channels) + " channels";
        return false;
    }
    if (img.width <= 0 || img.height <= 0 || img.width > kMaxSide || img.height > kMaxSide) {
        *what = "cannot write a picture of " + std::to_string(img.width) + " x " + std::to_string(img.height) +
                " pixels (1 to 65535 on a side)";
        return false;
    }
    const std::uint64_t expected = static_cast<std::uint64_t>(img.width) * static_cast<std::uint64_t>(img.height) *
                                   static_cast<std::uint64_t>(img.channels);
    if (img.pixels.size() != expected) {
        *what = "picture has " + std::to_string(img.pixels.size()) + " bytes of pixels, " +
                std::to_string(expected) + " expected";
        return false;
    }
    return true;
}

// Opens `path` for writing; Finish closes it and, when anything went wrong,
// removes what was written so that no half file is left behind.
bool OpenOutput(const std::string& path, std::ofstream* out, std::string* error) {
    errno = 0;
    out->open(path, std::ios::binary | std::ios::trunc);
    if (!*out) return Fail(error, path, "cannot create: " + SystemMessage(errno));
    return true;
}

bool Finish(const std::string& path, std::ofstream* out, std::string* error) {
    out->close();
    if (out->fail()) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return Fail(error, path, "write failed");
    }
    return true;
}

}  // namespace

bool ReadImage(const std::string& path, Image* out, std::string* error) {
    if (!out) return Fail(error, path, "no picture to read into");
    InputFile file;
    if (!OpenInput(path, &file, error)) return false;
    if (file.size == 0) return Fail(error, path, "the file is empty");
    std::vector<std::uint8_t> head;
    const std::size_t headBytes = file.size < kHeadBytes ? static_cast<std::size_t>(file.size) : kHeadBytes;
    if (!file.ReadAt(0, headBytes, &head)) return Fail(error, path, "read error");
    // Sizes are checked before anything is set aside, but even allowed ones
    // may be more than this machine can give.
    try {
        if (head.size() >= 2 && head[0] == 'B' && head[1] == 'M') return ReadBmp(path, file, head, out, error);
        if (head.size() >= sizeof kPngSignature && std::memcmp(head.data(), kPngSignature, sizeof kPngSignature) == 0)
            return ReadPng(path, file, head, out, error);
        if (head.size() >= 2 && head[0] == 'P' && head[1] == '5') return ReadPgm(path, file, head, out, error);
    } catch (const std::bad_alloc&) {
        return Fail(error, path, "not enough memory to read it");
    }
    return Fail(error, path, "unknown format: not a BMP (\"BM\"), a PNG or a binary PGM (\"P5\")");
}

bool WriteBmp32(const std::string& path, const Image& img, std::string* error) {
    std::string what;
    if (!CheckImage(img, &what)) return Fail(error, path, what);
    const std::uint64_t dataBytes = std::uint64_t{4} * static_cast<std::uint64_t>(img.width) *
                                    static_cast<std::uint64_t>(img.height);
    if (dataBytes > kMaxPixelBytes) return Fail(error, path, "picture needs more than 2^31 bytes as 32-bit BMP");

    std::uint8_t header[kFileHeaderBytes + kInfoHeaderBytes] = {};
    header[0] = 'B';
    header[1] = 'M';
    Put32(header + 2, static_cast<std::uint32_t>(sizeof header + dataBytes));
    Put32(header + 10, sizeof header);
    Put32(header + 14, kInfoHeaderBytes);
    Put32(header + 18, static_cast<std::uint32_t>(img.width));
    Put32(header + 22, static_cast<std::uint32_t>(img.height));  // positive: bottom-up
    Put16(header + 26, 1);
    Put16(header + 28, 32);
    Put32(header + 30, kBiRgb);
    Put32(header + 34, static_cast<std::uint32_t>(dataBytes));
    Put32(header + 38, 2835);  // 72 dots per inch
    Put32(header + 42, 2835);

    std::ofstream out;
    if (!OpenOutput(path, &out, error)) return false;
    out.write(reinterpret_cast<const char*>(header), sizeof header);

    const std::size_t w = static_cast<std::size_t>(img.width);
    const std::size_t c = static_cast<std::size_t>(img.channels);
    std::vector<std::uint8_t> row(4 * w);
    for (std::int32_t y = img.height - 1; y >= 0 && out; --y) {
        const std::uint8_t* src = img.pixels.data() + static_cast<std::size_t>(y) * w * c;
        if (c == 4) {
            std::memcpy(row.data(), src, row.size());
        } else {
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint8_t* s = src + x * c;
                row[4 * x + 0] = s[0];
                row[4 * x + 1] = c == 3 ? s[1] : s[0];
                row[4 * x + 2] = c == 3 ? s[2] : s[0];
                row[4 * x + 3] = 255;  // opaque for readers that take byte 3 as alpha
            }
        }
        out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
    }
    return Finish(path, &out, error);
}

bool WritePgm(const std::string& path, const Image& img, std::string* error) {
    std::string what;
    if (!CheckImage(img, &what)) return Fail(error, path, what);
    if (img.channels != 1)
        return Fail(error, path, "PGM holds one channel, the picture has " + std::to_string(img.channels));
    std::ofstream out;
    if (!OpenOutput(path, &out, error)) return false;
    const std::string header =
        "P5\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n255\n";
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(img.pixels.data()), static_cast<std::streamsize>(img.pixels.size()));
    return Finish(path, &out, error);
}

bool WritePng(const std::string& path, const Image& img, std::string* error) {
    std::string what;
    if (!CheckImage(img, &what)) return Fail(error, path, what);
    const std::size_t row = static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.channels);
    if ((std::uint64_t{row} + 1) * static_cast<std::uint64_t>(img.height) > kMaxPngRowBytes)
        return Fail(error, path, "picture of " + std::to_string(img.width) + " x " + std::to_string(img.height) +
                                     " pixels is too large to write as PNG (more than 2^30 bytes of rows)");
    // The encoder wants red first.
    std::vector<std::uint8_t> swapped;
    const std::uint8_t* data = img.pixels.data();
    if (img.channels > 1) {
        swapped = img.pixels;
        const std::size_t c = static_cast<std::size_t>(img.channels);
        for (std::size_t i = 0; i < swapped.size(); i += c) std::swap(swapped[i], swapped[i + 2]);
        data = swapped.data();
    }
    std::ofstream out;
    if (!OpenOutput(path, &out, error)) return false;
    // The encoder builds the whole file in memory and hands it over at once.
    const auto sink = [](void* context, void* bytes, int size) {
        static_cast<std::ofstream*>(context)->write(static_cast<const char*>(bytes), size);
    };
    if (!stbi_write_png_to_func(sink, &out, img.width, img.height, img.channels, data, static_cast<int>(row))) {
        out.close();
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return Fail(error, path, "not enough memory to encode the PNG");
    }
    return Finish(path, &out, error);
}

bool WriteImage(const std::string& path, const Image& img, std::string* error) {
    std::string extension = std::filesystem::path(path).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".png") return WritePng(path, img, error);
    if (extension == ".bmp") return WriteBmp32(path, img, error);
    if (extension == ".pgm") return WritePgm(path, img, error);
    return Fail(error, path, "cannot tell the format: the name must end in .png, .bmp or .pgm");
}

}  // namespace tarnhost
