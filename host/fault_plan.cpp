// The host's planned faults and the counts they are planned against.
#include "host/fault_plan.h"

#include <string_view>

namespace tarnhost {

void FaultPlan::FailCall(const std::string& entry, int k) {
    failAt_[entry].insert(callCounts_[entry] + k);
}

void FaultPlan::FailAnyCall(int k) { failAny_.insert(fallibleCalls_ + k); }

void FaultPlan::Clear() { *this = FaultPlan(); }

bool FaultPlan::ShouldFail(const char* entry) {
    // The entry functions name themselves with literals, and a program
    // mostly calls one entry many times in a row (a string for every
    // result): the counter of the last name stays at hand, since map nodes
    // never move.
    if (entry != countedEntry_) {
        const std::string_view name(entry);
        auto count = callCounts_.find(name);
        if (count == callCounts_.end()) count = callCounts_.emplace(std::string(name), 0).first;
        countedEntry_ = entry;
        countedCalls_ = &count->second;
    }
    const int n = ++*countedCalls_;
    const int any = ++fallibleCalls_;
    bool fail = !failAny_.empty() && failAny_.count(any) > 0;
    if (!failAt_.empty()) {
        auto it = failAt_.find(std::string_view(entry));
        if (it != failAt_.end() && it->second.count(n)) fail = true;
    }
    if (fail) {
        ++faultsInjected_;
        injected_.push_back(entry);
    }
    return fail;
}

bool FaultPlan::MayMakeThread() {
    if (threadsLeft_ < 0) return true;
    if (threadsLeft_ == 0) return false;
    --threadsLeft_;
    return true;
}

}  // namespace tarnhost
