// ImageChannel: one byte plane of width x height pixels, row-major without
// padding, that programs read and change as a UInt8 array.
#pragma once

#include "binding/binding.h"

namespace tarn {

struct ImageChannelData {
    std::int32_t width;   // >= 1 once constructed; 0 when the plane could not be made
    std::int32_t height;
    REALobject   data;    // UInt8 array of width * height, owned (one reference); nil if not made
};
#if TARN_ABI32
static_assert(sizeof(ImageChannelData) == 12);
static_assert(offsetof(ImageChannelData, data) == 8);
#endif

extern ClassDefinition gImageChannelClass;

// The class reference channels are created from; kept at load, may be nil.
extern REALobject gImageChannelClassRef;

inline ImageChannelData* ChannelData(REALobject channel) noexcept {
    return ClassDataAs<ImageChannelData>(channel, &gImageChannelClass);
}

void       ImageChannelConstructor(REALobject instance, std::int32_t width, std::int32_t height) noexcept;
REALobject ImageChannelGetData(REALobject instance) noexcept;

// A new channel of this size (one reference), or nil when the instance or
// its array cannot be made.
REALobject NewChannel(std::int32_t width, std::int32_t height) noexcept;

}  // namespace tarn
