// The faults a stand-in host injects on purpose: the k-th call of a named
// entry, the k-th call of any entry that can fail, and threads the row
// runner cannot make.  Calls are counted from when the fault is planned;
// Clear forgets every plan and every count.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tarnhost {

class FaultPlan {
public:
    // The k-th call (1-based, counted from now) of the entry fails.
    void FailCall(const std::string& entry, int k);
    // The k-th call of any entry that can fail (1-based, counted from now).
    void FailAnyCall(int k);
    // The runner makes at most this many threads from now on; every later
    // attempt fails as a system out of threads fails it.  Negative: no limit.
    void LimitThreads(int threads) { threadsLeft_ = threads; }
    void Clear();

    int FallibleCalls() const { return fallibleCalls_; }  // counted since Clear
    int FaultsInjected() const { return faultsInjected_; }
    // The entries that failed on purpose since Clear, in order.
    const std::vector<std::string>& Injected() const { return injected_; }

    // Counts one call of the entry (named by a literal) and says whether it fails.
    bool ShouldFail(const char* entry);
    // Counts one thread the runner is about to make and says whether it may.
    bool MayMakeThread();

private:
    // Transparent comparison: entries are counted by their names as given,
    // without making a string for each call.
    std::map<std::string, std::set<int>, std::less<>> failAt_;
    std::map<std::string, int, std::less<>> callCounts_;
    const char* countedEntry_ = nullptr;  // the name ShouldFail last counted
    int* countedCalls_ = nullptr;         // and its counter in callCounts_
    std::set<int> failAny_;
    int fallibleCalls_ = 0;
    int faultsInjected_ = 0;
    std::vector<std::string> injected_;
    int threadsLeft_ = -1;
};

}  // namespace tarnhost
