// The row runner when the system gives fewer threads than it asks for: the
// ranges of the threads that could not be made run on the calling thread,
// the results are right, and rows done counts every row once.
#include <algorithm>
#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "tests/channels_reference.h"

namespace tarntest {
namespace {

struct ThreadLimit {
    const char* name;
    int threads;   // threads the fault plan lets the runner make; negative: any number
    bool strict;   // the watching runner with block copies, or the plain one
};

const ThreadLimit kThreadLimits[] = {
    {"NoneStrict", 0, true},    {"OneStrict", 1, true},    {"ThreeStrict", 3, true},
    {"FiveStrict", 5, true},    {"AnyStrict", -1, true},   {"NonePlain", 0, false},
    {"OnePlain", 1, false},     {"FourPlain", 4, false},   {"AnyPlain", -1, false},
};

// Failure messages name the limit instead of dumping its bytes.
void PrintTo(const ThreadLimit& limit, std::ostream* os) { *os << limit.name; }

class RunnerThreadsTest : public HostTest, public ::testing::WithParamInterface<ThreadLimit> {
protected:
    void Configure(Host& h) override {
        h.strict.pollingRunner = h.strict.blockCopies = GetParam().strict;
        h.runner.threads = 4;
    }
};

std::string LimitName(const ::testing::TestParamInfo<ThreadLimit>& limit) { return limit.param.name; }

INSTANTIATE_TEST_SUITE_P(Limits, RunnerThreadsTest, ::testing::ValuesIn(kThreadLimits), LimitName);

// Planes and pictures are two jobs of four ranges each; the limit counts
// the threads made for both, so the watching runner's second job may get
// fewer than the first, and the plain runner's the threads the first made.
TEST_P(RunnerThreadsTest, ExtractionIsRightOnTheThreadsThatCouldBeMade) {
    const ThreadLimit& limit = GetParam();
    constexpr std::int32_t kWidth = 7, kHeight = 37;
    const Bytes pixels = RandomBytes(kWidth * kHeight * 4, 23);
    Ref source = MakePicture(kWidth, kHeight, 32, pixels);
    Ref mixer = New("ImageChannelMixer");
    host->Faults().LimitThreads(limit.threads);
    const int jobs = host->runnerReport.jobs;
    CallVoid(mixer.get(), "ExtractChannels", {Value::Obj(source.get()), Value::Int(1 | 2 | 4 | 16)});
    host->ClearFaults();

    const char* const planes[] = {"RedChannel", "GreenChannel", "BlueChannel"};
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(ChannelBytes(ObjProperty(mixer.get(), planes[k])), ChannelOf(pixels, 2 - k)) << planes[k];
    EXPECT_EQ(MadePixels(ObjProperty(mixer.get(), "RedChannelPicture")), GreyPixels(ChannelOf(pixels, 2)));

    const tarnhost::RunnerReport& r = host->runnerReport;
    EXPECT_EQ(r.jobs, jobs + 2);
    EXPECT_EQ(r.lastRanges, 4);
    EXPECT_EQ(r.lastRowsDone, kHeight);
    // Each job asks for a thread per range watching, made for the job, or
    // for all but the one the calling thread takes, kept from the first job
    // for the second.
    const int asked = limit.strict ? 4 : 3;
    const int left = limit.threads < 0 ? asked
                     : limit.strict   ? std::max(0, limit.threads - asked)
                                      : limit.threads;
    EXPECT_EQ(r.lastThreads, std::min(asked, left));
}

// Runs of each row of a job, over every range the worker was handed.
constexpr tarn::Word kRows = 37;
std::atomic<int> gRowRuns[kRows];

std::int32_t RunEachRow(tarn::RowRange* r) noexcept {
    for (tarn::Word row = r->first; row < r->end; ++row) {
        if (row >= 0 && row < kRows) gRowRuns[row].fetch_add(1);
        __atomic_fetch_add(&r->block->rowsDone, 1, __ATOMIC_RELEASE);
    }
    return 0;
}

// More ranges than threads: each thread takes every fourth, and the
// calling thread those of the threads it could not make.
TEST_P(RunnerThreadsTest, EveryRowRunsOnceInRangesOfFive) {
    host->runner.chunkRows = 5;
    for (std::atomic<int>& n : gRowRuns) n = 0;
    tarn::WorkBlock block{};
    block.width = 3;
    block.height = kRows;
    host->Faults().LimitThreads(GetParam().threads);
    host->RunRowRanges(&block, RunEachRow);
    host->ClearFaults();
    for (tarn::Word row = 0; row < kRows; ++row) EXPECT_EQ(gRowRuns[row].load(), 1) << "row " << row;
    EXPECT_EQ(block.rowsDone, kRows);
    EXPECT_EQ(host->runnerReport.lastRanges, 8);
}

std::int32_t CountOneRowShort(tarn::RowRange* r) noexcept {
    __atomic_fetch_add(&r->block->rowsDone, r->end - r->first - 1, __ATOMIC_RELEASE);
    return 0;
}

// A worker that counts a row short in every range is caught by its copy's
// count once the ranges return, and the report gives the counts.
using RunnerReportTest = HostTest;

TEST_F(RunnerReportTest, ARangeCountingShortIsReportedWithItsCounts) {
    host->runner.threads = 4;
    host->runner.chunkRows = 5;
    host->strict.pollingRunner = false;  // the watcher would see it first, at a moment of its own
    tarn::WorkBlock block{};
    block.width = 3;
    block.height = kRows;
    host->RunRowRanges(&block, CountOneRowShort);
    ASSERT_EQ(host->Problems().size(), 1u);
    EXPECT_EQ(host->Problems().front(), "runner: a range of 5 rows counted 4");
    host->ClearProblems();
}

}  // namespace
}  // namespace tarntest
