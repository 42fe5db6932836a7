// Jobs run at once on threads of their own: every job runs once, the result
// is whether all succeeded, and what a job throws on its thread comes out
// in the caller's once all have ended, instead of ending the process.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "platform/run_together.h"

namespace {

TEST(RunTogetherTest, EveryJobRunsOnceAndFailuresAndThrowsReachTheCaller) {
    struct Case {
        const char* name;
        std::size_t count;
        std::size_t failing;   // a job that returns false; count for none
        std::size_t throwing;  // a job that throws std::bad_alloc; count for none
        bool result;
    };
    const Case cases[] = {
        {"no job", 0, 0, 0, true},
        {"one job", 1, 1, 1, true},
        {"nine jobs", 9, 9, 9, true},
        {"the caller's job fails", 9, 0, 9, false},
        {"a thread's job fails", 9, 8, 9, false},
        {"the caller's job throws", 9, 9, 0, false},
        {"a thread's job throws", 9, 5, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::atomic<int>> runs(c.count);
        const auto job = [&](std::size_t k) {
            ++runs[k];
            if (k == c.throwing) throw std::bad_alloc();
            return k != c.failing;
        };
        bool threw = false, result = false;
        try {
            result = tarnhost::RunTogether(c.count, job);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        EXPECT_EQ(threw, c.throwing < c.count);
        if (!threw) {
            EXPECT_EQ(result, c.result);
        }
        for (std::size_t k = 0; k < c.count; ++k) EXPECT_EQ(runs[k].load(), 1) << "job " << k;
    }
}

// Threads the system will not make: every job whose thread cannot be made
// runs on the calling thread, and every other job on a thread of its own.
TEST(RunTogetherTest, AJobWithoutAThreadRunsOnTheCallingThread) {
    struct Case {
        int threads;  // the most RunTogether may make; -1 no limit
        std::size_t count;
    };
    const Case cases[] = {{0, 1}, {0, 9}, {1, 9}, {3, 9}, {8, 9}, {-1, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threads);
        tarnhost::LimitTogetherThreads(c.threads);
        std::vector<std::atomic<int>> runs(c.count);
        std::vector<std::thread::id> where(c.count);
        const bool result = tarnhost::RunTogether(c.count, [&](std::size_t k) {
            ++runs[k];
            where[k] = std::this_thread::get_id();
            return true;
        });
        tarnhost::LimitTogetherThreads(-1);
        EXPECT_TRUE(result);
        std::size_t here = 0;
        for (std::size_t k = 0; k < c.count; ++k) {
            EXPECT_EQ(runs[k].load(), 1) << "job " << k;
            here += where[k] == std::this_thread::get_id();
        }
        const std::size_t made = c.threads < 0 ? c.count - 1 : std::min<std::size_t>(c.threads, c.count - 1);
        EXPECT_EQ(here, c.count - made);
    }
}

}  // namespace
