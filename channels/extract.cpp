// ExtractChannels(source as Picture,flags as Integer): the parts of a 32-bit
// picture the flags ask for, into the mixer's eight results.
#include <iterator>

#include "channels/image_channel.h"
#include "channels/mixer.h"
#include "channels/picture_access.h"
#include "channels/row_workers.h"

namespace tarn {
namespace {

// Flag bits; others are ignored.  Bits 1, 2, 4 ask for the red, green and
// blue planes (fields 0 to 2), 16, 32, 64 for the grey channel pictures
// (fields 4 to 6).
constexpr std::int32_t kRedPlaneFlag = 1;
constexpr std::int32_t kAlphaPlaneFlag = 8;
constexpr std::int32_t kPlaneFlags = 1 | 2 | 4 | kAlphaPlaneFlag;
constexpr std::int32_t kRedPictureFlag = 16;
constexpr std::int32_t kMaskFlag = 128;

// The superclass's service 3: the picture in 32-bit form as a new
// reference, or nil.
REALobject As32Bit(REALobject instance, REALobject picture) noexcept {
    const ServiceLookupFn lookup = FilterBaseDataOf(instance)->serviceLookup;
    const auto convert = lookup ? reinterpret_cast<ConvertPictureFn>(lookup(kServiceConvertPicture)) : nullptr;
    return convert ? convert(picture, 32) : nullptr;
}

}  // namespace

void ExtractChannels(REALobject instance, REALobject source, std::int32_t flags) noexcept {
    // Refusals change nothing but the error word: the previous results stay.
    if (!source) {
        SetError(instance, kErrorArguments);
        return;
    }
    PictureAccess src;
    if (!LockPicture(source, &src)) {
        SetError(instance, kErrorSourcePicture);
        return;
    }
    if (BitsPerPixel(src) != 32) {
        UnlockPicture(&src);
        SetError(instance, kErrorSourcePicture);
        return;
    }

    // The source may be one of our own results (a channel picture, or the
    // mask of an earlier extraction), held by nothing but its field: keep it
    // alive through ClearResults until its last unlock.
    const bool heldSource = HoldReference(source);
    ClearResults(instance);
    REALobject* const results = MixerDataOf(instance)->results;
    const std::int32_t width = src.width, height = src.height;
    WorkBlock block;
    StartWorkBlock(instance, &block, width, height);
    block.sourcePixels = src.pixels;
    block.sourceStride = src.stride;
    block.sourcePadding = src.padding;

    // A result that cannot be made is left nil and reported once at the end;
    // the others are still made and filled.
    bool missing = false;

    REALobject mask = nullptr;
    if (flags & (kAlphaPlaneFlag | kMaskFlag)) mask = REALGetPictureMask(source, 0);
    if (flags & kMaskFlag) {
        results[kAlphaChannelPicture] = mask;
        REALLockObject(mask);
    }

    // The alpha plane takes the mask's level only from a 32-bit form of the
    // mask with the source's size, read by the source's rows and columns.
    // Without one it stays as created.
    REALobject mask32 = nullptr;
    PictureAccess maskAccess{};
    if (flags & kAlphaPlaneFlag) {
        results[kAlphaChannel] = NewChannel(width, height);
        if (!results[kAlphaChannel]) {
            missing = true;
        } else {
            block.alphaPlane = ChannelData(results[kAlphaChannel])->data;
            if (mask) mask32 = As32Bit(instance, mask);
            if (mask32 && LockPicture(mask32, &maskAccess)) {
                if (IsPixelPicture(maskAccess, width, height)) {
                    block.maskPixels = maskAccess.pixels;
                    block.secondStride = maskAccess.stride;
                } else {
                    UnlockPicture(&maskAccess);
                }
            }
        }
    }

    REALobject* const planeWords[] = {&block.redPlane, &block.greenPlane, &block.bluePlane};
    for (int i = 0; i < static_cast<int>(std::size(planeWords)); ++i) {
        if (!(flags & (kRedPlaneFlag << i))) continue;
        REALobject& field = results[kRedChannel + i];
        field = NewChannel(width, height);
        if (field) *planeWords[i] = ChannelData(field)->data;
        else missing = true;
    }
    // Any plane asked for is a row job, even one with nothing to copy.
    if (flags & kPlaneFlags) RunJobOnSuperclass(instance, &block, ChosenRowWorkers().extractToChannels);

    // The three channel pictures share one stride and padding in the block;
    // pictures made alike have the same, and one that does not is no use.
    std::uint8_t** const pictureWords[] = {&block.redPicture, &block.greenPicture, &block.bluePicture};
    PictureAccess pictures[std::size(pictureWords)] = {};
    bool anyPicture = false;
    for (int i = 0; i < static_cast<int>(std::size(pictureWords)); ++i) {
        if (!(flags & (kRedPictureFlag << i))) continue;
        REALobject& field = results[kRedChannelPicture + i];
        field = newPicture(width, height, 32);
        PictureAccess& pic = pictures[i];
        if (field && LockPicture(field, &pic) && IsPixelPicture(pic, width, height) &&
            (!anyPicture || (pic.stride == block.secondStride && pic.padding == block.destPadding))) {
            *pictureWords[i] = pic.pixels;
            block.secondStride = pic.stride;
            block.destPadding = pic.padding;
            anyPicture = true;
            continue;
        }
        UnlockPicture(&pic);
        REALUnlockObject(field);
        field = nullptr;
        missing = true;
    }
    if (anyPicture) RunJobOnSuperclass(instance, &block, ChosenRowWorkers().extractToPictures);
    for (PictureAccess& pic : pictures) UnlockPicture(&pic);

    UnlockPicture(&maskAccess);
    REALUnlockObject(mask32);
    REALUnlockObject(mask);
    UnlockPicture(&src);
    if (heldSource) REALUnlockObject(source);
    if (missing) SetError(instance, kErrorNewPicture);
}

}  // namespace tarn
