// The row runner's threads, kept from one job to the next: a job's shares
// go to threads already waiting, and threads are made only when a job has
// more shares than there are threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnhost {

class RunnerPool {
public:
    RunnerPool() = default;
    RunnerPool(const RunnerPool&) = delete;
    RunnerPool& operator=(const RunnerPool&) = delete;
    ~RunnerPool();

    // Runs share(0) .. share(shares - 1), each once, on the calling thread
    // and on up to shares - 1 of the pool's threads; first makes the
    // threads missing while mayMake() allows and the system gives them.
    // Returns once every share has run; the count of the pool's threads
    // that took part.  Nothing thrown leaves it: with no thread, or none
    // to be made, the calling thread runs every share.
    int Run(std::size_t shares, const std::function<void(std::size_t)>& share,
            const std::function<bool()>& mayMake) noexcept;

private:
    void Serve(unsigned long long seen);
    // Takes and runs shares of the current job until none is left.
    void Take(const std::function<void(std::size_t)>& share);

    std::mutex lock_;
    std::condition_variable wake_, idle_;
    std::vector<std::thread> threads_;
    // The job, under lock_: null between jobs.
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::size_t shares_ = 0, next_ = 0;
    unsigned long long generation_ = 0;
    int busy_ = 0;  // pool threads inside the current job
    bool stop_ = false;
};

}  // namespace tarnhost
