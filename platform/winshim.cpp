// Global memory blocks and device-independent sections for builds that are
// not on Windows.
//
// The host and each plug-in carry their own copy of this file, and handles
// cross between the copies.  So every handle is the address right after a
// Record that says all there is to know about it; no copy keeps a table of
// its own.  The Record is therefore the contract between copies: change its
// layout only together with kRecordMagic, so that a copy built from older
// source refuses handles it could misread instead of misreading them.
//
// Memory of a handle:
//   fixed block     [Record][memory ...]            handle == memory
//   moveable block  [Record][cell]  + memory apart   handle == &cell
//   section         [Record][cell]  + pixels apart   handle == &cell
// The cell only gives moveable blocks and sections an address of their own,
// so that a handle is never mistaken for the memory it stands for.
//
// No locks: see the header.

#include "platform/winshim.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uint32_t kRecordMagic = 0x314D4853u;  // "SHM1"

enum : std::uint32_t { kFixedBlock = 1, kMoveableBlock = 2, kSection = 3 };

struct Record {
    std::uint32_t  magic;   // kRecordMagic while the handle lives, 0 once freed
    std::uint32_t  kind;
    std::uint32_t  locks;   // moveable blocks only
    std::uint32_t  unused;
    std::size_t    bytes;   // bytes of memory
    unsigned char* memory;  // null for a discarded block
    DIBSECTION     section; // sections only: what GetObjectA reports
};

// The memory after a Record (a fixed block's data) keeps malloc's alignment.
constexpr std::size_t kAlign = alignof(std::max_align_t);
constexpr std::size_t kRecordBytes = (sizeof(Record) + kAlign - 1) / kAlign * kAlign;
constexpr std::size_t kCellBytes = kAlign;

void* HandleOf(Record* record) noexcept {
    return reinterpret_cast<unsigned char*>(record) + kRecordBytes;
}

// The record of a live handle of the given kind (0: any kind), or null.
// Null, misaligned and foreign pointers are refused by the checks that cost
// nothing; a handle that was freed is the caller's bug, as on Windows.
Record* FindRecord(const void* handle, std::uint32_t kind) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(handle);
    if (address < kRecordBytes || address % alignof(Record) != 0) return nullptr;
    auto* record = reinterpret_cast<Record*>(address - kRecordBytes);
    if (record->magic != kRecordMagic) return nullptr;
    if (kind != 0 && record->kind != kind) return nullptr;
    return record;
}

void Release(Record* record) noexcept {
    record->magic = 0;  // a copy that is handed this handle again refuses it
    std::free(record);
}

Record* NewRecord(std::size_t extra, std::uint32_t kind) noexcept {
    auto* record = static_cast<Record*>(std::calloc(1, kRecordBytes + extra));
    if (!record) return nullptr;
    record->magic = kRecordMagic;
    record->kind = kind;
    return record;
}

// Windows does not promise zeroes without GMEM_ZEROINIT; a visible pattern
// makes code that relies on them fail here too, not only there.
void FillUninitialised(void* memory, std::size_t bytes) noexcept {
    std::memset(memory, 0xCD, bytes);
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) noexcept {
    const bool zero = (flags & GMEM_ZEROINIT) != 0;
    if ((flags & GMEM_MOVEABLE) == 0) {
        if (bytes > SIZE_MAX - kRecordBytes - 1) return nullptr;
        // One byte at least, so that the handle points into the allocation.
        Record* record = NewRecord(bytes == 0 ? 1 : bytes, kFixedBlock);
        if (!record) return nullptr;
        record->bytes = bytes;
        record->memory = static_cast<unsigned char*>(HandleOf(record));
        if (!zero) FillUninitialised(record->memory, bytes);  // a Record comes zeroed
        return HandleOf(record);
    }
    unsigned char* memory = nullptr;  // stays null for a discarded block
    if (bytes > 0) {
        // Zeroed blocks from calloc: large ones as the system's zero pages.
        memory = static_cast<unsigned char*>(zero ? std::calloc(bytes, 1) : std::malloc(bytes));
        if (!memory) return nullptr;
        if (!zero) FillUninitialised(memory, bytes);
    }
    Record* record = NewRecord(kCellBytes, kMoveableBlock);
    if (!record) {
        std::free(memory);
        return nullptr;
    }
    record->bytes = bytes;
    record->memory = memory;
    return HandleOf(record);
}

LPVOID GlobalLock(HGLOBAL block) noexcept {
    Record* record = FindRecord(block, 0);
    if (!record) return nullptr;
    if (record->kind == kFixedBlock) return record->memory;
    if (record->kind != kMoveableBlock || !record->memory) return nullptr;
    ++record->locks;
    return record->memory;
}

