#include "channels/picture_access.h"

namespace tarn {
namespace {

// Bit-field pictures are read like BI_RGB ones only with these masks: red in
// byte 2, green in byte 1, blue in byte 0.
constexpr DWORD kRedMask = 0x00FF0000u, kGreenMask = 0x0000FF00u, kBlueMask = 0x000000FFu;

bool PlainLayout(const BITMAPINFOHEADER& h, const DWORD* bitfields) noexcept {
    if (h.biCompression == BI_RGB) return true;
    return bitfields && h.biCompression == BI_BITFIELDS && h.biBitCount == 32 &&
           bitfields[0] == kRedMask && bitfields[1] == kGreenMask && bitfields[2] == kBlueMask;
}

// Fills the row geometry from the description and the header, and checks
// that every row lies inside the `available` bytes from `pixels` on.
//
// The workers step rows and columns by the description's height and width,
// and rows by the bitmap's own stride.  The bitmap may be larger than the
// description (its further columns and rows are not touched); one whose
// memory holds fewer rows, or shorter rows, than the description claims is
// refused.
//
// The stride is biSizeImage over the bitmap's rows, as the host states it.
// Uncompressed bitmaps may leave biSizeImage 0; their rows are then
// DWORD-aligned, as Windows lays them out.  A biSizeImage that is not a
// whole number of rows, or gives rows shorter than the bitmap's pixels,
// describes no bitmap we can step through and is refused rather than
// guessed at.
bool SetGeometry(PictureAccess* a, std::uint64_t available, const DWORD* bitfields) noexcept {
    const BITMAPINFOHEADER& h = *a->header;
    const std::int64_t width = a->description.width;
    const std::int64_t height = a->description.height;
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) return false;
    const std::int64_t bitmapWidth = h.biWidth;
    const std::int64_t bitmapRows = h.biHeight < 0 ? -std::int64_t{h.biHeight} : std::int64_t{h.biHeight};
    if (bitmapWidth < 1 || bitmapRows < 1) return false;
    if (h.biBitCount < 1 || h.biBitCount > 32 || !PlainLayout(h, bitfields)) return false;

    const std::int64_t rowBytes = (width * h.biBitCount + 7) / 8;
    const std::int64_t bitmapRowBytes = (bitmapWidth * h.biBitCount + 7) / 8;
    std::int64_t stride = (bitmapWidth * h.biBitCount + 31) / 32 * 4;
    if (h.biSizeImage != 0) {
        if (h.biSizeImage % bitmapRows != 0) return false;
        stride = h.biSizeImage / bitmapRows;
    }
    if (stride < bitmapRowBytes || stride < rowBytes || stride > INT32_MAX) return false;
    if (static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(height) > available) return false;

    a->width = static_cast<std::int32_t>(width);
    a->height = static_cast<std::int32_t>(height);
    a->stride = static_cast<std::int32_t>(stride);
    a->padding = static_cast<std::int32_t>(stride - rowBytes);
    return true;
}

bool FindSection(PictureAccess* a) noexcept {
    a->bitmap = static_cast<HBITMAP>(a->description.handle);
    if (GetObjectA(a->bitmap, sizeof(DIBSECTION), &a->section) != static_cast<int>(sizeof(DIBSECTION)))
        return false;
    if (!a->section.dsBm.bmBits || a->section.dsBm.bmWidthBytes <= 0) return false;
    a->pixels = static_cast<std::uint8_t*>(a->section.dsBm.bmBits);
    a->header = &a->section.dsBmih;
    // The section's memory is bmHeight rows of bmWidthBytes.
    const std::int64_t rows = a->section.dsBm.bmHeight < 0 ? -std::int64_t{a->section.dsBm.bmHeight}
                                                            : std::int64_t{a->section.dsBm.bmHeight};
    const auto available = static_cast<std::uint64_t>(a->section.dsBm.bmWidthBytes) *
                           static_cast<std::uint64_t>(rows);
    return SetGeometry(a, available, a->section.dsBitfields);
}

bool FindPackedBitmap(PictureAccess* a) noexcept {
    a->globalBlock = GlobalLock(a->description.handle);
    if (!a->globalBlock) return false;  // a discarded block
    const SIZE_T blockBytes = GlobalSize(a->description.handle);
    if (blockBytes < sizeof(BITMAPINFOHEADER)) return false;
    a->header = static_cast<BITMAPINFOHEADER*>(a->globalBlock);
    // The pixels follow the 40-byte header directly: no colour table, no
    // bit-field masks, no longer header.
    if (a->header->biSize != sizeof(BITMAPINFOHEADER)) return false;
    a->pixels = static_cast<std::uint8_t*>(a->globalBlock) + sizeof(BITMAPINFOHEADER);
    return SetGeometry(a, blockBytes - sizeof(BITMAPINFOHEADER), nullptr);
}

}  // namespace

bool LockPicture(REALobject picture, PictureAccess* access) noexcept {
    *access = PictureAccess{};
    if (!picture) return false;
    access->picture = picture;
    lockPictureDescription(picture, &access->description);
    const bool found = access->description.kind == kPictureKindSection ? FindSection(access)
                                                                        : FindPackedBitmap(access);
    if (!found) {
        UnlockPicture(access);
        return false;
    }
    return true;
}

void UnlockPicture(PictureAccess* access) noexcept {
    if (!access->picture) return;
    if (access->globalBlock) GlobalUnlock(access->description.handle);
    unlockPictureDescription(access->picture);
    *access = PictureAccess{};
}

}  // namespace tarn
