// tarn-host extract and combine: picture files through ImageChannelMixer.
//
// A picture's first row in memory is its top row, as plug-ins take it
// (they read rows in memory order, whatever a bitmap's header says): plane
// row 0 is the picture's top row.  Readers decode files straight into the
// host's pictures and planes in that order, and writers write straight
// from them.
//
// PNG and BMP files mean different things by their pixels.  A BMP is handed
// to the host at its own depth, so that the mixer sees what the file holds
// (and refuses what is not 32-bit); its fourth byte is seldom meant as
// alpha and is never taken as a mask.  A PNG has no depth a picture could
// copy: it becomes a 32-bit picture, and its alpha channel the picture's
// mask.  Written PNGs carry alpha only where a mask gives it; a spare
// fourth byte never makes a picture transparent.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "platform/paths.h"
#include "picfile/picture_file.h"
#include "picfile/picture_memory.h"
#include "picfile/sink.h"
#include "cli/host_sinks.h"
#include "cli/output_step.h"
#include "cli/report.h"

namespace tarnhost {
namespace {

constexpr const char* kMixerClass = "ImageChannelMixer";

// The mixer's results in property order: planes, then pictures.
constexpr const char* kPlaneProperties[] = {"RedChannel", "GreenChannel", "BlueChannel", "AlphaChannel"};
constexpr const char* kPictureProperties[] = {"RedChannelPicture", "GreenChannelPicture", "BlueChannelPicture",
                                              "AlphaChannePicture"};

enum class Format { Bmp, Png };

std::string LowerExtension(const std::string& path) {
    std::string extension = Utf8Of(PathOf(path).extension());
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// The format an output name asks for: .bmp or .png, in any case.
bool FormatOfName(const std::string& path, Format* out) {
    const std::string extension = LowerExtension(path);
    if (extension == ".bmp") *out = Format::Bmp;
    else if (extension == ".png") *out = Format::Png;
    else return false;
    return true;
}

// A host picture's rows where they lie: 8-bit pictures as grey, 24-bit as
// BGR, 32-bit with all four bytes.
bool RowsOfPicture(Host& host, REALobject picture, PixelRows* out) {
    PixelView view;
    if (!host.PixelsOf(picture, &view) || view.depth % 8 != 0 || view.depth == 16 || !view.pixels) return false;
    out->width = view.width;
    out->height = view.height;
    out->channels = view.depth / 8;
    out->step = view.depth / 8;
    out->first = view.pixels;
    out->stride = view.stride;
    return true;
}

// A mask picture's levels: the byte of an 8-bit mask, the green byte of
// others (what the mixer reads of a mask in 32-bit form).
PixelRows MaskLevels(PixelRows mask) {
    if (mask.channels != 1) mask.first += 1;
    mask.channels = 1;
    return mask;
}

// Rows for a PNG without alpha: the colour bytes, as grey when every pixel
// is grey.
PixelRows OpaqueForPng(PixelRows rows) {
    if (rows.channels == 1) return rows;
    bool grey = true;
    const std::size_t step = static_cast<std::size_t>(rows.step);
    for (std::int32_t y = 0; grey && y < rows.height; ++y) {
        const std::uint8_t* p = rows.Row(y);
        for (std::int32_t x = 0; grey && x < rows.width; ++x, p += step) grey = p[0] == p[1] && p[0] == p[2];
    }
    rows.channels = grey ? 1 : 3;
    return rows;
}

bool WritePictureTo(std::FILE* out, const PixelRows& rows, Format format, std::string* why) {
    return format == Format::Png ? WritePng(out, OpaqueForPng(rows), nullptr, why) : WriteBmp32(out, rows, why);
}

// Reads a picture file into `sink`; what the reader warns of, and why it
// refuses the file, reported against the file.
bool ReadReported(const std::string& path, PictureSink& sink) {
    std::string why;
    std::vector<std::string> warnings;
    const bool read = ReadPicture(path, sink, &why, &warnings);
    for (const std::string& warning : warnings) Warn(Quoted(path) + ": " + warning);
    if (!read) ReportFile(path, why);
    return read;
}

// Reads a picture file into a new host picture (see HostPictureSink) of
// DEPTH; with `alphaAsMask`, a PNG's alpha becomes its mask.
bool ReadHostPicture(Host& host, const std::string& path, bool alphaAsMask, PictureDepth depth, Ref* out) {
    HostPictureSink sink(host, alphaAsMask, depth);
    if (!ReadReported(path, sink)) return false;
    *out = sink.Take();
    return true;
}

// A plane's bytes where they lie, as grey rows; `hold` keeps its array.
bool RowsOfPlane(Host& host, REALobject channel, PixelRows* out, Ref* hold, std::string* error) {
    Value w, h, data;
    if (!host.GetProperty(channel, "Width", &w, error) || !host.GetProperty(channel, "Height", &h, error) ||
        !host.Call(channel, "GetData", {}, &data, error))
        return false;
    Ref array(host, data.object);
    const std::int64_t count = host.ArrayCount(array.get());
    if (count <= 0 || count != static_cast<std::int64_t>(w.integer) * h.integer) {
        *error = "a plane whose array does not hold width x height bytes";
        return false;
    }
    out->width = w.integer;
    out->height = h.integer;
    out->channels = 1;
    out->step = 1;
    out->first = host.ArrayData(array.get());
    out->stride = w.integer;
    *hold = std::move(array);
    return true;
}

// Standard input is a stream: pictures are read from files only.
bool RefuseStandardInput(const char*, const std::string& path) {
    if (path != "-") return false;
    ReportFile(path, "pictures are not read from standard input; name a file");
    return true;
}

// The mixer's error word; 0 when it reports nothing.
int ErrorWordOf(Host& host, REALobject mixer) {
    Value v;
    return host.GetProperty(mixer, "ErrorCode", &v) ? v.integer : 0;
}

int problemsWarned = 0;

void WarnProblems(Host& host) {
    for (const std::string& p : host.Problems()) Warn(p);
    problemsWarned += static_cast<int>(host.Problems().size());
    host.ClearProblems();
}

// A fresh mixer, or a message when the channels plug-in is not loaded.
bool NewMixer(Host& host, Ref* out) {
    std::string error;
    if (host.FindClass(kMixerClass)) *out = Ref(host, host.New(kMixerClass, {}, &error));
    if (*out) return true;
    Report(std::string("no class ") + kMixerClass + " can be made (is the channels plug-in loaded?)" +
           (error.empty() ? "" : ": " + error));
    return false;
}

// The depth a picture file is handed on at, for messages: what the host
// made of it.
int DepthOf(Host& host, REALobject picture) {
    PixelView view;
    return picture && host.PixelsOf(picture, &view) ? view.depth : 0;
}

// The message for the mixer's error word: its meaning, and for a source
// picture refused for its depth, that --keep-depth handed it on so.
std::string MixerErrorText(Host& host, int code, const std::vector<std::pair<std::string, REALobject>>& sources) {
    std::string text = std::string(ErrorCodeText(code)) + " (error code " + std::to_string(code) + ")";
    if (code != 2) return text;
    for (const auto& [path, picture] : sources) {
        const int depth = DepthOf(host, picture);
        if (depth != 0 && depth != 32)
            text += "; " + Quoted(path) + " is handed on at its own " + std::to_string(depth) +
                    " bits (--keep-depth): without it, it is read as a 32-bit picture";
    }
    return text;
}

// How extract and combine write their files, and their exit statuses.
#define TARN_CHANNELS_WRITING                                                   \
    "Every file is written under a temporary name beside it and put in place\n" \
    "when all are written: on any failure none is, and files already there\n"   \
    "stay as they were.  Pictures are read from files, not standard input."

constexpr ExitStatus kChannelStatuses[] = {
    {kExitOk,          "done"},
    {kExitUsage,       "bad options or files"},
    {kExitPluginError, "the mixer reported an error (its meaning is printed; nothing is written)"},
};

constexpr const char* kKeepDepthHelp =
    "hand a BMP or PGM on at its own depth (8, 24 or 32 bits) instead of as a 32-bit picture, to see the "
    "mixer refuse what is not 32-bit";

constexpr OptionSpec kExtractOptions[] = {
    {"--flags",      "N",      Number(0, 255, "a number"), Presence::kRequired,
     "0 to 255, the sum of: 1 red, 2 green, 4 blue, 8 alpha plane, 16 red, 32 green, 64 blue channel "
     "picture, 128 the mask"},
    {"--out",        "DIR",    Text(),                     Presence::kRequired,
     "the folder the results go into, made if need be"},
    {"--mask",       "MASK",   Text(),                     Presence::kOptional,
     "the mask for SOURCE, instead of a PNG's alpha: a PGM, grey BMP or grey PNG (level = byte value), or "
     "a colour BMP or PNG (level = green byte); any size, but only one of SOURCE's size gives the alpha "
     "plane its levels"},
    {"--format",     "FORMAT", Choice("bmp|png"),          Presence::kOptional,
     "bmp (the default): planes as binary PGM (.pgm), pictures as 32-bit BMP (.bmp); png: planes and "
     "pictures as PNG (.png), without alpha, grey pictures as grey PNG"},
    {"--keep-depth", nullptr,  Flag(),                     Presence::kOptional, kKeepDepthHelp},
};

constexpr CommandSpec kExtract = {
    "extract", "SOURCE", "SOURCE", 1, 1,
    "Splits SOURCE with ImageChannelMixer.ExtractChannels and writes every result\n"
    "that is not nil into DIR, named after its property:\n"
    "  planes    RedChannel GreenChannel BlueChannel AlphaChannel\n"
    "  pictures  RedChannelPicture GreenChannelPicture BlueChannelPicture\n"
    "            AlphaChannePicture (the mask itself)\n"
    "\n"
    "SOURCE is read by its content and becomes a 32-bit picture: a PNG's alpha\n"
    "channel, if it has one, becomes the picture's mask (an 8-bit grey picture,\n"
    "level = alpha); a BMP's fourth byte is not taken as a mask.\n"
    "\n" TARN_CHANNELS_WRITING,
    kExtractOptions, kChannelStatuses, {},
};

constexpr OptionSpec kCombineOptions[] = {
    {"--red",        "R",    Text(),  Presence::kOptional, "the red slot"},
    {"--green",      "G",    Text(),  Presence::kOptional, "the green slot"},
    {"--blue",       "B",    Text(),  Presence::kOptional, "the blue slot"},
    {"--alpha",      "A",    Text(),  Presence::kOptional, "the alpha slot: the result's mask"},
    {"--pictures",   nullptr, Flag(), Presence::kOptional,
     "R, G, B and A are made into pictures, not planes"},
    {"--out",        "OUT",  Text(),  Presence::kRequired,
     "the result, by its extension: .bmp a 32-bit BMP, .png a PNG whose alpha is the result's mask (which "
     "must then have the result's size), without alpha when it has none"},
    {"--mask-out",   "MASK", Text(),  Presence::kOptional,
     "the result's mask, if it has one, by its extension: .bmp a 32-bit BMP, .png a PNG without alpha (grey "
     "when the mask is grey)"},
    {"--keep-depth", nullptr, Flag(), Presence::kOptional, kKeepDepthHelp},
};

constexpr CommandSpec kCombine = {
    "combine", nullptr, nullptr, 0, 0,
    "Builds a picture with ImageChannelMixer.CombineChannels and writes it to OUT.\n"
    "A slot not given is nil: the red slot takes red, else green, else blue, and\n"
    "a missing green or blue slot takes the red slot's.  Inputs are read by\n"
    "their content (BMP, PNG or PGM).\n"
    "\n"
    "Without --pictures, R, G, B and A are grey pictures (PGM, grey BMP or grey\n"
    "PNG) made into ImageChannel planes; A gives the result a mask.  With\n"
    "--pictures, R, G and B become 32-bit pictures whose byte 2 (red) is read,\n"
    "so grey pictures give their level; the picture A itself, at its own depth,\n"
    "becomes the result's mask, its level the green byte.\n"
    "\n" TARN_CHANNELS_WRITING,
    kCombineOptions, kChannelStatuses, {},
};

}  // namespace

int ProblemsWarned() { return problemsWarned; }

int CommandExtract(Host& host, const Args& args) {
    constexpr const char* kCommand = "extract";
    ParsedOptions options;
    int ended = kExitOk;
    if (!ParseOptions(kExtract, args, &options, &ended)) return ended;
    const std::string source = options.operands.front(), outDir = options.Value("--out"),
                      maskPath = options.Value("--mask"), formatText = options.Value("--format");
    const long long flags = options.Number("--flags", 0);
    const PictureDepth depth = options.Has("--keep-depth") ? PictureDepth::kFile : PictureDepth::k32;
    if (RefuseStandardInput(kCommand, source) || RefuseStandardInput(kCommand, maskPath)) return kExitUsage;
    const Format format = formatText == "png" ? Format::Png : Format::Bmp;

    std::string error;
    // A PNG's alpha is the mask unless --mask gives one; a mask file's own
    // alpha plays no part.
    Ref picture, mask;
    if (!ReadHostPicture(host, source, maskPath.empty(), depth, &picture) ||
        (!maskPath.empty() && !ReadHostPicture(host, maskPath, false, PictureDepth::kFile, &mask)))
        return kExitUsage;
    if (mask) host.SetMask(picture.get(), mask.get());

    Ref mixer;
    if (!NewMixer(host, &mixer)) return kExitUsage;
    Value ignored;
    if (!host.Call(mixer.get(), "ExtractChannels", {Value::Obj(picture.get()), Value::Int(static_cast<std::int32_t>(flags))},
                   &ignored, &error)) {
        Report(error);
        return kExitUsage;
    }
    WarnProblems(host);
    if (const int code = ErrorWordOf(host, mixer.get())) {
        ReportFile(source, MixerErrorText(host, code, {{source, picture.get()}}));
        return kExitPluginError;
    }

    // Every result is looked at before anything is written, and written
    // from where it lies, a row at a time; the files go into place only
    // when all are written, so a failure leaves the folder as it was.
    struct Output {
        std::string path;
        PixelRows rows;
        Ref hold;  // a plane's array
        bool plane;
    };
    std::vector<Output> outputs;
    const std::string planeExtension = format == Format::Png ? ".png" : ".pgm";
    const std::string pictureExtension = format == Format::Png ? ".png" : ".bmp";
    for (const char* name : kPlaneProperties) {
        Value v;
        if (!host.GetProperty(mixer.get(), name, &v, &error) || !v.object) continue;
        Output o{JoinPath(outDir, name + planeExtension), {}, Ref(), true};
        if (!RowsOfPlane(host, v.object, &o.rows, &o.hold, &error)) {
            Report(std::string(name) + ": " + error);
            return kExitUsage;
        }
        outputs.push_back(std::move(o));
    }
    for (const char* name : kPictureProperties) {
        Value v;
        if (!host.GetProperty(mixer.get(), name, &v, &error) || !v.object) continue;
        Output o{JoinPath(outDir, name + pictureExtension), {}, Ref(), false};
        if (!RowsOfPicture(host, v.object, &o.rows)) {
            Report(std::string(name) + " is not a picture the host can read");
            return kExitUsage;
        }
        outputs.push_back(std::move(o));
    }

    std::vector<OutputJob> jobs;
    for (const Output& o : outputs)
        jobs.push_back({o.path, [&o, format](std::FILE* out, std::string* why) {
                            return !o.plane                ? WritePictureTo(out, o.rows, format, why)
                                   : format == Format::Png ? WritePng(out, o.rows, nullptr, why)
                                                           : WritePgm(out, o.rows, why);
                        }});
    return WriteOutputFiles(outDir, jobs);
}

int CommandCombine(Host& host, const Args& args) {
    constexpr const char* kCommand = "combine";
    ParsedOptions options;
    int ended = kExitOk;
    if (!ParseOptions(kCombine, args, &options, &ended)) return ended;
    // Slots in argument order: red, green, blue, alpha.
    const std::string inputs[4] = {options.Value("--red"), options.Value("--green"), options.Value("--blue"),
                                   options.Value("--alpha")};
    const std::string outPath = options.Value("--out"), maskOutPath = options.Value("--mask-out");
    const bool pictures = options.Has("--pictures");
    const PictureDepth depth = options.Has("--keep-depth") ? PictureDepth::kFile : PictureDepth::k32;
    for (const std::string& input : inputs)
        if (RefuseStandardInput(kCommand, input)) return kExitUsage;

    std::string error;
    Ref slots[4];
    for (std::size_t k = 0; k < std::size(inputs); ++k) {
        if (inputs[k].empty()) continue;
        bool made = false;
        if (pictures) {
            // The alpha slot is the result's mask, taken at any depth.
            made = ReadHostPicture(host, inputs[k], false, k == 3 ? PictureDepth::kFile : depth, &slots[k]);
        } else {
            PlaneSink sink(host);
            made = ReadReported(inputs[k], sink);
            slots[k] = sink.Take();
        }
        if (!made) return kExitUsage;
    }
    Format outFormat = Format::Bmp, maskFormat = Format::Bmp;
    for (const auto& [path, format] : {std::pair{&outPath, &outFormat}, std::pair{&maskOutPath, &maskFormat}}) {
        if (!path->empty() && !FormatOfName(*path, format)) {
            ReportFile(*path, "cannot tell the format: the name must end in .bmp or .png");
            return kExitUsage;
        }
    }

    Ref mixer;
    if (!NewMixer(host, &mixer)) return kExitUsage;
    std::vector<Value> callArgs;
    for (std::size_t k = 0; k < 3; ++k) callArgs.push_back(Value::Obj(slots[k].get()));
    if (!inputs[3].empty()) callArgs.push_back(Value::Obj(slots[3].get()));
    Value result;
    if (!host.Call(mixer.get(), "CombineChannels", callArgs, &result, &error)) {
        Report(error);
        return kExitUsage;
    }
    Ref combined(host, result.object);
    WarnProblems(host);
    if (const int code = ErrorWordOf(host, mixer.get())) {
        std::vector<std::pair<std::string, REALobject>> sources;
        for (std::size_t k = 0; pictures && k < 3; ++k)
            if (slots[k]) sources.emplace_back(inputs[k], slots[k].get());
        Report(MixerErrorText(host, code, sources));
        return kExitPluginError;
    }
    PixelRows out, maskOut;
    if (!combined || !RowsOfPicture(host, combined.get(), &out)) {
        Report("the mixer gave no picture and no error code");
        return kExitPluginError;
    }
    const REALobject mask = host.MaskOf(combined.get());
    if (mask && !RowsOfPicture(host, mask, &maskOut)) {
        Report("the result's mask is not a picture the host can read");
        return kExitUsage;
    }
    // A PNG result carries the mask's levels as its alpha.
    const PixelRows levels = MaskLevels(maskOut);
    if (mask && outFormat == Format::Png && (maskOut.width != out.width || maskOut.height != out.height)) {
        ReportFile(outPath, "the result is " + std::to_string(out.width) + " x " + std::to_string(out.height) +
                                ", its mask " + std::to_string(maskOut.width) + " x " + std::to_string(maskOut.height) +
                                ": a PNG's alpha must have the picture's size (write a .bmp, and the mask with "
                                "--mask-out)");
        return kExitUsage;
    }
    std::vector<OutputJob> jobs{{outPath, [&](std::FILE* f, std::string* why) {
                                     return outFormat == Format::Png
                                                ? WritePng(f, mask ? out : OpaqueForPng(out), mask ? &levels : nullptr, why)
                                                : WriteBmp32(f, out, why);
                                 }}};
    if (mask && !maskOutPath.empty())
        jobs.push_back({maskOutPath, [&](std::FILE* f, std::string* why) {
                            return WritePictureTo(f, maskOut, maskFormat, why);
                        }});
    if (const int status = WriteOutputFiles("", jobs)) return status;
    if (!maskOutPath.empty() && !mask)
        Report("the result has no mask; " + Quoted(maskOutPath) + " not written");
    return kExitOk;
}

}  // namespace tarnhost
