#include "picfile/png_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "picfile/png.h"
#include "picfile/png_filters.h"
#include "platform/run_together.h"

namespace tarnhost {
namespace {

// Scan-line bytes of a piece, at least.  Each piece costs the file some
// thirty bytes (a block ended early, a new one with codes of its own, an
// empty block to reach a byte): a picture that deflates 400-fold, as the
// smooth sample does, grows 0.7 % with pieces of a megabyte, 1.8 % with
// half that; one that deflates less, less.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
std::atomic<std::size_t> pieceBytes{0};  // SetPngPieceBytes
// What deflate looks back over: the dictionary a piece gets from the one before.
constexpr std::size_t kWindowBytes = 32768;
// The compressed data goes out in IDAT chunks of this size, the last shorter.
constexpr std::size_t kIdatBytes = std::size_t{1} << 18;
// Pieces held at once, for each thread: being worked on, and done while
// one before them is not.  Rows kept from Add to Add fill as many before
// they are processed: some for each thread.
constexpr int kSlotsPerThread = 2;
// Rows kept for a later Add are turned into the file's bytes on several
// threads from this many bytes on.
constexpr std::size_t kTogetherBytes = std::size_t{4} << 20;

void PutBe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void WriteChunk(std::FILE* out, const char* type, const std::uint8_t* data, std::size_t n) {
    std::uint8_t head[8];
    PutBe32(head, static_cast<std::uint32_t>(n));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0L, head + 4, 4);
    if (n) crc = crc32(crc, data, static_cast<uInt>(n));
    std::uint8_t tail[4];
    PutBe32(tail, static_cast<std::uint32_t>(crc));
    std::fwrite(head, 1, 8, out);
    if (n) std::fwrite(data, 1, n, out);
    std::fwrite(tail, 1, 4, out);
}

// One row's pixels as the file has them: red first, alpha last.
template <int Step>
void ColourRow(const std::uint8_t* s, int step, const std::uint8_t* a, int alphaStep, int fileChannels,
               std::size_t width, std::uint8_t* d) {
    const std::size_t sStep = Step ? static_cast<std::size_t>(Step) : static_cast<std::size_t>(step);
    if (fileChannels == 3) {
        for (std::size_t x = 0; x < width; ++x, s += sStep, d += 3) d[0] = s[2], d[1] = s[1], d[2] = s[0];
    } else if (a) {
        for (std::size_t x = 0; x < width; ++x, s += sStep, a += alphaStep, d += 4)
            d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = a[0];
    } else {
        for (std::size_t x = 0; x < width; ++x, s += sStep, d += 4) d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
    }
}

void FileRow(const PixelRows& rows, const PixelRows* alpha, std::int32_t y, int fileChannels, std::uint8_t* d) {
    const std::uint8_t* s = rows.Row(y);
    const std::size_t width = static_cast<std::size_t>(rows.width);
    if (fileChannels == 1) {
        if (rows.step == 1) {
            std::memcpy(d, s, width);
        } else {
            for (std::size_t x = 0; x < width; ++x, s += rows.step) d[x] = *s;
        }
        return;
    }
    const std::uint8_t* a = alpha ? alpha->Row(y) : nullptr;
    const int alphaStep = alpha ? alpha->step : 0;
    if (rows.step == 3) return ColourRow<3>(s, 3, a, alphaStep, fileChannels, width, d);
    if (rows.step == 4) return ColourRow<4>(s, 4, a, alphaStep, fileChannels, width, d);
    ColourRow<0>(s, rows.step, a, alphaStep, fileChannels, width, d);
}

// Rows of the picture at hand in an Add: the picture's rows from y0 on.
struct Source {
    const PixelRows* rows = nullptr;
    const PixelRows* alpha = nullptr;
    std::int64_t y0 = 0;
};

// A piece of the picture: its scan lines, filtered where they lie (each
// with its filter byte), and what they deflate to.
struct Slot {
    std::int64_t piece = -1;
    bool filled = false;    // every line there, and lastRaw
    bool filtered = false;  // every line filtered
    bool done = false;      // deflated
    std::vector<std::uint8_t> lines;
    std::vector<std::uint8_t> lastRaw;  // the last line unfiltered: the next piece's first line's prior
    std::vector<std::uint8_t> packed;
    std::size_t packedBytes = 0, lineBytes = 0;
    uLong adler = 1;
};

// What each job keeps from piece to piece and Add to Add.
struct Job {
    z_stream z{};
    bool started = false;
    std::vector<std::uint8_t> filtered;  // the line filtered four ways
    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job() {
        if (started) deflateEnd(&z);
    }
};

}  // namespace

