// The four CombineChannels: a new 32-bit picture from three planes or three
// grey pictures, optionally with a mask from a fourth.  They return the new
// picture (one reference for the caller) or nil, and never touch the
// mixer's results.
#include <iterator>

#include "channels/image_channel.h"
#include "channels/mixer.h"
#include "channels/picture_access.h"
#include "channels/row_workers.h"

namespace tarn {
namespace {

// The same in all four methods: the red slot takes red, else green, else
// blue; the green and blue slots take their own argument, else the red
// slot's.  One argument gives a grey result.  False when all three are nil.
bool FillSlots(REALobject red, REALobject green, REALobject blue, REALobject slots[3]) noexcept {
    REALobject first = red ? red : green ? green : blue;
    if (!first) return false;
    slots[0] = first;
    slots[1] = green ? green : first;
    slots[2] = blue ? blue : first;
    return true;
}

// The channel's array when the channel has this size and its array holds
// exactly width x height bytes (a program may have resized it either way);
// otherwise nil.
REALobject PlaneOf(REALobject channel, std::int32_t width, std::int32_t height) noexcept {
    const ImageChannelData* c = ChannelData(channel);
    if (!c->data || c->width != width || c->height != height) return nullptr;
    const std::int64_t count = ArrayCount(c->data);
    return count == std::int64_t{width} * height ? c->data : nullptr;
}

// A new 32-bit picture of this size, locked.  Nil, with nothing left made
// or locked, when the host cannot make it or its pixels cannot be reached.
REALobject NewLockedPicture(std::int32_t width, std::int32_t height, PictureAccess* access) noexcept {
    REALobject picture = newPicture(width, height, 32);
    if (!picture) return nullptr;
    if (LockPicture(picture, access) && IsPixelPicture(*access, width, height)) return picture;
    UnlockPicture(access);
    REALUnlockObject(picture);
    return nullptr;
}

// A work block of the result's size that writes into the result.
void StartResultBlock(REALobject instance, const PictureAccess& result, WorkBlock* block) noexcept {
    StartWorkBlock(instance, block, result.width, result.height);
    block->destPixels = result.pixels;
    block->destStride = result.stride;
    block->destPadding = result.padding;
}

// CombinePlanes when alpha is nil, CombinePlanesAlpha otherwise.
REALobject CombineFromPlanes(REALobject instance, REALobject red, REALobject green, REALobject blue,
                             REALobject alpha) noexcept {
    REALobject slots[3];
    if (!FillSlots(red, green, blue, slots)) {
        SetError(instance, kErrorArguments);
        return nullptr;
    }
    const ImageChannelData* first = ChannelData(slots[0]);
    const std::int32_t width = first->width, height = first->height;
    REALobject planes[4] = {};
    for (int i = 0; i < 3; ++i) planes[i] = PlaneOf(slots[i], width, height);
    if (alpha) planes[3] = PlaneOf(alpha, width, height);
    if (!planes[0] || !planes[1] || !planes[2] || (alpha && !planes[3])) {
        SetError(instance, kErrorArguments);
        return nullptr;
    }

    PictureAccess result{}, maskAccess{};
    REALobject picture = NewLockedPicture(width, height, &result);
    REALobject mask = picture && alpha ? NewLockedPicture(width, height, &maskAccess) : nullptr;
    if (!picture || (alpha && !mask)) {
        UnlockPicture(&result);
        REALUnlockObject(picture);
        SetError(instance, kErrorNewPicture);
        return nullptr;
    }

    WorkBlock block;
    StartResultBlock(instance, result, &block);
    block.redPlane = planes[0];
    block.greenPlane = planes[1];
    block.bluePlane = planes[2];
    if (mask) {
        block.alphaPlane = planes[3];
        block.maskPixels = maskAccess.pixels;
        block.secondStride = maskAccess.stride;
        block.maskPadding = maskAccess.padding;
        RunJobOnSuperclass(instance, &block, ChosenRowWorkers().combineChannelsAlpha);
    } else {
        RunJobOnSuperclass(instance, &block, ChosenRowWorkers().combineChannels);
    }

    UnlockPicture(&maskAccess);
    UnlockPicture(&result);
    if (mask) {
        // The result takes its own reference; then it holds the only one.
        PictureMaskSetter(picture, mask);
        REALUnlockObject(mask);
    }
    return picture;
}

}  // namespace

REALobject CombinePlanes(REALobject instance, REALobject red, REALobject green, REALobject blue) noexcept {
    return CombineFromPlanes(instance, red, green, blue, nullptr);
}

REALobject CombinePlanesAlpha(REALobject instance, REALobject red, REALobject green, REALobject blue,
                              REALobject alpha) noexcept {
    return CombineFromPlanes(instance, red, green, blue, alpha);
}

REALobject CombinePictures(REALobject instance, REALobject red, REALobject green, REALobject blue) noexcept {
    REALobject slots[3];
    if (!FillSlots(red, green, blue, slots)) {
        SetError(instance, kErrorArguments);
        return nullptr;
    }
    // A picture given for two slots is locked once per slot.
    PictureAccess sources[std::size(slots)] = {};
    auto unlockSources = [&sources]() noexcept {
        for (PictureAccess& s : sources) UnlockPicture(&s);
    };
    for (std::size_t i = 0; i < std::size(slots); ++i) {
        if (!LockPicture(slots[i], &sources[i]) || BitsPerPixel(sources[i]) != 32) {
            unlockSources();
            SetError(instance, kErrorSourcePicture);
            return nullptr;
        }
    }
    // The three sources are read by the result's rows and columns and by
    // one stride, the red source's: the work block has one word for it.
    // Sources of one size that the host laid out differently are refused
    // as arguments that differ.
    const std::int32_t width = sources[0].width, height = sources[0].height;
    if (!IsPixelPicture(sources[1], width, height) || !IsPixelPicture(sources[2], width, height) ||
        sources[1].stride != sources[0].stride || sources[2].stride != sources[0].stride) {
        unlockSources();
        SetError(instance, kErrorArguments);
        return nullptr;
    }

    PictureAccess result{};
    REALobject picture = NewLockedPicture(width, height, &result);
    if (!picture) {
        unlockSources();
        SetError(instance, kErrorNewPicture);
        return nullptr;
    }

    WorkBlock block;
    StartResultBlock(instance, result, &block);
    block.sourceStride = sources[0].stride;
    block.redPicture = sources[0].pixels;
    block.greenPicture = sources[1].pixels;
    block.bluePicture = sources[2].pixels;
    RunJobOnSuperclass(instance, &block, ChosenRowWorkers().combinePictures);

    unlockSources();
    UnlockPicture(&result);
    return picture;
}

REALobject CombinePicturesAlpha(REALobject instance, REALobject red, REALobject green, REALobject blue,
                                REALobject alpha) noexcept {
    REALobject picture = CombinePictures(instance, red, green, blue);
    // The alpha picture itself becomes the mask, whatever its size or
    // depth: it is not read here.
    if (picture) PictureMaskSetter(picture, alpha);
    return picture;
}

}  // namespace tarn
