// The PNG decoder and encoder, compiled once for the whole host.
//
// Only the PNG half of the decoder is built: the picture readers of our own
// handle BMP and PGM with stricter checks, and every further format compiled
// in would be more code reading untrusted files.  Files are read by
// image_file.cpp, which hands over memory, so neither half needs stdio (and
// the Windows build keeps clear of their wide-character file opening).
// The decoder keeps its own limits (sides of at most 2^24, at most 2^30
// bytes of decoded rows); image_file.cpp checks ours before calling it, and
// bounds its allocations through PngDecoderBudget.

#include "cli/stb_impl.h"

#include <cstdint>
#include <cstdlib>

namespace tarnhost {
namespace {

thread_local std::size_t maxDecoderBlock = SIZE_MAX;
thread_local bool decoderBlockRefused = false;

void* DecoderMalloc(std::size_t bytes) {
    if (bytes > maxDecoderBlock) {
        decoderBlockRefused = true;
        return nullptr;
    }
    return std::malloc(bytes);
}

void* DecoderRealloc(void* block, std::size_t bytes) {
    if (bytes > maxDecoderBlock) {
        decoderBlockRefused = true;
        return nullptr;  // the decoder frees the old block itself
    }
    return std::realloc(block, bytes);
}

}  // namespace

PngDecoderBudget::PngDecoderBudget(std::size_t maxBlock) {
    maxDecoderBlock = maxBlock;
    decoderBlockRefused = false;
}

PngDecoderBudget::~PngDecoderBudget() { maxDecoderBlock = SIZE_MAX; }

bool PngDecoderBudget::Exceeded() const { return decoderBlockRefused; }

}  // namespace tarnhost

#define STBI_MALLOC(bytes) tarnhost::DecoderMalloc(bytes)
#define STBI_REALLOC(block, bytes) tarnhost::DecoderRealloc(block, bytes)
#define STBI_FREE(block) std::free(block)
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