const PngFilterLoops& ChosenPngFilterLoops() {
    static const PngFilterLoops* const chosen = PngFilterLoopsOfThisProcessor().back();
    return *chosen;
}

std::vector<const PngFilterLoops*> PngFilterLoopsOfThisProcessor() {
    std::vector<const PngFilterLoops*> sets = {&PlainPngFilterLoops()};
#if defined(TARN_PNG_ROWS_SSE2_BUILT)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) sets.push_back(&Sse2PngFilterLoops());
#endif
    return sets;
}

struct PngEncoder::State {
    std::FILE* out = nullptr;
    std::int32_t width = 0, height = 0;
    int channels = 0, level = 6;
    std::size_t n = 0;  // bytes of a line's pixels (a scan line has one more)
    std::int64_t pieceRows = 0, pieces = 0;
    std::int64_t rowsAdded = 0, processed = 0;
    const PngFilterLoops* loops = nullptr;
    std::vector<std::uint8_t> zeros;  // the first line's prior
    std::vector<Slot> slots;
    std::vector<Job> jobs;

    // Shared by the jobs of a Process: the pieces claimed, written, and
    // whether one failed.
    std::mutex m;
    std::condition_variable changed;
    std::int64_t next = 0, written = 0;
    bool writing = false, failed = false;
    std::string failure;

    // The stream's bytes not yet in a chunk, and its Adler-32 so far.
    std::vector<std::uint8_t> idat;
    uLong adler = 1;
    bool begun = false, finished = false;

    Slot& SlotOf(std::int64_t piece) { return slots[static_cast<std::size_t>(piece % std::int64_t(slots.size()))]; }
    std::int64_t RowsOf(std::int64_t piece) const { return std::min(pieceRows, height - piece * pieceRows); }
    std::uint8_t* Line(Slot& s, std::int64_t row) { return s.lines.data() + static_cast<std::size_t>(row) * (n + 1); }

    // Makes the slot ready for `piece` (under m, or with no job running).
    void Take(Slot& s, std::int64_t piece) {
        s.piece = piece;
        s.filled = s.filtered = s.done = false;
    }
    void Allocate(Slot& s, std::int64_t piece) {
        s.lineBytes = static_cast<std::size_t>(RowsOf(piece)) * (n + 1);
        if (s.lines.size() < s.lineBytes) s.lines.resize(s.lineBytes);
        s.lastRaw.resize(n);
    }
    bool PieceIs(std::int64_t piece, bool Slot::*flag) {
        Slot& s = SlotOf(piece);
        return s.piece == piece && s.*flag;
    }
    void Fail(const std::string& why) {
        std::lock_guard<std::mutex> lock(m);
        if (!failed) failed = true, failure = why;
        changed.notify_all();
    }

    // Puts rows [from, to) of the source into their pieces' slots.
    void Keep(const Source& src, std::int64_t from, std::int64_t to) {
        if (from >= to) return;
        for (std::int64_t piece = from / pieceRows; piece <= (to - 1) / pieceRows; ++piece) {
            Slot& s = SlotOf(piece);
            if (s.piece != piece) Take(s, piece), Allocate(s, piece);
        }
        const auto keep = [&](std::int64_t a, std::int64_t b) {
            for (std::int64_t y = a; y < b; ++y)
                FileRow(*src.rows, src.alpha, static_cast<std::int32_t>(y - src.y0), channels,
                        Line(SlotOf(y / pieceRows), y % pieceRows) + 1);
            return true;
        };
        const std::size_t parts =
            std::min(jobs.size(), std::max<std::size_t>(1, static_cast<std::size_t>(to - from) * n / kTogetherBytes));
        if (parts <= 1) {
            keep(from, to);
            return;
        }
        const std::int64_t each = (to - from + std::int64_t(parts) - 1) / std::int64_t(parts);
        RunTogether(parts, [&](std::size_t k) {
            const std::int64_t a = from + std::int64_t(k) * each;
            return keep(std::min(a, to), std::min(a + each, to));
        });
    }

