// The few Windows types and calls the picture code uses, for builds that are
// not on Windows.  Windows builds include <windows.h> instead (see
// platform/win.h), so everything here keeps the Windows names, values and
// behaviour, and the structures keep the 32-bit Windows layout when built
// 32-bit.
//
// The host and every plug-in link their own static copy of this code.  A
// handle made by one copy is used by another (the host makes a picture, a
// plug-in locks it), so nothing lives in a copy's private state: a handle
// leads to a record that carries everything about it (see winshim.cpp).
//
// Threads: as the picture code uses these calls, one thread at a time makes,
// locks, unlocks and frees a given handle, so nothing here takes a lock.
// Workers on other threads only touch the memory between lock and unlock.
//
// What the folder holds: win.h, the one header the picture code includes
// for these calls (<windows.h> on Windows, this file elsewhere), and this
// stand-in (winshim.h, winshim.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

typedef std::uint8_t  BYTE;
typedef std::uint16_t WORD;
typedef std::uint32_t DWORD;
typedef std::int32_t  LONG;
typedef unsigned int  UINT;
typedef int           BOOL;
typedef void*         LPVOID;
typedef std::size_t   SIZE_T;

typedef void*   HANDLE;
typedef HANDLE  HGLOBAL;
typedef void*   HGDIOBJ;
typedef void*   HDC;
// A distinct pointer type, as <windows.h> declares it, so that mixing up a
// bitmap with another handle fails to compile here as it does there.
struct HBITMAP__ { int unused; };
typedef HBITMAP__* HBITMAP;

#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

#define BI_RGB        0
#define BI_BITFIELDS  3

#define DIB_RGB_COLORS 0
#define DIB_PAL_COLORS 1

#define GMEM_FIXED     0x0000
#define GMEM_MOVEABLE  0x0002
#define GMEM_ZEROINIT  0x0040
#define GHND           (GMEM_MOVEABLE | GMEM_ZEROINIT)
// What GlobalFlags reports.
#define GMEM_LOCKCOUNT      0x00FF
#define GMEM_DISCARDED      0x4000
#define GMEM_INVALID_HANDLE 0x8000
#define GPTR           (GMEM_FIXED | GMEM_ZEROINIT)

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG  biWidth;
    LONG  biHeight;
    WORD  biPlanes;
    WORD  biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG  biXPelsPerMeter;
    LONG  biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD          bmiColors[1];
};

struct BITMAP {
    LONG   bmType;
    LONG   bmWidth;
    LONG   bmHeight;
    LONG   bmWidthBytes;
    WORD   bmPlanes;
    WORD   bmBitsPixel;
    LPVOID bmBits;
};

struct DIBSECTION {
    BITMAP           dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD            dsBitfields[3];
    HANDLE           dshSection;
    DWORD            dsOffset;
};

static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes everywhere");
static_assert(sizeof(RGBQUAD) == 4, "RGBQUAD is 4 bytes");
static_assert(sizeof(BITMAPINFO) == 44, "BITMAPINFO is 44 bytes everywhere");
#if UINTPTR_MAX == 0xFFFFFFFFu
// The sizes the host and Windows itself use; the picture code passes them.
static_assert(sizeof(BITMAP) == 24, "BITMAP is 24 bytes on 32-bit Windows");
static_assert(sizeof(DIBSECTION) == 84, "DIBSECTION is 84 bytes on 32-bit Windows");
#endif

extern "C" {

// Global memory.  GMEM_FIXED: the handle is the memory.  GMEM_MOVEABLE: the
// handle is not the memory, GlobalLock gives it and counts the locks, and a
// block of 0 bytes is a discarded block, which GlobalLock refuses (NULL).
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) noexcept;
LPVOID  GlobalLock(HGLOBAL block) noexcept;
// Moveable: nonzero while the block is still locked, 0 once the count
// reaches 0 or when it was not locked.  Fixed: always nonzero.
BOOL    GlobalUnlock(HGLOBAL block) noexcept;
// NULL on success, the handle itself when it is not a block.
HGLOBAL GlobalFree(HGLOBAL block) noexcept;
SIZE_T  GlobalSize(HGLOBAL block) noexcept;
// A moveable block's lock count (GMEM_LOCKCOUNT bits), with GMEM_DISCARDED
// for a discarded one; 0 for a fixed block; GMEM_INVALID_HANDLE for
// anything that is not a block.
UINT    GlobalFlags(HGLOBAL block) noexcept;

// Device-independent sections: BI_RGB with 1, 4, 8, 16, 24 or 32 bits per
// pixel, rows DWORD-aligned, negative biHeight for top-down.  Only
// DIB_RGB_COLORS and no file mapping (section NULL); hdc is not used.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits,
                         HANDLE section, DWORD offset) noexcept;
// For a section: with size >= sizeof(DIBSECTION) fills a DIBSECTION and
// returns its size, with size >= sizeof(BITMAP) fills a BITMAP, with out NULL
// returns sizeof(BITMAP).  dsBmih.biHeight is always positive and
// dsBmih.biSizeImage always filled in, as Windows reports them, so the
// orientation must be remembered by whoever made the section.  0 for
// anything that is not a section.
int     GetObjectA(HGDIOBJ object, int size, void* out) noexcept;
BOOL    DeleteObject(HGDIOBJ object) noexcept;

}  // extern "C"
