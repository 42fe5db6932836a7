// Jobs run at once, each on a thread of its own: large pictures are read
// and written in parallel.
#pragma once

#include <cstddef>
#include <functional>

namespace tarnhost {

// Runs job(0) .. job(count - 1) at once, each on a thread of its own (the
// calling thread runs job 0, and any job no thread can be made for).  True
// when every job was; an exception a job throws is thrown again once all
// have ended.
bool RunTogether(std::size_t count, const std::function<bool(std::size_t)>& job);

// For tests: RunTogether makes at most this many more threads, and every
// later one fails as on a system out of threads.  Negative: no limit.
void LimitTogetherThreads(int threads);

}  // namespace tarnhost
