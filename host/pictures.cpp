// Pictures: bitmaps as sections or packed blocks, masks, locks, conversion.
#include <algorithm>
#include <cstring>
#include <string>

#include "host/host_internal.h"

namespace tarnhost {
namespace {

// Rows of a DWORD-aligned bitmap.
std::int32_t AlignedStride(std::int32_t width, std::int32_t depth) {
    // Bits are rounded up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32
    // is 3 words, so 12 bytes. The 64-bit product keeps a width enlarged by the settings from
    // overflowing before the division.
    return static_cast<std::int32_t>(((static_cast<std::int64_t>(width) * depth + 31) / 32) * 4);
}

// A discarded movable block: locking it fails, as a real one does.
HGLOBAL DiscardedBlock() {
    // Made on the first call and kept from then on, so every failed lock hands out the same handle
    // and no picture owns it.
    static HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 0);
    return block;
}

}  // namespace

REALobject Host::NewPicture(std::int32_t width, std::int32_t height, std::int32_t depth) {
    return MakePicture(width, height, depth, true);
}

REALobject Host::NewPictureToFill(std::int32_t width, std::int32_t height, std::int32_t depth) {
    return MakePicture(width, height, depth, false);
}

// Gives null for a size or depth it does not take and when the bitmap's memory cannot be had. The
// box comes last, so no failure path has one to give back.
REALobject Host::MakePicture(std::int32_t width, std::int32_t height, std::int32_t depth, bool pagesInAdvance) {
    // These depths are whole bytes per pixel, which the depth / 8 of the row copies relies on.
    if (depth != 8 && depth != 24 && depth != 32) return nullptr;
    if (width < 0 || height < 0 || width > 65535 || height > 65535) return nullptr;
    // The bitmap itself may be larger or smaller than the description says.
    const bool empty = width == 0 || height == 0;
    const std::int32_t bitmapWidth = empty ? width : width + pictures.headerExtraWidth;
    const std::int32_t bitmapHeight = empty ? height : height + pictures.headerExtraHeight;
    // Negative extras can eat up the whole bitmap: width 2 with an extra of -2 leaves 0 columns.
    if (!empty && (bitmapWidth < 1 || bitmapHeight < 1)) return nullptr;
    const std::int64_t aligned = AlignedStride(bitmapWidth, depth);
    // Sections cannot be empty, and 8-bit ones would need a colour table.
    const bool packed = pictures.kind != tarn::kPictureKindSection || depth == 8 || empty;
    // Padding goes to packed blocks alone, since the system lays out a section's rows itself. A
    // 12-byte row with padding 4 takes 16 bytes; negative padding counts as 0.
    const std::int64_t stride = aligned + (packed ? std::max(0, pictures.rowPadding) : 0);
    const std::int64_t bytes = stride * bitmapHeight;
    if (bytes > kHostMaxPictureBytes) return nullptr;
    // A positive height is a bottom-up bitmap: the first row in memory is
    // the bottom row.
    const bool bottomUp = strict.bottomUpPictures && (pictureSerial_++ & 1) != 0;
    const LONG headerHeight = bottomUp ? bitmapHeight : -bitmapHeight;

    HBITMAP bitmap = nullptr;
    HGLOBAL global = nullptr;
    std::uint8_t* bits = nullptr;
    std::uint8_t* contents = nullptr;
    if (!packed) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = bitmapWidth;
        info.bmiHeader.biHeight = headerHeight;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = static_cast<WORD>(depth);
        info.bmiHeader.biCompression = BI_RGB;
        void* p = nullptr;
        // With no file mapping passed in, the system allocates the pixels, and they last as long
        // as the bitmap does.
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &p, nullptr, 0);
        if (!bitmap || !p) return nullptr;
        bits = contents = static_cast<std::uint8_t*>(p);
    } else {
        // Movable matters beyond allocation: a fixed block keeps no lock count, and GlobalLocksOf
        // reads that count.
        global = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT,
                             static_cast<SIZE_T>(sizeof(BITMAPINFOHEADER) + bytes));
        if (!global) return nullptr;
        auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(global));
        if (!header) {
            GlobalFree(global);
            return nullptr;
        }
        header->biSize = sizeof(BITMAPINFOHEADER);
        header->biWidth = bitmapWidth;
        header->biHeight = headerHeight;
        header->biPlanes = 1;
        header->biBitCount = static_cast<WORD>(depth);
        header->biCompression = BI_RGB;
        // sizeImageZero wins over the delta. The sum is signed, so a delta that takes it below
        // zero is written as 0 instead of wrapping: 48 bytes with a delta of -100 give 0.
        std::int64_t sizeImage = pictures.sizeImageZero ? 0 : bytes + pictures.sizeImageDelta;
        header->biSizeImage = static_cast<DWORD>(std::max<std::int64_t>(0, sizeImage));
        contents = reinterpret_cast<std::uint8_t*>(header) + sizeof(BITMAPINFOHEADER);
    }
    // Contents as the host makes them: a pattern over every byte (byte 3 of
    // each pixel and row padding too), or the zeros both kinds come with.
    if (pagesInAdvance) PrepareLargeContents(contents, static_cast<std::size_t>(bytes));
    if (strict.patternedContents) FillFresh(contents, 0, static_cast<std::size_t>(bytes));
    // Contents must be complete by here, as the pointer came from this lock. Unlocking also brings
    // the block's count back to zero before a plug-in sees it.
    if (global) GlobalUnlock(global);

    Box* b = Allocate(kPicture, 8 * sizeof(Word));
    REALobject o = b->body;
    // The box records the size asked for, but the stride below is the real bitmap's, so rows are
    // still found when the extras make the two differ.
    b->width = width;
    b->height = height;
    b->depth = depth;
    // An 8-bit or empty picture under the section setting is packed after all and must say so;
    // other kinds are reported just as set.
    b->pictureKind = packed ? (pictures.kind == tarn::kPictureKindSection ? tarn::kPictureKindPacked : pictures.kind)
                            : tarn::kPictureKindSection;
    b->bitmap = bitmap;
    b->global = global;
    b->sectionBits = bits;
    b->stride = static_cast<std::int32_t>(stride);
    return o;
}

