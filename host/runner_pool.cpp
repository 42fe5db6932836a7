/*
 * Runs one job at a time on waiting threads and the calling thread, which draw share numbers from
 * one counter under lock_. Run posts the job and raises generation_, by which Serve tells it from
 * a job already seen. Run then waits until busy_ is zero, so share outlives its use.
 */
#include "host/runner_pool.h"

#include <algorithm>
#include <system_error>

namespace tarnhost {

RunnerPool::~RunnerPool() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Set under lock_, or a thread between its test and its sleep would miss the wake-up and
        // join would hang.
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void RunnerPool::Take(const std::function<void(std::size_t)>& share) {
    for (;;) {
        std::size_t k;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (next_ >= shares_) return;
            k = next_++;
        }
        share(k);
    }
}

void RunnerPool::Serve(unsigned long long seen) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        wake_.wait(hold, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        // A thread that wakes after its job has ended finds none.
        if (!job_ || next_ >= shares_) continue;
        const std::function<void(std::size_t)>& share = *job_;
        ++busy_;
        hold.unlock();
        Take(share);
        hold.lock();
        if (--busy_ == 0) idle_.notify_all();
    }
}

int RunnerPool::Run(std::size_t shares, const std::function<void(std::size_t)>& share,
                    const std::function<bool()>& mayMake) noexcept {
    if (shares == 0) return 0;
    const std::size_t wanted = shares - 1;
    try {
        std::unique_lock<std::mutex> hold(lock_);
        while (threads_.size() < wanted && mayMake()) {
            try {
                // Given the generation before this job's, the new thread finds the job however
                // late it starts waiting.
                threads_.emplace_back(&RunnerPool::Serve, this, generation_);
            } catch (const std::system_error&) {
                break;
            }
        }
        job_ = &share;
        shares_ = shares;
        next_ = 0;
        ++generation_;
    } catch (...) {
        // Reached only before the job is posted, so no share runs twice.
        for (std::size_t k = 0; k < shares; ++k) share(k);
        return 0;
    }
    const int helpers = static_cast<int>(std::min(threads_.size(), wanted));
    if (helpers > 0) wake_.notify_all();
    Take(share);
    std::unique_lock<std::mutex> hold(lock_);
    // By now next_ equals shares_, so no further thread can enter.
    idle_.wait(hold, [&] { return busy_ == 0; });
    job_ = nullptr;
    return helpers;
}

}  // namespace tarnhost
