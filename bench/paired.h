// Paired timing: two jobs run back to back in every repetition, the one
// that goes first alternating, and each ratio taken within its repetition.
// On a shared machine the memory and the cores swing with the neighbours
// from one moment to the next; two jobs timed a few milliseconds apart see
// nearly the same machine, so the ratio of each pair holds where the times
// themselves do not.  The median of the pair ratios is the figure; their
// fastest and slowest against it is the spread.
//
// Header only, with no library beside the standard one: the 32-bit MD5
// benchmark, built with g++ -m32 alone, uses it too.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace tarnbench {

// Keeps the compiler from moving memory accesses across it or dropping
// stores no one reads.
inline void ClobberMemory() { asm volatile("" ::: "memory"); }

template <class T>
inline void KeepValue(T& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}

inline double NowNs() {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A job to time: runs it n times.  The loop is inside, so that the job's
// own code is inlined in it and one indirect call is paid per batch.
using Batch = std::function<void(long n)>;

template <class F>
Batch BatchOf(F job) {
    return [job](long n) mutable {
        for (long i = 0; i < n; ++i) {
            job();
            ClobberMemory();
        }
    };
}

inline double TimeBatch(const Batch& batch, long n) {
    const double start = NowNs();
    batch(n);
    return (NowNs() - start) / static_cast<double>(n);
}

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A median and the extremes around it.
struct Spread {
    double median = 0, low = 0, high = 0;
};

inline Spread SpreadOf(const std::vector<double>& v) {
    Spread s;
    if (v.empty()) return s;
    s.median = Median(v);
    s.low = *std::min_element(v.begin(), v.end());
    s.high = *std::max_element(v.begin(), v.end());
    return s;
}

struct PairOptions {
    int repetitions = 15;
    double batchNs = 10e6;  // each side's batch lasts about this long
};

// Nanoseconds per call of each side, one value per repetition, and the
// ratio of each repetition's pair.
struct PairTimes {
    std::vector<double> a, b;
    std::vector<double> ratio;  // a / b per repetition: time of a against time of b
    long callsPerBatch = 0;

    Spread ratioSpread() const { return SpreadOf(ratio); }
    double minA() const { return a.empty() ? 0 : *std::min_element(a.begin(), a.end()); }
    double minB() const { return b.empty() ? 0 : *std::min_element(b.begin(), b.end()); }
};

// Nanoseconds per call of each of several jobs timed in turn, one value per
// job and repetition.
struct GroupTimes {
    std::vector<std::vector<double>> ns;
    long callsPerBatch = 0;
};

// Every job once untimed (first touches, lazy set-up), then batches sized
// from a timed call of each so that the slowest job's batch lasts about
// options.batchNs; all jobs get the same number of calls.  Repetition r
// starts with job r mod n and goes round, so that each job goes first as
// often as the others (with two jobs: a first, then b first, and so on).
inline GroupTimes TimeGroup(const std::vector<Batch>& jobs, const PairOptions& options) {
    double once = 1;
    for (const Batch& job : jobs) job(1);
    for (const Batch& job : jobs) once = std::max(once, TimeBatch(job, 1));
    GroupTimes t;
    t.callsPerBatch = std::max(1L, static_cast<long>(options.batchNs / once));
    t.ns.resize(jobs.size());
    const std::size_t n = jobs.size();
    for (int r = 0; r < options.repetitions; ++r)
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t j = (static_cast<std::size_t>(r) + k) % n;
            t.ns[j].push_back(TimeBatch(jobs[j], t.callsPerBatch));
        }
    return t;
}

// Per repetition, the time of job i against the time of job j.
inline std::vector<double> RatiosOf(const GroupTimes& t, std::size_t i, std::size_t j) {
    std::vector<double> ratio;
    for (std::size_t r = 0; r < t.ns[i].size(); ++r) ratio.push_back(t.ns[i][r] / t.ns[j][r]);
    return ratio;
}

// Per repetition, the time of job i against the fastest of the jobs
// [first, end) in that same repetition, and which of them it was.
inline std::vector<double> RatiosToFastest(const GroupTimes& t, std::size_t i, std::size_t first, std::size_t end,
                                           std::vector<std::size_t>* fastest = nullptr) {
    std::vector<double> ratio;
    for (std::size_t r = 0; r < t.ns[i].size(); ++r) {
        std::size_t best = first;
        for (std::size_t k = first + 1; k < end; ++k)
            if (t.ns[k][r] < t.ns[best][r]) best = k;
        ratio.push_back(t.ns[i][r] / t.ns[best][r]);
        if (fastest) fastest->push_back(best);
    }
    return ratio;
}

inline PairTimes TimePair(const Batch& a, const Batch& b, const PairOptions& options) {
    const GroupTimes g = TimeGroup({a, b}, options);
    PairTimes t;
    t.a = g.ns[0];
    t.b = g.ns[1];
    t.ratio = RatiosOf(g, 0, 1);
    t.callsPerBatch = g.callsPerBatch;
    return t;
}

// The core clock while it runs: a chain of dependent additions takes one
// cycle each on every x86 core, so additions per second are cycles per
// second, turbo and all.  For cycles-per-byte figures where no cycle
// counter can be read (as in most virtual machines).
inline double CoreHz() {
    constexpr long kRounds = 1 << 19;
    constexpr long kAddsPerRound = 64;
    std::vector<double> hz;
    for (int k = 0; k < 7; ++k) {
        unsigned long x = 0;
        const double start = NowNs();
        for (long i = 0; i < kRounds; ++i)
            asm volatile(".rept 64\n\tadd $1, %0\n\t.endr" : "+r"(x));
        const double ns = NowNs() - start;
        KeepValue(x);
        hz.push_back(static_cast<double>(kRounds * kAddsPerRound) / ns * 1e9);
    }
    return *std::max_element(hz.begin(), hz.end());
}

}  // namespace tarnbench
