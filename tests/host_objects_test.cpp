// The stand-in host's own objects: the live registry through growth and
// releases in any order, the audits for objects it does not know, the
// words and content of strings, and fault counting per entry when calls to
// several entries interleave.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/host_fixture.h"

namespace tarntest {
namespace {

using HostObjects = HostTest;

std::string Content(std::size_t i) {
    std::string s = "object " + std::to_string(i);
    s += '\0';  // content is taken by length, NULs and all
    s += std::string(i % 70, static_cast<char>('a' + i % 26));
    return s;
}

// Enough objects of every kind to make the registry grow several times,
// then released in a random order: every object stays what it was until
// its release, and is unknown from then on.
TEST_F(HostObjects, ManyObjectsLiveUntilReleasedInAnyOrder) {
    const tarnhost::ClassInfo* md5 = host->FindClass("MD5");
    ASSERT_TRUE(md5);
    constexpr std::size_t kObjects = 3000;
    std::vector<REALobject> objects;
    for (std::size_t i = 0; i < kObjects; ++i) {
        switch (i % 4) {
            case 0:
            case 1: objects.push_back(host->NewString(Content(i))); break;
            case 2: objects.push_back(host->NewArray(tarn::kArrayTypeUInt8, static_cast<std::int32_t>(i % 9))); break;
            default: objects.push_back(i % 8 == 3 ? host->NewPicture(2, 1, 32) : host->NewInstance(md5)); break;
        }
        ASSERT_NE(objects.back(), nullptr) << "object " << i;
    }
    EXPECT_EQ(host->LiveObjects(), baselineObjects + static_cast<int>(kObjects));

    auto check = [&](std::size_t i) {
        REALobject o = objects[i];
        EXPECT_TRUE(host->IsLive(o)) << "object " << i;
        EXPECT_EQ(host->RefCount(o), 1) << "object " << i;
        switch (i % 4) {
            case 0:
            case 1: EXPECT_EQ(host->StringValue(o), Content(i)) << "object " << i; break;
            case 2: EXPECT_EQ(host->ArrayCount(o), static_cast<std::int32_t>(i % 9)) << "object " << i; break;
            default:
                if (i % 8 == 3) EXPECT_TRUE(host->IsPicture(o)) << "object " << i;
                else EXPECT_EQ(host->ClassOf(o), md5) << "object " << i;
        }
    };
    for (std::size_t i = 0; i < kObjects; ++i) check(i);

    std::vector<std::size_t> order(kObjects);
    for (std::size_t i = 0; i < kObjects; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::vector<bool> released(kObjects, false);
    for (std::size_t n = 0; n < kObjects; ++n) {
        const std::size_t i = order[n];
        host->Release(objects[i]);
        released[i] = true;
        // Now and then, everything still there is looked up again.
        if (n % 500 == 499) {
            for (std::size_t j = 0; j < kObjects; ++j)
                if (!released[j]) check(j);
            EXPECT_EQ(host->LiveObjects(), baselineObjects + static_cast<int>(kObjects - n - 1));
        }
    }
    EXPECT_EQ(host->LiveObjects(), baselineObjects);
    EXPECT_TRUE(host->Problems().empty());
}

// What is not a live object is never taken for one: not an address inside
// an object, not one on the stack, not an object released before.  Each
// lock or unlock of such a thing is a problem the host notes.
TEST_F(HostObjects, UnknownObjectsAreNotedAndLeftAlone) {
    REALobject kept = host->NewString("kept");
    REALobject gone = host->NewString("gone");
    host->Release(gone);
    int onStack = 0;
    REALobject strangers[] = {static_cast<char*>(kept) + 4, static_cast<char*>(kept) + 16, &onStack, gone};
    for (REALobject s : strangers) {
        EXPECT_FALSE(host->IsLive(s));
        EXPECT_EQ(host->RefCount(s), 0);
        EXPECT_EQ(host->ClassOf(s), nullptr);
        EXPECT_FALSE(host->IsString(s));
        host->Retain(s);
        host->Release(s);
    }
    ASSERT_EQ(host->Problems().size(), 2 * std::size(strangers));
    for (std::size_t i = 0; i < host->Problems().size(); ++i) {
        const std::string& p = host->Problems()[i];
        EXPECT_EQ(p.rfind(i % 2 == 0 ? "REALLockObject on an unknown object" : "REALUnlockObject on an unknown", 0), 0u)
            << p;
    }
    host->ClearProblems();
    EXPECT_EQ(host->StringValue(kept), "kept");
    EXPECT_EQ(host->RefCount(kept), 1);
    host->Release(kept);
}

// A string's words as plug-ins read them: word 1 points to a buffer whose
// content starts at its second byte, word 3 is the length; the rest of the
// words are 0, and the words lie on 16 bytes.  The strict host puts junk
// before and after the content, no NUL among it; a gentle one 0s.
TEST_F(HostObjects, StringsHoldTheirWordsAndContent) {
    for (const bool junk : {true, false}) {
        host->strict.junkAroundStrings = junk;
        for (std::size_t length : {0, 1, 15, 16, 17, 63, 64, 65, 1000}) {
            std::string bytes(length, '\0');
            for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i % 7 == 3 ? 0 : 'A' + i % 26);
            REALobject s = host->NewString(bytes);
            ASSERT_TRUE(host->IsString(s));
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s) % 16, 0u) << "length " << length;
            const auto* w = static_cast<const tarn::HostStringWords*>(s);
            EXPECT_EQ(w->word0, 0u);
            EXPECT_EQ(w->word2, 0u);
            EXPECT_EQ(w->length, static_cast<tarn::Word>(length));
            ASSERT_NE(w->buffer, nullptr);
            EXPECT_EQ(w->buffer[0] != 0, junk);
            EXPECT_EQ(std::string(w->buffer + 1, length), bytes) << "length " << length;
            EXPECT_EQ(w->buffer[length + 1] != 0, junk);
            const auto* words = static_cast<const std::uint8_t*>(s);
            for (std::size_t i = sizeof(tarn::HostStringWords); i < 16 * sizeof(tarn::Word); ++i)
                EXPECT_EQ(words[i], 0) << "length " << length << ", byte " << i;
            EXPECT_EQ(host->StringValue(s), bytes);
            host->Release(s);
        }
    }
}

