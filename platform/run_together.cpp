#include "platform/run_together.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace tarnhost {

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
    for (std::size_t k = 1; k < count; ++k) {
        try {
            threads.emplace_back(run, k);
        } catch (const std::system_error&) {
            run(k);
        }
    }
    if (count > 0) run(0);
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& e : thrown)
        if (e) std::rethrow_exception(e);
    return std::all_of(done.begin(), done.end(), [](char ok) { return ok != 0; });
}

}  // namespace tarnhost
