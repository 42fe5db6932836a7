// Direct access to a host picture's pixels, in either of the two forms the
// host hands out: a device-independent section (kPictureKindSection) or a
// packed bitmap in a movable global memory block (any other kind, the host's
// own saying kPictureKindPacked: 40-byte header, then the pixel rows).
//
// Pixel layout of the 32-bit pictures the mixer works on: 4 bytes, byte 0
// blue, 1 green, 2 red; byte 3 is neither read nor written.  Masks have the
// same layout and carry their level in bytes 0 to 2.
//
// Rows are taken in memory order, whatever the bitmap's orientation: row r
// starts at pixels + r * stride.
#pragma once

#include "binding/binding.h"
#include "platform/win.h"

namespace tarn {

// One per locked picture, on the caller's stack.  A zero-initialised record
// is "not locked"; UnlockPicture leaves it so again.
struct PictureAccess {
    REALobject         picture;      // the locked picture, borrowed (no reference added); nil when not locked
    PictureDescription description;  // filled by lockPictureDescription
    std::uint8_t*      pixels;       // first byte of the first row in memory; null when not locked
    void*              globalBlock;  // the block GlobalLock gave (packed form), else null
    BITMAPINFOHEADER*  header;       // inside the block or inside `section`; null when not locked
    HBITMAP            bitmap;       // sections only: copy of the handle, else null
    DIBSECTION         section;      // sections only: filled by GetObjectA

    // Row geometry, worked out and checked against the memory by LockPicture.
    std::int32_t width;    // pixels per row, >= 1
    std::int32_t height;   // rows, >= 1
    std::int32_t stride;   // bytes from one row start to the next
    std::int32_t padding;  // bytes after a row's last pixel: stride - row bytes
};

// Locks the picture and finds its pixels.  True only when every row of the
// stated geometry lies inside the picture's memory: pictures without pixels
// (width or height 0), headers that do not describe whole rows of at least
// the row's bytes, or describe more rows than the memory holds, compressed
// or unreadable bitmaps are refused.  A refused lock is undone completely;
// nothing is left locked.
bool LockPicture(REALobject picture, PictureAccess* access) noexcept;

// Ends a lock LockPicture took; does nothing for a record that is not locked.
void UnlockPicture(PictureAccess* access) noexcept;

inline std::int32_t BitsPerPixel(const PictureAccess& access) noexcept {
    return access.header ? access.header->biBitCount : 0;
}

// A locked 32-bit picture of this size, the only kind the row workers touch.
inline bool IsPixelPicture(const PictureAccess& access, std::int32_t width, std::int32_t height) noexcept {
    return BitsPerPixel(access) == 32 && access.width == width && access.height == height;
}

}  // namespace tarn