    // Filters, deflates and writes pieces [first, last), taking the rows
    // not kept in their slots from `src`.
    bool Process(std::int64_t first, std::int64_t last, const Source& src, std::string* why) {
        if (first >= last) return true;
        next = first;
        const std::size_t count = std::min(jobs.size(), static_cast<std::size_t>(last - first));
        RunTogether(count, [&](std::size_t j) {
            try {
                return Work(jobs[j], last, src);
            } catch (const std::bad_alloc&) {
                Fail("not enough memory to compress the PNG");
                return false;
            }
        });
        if (failed) {
            *why = failure;
            return false;
        }
        processed = last;
        return true;
    }

    // A job: claims the next piece, once the slot it goes into is no
    // longer needed, until none is left.
    bool Work(Job& job, std::int64_t last, const Source& src) {
        for (;;) {
            std::unique_lock<std::mutex> lock(m);
            if (failed) return false;
            if (next >= last) return true;
            const std::int64_t piece = next++;
            const std::int64_t reused = piece - std::int64_t(slots.size());
            // The piece after the slot's last one has taken what it needed from it.
            changed.wait(lock, [&] { return failed || written >= reused + 2; });
            if (failed) return false;
            Slot& s = SlotOf(piece);
            if (s.piece != piece) Take(s, piece);
            lock.unlock();
            if (!Piece(job, piece, s, src)) return false;
        }
    }

    // Waits until the piece before has the flag (set when it was processed
    // by an earlier Process, too).
    bool AwaitBefore(std::int64_t piece, bool Slot::*flag) {
        std::unique_lock<std::mutex> lock(m);
        changed.wait(lock, [&] { return failed || PieceIs(piece - 1, flag); });
        return !failed;
    }
    void Mark(Slot& s, bool Slot::*flag) {
        std::lock_guard<std::mutex> lock(m);
        s.*flag = true;
        changed.notify_all();
    }