BOOL GlobalUnlock(HGLOBAL block) noexcept {
    Record* record = FindRecord(block, 0);
    if (!record) return FALSE;
    // A fixed block has no lock count; Windows answers TRUE for it.
    if (record->kind == kFixedBlock) return TRUE;
    if (record->kind != kMoveableBlock || record->locks == 0) return FALSE;
    --record->locks;
    return record->locks != 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL block) noexcept {
    if (!block) return nullptr;
    Record* record = FindRecord(block, 0);
    if (!record || record->kind == kSection) return block;
    // Windows frees a block even while it is locked; so do we.
    if (record->kind == kMoveableBlock) std::free(record->memory);
    Release(record);
    return nullptr;
}

SIZE_T GlobalSize(HGLOBAL block) noexcept {
    const Record* record = FindRecord(block, 0);
    if (!record || record->kind == kSection) return 0;
    return record->bytes;
}

UINT GlobalFlags(HGLOBAL block) noexcept {
    const Record* record = FindRecord(block, 0);
    if (!record || record->kind == kSection) return GMEM_INVALID_HANDLE;
    if (record->kind == kFixedBlock) return 0;
    const UINT locks = record->locks < GMEM_LOCKCOUNT ? record->locks : GMEM_LOCKCOUNT;
    return locks | (record->memory ? 0u : static_cast<UINT>(GMEM_DISCARDED));
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits,
                         HANDLE section, DWORD) noexcept {
    if (bits) *bits = nullptr;
    if (!info || usage != DIB_RGB_COLORS || section) return nullptr;
    const BITMAPINFOHEADER& header = info->bmiHeader;
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biPlanes != 1 ||
        header.biCompression != BI_RGB)
        return nullptr;
    switch (header.biBitCount) {
        case 1: case 4: case 8: case 16: case 24: case 32: break;
        default: return nullptr;
    }
    if (header.biWidth <= 0 || header.biHeight == 0) return nullptr;

    const std::uint64_t rows = header.biHeight < 0
                                   ? 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(header.biHeight))
                                   : static_cast<std::uint64_t>(header.biHeight);
    const std::uint64_t stride =
        (static_cast<std::uint64_t>(header.biWidth) * header.biBitCount + 31) / 32 * 4;
    const std::uint64_t total = stride * rows;
    // biSizeImage is a DWORD and bmWidthBytes a LONG: larger cannot be described.
    if (total > 0xFFFFFFFFu || total > SIZE_MAX || stride > 0x7FFFFFFFu) return nullptr;

    // Section memory comes zeroed on Windows.
    auto* pixels = static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(total), 1));
    if (!pixels) return nullptr;
    Record* record = NewRecord(kCellBytes, kSection);
    if (!record) {
        std::free(pixels);
        return nullptr;
    }
    record->bytes = static_cast<std::size_t>(total);
    record->memory = pixels;

    DIBSECTION& ds = record->section;
    ds.dsBm.bmType = 0;
    ds.dsBm.bmWidth = header.biWidth;
    ds.dsBm.bmHeight = static_cast<LONG>(rows);
    ds.dsBm.bmWidthBytes = static_cast<LONG>(stride);
    ds.dsBm.bmPlanes = 1;
    ds.dsBm.bmBitsPixel = header.biBitCount;
    ds.dsBm.bmBits = pixels;
    ds.dsBmih = header;
    ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);  // whatever header came in
    ds.dsBmih.biHeight = static_cast<LONG>(rows); // Windows reports it positive
    ds.dsBmih.biSizeImage = static_cast<DWORD>(total);
    // What Windows reports besides: the colour count of a palette format,
    // the 5-5-5 masks of a 16-bit one (none for 24 and 32 bits), and no
    // offset, as there is no file mapping to be offset into.
    if (header.biBitCount <= 8 && ds.dsBmih.biClrUsed == 0)
        ds.dsBmih.biClrUsed = 1u << header.biBitCount;
    if (header.biBitCount == 16) {
        ds.dsBitfields[0] = 0x7C00u;
        ds.dsBitfields[1] = 0x03E0u;
        ds.dsBitfields[2] = 0x001Fu;
    }
    ds.dshSection = nullptr;
    ds.dsOffset = 0;

    if (bits) *bits = pixels;
    return static_cast<HBITMAP>(HandleOf(record));
}

int GetObjectA(HGDIOBJ object, int size, void* out) noexcept {
    const Record* record = FindRecord(object, kSection);
    if (!record) return 0;
    if (!out) return static_cast<int>(sizeof(BITMAP));
    if (size >= static_cast<int>(sizeof(DIBSECTION))) {
        std::memcpy(out, &record->section, sizeof(DIBSECTION));
        return static_cast<int>(sizeof(DIBSECTION));
    }
    if (size >= static_cast<int>(sizeof(BITMAP))) {
        std::memcpy(out, &record->section.dsBm, sizeof(BITMAP));
        return static_cast<int>(sizeof(BITMAP));
    }
    return 0;
}

BOOL DeleteObject(HGDIOBJ object) noexcept {
    Record* record = FindRecord(object, kSection);
    if (!record) return FALSE;
    std::free(record->memory);
    Release(record);
    return TRUE;
}
