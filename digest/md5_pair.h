// Two MD5 compressions side by side, where a finished message and the
// next one each have a block to compress that does not depend on the other.
// On processors with registers for both chains (64-bit x86 and ARM) the
// two run in one pass; elsewhere these are the plain operations one after
// the other, with the same results.
#pragma once

#include <cstdint>

#include "digest/md5.h"

namespace tarn {

// Two compressions run side by side: Md5Transform(blockA, a), and the 64
// bytes at bytesB (any address, least significant byte of each word first)
// into b->state.  Only the two states change, exactly as the two separate
// compressions change them; the two chains are independent, so a core
// works on both in little more than the time of one.  a and b may be the
// same context, which then takes blockA first.
void Md5TransformPair(const std::uint32_t blockA[16], Md5Context* a,
                      const void* bytesB, Md5Context* b) noexcept;

// Md5Final(ctx, out), then Md5Init(ctx) and Md5Update(64, bytes, ctx): one
// message finished and the next one started with a whole block.  The new
// block is compressed beside the last one of the old message, as
// Md5TransformPair does; HMAC's outer hash starts this way, since its first
// block, the outer pad, does not depend on the inner digest.  The 64 bytes
// must lie neither in ctx nor in out.
void Md5FinalThenStart(Md5Context* ctx, std::uint8_t out[16], const void* bytes) noexcept;

}  // namespace tarn
