// The audit of packed pictures' blocks: the host reads each block's lock
// count as the system keeps it, so a plug-in that leaves a block locked is
// seen however it took the lock.
#include <string>
#include <vector>

#include "platform/win.h"
#include "tests/host_fixture.h"

namespace tarntest {
namespace {

// The count the audit reads, on the stand-in and on Windows alike: locks
// taken and undone in this order (+ a lock, - an unlock) leave it here.
struct LockSteps {
    const char* steps;
    unsigned count;
};

const LockSteps kLockSteps[] = {
    {"", 0}, {"+", 1}, {"+-", 0}, {"++", 2}, {"++-", 1}, {"+--", 0}, {"+++--", 1},
};

TEST(GlobalLockCount, FlagsGiveTheLocksHeld) {
    for (const LockSteps& c : kLockSteps) {
        SCOPED_TRACE(std::string("steps \"") + c.steps + "\"");
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 16);
        ASSERT_NE(block, nullptr);
        for (const char* s = c.steps; *s; ++s) {
            if (*s == '+') EXPECT_NE(GlobalLock(block), nullptr);
            else GlobalUnlock(block);
        }
        EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, c.count);
        EXPECT_EQ(GlobalFlags(block) & GMEM_DISCARDED, 0u);
        while (GlobalFlags(block) & GMEM_LOCKCOUNT) GlobalUnlock(block);
        EXPECT_EQ(GlobalFree(block), nullptr);
    }
}

TEST(GlobalLockCount, FixedAndDiscardedBlocks) {
    HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 16);
    ASSERT_NE(fixed, nullptr);
    EXPECT_NE(GlobalLock(fixed), nullptr);
    EXPECT_EQ(GlobalFlags(fixed) & GMEM_LOCKCOUNT, 0u) << "a fixed block counts no locks";
    GlobalUnlock(fixed);
    GlobalFree(fixed);
    HGLOBAL discarded = GlobalAlloc(GMEM_MOVEABLE, 0);
    ASSERT_NE(discarded, nullptr);
    EXPECT_EQ(GlobalLock(discarded), nullptr);
    EXPECT_EQ(GlobalFlags(discarded), static_cast<UINT>(GMEM_DISCARDED));
    GlobalFree(discarded);
}

// A packed source locked as the picture code locks it (the description,
// then the block), with some of the block's locks left held: the host
// counts them while the picture lives and reports them when it goes.
struct HeldLocks {
    int blockLocks, blockUnlocks;
};

const HeldLocks kHeldLocks[] = {{0, 0}, {1, 1}, {1, 0}, {2, 1}, {2, 0}};

using GlobalLockAudit = HostTest;

TEST_F(GlobalLockAudit, BlocksLeftLockedAreCountedAndReported) {
    using Lock = void (*)(REALobject, tarn::PictureDescription*);
    using Unlock = void (*)(REALobject);
    auto lock = reinterpret_cast<Lock>(host->Resolve("lockPictureDescription"));
    auto unlock = reinterpret_cast<Unlock>(host->Resolve("unlockPictureDescription"));
    ASSERT_TRUE(lock && unlock);
    host->pictures.kind = tarn::kPictureKindPacked;
    for (const HeldLocks& c : kHeldLocks) {
        SCOPED_TRACE(::testing::Message() << c.blockLocks << " lock(s), " << c.blockUnlocks << " unlock(s)");
        const int held = c.blockLocks - c.blockUnlocks;
        REALobject picture = host->NewPicture(3, 2, 32);
        ASSERT_NE(picture, nullptr);
        tarn::PictureDescription d{};
        lock(picture, &d);
        for (int i = 0; i < c.blockLocks; ++i) EXPECT_NE(GlobalLock(d.handle), nullptr);
        for (int i = 0; i < c.blockUnlocks; ++i) GlobalUnlock(d.handle);
        unlock(picture);
        EXPECT_EQ(host->OpenLocks(), 0);
        EXPECT_EQ(host->OpenGlobalLocks(), held);
        host->Release(picture);
        EXPECT_EQ(host->Problems().size(), held > 0 ? 1u : 0u);
        if (held > 0 && !host->Problems().empty()) {
            EXPECT_NE(host->Problems().front().find("block locked " + std::to_string(held)), std::string::npos)
                << host->Problems().front();
        }
        host->ClearProblems();
    }
}

}  // namespace
}  // namespace tarntest
