// The row runner behind the filter superclass: splits a job's rows into
// ranges of uneven sizes and runs them on threads, on fewer when the system
// gives fewer, down to the calling thread alone; it is called from plug-in
// code, so nothing it throws may leave it.  The strict runner runs
// every range on threads of its own and watches the rows-done count from
// the calling thread while they work; with block copies each range gets its
// own copy of the 22 words, right before a page no one may touch.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/host.h"
#include "host/fault_plan.h"
#include "host/runner_pool.h"
#include "platform/win.h"

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tarnhost {
namespace {

using tarn::RowRange;
using tarn::RowWorker;
using tarn::WorkBlock;

struct Range {
    Word first, end;
};

// Splits rows 0..height-1 into ranges.  Uneven sizes on purpose: a worker
// that assumes equal ranges, or that each range starts at a multiple of
// something, shows itself.
std::vector<Range> Split(Word height, int threads, int chunkRows) {
    std::vector<Range> ranges;
    if (height <= 0) return ranges;
    if (chunkRows > 0) {
        for (Word r = 0; r < height; r += chunkRows) ranges.push_back({r, std::min<Word>(r + chunkRows, height)});
        return ranges;
    }
    const Word n = std::max<Word>(1, std::min<Word>(threads, height));
    // Range k gets a share proportional to k + 1.
    const Word total = n * (n + 1) / 2;
    Word first = 0;
    for (Word k = 0; k < n; ++k) {
        Word size = height * (k + 1) / total;
        size = std::max<Word>(size, 1);
        Word end = k + 1 == n ? height : std::min<Word>(first + size, height - (n - k - 1));
        ranges.push_back({first, end});
        first = end;
    }
    return ranges;
}

std::size_t PageBytes() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

// A copy of a work block that ends where an inaccessible page begins: a
// worker that reads past the block's last word faults at once.
class GuardedCopy {
public:
    explicit GuardedCopy(const WorkBlock& block) : page_(PageBytes()) {
#if defined(_WIN32)
        void* p = VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD old = 0;
        if (p && !VirtualProtect(static_cast<char*>(p) + page_, page_, PAGE_NOACCESS, &old)) {
            VirtualFree(p, 0, MEM_RELEASE);
            p = nullptr;
        }
#else
        void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) p = nullptr;
        if (p && mprotect(static_cast<char*>(p) + page_, page_, PROT_NONE) != 0) {
            munmap(p, 2 * page_);
            p = nullptr;
        }
#endif
        base_ = p;
        if (!base_) return;
        copy_ = reinterpret_cast<WorkBlock*>(static_cast<char*>(base_) + page_ - sizeof(WorkBlock));
        std::memcpy(static_cast<void*>(copy_), &block, sizeof(WorkBlock));
        copy_->rowsDone = 0;
    }
    GuardedCopy(const GuardedCopy&) = delete;
    GuardedCopy& operator=(const GuardedCopy&) = delete;
    ~GuardedCopy() {
        if (!base_) return;
#if defined(_WIN32)
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        munmap(base_, 2 * page_);
#endif
    }
    WorkBlock* get() const { return copy_; }

private:
    std::size_t page_;
    void* base_ = nullptr;
    WorkBlock* copy_ = nullptr;
};

Word LoadRowsDone(const WorkBlock* block) {
    return __atomic_load_n(&block->rowsDone, __ATOMIC_ACQUIRE);
}

// The first fault a check finds, kept without allocating: the runner's
// threads may still be working when it is found.
class FaultNote {
public:
    // The counts as long long, so that one format fits every word size.
    template <class... A>
    void Note(const char* format, A... words) {
        if (text_[0]) return;
        if constexpr (sizeof...(A) == 0)
            Print("%s", format);
        else
            Print(format, static_cast<long long>(words)...);
    }
    bool Empty() const { return !text_[0]; }
    const char* Text() const { return text_; }

private:
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    void Print(const char* format, ...) {
        va_list words;
        va_start(words, format);
        std::vsnprintf(text_, sizeof text_, format, words);
        va_end(words);
    }

    char text_[160] = "";
};

}  // namespace

