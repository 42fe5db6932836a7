// One stand-in host for a whole fuzzing run, with the plug-ins built beside
// the fuzzer loaded once; each input must leave it as it found it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/host.h"

namespace tarnfuzz {

inline tarnhost::Host& FuzzHost() {
    static tarnhost::Host* host = [] {
        auto* h = new tarnhost::Host;
        std::string error;
        if (!h->LoadDefaults(tarnhost::ExecutableFolder(), &error)) {
            std::fprintf(stderr, "fuzz: %s\n", error.c_str());
            std::abort();
        }
        return h;
    }();
    return *host;
}

// A finding: print what is wrong and stop the run with a crash the fuzzer records.
[[noreturn]] inline void Finding(const std::string& what) {
    std::fprintf(stderr, "finding: %s\n", what.c_str());
    std::abort();
}

// The host's audits after one input.
inline void Audit(tarnhost::Host& host, int baseline) {
    if (host.LiveObjects() != baseline)
        Finding("objects alive after the input: " + std::to_string(host.LiveObjects() - baseline));
    if (host.OpenLocks() != 0) Finding("picture locks left open: " + std::to_string(host.OpenLocks()));
    if (host.OpenGlobalLocks() != 0) Finding("picture blocks left locked: " + std::to_string(host.OpenGlobalLocks()));
    if (!host.Problems().empty()) Finding("host: " + host.Problems().front());
}

}  // namespace tarnfuzz
