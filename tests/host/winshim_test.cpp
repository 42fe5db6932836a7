// The stand-in for the Windows calls must behave as Windows does where the
// picture code and the host depend on it, and a handle must work in any copy
// of the code, since the host and each plug-in carry their own.

#include "platform/winshim.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

TEST(WinShimLayout, MatchesWindows) {
    // The host writes a bare 40-byte header in front of a packed bitmap and
    // the picture code reads these fields from it by position.
    EXPECT_EQ(sizeof(BITMAPINFOHEADER), 40u);
    EXPECT_EQ(offsetof(BITMAPINFOHEADER, biBitCount), 14u);
    EXPECT_EQ(offsetof(BITMAPINFOHEADER, biSizeImage), 20u);
    EXPECT_EQ(offsetof(BITMAPINFO, bmiColors), 40u);
    EXPECT_EQ(offsetof(DIBSECTION, dsBmih), sizeof(BITMAP));
    if (sizeof(void*) == 4) {
        EXPECT_EQ(sizeof(BITMAP), 24u);
        EXPECT_EQ(sizeof(DIBSECTION), 84u);
        EXPECT_EQ(offsetof(DIBSECTION, dsOffset), 80u);
    }
}

TEST(WinShimGlobal, MoveableBlockCountsLocks) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 64);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 64u);

    auto* p = static_cast<unsigned char*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_NE(static_cast<void*>(p), h);  // the handle is not the memory
    EXPECT_EQ(std::vector<unsigned char>(p, p + 64), std::vector<unsigned char>(64, 0));
    p[63] = 7;

    EXPECT_EQ(GlobalLock(h), p);          // second lock, same memory
    EXPECT_NE(GlobalUnlock(h), FALSE);    // still locked once
    EXPECT_EQ(GlobalUnlock(h), FALSE);    // count reaches 0
    EXPECT_EQ(GlobalUnlock(h), FALSE);    // not locked any more: stays 0
    EXPECT_EQ(static_cast<unsigned char*>(GlobalLock(h))[63], 7);
    EXPECT_EQ(GlobalUnlock(h), FALSE);
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(WinShimGlobal, ZeroByteMoveableBlockIsDiscarded) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GlobalUnlock(h), FALSE);
    EXPECT_EQ(GlobalSize(h), 0u);
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(WinShimGlobal, FixedBlockIsItsOwnMemoryAndUncounted) {
    HGLOBAL h = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, 10);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalLock(h), h);
    EXPECT_EQ(static_cast<unsigned char*>(h)[9], 0);
    EXPECT_NE(GlobalUnlock(h), FALSE);  // no count: Windows says TRUE
    EXPECT_EQ(GlobalSize(h), 10u);
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(WinShimHandles, ForeignAndWrongKindHandlesAreRefused) {
    // Plain memory that holds no record: every call must say no.  (Windows
    // would take such a pointer for a fixed block; refusing it is safer.)
    alignas(std::max_align_t) unsigned char plain[512] = {};
    void* foreign = plain + 256;
    EXPECT_EQ(GlobalLock(foreign), nullptr);
    EXPECT_EQ(GlobalSize(foreign), 0u);
    EXPECT_EQ(GlobalFree(foreign), foreign);
    EXPECT_EQ(GetObjectA(foreign, sizeof(DIBSECTION), plain), 0);
    EXPECT_EQ(DeleteObject(foreign), FALSE);
    EXPECT_EQ(GlobalLock(nullptr), nullptr);
    EXPECT_EQ(GlobalFree(nullptr), nullptr);
    EXPECT_EQ(GetObjectA(nullptr, sizeof(DIBSECTION), plain), 0);

    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 8);
    DIBSECTION ds{};
    EXPECT_EQ(GetObjectA(block, sizeof ds, &ds), 0);
    EXPECT_EQ(DeleteObject(block), FALSE);
    EXPECT_EQ(GlobalFree(block), nullptr);

    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 1, 1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(GlobalLock(bitmap), nullptr);
    EXPECT_EQ(GlobalFree(bitmap), static_cast<HGLOBAL>(bitmap));
    EXPECT_EQ(DeleteObject(bitmap), TRUE);
}

BITMAPINFO SectionInfo(LONG width, LONG height, WORD depth, DWORD compression = BI_RGB) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, depth, compression,
                      0, 0, 0, 0, 0};
    return info;
}

struct SectionCase {
    LONG width, height;
    WORD depth;
    LONG stride;
};

// Names the case in test lists (the padding bytes of the record would
// otherwise be printed as they happen to be).
void PrintTo(const SectionCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height << "x" << c.depth;
}

class WinShimSection : public ::testing::TestWithParam<SectionCase> {};

