// The host itself: the one current host, its problems and its faults.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/host_internal.h"

namespace tarnhost {

Host* gHost = nullptr;

Host::Host() {
    if (gHost) {
        std::fprintf(stderr, "tarn-host: a second host in one process\n");
        std::abort();
    }
    gHost = this;
    DeclareInterface("IHashAlgorithm", {"Update(data as String)", "Final() as String"});
}

Host::~Host() {
    // Whatever a program left alive goes without its destructors: the
    // plug-in code that would run them may already be in a bad state.
    for (Box*& box : live_) {
        if (!box) continue;
        box->refs = 0;
        box->mask = nullptr;
        Free(box);
        box = nullptr;
    }
    liveCount_ = 0;
    for (Box* box : spareBoxes_) delete box;
#if defined(_WIN32)
    for (auto& p : plugins_)
        if (p->loadedPath != p->path && p->module) FreeLibrary(static_cast<HMODULE>(p->module));
    for (const std::string& f : tempFiles_) {
        std::error_code ec;
        std::filesystem::remove(PathOf(f), ec);
    }
#endif
    gHost = nullptr;
}

Host* Host::Current() { return gHost; }

void Host::Problem(std::string text) { problems_.push_back(std::move(text)); }

void Host::FailCall(const std::string& entry, int k) {
    failAt_[entry].insert(callCounts_[entry] + k);
}

void Host::FailAnyCall(int k) { failAny_.insert(fallibleCalls_ + k); }

void Host::ClearFaults() {
    failAt_.clear();
    callCounts_.clear();
    countedEntry_ = nullptr;
    countedCalls_ = nullptr;
    failAny_.clear();
    fallibleCalls_ = 0;
    faultsInjected_ = 0;
    injected_.clear();
}

bool Host::ShouldFail(const char* entry) {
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

}  // namespace tarnhost
