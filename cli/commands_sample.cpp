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

constexpr long long kMaxSampleSide = 8192;  // 256 MiB of pixels at most

void SampleUsage(FILE* out) {
    std::fprintf(out,
                 "usage: tarn-host sample OUT [--size WxH]\n"
                 "\n"
                 "Draws the sample picture, W x H pixels (default 256x192, each side from 1\n"
                 "to %lld), and writes it to OUT: a hue sweep from left to right that\n"
                 "darkens downwards, pure red, green and blue discs overlapping in the\n"
                 "middle, and a mask that fades out towards the rounded edges.  Every\n"
                 "channel and the mask differ, so each result of extract shows something.\n"
                 "\n"
                 "OUT's extension picks the format: .png (the mask as its alpha channel)\n"
                 "or .bmp (32 bits, the mask in the fourth byte of each pixel, which\n"
                 "extract does not take for a mask: it reads a PNG's alpha, or --mask).\n"
                 "Needs no plug-in: none is loaded.\n",
                 kMaxSampleSide);
}

// "WxH" (or "WXH") with both sides in range.  Each side is ParseInt's plain
// digits: a sign, a space, a leading zero or a second 'x' fail there.
bool ParseSize(const std::string& text, int* width, int* height) {
    const std::size_t x = text.find_first_of("xX");
    long long w = 0, h = 0;
    if (x == std::string::npos || !ParseInt(text.substr(0, x), 1, kMaxSampleSide, &w) ||
        !ParseInt(text.substr(x + 1), 1, kMaxSampleSide, &h))
        return false;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

}  // namespace

int CommandSample(Host&, const Args& args) {
    std::string outPath;
    int width = 256, height = 192;
    OptionReader options("tarn-host sample", args);
    while (options.Next()) {
        std::string v;
        if (options.IsHelp()) {
            SampleUsage(stdout);
            return kExitOk;
        } else if (options.Is("--size")) {
            if (!options.Value(&v)) return kExitUsage;
            if (!ParseSize(v, &width, &height))
                return options.BadValue("--size", v, "is not WxH with sides from 1 to " + std::to_string(kMaxSampleSide));
        } else if (options.IsOption()) {
            return options.Unknown();
        } else if (!options.One(&outPath, "OUT")) {
            return kExitUsage;
        }
    }
    if (outPath.empty()) return options.Missing("OUT is needed");
    try {
        ReservePicture(width, height, std::uint64_t{4} * static_cast<std::uint64_t>(width) * height);
    } catch (const PictureMemoryError& e) {
        ReportFile(outPath, e.what());
        return kExitUsage;
    }
    const PictureWriter write = WriterForName(outPath);
    if (!write) {
        ReportFile(outPath, "cannot tell the format: the name must end in .png, .bmp or .pgm");
        return kExitUsage;
    }
    const Image picture = DrawSamplePicture(width, height);
    return WriteOutputFiles("", {{outPath, [&](std::FILE* out, std::string* why) {
                                      return write(out, RowsOf(picture), why);
                                  }}});
}

}  // namespace tarnhost