    bool Piece(Job& job, std::int64_t piece, Slot& s, const Source& src) {
        Allocate(s, piece);
        const std::int64_t top = piece * pieceRows, rows = RowsOf(piece);
        for (std::int64_t r = std::max<std::int64_t>(0, src.y0 - top); r < rows; ++r)
            FileRow(*src.rows, src.alpha, static_cast<std::int32_t>(top + r - src.y0), channels, Line(s, r) + 1);
        std::memcpy(s.lastRaw.data(), Line(s, rows - 1) + 1, n);
        Mark(s, &Slot::filled);

        // Bottom up, each line filtered in place once the one below it has
        // been, the first against the piece before's last.
        job.filtered.resize(4 * n);
        for (std::int64_t r = rows - 1; r >= 0; --r) {
            const std::uint8_t* prior = r > 0 ? Line(s, r - 1) + 1 : piece == 0 ? zeros.data() : nullptr;
            if (!prior) {
                if (!AwaitBefore(piece, &Slot::filled)) return false;
                prior = SlotOf(piece - 1).lastRaw.data();
            }
            std::uint8_t* line = Line(s, r);
            const std::uint8_t f = loops->filterLine(static_cast<std::size_t>(channels), line + 1, prior, n,
                                                     job.filtered.data());
            line[0] = f;
            if (f) std::memcpy(line + 1, job.filtered.data() + (f - 1) * n, n);
        }
        Mark(s, &Slot::filtered);

        if (!job.started) {
            if (deflateInit2(&job.z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
                Fail("not enough memory to compress the PNG");
                return false;
            }
            job.started = true;
        } else if (deflateReset(&job.z) != Z_OK) {
            Fail("the PNG cannot be compressed");
            return false;
        }
        if (piece > 0) {
            if (!AwaitBefore(piece, &Slot::filtered)) return false;
            const Slot& before = SlotOf(piece - 1);
            const std::size_t d = std::min(kWindowBytes, before.lineBytes);
            if (deflateSetDictionary(&job.z, before.lines.data() + before.lineBytes - d, static_cast<uInt>(d)) != Z_OK) {
                Fail("the PNG cannot be compressed");
                return false;
            }
        }
        s.adler = adler32(1L, s.lines.data(), static_cast<uInt>(s.lineBytes));
        // Room for a piece that deflates tenfold, more as it is needed:
        // most pictures deflate more than that.
        const std::size_t room = s.lineBytes / 10 + 64;
        if (s.packed.size() < room) s.packed.resize(room);
        job.z.next_in = s.lines.data();
        job.z.avail_in = static_cast<uInt>(s.lineBytes);
        const int flush = piece == pieces - 1 ? Z_FINISH : Z_SYNC_FLUSH;
        int status = Z_OK;
        s.packedBytes = 0;
        do {
            if (s.packedBytes == s.packed.size()) s.packed.resize(s.packed.size() * 2);
            job.z.next_out = s.packed.data() + s.packedBytes;
            job.z.avail_out = static_cast<uInt>(s.packed.size() - s.packedBytes);
            status = deflate(&job.z, flush);
            s.packedBytes = s.packed.size() - job.z.avail_out;
        } while (status == Z_OK && (job.z.avail_out == 0 || (flush == Z_FINISH)));
        if (status != (flush == Z_FINISH ? Z_STREAM_END : Z_OK) && !(flush != Z_FINISH && status == Z_BUF_ERROR)) {
            Fail("the PNG cannot be compressed");
            return false;
        }
        Done(s);
        return true;
    }

    // Marks the piece deflated and writes, in order, what is deflated and
    // not yet written, unless another job is doing so.
    void Done(Slot& s) {
        std::unique_lock<std::mutex> lock(m);
        s.done = true;
        if (writing) return;
        writing = true;
        while (PieceIs(written, &Slot::done)) {
            Slot& w = SlotOf(written);
            lock.unlock();
            Stream(w.packed.data(), w.packedBytes);
            adler = adler32_combine(adler, w.adler, static_cast<z_off_t>(w.lineBytes));
            lock.lock();
            ++written;
            changed.notify_all();
        }
        writing = false;
    }

    // Bytes of the zlib stream, in IDAT chunks as they fill.
    void Stream(const std::uint8_t* p, std::size_t count) {
        while (count) {
            const std::size_t take = std::min(count, kIdatBytes - idat.size());
            idat.insert(idat.end(), p, p + take);
            p += take, count -= take;
            if (idat.size() == kIdatBytes) WriteChunk(out, "IDAT", idat.data(), idat.size()), idat.clear();
        }
    }
};

void SetPngPieceBytes(std::size_t bytes) { pieceBytes = bytes; }

PngEncoder::PngEncoder() = default;
PngEncoder::~PngEncoder() = default;

bool PngEncoder::Begin(std::FILE* out, std::int32_t width, std::int32_t height, int fileChannels, int level,
                       std::string* why) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
        *why = "a PNG is 1 to " + std::to_string(kMaxSide) + " pixels a side, not " + std::to_string(width) + " x " +
               std::to_string(height);
        return false;
    }
    if (fileChannels != 1 && fileChannels != 3 && fileChannels != 4) {
        *why = "a PNG is written with 1, 3 or 4 channels, not " + std::to_string(fileChannels);
        return false;
    }
    if (level < 0 || level > 9) {
        *why = "the compression level is 0 to 9, not " + std::to_string(level);
        return false;
    }
    try {
        s_.reset(new State);
        State& s = *s_;
        s.out = out;
        s.width = width, s.height = height, s.channels = fileChannels, s.level = level;
        s.n = static_cast<std::size_t>(width) * static_cast<std::size_t>(fileChannels);
        const std::size_t least = pieceBytes ? pieceBytes.load() : kPieceBytes;
        s.pieceRows = static_cast<std::int64_t>(std::max<std::size_t>(1, (least + s.n) / (s.n + 1)));
        s.pieces = (height + s.pieceRows - 1) / s.pieceRows;
        s.loops = &ChosenPngFilterLoops();
        s.zeros.assign(s.n, 0);
        const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
        s.jobs = std::vector<Job>(threads);
        s.slots.resize(static_cast<std::size_t>(
            std::min<std::int64_t>(s.pieces + 1, std::int64_t(kSlotsPerThread) * std::int64_t(threads) + 1)));
        s.slots.resize(std::max<std::size_t>(2, s.slots.size()));
        s.idat.reserve(kIdatBytes);
        // The zlib header of a 32 KiB window at this level, as zlib writes it.
        const unsigned levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
        unsigned header = (Z_DEFLATED + (7 << 4)) << 8 | levelFlags << 6;
        header += 31 - header % 31;
        s.idat.push_back(static_cast<std::uint8_t>(header >> 8));
        s.idat.push_back(static_cast<std::uint8_t>(header));
    } catch (const std::bad_alloc&) {
        s_.reset();
        *why = "not enough memory to compress the PNG";
        return false;
    }
    std::fwrite(kPngSignature, 1, sizeof kPngSignature, out);
    std::uint8_t ihdr[13] = {};
    PutBe32(ihdr, static_cast<std::uint32_t>(width));
    PutBe32(ihdr + 4, static_cast<std::uint32_t>(height));
    ihdr[8] = 8;
    ihdr[9] = fileChannels == 1 ? 0 : fileChannels == 3 ? 2 : 6;
    WriteChunk(out, "IHDR", ihdr, sizeof ihdr);
    s_->begun = true;
    return true;
}