// The strict runner: every range on a thread of its own, each with its own
// copy of the block, the counts added up; a worker that counts rows it has
// not begun is caught.
namespace runner_workers {
std::atomic<int> gCalls{0};
std::int32_t CountEachRow(tarn::RowRange* r) noexcept {
    gCalls.fetch_add(1);
    for (tarn::Word row = r->first; row < r->end; ++row)
        __atomic_fetch_add(&r->block->rowsDone, 1, __ATOMIC_RELEASE);
    return 0;
}
std::int32_t CountAheadOfTheRows(tarn::RowRange* r) noexcept {
    // Counted twice over for a while, then right: only a watcher sees it.
    __atomic_fetch_add(&r->block->rowsDone, 2 * (r->end - r->first), __ATOMIC_RELEASE);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    __atomic_fetch_sub(&r->block->rowsDone, r->end - r->first, __ATOMIC_RELEASE);
    return 0;
}
}  // namespace runner_workers

TEST_F(HostObjects, StrictRunnerCountsCopiesAndCatchesCountsAhead) {
    tarn::WorkBlock block{};
    block.width = 3;
    block.height = 40;
    host->runner.threads = 4;
    runner_workers::gCalls = 0;
    host->RunRowRanges(&block, runner_workers::CountEachRow);
    EXPECT_EQ(block.rowsDone, 40);
    EXPECT_EQ(runner_workers::gCalls.load(), 4);
    EXPECT_TRUE(host->Problems().empty());
    host->RunRowRanges(&block, runner_workers::CountAheadOfTheRows);
    ASSERT_FALSE(host->Problems().empty());
    EXPECT_NE(host->Problems().front().find("ran ahead"), std::string::npos) << host->Problems().front();
    host->ClearProblems();
}

// Faults are counted per entry, whichever entries are called in between,
// and from the moment they are asked for.
TEST_F(HostObjects, FaultsCountEachEntryAcrossOtherEntries) {
    using BuildString = REALobject (*)(const char*, std::int32_t);
    using NewPicture = REALobject (*)(std::int32_t, std::int32_t, std::int32_t);
    auto build = reinterpret_cast<BuildString>(host->Resolve("REALBuildString"));
    auto picture = reinterpret_cast<NewPicture>(host->Resolve("newPicture"));
    ASSERT_TRUE(build && picture);

    host->ClearFaults();
    host->FailCall("REALBuildString", 3);
    host->FailCall("newPicture", 2);
    // Strings 1 and 2, picture 1, string 3 (fails), picture 2 (fails),
    // string 4, picture 3.
    const char* calls = "SSPSPSP";
    const bool fails[] = {false, false, false, true, true, false, false};
    for (int i = 0; calls[i]; ++i) {
        REALobject o = calls[i] == 'S' ? build("ab", 2) : picture(1, 1, 32);
        EXPECT_EQ(o == nullptr, fails[i]) << "call " << i;
        if (o) host->Release(o);
    }
    EXPECT_EQ(host->FaultsInjected(), 2);
    EXPECT_EQ(host->InjectedFaults(), (std::vector<std::string>{"REALBuildString", "newPicture"}));
    EXPECT_EQ(host->FallibleCalls(), 7);

    // Counted afresh after ClearFaults; a fault asked for later counts from then.
    host->ClearFaults();
    REALobject first = build("x", 1);
    ASSERT_TRUE(first);
    host->Release(first);
    host->FailCall("REALBuildString", 1);
    EXPECT_EQ(build("y", 1), nullptr);
    REALobject after = build("z", 1);
    EXPECT_TRUE(after);
    host->Release(after);
    host->FailAnyCall(2);
    REALobject p = picture(1, 1, 32);
    EXPECT_TRUE(p);
    host->Release(p);
    EXPECT_EQ(build("w", 1), nullptr);
    EXPECT_EQ(host->FaultsInjected(), 2);
    host->ClearFaults();
}

}  // namespace
}  // namespace tarntest
