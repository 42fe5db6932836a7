// Jobs run at once on threads of their own: every job runs once, the result
// is whether all succeeded, and what a job throws on its thread comes out
// in the caller's once all have ended, instead of ending the process.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

#include "platform/run_together.h"
#include "picfile/picture_file.h"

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

}  // namespace
