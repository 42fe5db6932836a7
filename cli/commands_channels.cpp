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
#include <set>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "platform/paths.h"
#include "picfile/picture_file.h"
#include "picfile/picture_memory.h"
#include "picfile/sink.h"
#include "cli/host_sinks.h"
#include "cli/options.h"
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

// The writer of a picture result in FORMAT: a PNG without alpha (the
// colour bytes, grey when every pixel is grey) or a 32-bit BMP.
std::unique_ptr<BandWriter> PictureWriterFor(Format format) {
    return format == Format::Png ? NewPngWriter(PngColours::kOpaque) : NewBmp32Writer();
}

// A picture file read a band of rows at a time; what the reader warns of,
// and why it refuses the file, reported against the file as they come.
// A file opened again (to be read whole after all) starts afresh: what
// the first opening warned of is said once, with the first band.
class BandSource {
public:
    bool Open(const std::string& path, bool whole) {
        path_ = path;
        reader_ = std::make_unique<PictureReader>();
        std::string why;
        return reader_->Open(path, whole, &why) || Said(false, why);
    }
    const FoundPicture& Found() const { return reader_->Found(); }
    const std::string& Path() const { return path_; }
    // Rows y0..y1-1 into `to`; after the last, the rest of the file.
    bool Read(std::int32_t y0, std::int32_t y1, const RowsToFill& to) {
        std::string why;
        return Said(reader_->ReadRows(y0, y1, to, &why) && (y1 < Found().height || reader_->Finish(&why)), why);
    }

private:
    bool Said(bool ok, const std::string& why) {
        for (const std::string& warning : reader_->TakeWarnings()) Warn(Quoted(path_) + ": " + warning);
        if (!ok) ReportFile(path_, why);
        return ok;
    }

    std::unique_ptr<PictureReader> reader_;
    std::string path_;
};

// What a file is made into in the host, a band at a time: a picture (with
// a found alpha as its mask when `alphaAsMask`) or a plane.
struct BandKind {
    bool plane = false;
    bool alphaAsMask = false;
    PictureDepth depth = PictureDepth::k32;
};

// One input: its file, and the host's pictures (or planes) its bands are
// read into, two taken in turn, so that one band's can still be written
// from while the next is read; each made again only when the band's
// height changes.
struct BandInput {
    std::unique_ptr<BandSource> source;
    BandKind kind;
    struct Held {
        Ref object;
        RowsToFill rows;
        std::int32_t height = 0;
    } held[2];
    int turn = 0;

    REALobject Object() const { return held[turn].object.get(); }

    // Rows y0..y1-1 of the file into the next of the two; false once
    // reported.
    bool Read(Host& host, std::int32_t y0, std::int32_t y1) {
        turn = y0 == 0 ? 0 : 1 - turn;
        Held& h = held[turn];
        if (!h.object || h.height != y1 - y0) {
            h.object.reset();
            FoundPicture band = source->Found();
            band.height = y1 - y0;
            std::string why;
            bool made = false;
            try {
                if (kind.plane) {
                    PlaneSink sink(host);
                    made = sink.Begin(band, &h.rows, &why);
                    h.object = sink.Take();
                } else {
                    HostPictureSink sink(host, kind.alphaAsMask, kind.depth);
                    made = sink.Begin(band, &h.rows, &why) && sink.Done(&why);
                    h.object = sink.Take();
                }
            } catch (const std::bad_alloc& e) {
                why = NotEnoughMemory(e);
                made = false;
            }
            if (!made) {
                ReportFile(source->Path(), why);
                h.object.reset();
                return false;
            }
            h.height = y1 - y0;
        }
        return source->Read(y0, y1, h.rows);
    }
};