TEST_P(WinShimSection, DescribesItselfAsWindowsDoes) {
    const SectionCase c = GetParam();
    const LONG rows = c.height < 0 ? -c.height : c.height;
    BITMAPINFO info = SectionInfo(c.width, c.height, c.depth);
    void* bits = nullptr;
    HBITMAP h = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(bits, nullptr);
    std::memset(bits, 0xAB, static_cast<size_t>(c.stride) * rows);  // all of it is ours

    DIBSECTION ds;
    std::memset(&ds, 0x5A, sizeof ds);
    ASSERT_EQ(GetObjectA(h, sizeof ds, &ds), static_cast<int>(sizeof(DIBSECTION)));
    EXPECT_EQ(ds.dsBm.bmBits, bits);
    EXPECT_EQ(ds.dsBm.bmWidth, c.width);
    EXPECT_EQ(ds.dsBm.bmHeight, rows);
    EXPECT_EQ(ds.dsBm.bmWidthBytes, c.stride);
    EXPECT_EQ(ds.dsBm.bmBitsPixel, c.depth);
    EXPECT_EQ(ds.dsBmih.biSize, 40u);
    EXPECT_EQ(ds.dsBmih.biWidth, c.width);
    EXPECT_EQ(ds.dsBmih.biHeight, rows);  // positive, whatever the orientation
    EXPECT_EQ(ds.dsBmih.biBitCount, c.depth);
    EXPECT_EQ(ds.dsBmih.biSizeImage, static_cast<DWORD>(c.stride * rows));  // 0 was passed
    EXPECT_EQ(ds.dshSection, nullptr);

    // A BITMAP-sized buffer gets the BITMAP and nothing past it.
    DIBSECTION small;
    std::memset(&small, 0x5A, sizeof small);
    ASSERT_EQ(GetObjectA(h, sizeof(BITMAP), &small), static_cast<int>(sizeof(BITMAP)));
    EXPECT_EQ(std::memcmp(&small.dsBm, &ds.dsBm, sizeof(BITMAP)), 0);
    EXPECT_EQ(small.dsBmih.biSize, 0x5A5A5A5Au);
    EXPECT_EQ(GetObjectA(h, sizeof(BITMAP) - 1, &small), 0);

    EXPECT_EQ(DeleteObject(h), TRUE);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, WinShimSection,
    ::testing::Values(SectionCase{3, -2, 32, 12},   // top-down
                      SectionCase{3, 2, 32, 12},    // bottom-up
                      SectionCase{1, 2, 24, 4},     // 3 bytes padded to 4
                      SectionCase{3, 1, 24, 12},    // 9 -> 12
                      SectionCase{5, -3, 24, 16},   // 15 -> 16
                      SectionCase{5, 2, 8, 8}));

TEST(WinShimSection, RefusesWhatItCannotMake) {
    struct Bad {
        const char* what;
        BITMAPINFO info;
        UINT usage;
    };
    const Bad cases[] = {
        {"zero width", SectionInfo(0, 2, 32), DIB_RGB_COLORS},
        {"negative width", SectionInfo(-1, 2, 32), DIB_RGB_COLORS},
        {"zero height", SectionInfo(2, 0, 32), DIB_RGB_COLORS},
        {"odd depth", SectionInfo(2, 2, 12), DIB_RGB_COLORS},
        {"bit fields", SectionInfo(2, 2, 32, BI_BITFIELDS), DIB_RGB_COLORS},
        {"palette indices", SectionInfo(2, 2, 8), DIB_PAL_COLORS},
        {"more than a DWORD of pixels", SectionInfo(0x7FFFFFFF, 0x7FFFFFFF, 32), DIB_RGB_COLORS},
    };
    for (const Bad& c : cases) {
        void* bits = &bits;
        EXPECT_EQ(CreateDIBSection(nullptr, &c.info, c.usage, &bits, nullptr, 0), nullptr) << c.what;
        EXPECT_EQ(bits, nullptr) << c.what;
    }
    void* bits = nullptr;
    EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
}

}  // namespace

// A second copy of the code, compiled into this file under other names, as a
// plug-in links its own next to the host's.  Handles made by either copy must
// work in the other: all a copy needs is the handle's record.
#define GlobalAlloc      OtherGlobalAlloc
#define GlobalLock       OtherGlobalLock
#define GlobalUnlock     OtherGlobalUnlock
#define GlobalFree       OtherGlobalFree
#define GlobalSize       OtherGlobalSize
#define GlobalFlags      OtherGlobalFlags
#define CreateDIBSection OtherCreateDIBSection
#define GetObjectA       OtherGetObjectA
#define DeleteObject     OtherDeleteObject
#include "platform/winshim.cpp"
#undef GlobalAlloc
#undef GlobalLock
#undef GlobalUnlock
#undef GlobalFree
#undef GlobalSize
#undef GlobalFlags
#undef CreateDIBSection
#undef GetObjectA
#undef DeleteObject

namespace {

TEST(WinShimCopies, HandlesCrossBetweenCopies) {
    // Host copy makes and fills a block; the other copy locks, counts and frees it.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40);
    auto* p = static_cast<unsigned char*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    p[0] = 40;
    EXPECT_EQ(OtherGlobalSize(h), 40u);
    EXPECT_EQ(OtherGlobalLock(h), p);
    EXPECT_NE(OtherGlobalUnlock(h), FALSE);  // the count is the record's, shared
    EXPECT_EQ(GlobalUnlock(h), FALSE);
    EXPECT_EQ(OtherGlobalFree(h), nullptr);

    HGLOBAL discarded = OtherGlobalAlloc(GMEM_MOVEABLE, 0);
    EXPECT_EQ(GlobalLock(discarded), nullptr);
    EXPECT_EQ(GlobalFree(discarded), nullptr);

    BITMAPINFO info = SectionInfo(3, -2, 32);
    void* bits = nullptr;
    HBITMAP bitmap = OtherCreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    DIBSECTION ds{};
    ASSERT_EQ(GetObjectA(bitmap, sizeof ds, &ds), static_cast<int>(sizeof ds));
    EXPECT_EQ(ds.dsBm.bmBits, bits);
    EXPECT_EQ(ds.dsBmih.biSizeImage, 24u);
    EXPECT_EQ(DeleteObject(bitmap), TRUE);
}

}  // namespace
