// tarn-host sample: writes the sample picture, to try the other commands on.
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "platform/paths.h"
#include "picfile/picture_file.h"
#include "picfile/picture_memory.h"
#include "cli/output_step.h"
#include "cli/report.h"
#include "cli/sample_picture.h"

namespace tarnhost {
namespace {

// 8192 x 8192 pixels at four bytes each make 268,435,456 bytes. The texts in kSampleOptions spell
// the limit out, so they have to change with it.
constexpr long long kMaxSampleSide = 8192;  // 256 MiB of pixels at most

// "WxH" (or "WXH") with both sides in range.  Each side is ParseInt's plain
// digits: a sign, a space, a leading zero or a second 'x' fail there.
bool ParseSize(const std::string& text, int* width, int* height) {
    const std::size_t x = text.find_first_of("xX");
    long long w = 0, h = 0;
    // The npos test must come first: npos + 1 wraps to 0, so the second substr would take the
    // whole text as a height. The outputs are written only once both sides have passed, so a
    // failure leaves the caller's values alone.
    if (x == std::string::npos || !ParseInt(text.substr(0, x), 1, kMaxSampleSide, &w) ||
        !ParseInt(text.substr(x + 1), 1, kMaxSampleSide, &h))
        return false;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

// Gives the option table the same parser that CommandSample reads the value with, so the two
// cannot disagree on what a size is.
bool IsSize(const std::string& text) {
    int width = 0, height = 0;
    return ParseSize(text, &width, &height);
}

constexpr OptionForm kSampleOptions[] = {
    {"--size", "WxH", Checked(IsSize, "WxH with sides from 1 to 8192"), Presence::kOptional,
     "the picture's size, each side from 1 to 8192 (default 256x192)"},
};

constexpr ExitStatus kSampleStatuses[] = {
    {kExitOk,    "done"},
    {kExitUsage, "bad options, or OUT cannot be written"},
};

constexpr CommandForm kSample = {
    "sample", "OUT", "OUT", 1, 1,
    "Draws the sample picture and writes it to OUT: a hue sweep from left to\n"
    "right that darkens downwards, pure red, green and blue discs overlapping\n"
    "in the middle, and a mask that fades out towards the rounded edges.  Every\n"
    "channel and the mask differ, so each result of extract shows something.\n"
    "\n"
    "OUT's extension picks the format: .png (the mask as its alpha channel),\n"
    ".bmp (32 bits, the mask in the fourth byte of each pixel, which extract\n"
    "does not take for a mask: it reads a PNG's alpha, or --mask) or .pgm (grey\n"
    "levels only).  Needs no plug-in: none is loaded.",
    kSampleOptions, kSampleStatuses, {},
};

}  // namespace

int CommandSample(Host&, const Args& args) {
    ParsedOptions options;
    int ended = kExitOk;
    if (!ParseOptions(kSample, args, &options, &ended)) return ended;
    const std::string outPath = options.operands.front();
    int width = 256, height = 192;
    // The result can be ignored: a text that does not parse leaves 256 x 192 in place.
    if (options.Has("--size")) ParseSize(options.Value("--size"), &width, &height);
    try {
        // Starting the product with a 64-bit 4 keeps all of it in 64 bits; the default size gives
        // 4 * 256 * 192 = 196,608. Asking before DrawSamplePicture means a refusal costs no
        // drawing.
        ReservePicture(width, height, std::uint64_t{4} * static_cast<std::uint64_t>(width) * height);
    } catch (const PictureMemoryError& e) {
        ReportFile(outPath, e.what());
        return kExitUsage;
    }
    // Picked before the drawing too, so a name with an unknown extension ends the command before
    // any output is begun.
    const PictureWriter write = WriterForName(outPath);
    if (!write) {
        ReportFile(outPath, "cannot tell the format: the name must end in .png, .bmp or .pgm");
        return kExitUsage;
    }
    const Image picture = DrawSamplePicture(width, height);
    // The lambda holds picture and write by reference; both are locals that outlive this call.
    return WriteOutputFiles("", {{outPath, [&](std::FILE* out, std::string* why) {
                                      return write(out, RowsOf(picture), why);
                                  }}});
}

}  // namespace tarnhost
