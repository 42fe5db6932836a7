// The stand-in host's row runner as strict settings run it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "tests/host_fixture.h"

namespace tarntest {
namespace {

using HostObjects = HostTest;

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

}  // namespace
}  // namespace tarntest