// Opens every input; false once one is reported.  Read in bands unless
// *whole (--whole) or the inputs differ in size: then all are opened again
// to be read whole, and *whole is set.
bool OpenInputs(const std::vector<std::pair<BandInput*, std::string>>& inputs, bool* whole) {
    for (const auto& [input, path] : inputs)
        if (!input->source->Open(path, *whole)) return false;
    if (*whole || inputs.empty()) return true;
    const FoundPicture& first = inputs.front().first->source->Found();
    for (const auto& [input, path] : inputs) {
        const FoundPicture& found = input->source->Found();
        if (found.width == first.width && found.height == first.height) continue;
        *whole = true;
        for (const auto& [again, name] : inputs)
            if (!again->source->Open(name, true)) return false;
        break;
    }
    return true;
}

// The band's rows: enough for about `bytes` of a 32-bit picture of this
// width, and at least one; --band-rows sets them.  extract's bands are
// about 4 MiB of its source, combine's about 8 MiB of its result (its
// inputs' then a quarter of that each): the mixer's calls cost, each, the
// waking of the row runner's threads, and combine's fewer bytes a pixel
// in are bought back in fewer calls.
#if defined(_WIN32)
// A band costs more on Windows: its results' memory comes afresh from the
// system each time (no heap there keeps blocks of this size), and under
// wine every fresh page is dearer still.  Bands eight times larger keep
// that cost small beside the pixels' own.
constexpr std::uint64_t kBandScale = 8;
#else
constexpr std::uint64_t kBandScale = 1;
#endif
constexpr std::uint64_t kExtractBandBytes = (std::uint64_t{4} << 20) * kBandScale;
constexpr std::uint64_t kCombineBandBytes = (std::uint64_t{8} << 20) * kBandScale;