bool PngEncoder::Add(const PixelRows& rows, const PixelRows* alpha, std::string* why) {
    if (!s_ || !s_->begun || s_->finished || s_->failed) {
        *why = "the PNG is not begun, or has failed or finished";
        return false;
    }
    State& s = *s_;
    if (rows.height <= 0) return true;
    const int need = s.channels == 4 && alpha ? 3 : s.channels;
    if (rows.width != s.width || !rows.first || rows.step < rows.channels ||
        (s.channels == 1 ? rows.channels != 1 : rows.channels < need)) {
        *why = "the rows are not of the PNG's width and channels";
        return false;
    }
    if (alpha && (s.channels != 4 || alpha->width != s.width || alpha->height < rows.height || !alpha->first)) {
        *why = "the alpha has not the rows' size";
        return false;
    }
    if (rows.height > s.height - s.rowsAdded) {
        *why = "more rows than the PNG's " + std::to_string(s.height);
        return false;
    }
    const Source src{&rows, alpha, s.rowsAdded};
    const std::int64_t to = s.rowsAdded + rows.height;
    const std::int64_t lastTouched = (to - 1) / s.pieceRows;
    try {
        // Kept while every piece that has rows fits in the slots beside the
        // last one processed; else the pieces these rows complete are
        // processed while the rows are at hand, and the rest kept.
        if (lastTouched - s.processed + 1 < std::int64_t(s.slots.size())) {
            s.Keep(src, src.y0, to);
        } else {
            const std::int64_t complete = to == s.height ? s.pieces : to / s.pieceRows;
            if (!s.Process(s.processed, complete, src, why)) return false;
            s.Keep(src, std::max(src.y0, complete * s.pieceRows), to);
        }
    } catch (const std::bad_alloc&) {
        s.failed = true;
        *why = "not enough memory to compress the PNG";
        return false;
    }
    s.rowsAdded = to;
    return true;
}

bool PngEncoder::Finish(std::string* why) {
    if (!s_ || !s_->begun || s_->finished || s_->failed) {
        *why = "the PNG is not begun, or has failed or finished";
        return false;
    }
    State& s = *s_;
    if (s.rowsAdded != s.height) {
        *why = "the PNG has " + std::to_string(s.rowsAdded) + " of its " + std::to_string(s.height) + " rows";
        return false;
    }
    if (!s.Process(s.processed, s.pieces, Source{nullptr, nullptr, s.height}, why)) return false;
    std::uint8_t check[4];
    PutBe32(check, static_cast<std::uint32_t>(s.adler));
    s.Stream(check, 4);
    if (!s.idat.empty()) WriteChunk(s.out, "IDAT", s.idat.data(), s.idat.size());
    WriteChunk(s.out, "IEND", nullptr, 0);
    s.finished = true;
    return true;
}

bool EncodePng(std::FILE* out, const PixelRows& rows, const PixelRows* alpha, std::string* what) {
    PngEncoder encoder;
    return encoder.Begin(out, rows.width, rows.height, alpha ? 4 : rows.channels, 6, what) &&
           encoder.Add(rows, alpha, what) && encoder.Finish(what);
}

}  // namespace tarnhost
