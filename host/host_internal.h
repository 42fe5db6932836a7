// The stand-in host's internals, shared by its own files only: the
// registry's boxes, the current host, the text helpers (host/text.h) and
// the content helpers.  Nothing outside host/ includes this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.h"
#include "host/registry.h"
#include "host/text.h"
#include "platform/win.h"

#if !defined(_WIN32)
#include <sys/mman.h>
#endif

namespace tarnhost {

using tarn::ClassDefinition;
using tarn::PictureDescription;

// The host the entries reach; set while a Host exists.  Only the entries
// read it (the one-host rule at the top of host/host.h).
extern Host* gHost;

// The resolver handed to every plug-in's REALPluginMain.
void* Resolver(const char* name);

// The locks a packed picture's block holds (0 for a section), as the
// system counts them.
int GlobalLocksOf(const Box& picture);

// A large new picture's pages made present and writable before any
// plug-in sees it, in one call: row workers that read their destination
// before writing it (to keep a byte) would otherwise first map the shared
// zero page and then replace it page by page, each replacement stopping
// every thread of the process.  The pages still come zeroed from the
// system; where it cannot do this, nothing changes.  (Windows has no
// call for it: there a byte of each page is written.)
inline void PrepareLargeContents(void* contents, std::size_t bytes) {
#if defined(__linux__)
    constexpr int kPopulateWrite = 23;  // MADV_POPULATE_WRITE, Linux 5.14
    constexpr std::uintptr_t kPage = 4096;
    if (bytes < (std::size_t{1} << 22)) return;
    const auto from = (reinterpret_cast<std::uintptr_t>(contents) + kPage - 1) & ~(kPage - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(contents) + bytes) & ~(kPage - 1);
    madvise(reinterpret_cast<void*>(from), to - from, kPopulateWrite);
#elif defined(_WIN32)
    // No call asks for it: a byte of each page written, as zero.
    if (bytes < (std::size_t{1} << 22)) return;
    for (std::size_t k = 0; k < bytes; k += 4096) static_cast<volatile std::uint8_t*>(contents)[k] = 0;
#else
    (void)contents;
    (void)bytes;
#endif
}

// Bytes from..to-1 of new contents, as FreshByte has them.
inline void FillFresh(std::uint8_t* bytes, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) bytes[i] = FreshByte(i);
}

}  // namespace tarnhost
