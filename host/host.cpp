// The host itself: the one current host and its problems.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/host_internal.h"
#include "host/runner_pool.h"

namespace tarnhost {

Host* gHost = nullptr;

Host::Host() : registry_(std::make_unique<Registry>()), pool_(std::make_unique<RunnerPool>()) {
    if (gHost) {
        std::fprintf(stderr, "tarn-host: a second host in one process\n");
        std::abort();
    }
    gHost = this;
    classes_.DeclareInterface("IHashAlgorithm", {"Update(data as String)", "Final() as String"}, &problems_);
}

Host::~Host() {
    pool_.reset();
    // Whatever a program left alive goes without its destructors: the
    // plug-in code that would run them may already be in a bad state.
    registry_->TakeAll([&](Box* box) {
        box->refs = 0;
        box->mask = nullptr;
        Free(box);
    });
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

void Host::Problem(std::string text) { problems_.push_back(std::move(text)); }

}  // namespace tarnhost
