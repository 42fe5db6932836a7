// One message finished and the next started, with the two compressions
// side by side: the finished message's last block and the next one's first
// do not depend on each other.  On processors with registers for both
// chains (64-bit x86 and ARM) the two run in one pass; elsewhere this is
// the plain operations one after the other, with the same results.
#pragma once

#include <cstdint>

#include "digest/md5.h"

namespace tarn {

// Md5Final(ctx, out), then Md5Init(ctx) and Md5Update(64, bytes, ctx): one
// message finished and the next one started with a whole block.  The new
// block is compressed beside the last one of the old message; HMAC's outer
// hash starts this way, since its first block, the outer pad, does not
// depend on the inner digest.  The 64 bytes must lie neither in ctx nor in
// out.
void Md5FinalThenStart(Md5Context* ctx, std::uint8_t out[16], const void* bytes) noexcept;

}  // namespace tarn
