#include "channels/image_channel.h"

#include <iterator>

#include "binding/method_row.h"

namespace tarn {
namespace {

// The host need not clear a new instance: a channel starts empty, so that
// the Constructor method, which drops the array a channel holds, never
// drops garbage.
void Construct(REALobject instance) noexcept {
    ImageChannelData* d = ChannelData(instance);
    d->width = 0;
    d->height = 0;
    d->data = nullptr;
}

void Destruct(REALobject instance) noexcept {
    REALUnlockObject(ChannelData(instance)->data);
}

const PropertyEntry kProperties[] = {
    {.name = "Width",  .type = "Integer", .flags = kFlagBit2, .getter = -1, .fieldOffset = offsetof(ImageChannelData, width)},
    {.name = "Height", .type = "Integer", .flags = kFlagBit2, .getter = -1, .fieldOffset = offsetof(ImageChannelData, height)},
};

const MethodEntry kMethods[] = {
    Method<&ImageChannelConstructor, "Constructor(width as Integer,height as Integer)">(kFlagBit2),
    Method<&ImageChannelGetData,     "GetData() as UInt8()">(kFlagBit2),
};

}  // namespace

REALobject gImageChannelClassRef = nullptr;

constinit ClassDefinition gImageChannelClass = ClassRecord({
    .name        = "ImageChannel",
    .superName   = nullptr,
    .dataSize    = sizeof(ImageChannelData),
    .constructor = &Construct,
    .destructor  = &Destruct,
    .interfaces  = "",
    .flags       = kNoFlags,
}, kProperties, kMethods);

void ImageChannelConstructor(REALobject instance, std::int32_t width, std::int32_t height) noexcept {
    ImageChannelData* d = ChannelData(instance);
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    // A program may run the constructor again: the old plane goes.
    REALUnlockObject(d->data);
    d->data = nullptr;
    // The array's last index must fit a 32-bit Integer; a larger plane, or
    // one the host cannot make, leaves the channel empty (0 x 0, no array)
    // rather than claiming a size its array does not have.
    const std::int64_t count = std::int64_t{width} * height;
    if (count <= INT32_MAX)
        d->data = RuntimeArrayCreateSingleDimBoundedArray(kArrayTypeUInt8, static_cast<std::int32_t>(count - 1));
    if (d->data && ArrayCount(d->data) == count) {
        d->width = width;
        d->height = height;
    } else {
        REALUnlockObject(d->data);
        d->data = nullptr;
        d->width = 0;
        d->height = 0;
    }
}

REALobject ImageChannelGetData(REALobject instance) noexcept {
    ImageChannelData* d = ChannelData(instance);
    REALLockObject(d->data);
    return d->data;
}

REALobject NewChannel(std::int32_t width, std::int32_t height) noexcept {
    if (!gImageChannelClassRef) return nullptr;
    REALobject channel = CreateInstance(gImageChannelClassRef);
    if (!channel) return nullptr;
    ImageChannelConstructor(channel, width, height);
    if (!ChannelData(channel)->data) {
        REALUnlockObject(channel);
        return nullptr;
    }
    return channel;
}

}  // namespace tarn