void Host::RunRowRanges(WorkBlock* block, RowWorker worker) noexcept {
    int threads = runner.threads;
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    block->rowsDone = 0;
    const bool copies = strict.blockCopies;
    const bool polling = strict.pollingRunner;

    // Everything that allocates comes before the first range begins: should
    // any of it fail, the calling thread runs the job alone.
    std::vector<Range> ranges;
    std::vector<std::unique_ptr<GuardedCopy>> guarded;  // where each range counts its rows
    std::vector<RowRange> work;
    std::vector<std::thread> pool;
    std::size_t shares = 0;
    try {
        ranges = Split(block->height, threads, runner.chunkRows);
        work.resize(ranges.size());
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            WorkBlock* given = block;
            if (copies) {
                guarded.push_back(std::make_unique<GuardedCopy>(*block));
                if (guarded.back()->get()) given = guarded.back()->get();
                else Problem("the runner cannot make a guarded copy of the work block");
            }
            work[i] = RowRange{ranges[i].first, ranges[i].end, given};
        }
        shares = std::min<std::size_t>(static_cast<std::size_t>(threads), work.size());
        pool.reserve(shares);
    } catch (...) {
        return RunRowsHere(block, worker);
    }

    std::atomic<Word> started{0}, finished{0};
    std::atomic<std::size_t> rangesLeft{ranges.size()};
    auto runShare = [&](std::size_t from, std::size_t step) {
        for (std::size_t i = from; i < work.size(); i += step) {
            started.fetch_add(work[i].end - work[i].first, std::memory_order_seq_cst);
            worker(&work[i]);
            finished.fetch_add(work[i].end - work[i].first, std::memory_order_release);
            rangesLeft.fetch_sub(1, std::memory_order_release);
        }
    };
    // The rows counted so far, over every place a range counts in.
    auto counted = [&]() {
        if (!copies) return LoadRowsDone(block);
        Word sum = 0;
        for (const RowRange& r : work) sum += r.block == block ? 0 : LoadRowsDone(r.block);
        return sum;
    };
    // Share k on a thread of its own, if one can be made.  A thread the
    // fault plan refuses fails as a system without threads to give fails
    // it, so that both take the same way.
    auto startShare = [&](std::size_t k) {
        try {
            if (!faults_.MayMakeThread())
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            pool.emplace_back(runShare, k, shares);
            return true;
        } catch (...) {
            return false;
        }
    };

    // Polling, every share has a thread of its own, made for the job;
    // otherwise the shares go to the threads kept from job to job, this
    // thread taking its part.  Shares no thread could be made for run here.
    std::size_t made = 0;
    if (polling) {
        while (made < shares && startShare(made)) ++made;
        for (std::size_t k = made; k < shares; ++k) runShare(k, shares);
    } else {
        made = static_cast<std::size_t>(pool_->Run(
            shares, [&](std::size_t k) { runShare(k, shares); }, [&] { return faults_.MayMakeThread(); }));
    }
    FaultNote fault;
    if (polling) {
        Word last = 0;
        while (rangesLeft.load(std::memory_order_acquire) > 0) {
            // Read in this order, the count lies between the two at any
            // moment: ranges count only after they began, and have counted
            // all their rows when they return.
            const Word done = finished.load(std::memory_order_acquire);
            const Word now = counted();
            const Word begun = started.load(std::memory_order_seq_cst);
            if (now < last)
                fault.Note("rows done fell from %lld to %lld", last, now);
            else if (now > begun)
                fault.Note("rows done %lld ran ahead of the %lld rows begun", now, begun);
            else if (now < done)
                fault.Note("rows done %lld lags behind the %lld rows of ranges returned", now, done);
            last = std::max(last, now);
            std::this_thread::yield();
        }
    }
    for (std::thread& t : pool) t.join();

    if (copies) {
        Word sum = 0;
        for (std::size_t i = 0; i < work.size(); ++i) {
            WorkBlock* copy = work[i].block;
            if (copy == block) continue;
            const Word rows = work[i].end - work[i].first;
            if (copy->rowsDone != rows) fault.Note("a range of %lld rows counted %lld", rows, copy->rowsDone);
            sum += copy->rowsDone;
            // Workers change no word of the block but rows done.
            copy->rowsDone = block->rowsDone;
            if (std::memcmp(copy, block, sizeof(WorkBlock)) != 0) fault.Note("a worker changed its work block");
        }
        block->rowsDone += sum;
    }
    if (polling && block->rowsDone != block->height)
        fault.Note("rows done %lld after a job of %lld rows", block->rowsDone, block->height);
    if (!fault.Empty()) {
        try {
            Problem(std::string("runner: ") + fault.Text());
        } catch (...) {
            // No memory to say it in; the job itself is done.
        }
    }
    Report(block, static_cast<int>(ranges.size()), static_cast<int>(made));
}

void Host::RunRowsHere(WorkBlock* block, RowWorker worker) noexcept {
    block->rowsDone = 0;
    RowRange all{0, block->height, block};
    if (block->height > 0) worker(&all);
    Report(block, block->height > 0 ? 1 : 0, 0);
}

void Host::Report(const WorkBlock* block, int ranges, int threads) noexcept {
    RunnerReport& r = runnerReport;
    r.jobs += 1;
    r.lastHeight = block->height;
    r.lastRowsDone = block->rowsDone;
    r.lastBaseWord4 = block->baseWord4;
    r.lastBaseWord6 = block->baseWord6;
    r.lastRanges = ranges;
    r.lastThreads = threads;
}

}  // namespace tarnhost