// The view borrows the picture's memory and takes no reference, so it is good only while the
// picture lives. On false, some of its fields may already be written.
bool Host::PixelsOf(REALobject picture, PixelView* out) const {
    const Box* b = BoxOf(picture);
    if (!b || b->kind != kPicture) return false;
    out->width = b->width;
    out->height = b->height;
    out->depth = b->depth;
    out->stride = b->stride;
    if (b->bitmap) {
        out->pixels = b->sectionBits;
    } else {
        // Blocks never move while they exist, so the address stays good
        // after the host's own short lock.
        auto* base = static_cast<std::uint8_t*>(GlobalLock(b->global));
        if (!base) return false;
        GlobalUnlock(b->global);
        // Pixels follow the header directly, for 8-bit pictures too, because MakePicture writes no
        // colour table.
        out->pixels = base + sizeof(BITMAPINFOHEADER);
    }
    return true;
}

namespace {

// Row y of the picture and of the rows outside it, one after the other.
template <class Copy>
void EachRow(const PixelView& v, std::ptrdiff_t outsideStride, Copy copy) {
    const std::size_t row = static_cast<std::size_t>(v.width) * static_cast<std::size_t>(v.depth / 8);
    // An outside stride of 0 means tightly packed rows. A negative one walks backwards: with -12,
    // row 2 lies 24 bytes before the pointer given.
    const std::ptrdiff_t stride = outsideStride ? outsideStride : static_cast<std::ptrdiff_t>(row);
    if (row == 0) return;  // an empty picture may have no pixels at all
    for (std::int32_t y = 0; y < v.height; ++y)
        copy(v.pixels + static_cast<std::ptrdiff_t>(y) * v.stride, static_cast<std::ptrdiff_t>(y) * stride, row);
}

}  // namespace

bool Host::SetPixels(REALobject picture, const std::uint8_t* rows, std::ptrdiff_t rowStride) {
    PixelView v;
    if (!PixelsOf(picture, &v)) return false;
    EachRow(v, rowStride, [&](std::uint8_t* own, std::ptrdiff_t at, std::size_t n) {
        std::memcpy(own, rows + at, n);
    });
    return true;
}

bool Host::GetPixels(REALobject picture, std::vector<std::uint8_t>* packed) const {
    PixelView v;
    if (!PixelsOf(picture, &v)) return false;
    // Row padding is left out: a 3 by 2 picture of 24 bits gives 18 bytes, though its stored rows
    // are at least 12 bytes each.
    packed->resize(static_cast<std::size_t>(v.width) * static_cast<std::size_t>(v.depth / 8) *
                   static_cast<std::size_t>(v.height));
    EachRow(v, 0, [&](const std::uint8_t* own, std::ptrdiff_t at, std::size_t n) {
        std::memcpy(packed->data() + at, own, n);
    });
    return true;
}

