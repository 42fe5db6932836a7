/*
 * Splits 32-bit or narrower pixels into channel planes or grey pictures and joins them again, one
 * pixel at a time, and picks which set of workers the library runs. Each plain worker takes a
 * range of rows from a shared block, works out its starting addresses from the range's first row,
 * walks to the end of the range and counts each finished row in the block. Ranges of one block can
 * run side by side because each touches only its own rows, and the row count is the one field they
 * all write. The entry points at the end pass their range to the set held in gChosen, which is
 * settled once during static initialisation.
 */
#include "channels/row_workers.h"

#include <atomic>

#include "binding/binding.h"
#if TARN_ROW_WORKERS_SIMD
#include "channels/simd_workers.h"
#endif

namespace tarn {
namespace {

// Masks are 32-bit pictures whatever the source's bytes per pixel.
constexpr std::ptrdiff_t kMaskPixelBytes = 4;

// Element storage of a plane's array, or null for no plane.
inline std::uint8_t* PlaneBytes(REALobject plane) noexcept {
    return plane ? ArrayBytes(plane) : nullptr;
}

// Release order: a runner that watches the count sees the row's bytes.
inline void RowDone(WorkBlock* block) noexcept {
    // The count is shared by every range of the block, so it has to be atomic: two plain
    // increments at once could lose a row.
    std::atomic_ref<Word>(block->rowsDone).fetch_add(1, std::memory_order_release);
}

}  // namespace

// Any plane may be null, and that channel is then skipped. The storage pointers are read once per
// range, so the arrays must keep their storage in place until the range is done.
std::int32_t ExtractToChannelsRowsPlain(RowRange* range) noexcept {
    WorkBlock* const b = range->block;
    const std::ptrdiff_t width = b->width, bpp = b->bytesPerPixel;
    std::uint8_t* const red = PlaneBytes(b->redPlane);
    std::uint8_t* const green = PlaneBytes(b->greenPlane);
    std::uint8_t* const blue = PlaneBytes(b->bluePlane);
    // Alpha needs both a mask to read and a plane to write; without either, the mask is never
    // touched.
    std::uint8_t* const alpha = b->maskPixels ? PlaneBytes(b->alphaPlane) : nullptr;
    const std::uint8_t* s = b->sourcePixels + range->first * b->sourceStride;
    for (std::ptrdiff_t r = range->first; r < range->end; ++r) {
        // Planes are packed without padding and indexed by absolute row, so ranges never overlap
        // in them: at width 5, column 3 of row 2 is byte 13.
        const std::ptrdiff_t row = r * width;
        // Byte 1 of each mask pixel is its level.
        const std::uint8_t* m = alpha ? b->maskPixels + r * b->secondStride + 1 : nullptr;
        for (std::ptrdiff_t c = 0; c < width; ++c, s += bpp) {
            if (red) red[row + c] = s[2];
            if (green) green[row + c] = s[1];
            if (blue) blue[row + c] = s[0];
            if (m) alpha[row + c] = m[c * kMaskPixelBytes];
        }
        // The pixel loop has already moved s by width * bpp, so the padding must make up the rest
        // of sourceStride. With width 5, 3 bytes per pixel and padding 1, that is 15 + 1 = 16.
        s += b->sourcePadding;
        RowDone(b);
    }
    return 0;
}

// Writes each wanted channel as a grey picture with the source's bytes per pixel. With 4 bytes per
// pixel, byte 3 of the result keeps its old value.
std::int32_t ExtractToPicturesRowsPlain(RowRange* range) noexcept {
    WorkBlock* const b = range->block;
    const std::ptrdiff_t width = b->width, bpp = b->bytesPerPixel;
    const std::ptrdiff_t first = range->first * b->secondStride;
    // The offset is added only to a picture that exists, so a null stays null and the tests in the
    // loops can rely on it.
    std::uint8_t* dr = b->redPicture ? b->redPicture + first : nullptr;
    std::uint8_t* dg = b->greenPicture ? b->greenPicture + first : nullptr;
    std::uint8_t* db = b->bluePicture ? b->bluePicture + first : nullptr;
    const std::uint8_t* s = b->sourcePixels + range->first * b->sourceStride;
    for (std::ptrdiff_t r = range->first; r < range->end; ++r) {
        for (std::ptrdiff_t c = 0; c < width; ++c, s += bpp) {
            if (dr) { dr[0] = dr[1] = dr[2] = s[2]; dr += bpp; }
            if (dg) { dg[0] = dg[1] = dg[2] = s[1]; dg += bpp; }
            if (db) { db[0] = db[1] = db[2] = s[0]; db += bpp; }
        }
        s += b->sourcePadding;
        // width * bpp + destPadding must equal secondStride, or a range starting further down
        // would not line up with the rows before it.
        if (dr) dr += b->destPadding;
        if (dg) dg += b->destPadding;
        if (db) db += b->destPadding;
        RowDone(b);
    }
    return 0;
}

// Unlike the extraction, this needs all three planes, since they are read without a test. Only
// bytes 0 to 2 of a result pixel are written.
std::int32_t CombineChannelsRowsPlain(RowRange* range) noexcept {
    WorkBlock* const b = range->block;
    const std::ptrdiff_t width = b->width, bpp = b->bytesPerPixel;
    const std::uint8_t* const red = PlaneBytes(b->redPlane);
    const std::uint8_t* const green = PlaneBytes(b->greenPlane);
    const std::uint8_t* const blue = PlaneBytes(b->bluePlane);
    std::uint8_t* d = b->destPixels + range->first * b->destStride;
    for (std::ptrdiff_t r = range->first; r < range->end; ++r) {
        const std::ptrdiff_t row = r * width;
        for (std::ptrdiff_t c = 0; c < width; ++c, d += bpp) {
            d[2] = red[row + c];
            d[1] = green[row + c];
            d[0] = blue[row + c];
        }
        d += b->destPadding;
        RowDone(b);
    }
    return 0;
}

std::int32_t CombineChannelsAlphaRowsPlain(RowRange* range) noexcept {
    WorkBlock* const b = range->block;
    const std::ptrdiff_t width = b->width, bpp = b->bytesPerPixel;
    const std::uint8_t* const red = PlaneBytes(b->redPlane);
    const std::uint8_t* const green = PlaneBytes(b->greenPlane);
    const std::uint8_t* const blue = PlaneBytes(b->bluePlane);
    const std::uint8_t* const alpha = PlaneBytes(b->alphaPlane);
    std::uint8_t* d = b->destPixels + range->first * b->destStride;
    std::uint8_t* m = b->maskPixels + range->first * b->secondStride;
    for (std::ptrdiff_t r = range->first; r < range->end; ++r) {
        const std::ptrdiff_t row = r * width;
        for (std::ptrdiff_t c = 0; c < width; ++c, d += bpp, m += bpp) {
            d[2] = red[row + c];
            d[1] = green[row + c];
            d[0] = blue[row + c];
            // The level goes into three equal bytes, among them byte 1, which the extraction reads
            // back.
            m[0] = m[1] = m[2] = alpha[row + c];
        }
        d += b->destPadding;
        m += b->maskPadding;
        RowDone(b);
    }
    return 0;
}

// The three sources share one stride and the result's bytes per pixel, so a single offset serves
// them all.
std::int32_t CombinePicturesRowsPlain(RowRange* range) noexcept {
    WorkBlock* const b = range->block;
    const std::ptrdiff_t width = b->width, bpp = b->bytesPerPixel;
    std::uint8_t* d = b->destPixels + range->first * b->destStride;
    for (std::ptrdiff_t r = range->first; r < range->end; ++r) {
        // Byte 2 of every source: a grey source gives its level, a coloured
        // one its red.
        const std::ptrdiff_t o = r * b->sourceStride + 2;
        // With a stride of 16 and 4 bytes per pixel, row 3 starts at 3 * 16 + 2 = 50, and pixel 2
        // is read at 50 + 8 = 58.
        const std::uint8_t* sr = b->redPicture + o;
        const std::uint8_t* sg = b->greenPicture + o;
        const std::uint8_t* sb = b->bluePicture + o;
        for (std::ptrdiff_t c = 0, p = 0; c < width; ++c, p += bpp, d += bpp) {
            d[2] = sr[p];
            d[1] = sg[p];
            d[0] = sb[p];
        }
        d += b->destPadding;
        RowDone(b);
    }
    return 0;
}

// --- the variant the methods run --------------------------------------------

namespace {

// The entries are matched to the set's fields by position. All five functions have the same
// signature, so the compiler would not notice two of them swapped.
const RowWorkerSet kPlainRowWorkers = {
    &ExtractToChannelsRowsPlain, &ExtractToPicturesRowsPlain, &CombineChannelsRowsPlain,
    &CombineChannelsAlphaRowsPlain, &CombinePicturesRowsPlain,
};

struct Chosen {
    SimdLevel level;
    const RowWorkerSet* workers;
};

// Steps down from the processor's level to the first one this build has a set for. On an AVX2
// processor with a build without vector sets, each lookup gives null until the loop reaches
// kPlain, and the plain set is returned.
Chosen Choose() noexcept {
    for (SimdLevel level = ProcessorSimdLevel(); level != SimdLevel::kPlain;
         level = static_cast<SimdLevel>(static_cast<int>(level) - 1)) {
        if (const RowWorkerSet* set = RowWorkersAt(level)) return {level, set};
    }
    return {SimdLevel::kPlain, &kPlainRowWorkers};
}

// Settled among the library's static initialisers, so before any method can
// hand a worker to the runner, and never changed after: the workers read it
// without synchronising, and nothing in them asks the processor anything.
const Chosen gChosen = Choose();

}  // namespace

const RowWorkerSet* RowWorkersAt(SimdLevel level) noexcept {
    switch (level) {
        case SimdLevel::kPlain: return &kPlainRowWorkers;
#if TARN_ROW_WORKERS_SIMD
        case SimdLevel::kSse2: return &kSse2RowWorkers;
        case SimdLevel::kSsse3: return &kSsse3RowWorkers;
        case SimdLevel::kAvx2: return &kAvx2RowWorkers;
#endif
        // A level without a set in this build ends here, and the null tells Choose to try the next
        // one down.
        default: return nullptr;
    }
}

SimdLevel ChosenSimdLevel() noexcept { return gChosen.level; }

// This and the four functions below keep one address whatever level was chosen; the range and the
// returned value pass through unchanged.
std::int32_t ExtractToChannelsWorker(RowRange* range) noexcept {
    return gChosen.workers->extractToChannels(range);
}
std::int32_t ExtractToPicturesWorker(RowRange* range) noexcept {
    return gChosen.workers->extractToPictures(range);
}
std::int32_t CombineChannelsWorker(RowRange* range) noexcept {
    return gChosen.workers->combineChannels(range);
}
std::int32_t CombineChannelsAlphaWorker(RowRange* range) noexcept {
    return gChosen.workers->combineChannelsAlpha(range);
}
std::int32_t CombinePicturesWorker(RowRange* range) noexcept {
    return gChosen.workers->combinePictures(range);
}

}  // namespace tarn
