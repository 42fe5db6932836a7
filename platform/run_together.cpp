#include "platform/run_together.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace tarnhost {
namespace {

std::atomic<int> threadsLeft{-1};

// A thread for RUN(K), or false when none can be made.
template <class Run>
bool StartThread(std::vector<std::thread>& threads, Run& run, std::size_t k) {
    for (int left = threadsLeft.load(); left >= 0; left = threadsLeft.load()) {
        if (left == 0) return false;
        if (threadsLeft.compare_exchange_weak(left, left - 1)) break;
    }
    try {
        threads.emplace_back(run, k);
        return true;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    return false;
}

}  // namespace

void LimitTogetherThreads(int threads) { threadsLeft = threads; }

bool RunTogether(std::size_t count, const std::function<bool(std::size_t)>& job) {
    std::vector<char> done(count, 0);
    // What a job threw (memory that ran out) is thrown again here, once
    // every job has ended, as if the calling thread had run them all.
    std::vector<std::exception_ptr> thrown(count);
    const auto run = [&](std::size_t k) {
        try {
            done[k] = job(k);
        } catch (...) {
            thrown[k] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(count);
    // A job no thread can be made for runs here and now.
    for (std::size_t k = 1; k < count; ++k)
        if (!StartThread(threads, run, k)) run(k);
    if (count > 0) run(0);
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& e : thrown)
        if (e) std::rethrow_exception(e);
    return std::all_of(done.begin(), done.end(), [](char ok) { return ok != 0; });
}

}  // namespace tarnhost