// The mask comes back without a reference added; the picture's own keeps it.
REALobject Host::MaskOf(REALobject picture) const {
    const Box* b = BoxOf(picture);
    return b && b->kind == kPicture ? b->mask : nullptr;
}

void Host::SetMask(REALobject picture, REALobject mask) {
    Box* b = BoxOf(picture);
    if (!b || b->kind != kPicture) return;
    if (mask && !IsPicture(mask)) {
        Problem("a mask that is not a picture");
        return;
    }
    // Retaining before releasing lets the same mask be set again without its last reference going
    // in between. A null mask just clears the old one.
    if (mask) Retain(mask);
    REALobject old = b->mask;
    b->mask = mask;
    if (old) Release(old);
}

int Host::PictureLocks(REALobject picture) const {
    const Box* b = BoxOf(picture);
    return b && b->kind == kPicture ? b->locks : 0;
}

int Host::OpenLocks() const {
    int n = 0;
    registry_->ForEach([&](const Box& box) {
        if (box.kind == kPicture) n += box.locks;
    });
    return n;
}

int GlobalLocksOf(const Box& picture) {
    // The host's own locks never outlast its calls, so every lock the
    // block's count holds is a plug-in's.
    return picture.global ? static_cast<int>(GlobalFlags(picture.global) & GMEM_LOCKCOUNT) : 0;
}

int Host::OpenGlobalLocks() const {
    int n = 0;
    registry_->ForEach([&](const Box& box) {
        if (box.kind == kPicture) n += GlobalLocksOf(box);
    });
    return n;
}

void Host::LockDescription(REALobject picture, PictureDescription* out) {
    if (!out) return Problem("lockPictureDescription without a description");
    // Cleared before the picture is checked, so a refused call leaves zeros rather than stale
    // words.
    std::memset(out, 0, sizeof *out);
    Box* b = BoxOf(picture);
    if (!b || b->kind != kPicture) return Problem("lockPictureDescription on something that is not a picture");
    // Counted before the planned failure below, so a caller must unlock in that case as well.
    ++b->locks;
    out->width = b->width;
    out->height = b->height;
    out->word4 = b->depth;
    if (ShouldFail("lockPictureDescription")) {
        // What a discarded block looks like: the lock is taken, but the
        // pixels cannot be reached.
        out->kind = tarn::kPictureKindPacked;
        out->handle = DiscardedBlock();
        return;
    }
    out->kind = b->pictureKind;
    out->handle = b->bitmap ? static_cast<void*>(b->bitmap) : static_cast<void*>(b->global);
}

void Host::UnlockDescription(REALobject picture) {
    Box* b = BoxOf(picture);
    if (!b || b->kind != kPicture) return Problem("unlockPictureDescription on something that is not a picture");
    // An unmatched unlock is reported and leaves the count at 0, so it cannot hide a later lock
    // from OpenLocks.
    if (b->locks <= 0) return Problem("unlockPictureDescription on a picture that is not locked");
    --b->locks;
}

// Either way the caller gets a reference to release: one more on a picture already 32 bits deep,
// or the new picture's own.
REALobject Host::Convert(REALobject picture, std::int32_t depth) {
    if (ShouldFail("TarnHostConvertPicture")) return nullptr;
    Box* b = BoxOf(picture);
    if (!b || b->kind != kPicture || depth != 32) return nullptr;
    if (b->depth == 32) {
        Retain(picture);
        return picture;
    }
    REALobject out = NewPicture(b->width, b->height, 32);
    if (!out) return nullptr;
    PixelView from, to;
    if (!PixelsOf(picture, &from) || !PixelsOf(out, &to)) {
        Release(out);
        return nullptr;
    }
    for (std::int32_t y = 0; y < from.height; ++y) {
        const std::uint8_t* s = from.pixels + static_cast<std::ptrdiff_t>(y) * from.stride;
        std::uint8_t* d = to.pixels + static_cast<std::ptrdiff_t>(y) * to.stride;
        // Byte 3 of each target pixel is not written and keeps what NewPicture put there. One
        // 8-bit value goes to three bytes, 0x40 becoming 40 40 40; at 24 bits, pixel 2 moves from
        // bytes 6 to 8 to bytes 8 to 10.
        for (std::int32_t x = 0; x < from.width; ++x, d += 4) {
            if (from.depth == 8) {
                d[0] = d[1] = d[2] = s[x];
            } else {
                d[0] = s[3 * x];
                d[1] = s[3 * x + 1];
                d[2] = s[3 * x + 2];
            }
        }
    }
    return out;
}

}  // namespace tarnhost