std::int32_t BandRows(const ParsedOptions& options, std::int32_t width, std::uint64_t bytes) {
    const long long given = options.Number("--band-rows", 0);
    if (given > 0) return static_cast<std::int32_t>(given);
    return static_cast<std::int32_t>(std::clamp<std::uint64_t>(bytes / (std::uint64_t{4} * width), 1, 65535));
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

// What the host saw during a call, warned of once a run: a problem that
// every band meets again is one problem.
void WarnProblems(Host& host) {
    static std::set<std::string> warned;
    for (const std::string& p : host.Problems()) {
        if (!warned.insert(p).second) continue;
        Warn(p);
        ++problemsWarned;
    }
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

// How they give the mixer their pictures.
#define TARN_CHANNELS_BANDS                                                        \
    "The mixer is given a band of rows at a time, each band's results written\n"  \
    "into their files as they come, so that memory stays bounded whatever the\n"  \
    "size: the files are the same as of one call on the whole picture.  A mask\n" \
    "or input of another size than the rest, or --whole, makes it one call."

constexpr ExitStatus kChannelStatuses[] = {
    {kExitOk,          "done"},
    {kExitUsage,       "bad options or files"},
    {kExitPluginError, "the mixer reported an error (its meaning is printed; nothing is written)"},
};

constexpr const char* kKeepDepthHelp =
    "hand a BMP or PGM on at its own depth (8, 24 or 32 bits) instead of as a 32-bit picture, to see the "
    "mixer refuse what is not 32-bit";

constexpr const char* kWholeHelp =
    "give the mixer the whole picture in one call, not a band of rows at a time (the pictures must then fit "
    "the host's)";
constexpr const char* kBandRowsHelp =
    "rows of the picture in each band (default: about 4 MiB of the source for extract, 8 MiB of the result for combine, at least one)";

constexpr OptionForm kExtractOptions[] = {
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
    {"--whole",      nullptr,  Flag(),                     Presence::kOptional, kWholeHelp},
    {"--band-rows",  "N",      Number(1, 65535, "a number of rows"), Presence::kOptional, kBandRowsHelp},
};

constexpr CommandForm kExtract = {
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
    "\n" TARN_CHANNELS_BANDS "\n\n" TARN_CHANNELS_WRITING,
    kExtractOptions, kChannelStatuses, {},
};

constexpr OptionForm kCombineOptions[] = {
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
    {"--whole",      nullptr, Flag(), Presence::kOptional, kWholeHelp},
    {"--band-rows",  "N",     Number(1, 65535, "a number of rows"), Presence::kOptional, kBandRowsHelp},
};

constexpr CommandForm kCombine = {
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
    "\n" TARN_CHANNELS_BANDS "\n\n" TARN_CHANNELS_WRITING,
    kCombineOptions, kChannelStatuses, {},
};

}  // namespace

int ProblemsWarned() { return problemsWarned; }

int CommandExtract(Host& host, const Args& args) {
    constexpr const char* kCommand = "extract";
    ParsedOptions options;
    int ended = kExitOk;
    if (!ParseOptions(kExtract, args, &options, &ended)) return ended;
    const std::string sourcePath = options.operands.front(), outDir = options.Value("--out"),
                      maskPath = options.Value("--mask"), formatText = options.Value("--format");
    const long long flags = options.Number("--flags", 0);
    const PictureDepth depth = options.Has("--keep-depth") ? PictureDepth::kFile : PictureDepth::k32;
    if (RefuseStandardInput(kCommand, sourcePath) || RefuseStandardInput(kCommand, maskPath)) return kExitUsage;
    const Format format = formatText == "png" ? Format::Png : Format::Bmp;

    // A PNG's alpha is the mask unless --mask gives one; a mask file's own
    // alpha plays no part.
    BandInput source, mask;
    source.source = std::make_unique<BandSource>();
    source.kind = {false, maskPath.empty(), depth};
    std::vector<std::pair<BandInput*, std::string>> inputs = {{&source, sourcePath}};
    if (!maskPath.empty()) {
        mask.source = std::make_unique<BandSource>();
        mask.kind = {false, false, PictureDepth::kFile};
        inputs.push_back({&mask, maskPath});
    }
    // Bands when the mask has the source's size; else one call, as a mask
    // of another size is taken whole.
    bool whole = options.Has("--whole");
    if (!OpenInputs(inputs, &whole)) return kExitUsage;
    const FoundPicture found = source.source->Found();
    const std::int32_t bandRows = whole ? found.height : BandRows(options, found.width, kExtractBandBytes);

    Ref mixer;
    if (!NewMixer(host, &mixer)) return kExitUsage;
    // The results in property order, each written as its bands come: a
    // band's while the next is read and split.  The files go into place
    // only when all are written, so a failure leaves the folder as it was.
    struct Output {
        const char* property;
        bool plane;
        std::string path;
        PixelRows rows;
        Ref hold;  // a plane's array, or the picture
    };
    const std::string planeExtension = format == Format::Png ? ".png" : ".pgm";
    const std::string pictureExtension = format == Format::Png ? ".png" : ".bmp";
    std::vector<const char*> properties;
    std::vector<std::unique_ptr<BandWriter>> writers;
    std::vector<Output> writing;  // the band being written, kept until it is
    OutputFiles files;
    for (std::int32_t y0 = 0; y0 < found.height; y0 += bandRows) {
        const std::int32_t y1 = std::min(found.height, y0 + bandRows);
        if (!source.Read(host, y0, y1)) return kExitUsage;
        if (mask.source) {
            const bool read = whole ? mask.Read(host, 0, mask.source->Found().height) : mask.Read(host, y0, y1);
            if (!read) return kExitUsage;
            host.SetMask(source.Object(), mask.Object());
        }
        std::string error;
        Value ignored;
        if (!host.Call(mixer.get(), "ExtractChannels",
                       {Value::Obj(source.Object()), Value::Int(static_cast<std::int32_t>(flags))}, &ignored, &error)) {
            Report(error);
            return kExitUsage;
        }
        WarnProblems(host);
        if (const int code = ErrorWordOf(host, mixer.get())) {
            ReportFile(sourcePath, MixerErrorText(host, code, {{sourcePath, source.Object()}}));
            return kExitPluginError;
        }
        // Every result is looked at before anything is written, and written
        // from where it lies.
        std::vector<Output> band;
        for (const bool plane : {true, false}) {
            for (const char* name : plane ? kPlaneProperties : kPictureProperties) {
                Value v;
                if (!host.GetProperty(mixer.get(), name, &v, &error) || !v.object) continue;
                Output o{name, plane, JoinPath(outDir, name + (plane ? planeExtension : pictureExtension)), {}, Ref()};
                if (plane ? !RowsOfPlane(host, v.object, &o.rows, &o.hold, &error) : !RowsOfPicture(host, v.object, &o.rows)) {
                    Report(std::string(name) + (plane ? ": " + error : " is not a picture the host can read"));
                    return kExitUsage;
                }
                if (!plane) {
                    host.Retain(v.object);
                    o.hold = Ref(host, v.object);
                }
                band.push_back(std::move(o));
            }
        }
        if (!files.Wait()) return kExitUsage;
        writing.clear();
        const bool first = y0 == 0, last = y1 == found.height;
        if (first) {
            std::vector<std::string> paths;
            for (const Output& o : band) {
                properties.push_back(o.property);
                writers.push_back(!o.plane ? PictureWriterFor(format)
                                  : format == Format::Png ? NewPngWriter(PngColours::kAsGiven) : NewPgmWriter());
                paths.push_back(o.path);
            }
            if (!files.Open(outDir, paths)) return kExitUsage;
        } else {
            bool same = band.size() == properties.size();
            for (std::size_t k = 0; same && k < band.size(); ++k) same = band[k].property == properties[k];
            if (!same) {
                Report("the mixer's results differ from one band of rows to the next");
                return kExitPluginError;
            }
        }
        std::vector<PixelRows> rows;
        for (const Output& o : band) rows.push_back(o.rows);
        files.FeedLater([&writers, rows, first, last, whole, height = found.height](std::size_t k, std::FILE* out,
                                                                                   std::string* why) {
            BandWriter& writer = *writers[k];
            const std::int32_t rowsInAll = whole ? rows[k].height : height;
            return (!first || writer.Begin(out, rows[k].width, rowsInAll, rows[k].channels, why)) &&
                   writer.Add(out, rows[k], nullptr, why) && (!last || writer.Finish(out, why));
        });
        writing = std::move(band);
    }
    return files.Finish();
}

int CommandCombine(Host& host, const Args& args) {
    constexpr const char* kCommand = "combine";
    ParsedOptions options;
    int ended = kExitOk;
    if (!ParseOptions(kCombine, args, &options, &ended)) return ended;
    // Slots in argument order: red, green, blue, alpha.
    const std::string paths[4] = {options.Value("--red"), options.Value("--green"), options.Value("--blue"),
                                  options.Value("--alpha")};
    const std::string outPath = options.Value("--out"), maskOutPath = options.Value("--mask-out");
    const bool pictures = options.Has("--pictures");
    const PictureDepth depth = options.Has("--keep-depth") ? PictureDepth::kFile : PictureDepth::k32;
    for (const std::string& path : paths)
        if (RefuseStandardInput(kCommand, path)) return kExitUsage;

    BandInput slots[4];
    std::vector<std::pair<BandInput*, std::string>> inputs;
    for (std::size_t k = 0; k < std::size(paths); ++k) {
        if (paths[k].empty()) continue;
        slots[k].source = std::make_unique<BandSource>();
        // The alpha slot is the result's mask, taken at any depth.
        slots[k].kind = {!pictures, false, k == 3 ? PictureDepth::kFile : depth};
        inputs.push_back({&slots[k], paths[k]});
    }
    // Bands when every input has one size; else one call.
    bool whole = options.Has("--whole") || inputs.empty();
    if (!OpenInputs(inputs, &whole)) return kExitUsage;
    Format outFormat = Format::Bmp, maskFormat = Format::Bmp;
    FoundPicture found;
    if (!inputs.empty()) found = inputs.front().first->source->Found();
    const std::int32_t height = whole ? 1 : found.height;
    const std::int32_t bandRows = whole ? 1 : BandRows(options, found.width, kCombineBandBytes);

    Ref mixer;
    if (!NewMixer(host, &mixer)) return kExitUsage;
    // A band's result is written while the next is read and combined.
    std::unique_ptr<BandWriter> outWriter, maskWriter;
    Ref writing;  // the result being written, kept until it is
    OutputFiles files;
    bool hadMask = false;
    std::int32_t outHeight = 0;
    for (std::int32_t y0 = 0; y0 < height; y0 += bandRows) {
        const std::int32_t y1 = std::min(height, y0 + bandRows);
        for (const auto& [input, path] : inputs) {
            const bool read = whole ? input->Read(host, 0, input->source->Found().height) : input->Read(host, y0, y1);
            if (!read) return kExitUsage;
        }
        // The names are looked at once the inputs are seen to be pictures.
        for (const auto& [path, format] : {std::pair{&outPath, &outFormat}, std::pair{&maskOutPath, &maskFormat}}) {
            if (y0 == 0 && !path->empty() && !FormatOfName(*path, format)) {
                ReportFile(*path, "cannot tell the format: the name must end in .bmp or .png");
                return kExitUsage;
            }
        }
        std::vector<Value> callArgs;
        for (std::size_t k = 0; k < 3; ++k) callArgs.push_back(Value::Obj(slots[k].Object()));
        if (!paths[3].empty()) callArgs.push_back(Value::Obj(slots[3].Object()));
        Value result;
        std::string error;
        if (!host.Call(mixer.get(), "CombineChannels", callArgs, &result, &error)) {
            Report(error);
            return kExitUsage;
        }
        Ref combined(host, result.object);
        WarnProblems(host);
        if (const int code = ErrorWordOf(host, mixer.get())) {
            std::vector<std::pair<std::string, REALobject>> sources;
            for (std::size_t k = 0; pictures && k < 3; ++k)
                if (slots[k].Object()) sources.emplace_back(paths[k], slots[k].Object());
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
        if (!files.Wait()) return kExitUsage;
        writing.reset();
        const bool first = y0 == 0, last = y1 == height;
        if (first) {
            // A PNG result carries the mask's levels as its alpha.
            if (mask && outFormat == Format::Png && (maskOut.width != out.width || maskOut.height != out.height)) {
                ReportFile(outPath, "the result is " + std::to_string(out.width) + " x " + std::to_string(out.height) +
                                        ", its mask " + std::to_string(maskOut.width) + " x " +
                                        std::to_string(maskOut.height) +
                                        ": a PNG's alpha must have the picture's size (write a .bmp, and the mask with "
                                        "--mask-out)");
                return kExitUsage;
            }
            hadMask = mask != nullptr;
            outHeight = whole ? out.height : found.height;
            outWriter = outFormat == Format::Bmp ? NewBmp32Writer()
                        : mask                  ? NewPngWriter(PngColours::kWithAlpha)
                                                : PictureWriterFor(Format::Png);
            std::vector<std::string> outputs = {outPath};
            if (mask && !maskOutPath.empty()) {
                maskWriter = PictureWriterFor(maskFormat);
                outputs.push_back(maskOutPath);
            }
            if (!files.Open("", outputs)) return kExitUsage;
        } else if ((mask != nullptr) != hadMask) {
            Report("the mixer's results differ from one band of rows to the next");
            return kExitPluginError;
        }
        const PixelRows levels = MaskLevels(maskOut);
        const bool withAlpha = mask && outFormat == Format::Png;
        files.FeedLater([&outWriter, &maskWriter, out, maskOut, levels, withAlpha, first, last, whole,
                         outHeight](std::size_t k, std::FILE* f, std::string* why) {
            BandWriter& writer = k == 0 ? *outWriter : *maskWriter;
            const PixelRows& rows = k == 0 ? out : maskOut;
            const std::int32_t rowsInAll = whole ? rows.height : outHeight;
            return (!first || writer.Begin(f, rows.width, rowsInAll, rows.channels, why)) &&
                   writer.Add(f, rows, k == 0 && withAlpha ? &levels : nullptr, why) &&
                   (!last || writer.Finish(f, why));
        });
        writing = std::move(combined);
    }
    if (const int status = files.Finish()) return status;
    if (!maskOutPath.empty() && !hadMask)
        Report("the result has no mask; " + Quoted(maskOutPath) + " not written");
    return kExitOk;
}

}  // namespace tarnhost
