// ImageChannelMixer: splits 32-bit pictures into planes, grey channel
// pictures and the mask (ExtractChannels), and builds pictures from planes
// or grey pictures (the four CombineChannels).  A subclass of the
// image-filter superclass MPImageFilter, whose row runner runs the per-row
// work and whose error word carries the mixer's failures.
#pragma once

#include "binding/binding.h"

namespace tarn {

// The mixer's eight results, in property order.  Each field holds one
// reference of its own, or nil.
enum MixerField : int {
    kRedChannel = 0,         // ImageChannel
    kGreenChannel,           // ImageChannel
    kBlueChannel,            // ImageChannel
    kAlphaChannel,           // ImageChannel
    kRedChannelPicture,      // picture
    kGreenChannelPicture,    // picture
    kBlueChannelPicture,     // picture
    kAlphaChannelPicture,    // the source's own mask picture
    kMixerFieldCount
};

struct MixerData {
    REALobject results[kMixerFieldCount];  // owned, one reference each, or nil
};
#if TARN_ABI32
static_assert(sizeof(MixerData) == 32);
#endif

// What a failed method leaves in the superclass's error word.  Success
// leaves the word as it was.
enum MixerError : Word {
    kErrorSourcePicture = 2,  // a source picture cannot be locked or is not 32 bits per pixel
    kErrorNewPicture    = 3,  // a new picture or plane for a result or mask cannot be made
    kErrorArguments     = 4,  // no usable argument, or arguments that differ in size
};

extern ClassDefinition gMixerClass;

// The mixer's own data inside an instance.
inline MixerData* MixerDataOf(REALobject instance) noexcept {
    return ClassDataAs<MixerData>(instance, &gMixerClass);
}

// The superclass's data lies immediately before the mixer's own.
inline FilterBaseData* FilterBaseDataOf(REALobject instance) noexcept {
    return reinterpret_cast<FilterBaseData*>(static_cast<char*>(ClassData(instance, &gMixerClass)) -
                                             sizeof(FilterBaseData));
}

void MixerConstructor(REALobject instance) noexcept;
void MixerDestructor(REALobject instance) noexcept;

// Releases all eight results and leaves them nil.
void ClearResults(REALobject instance) noexcept;

void SetError(REALobject instance, MixerError code) noexcept;

// A block of this size with everything else zero: no pictures, no planes,
// 4 bytes per pixel, and the superclass's words 4 and 6 copied in.
void StartWorkBlock(REALobject instance, WorkBlock* block, std::int32_t width, std::int32_t height) noexcept;

// Hands the job to the superclass: runs the worker over every row of the
// block through the superclass's row runner (or, for a superclass without
// one, over all rows here) and returns when all rows are done.
void RunJobOnSuperclass(REALobject instance, WorkBlock* block, RowWorker worker) noexcept;

// The methods (instance first, then the declared arguments).
void       ExtractChannels(REALobject instance, REALobject source, std::int32_t flags) noexcept;
REALobject CombinePlanes(REALobject instance, REALobject red, REALobject green, REALobject blue) noexcept;
REALobject CombinePictures(REALobject instance, REALobject red, REALobject green, REALobject blue) noexcept;
REALobject CombinePlanesAlpha(REALobject instance, REALobject red, REALobject green, REALobject blue,
                              REALobject alpha) noexcept;
REALobject CombinePicturesAlpha(REALobject instance, REALobject red, REALobject green, REALobject blue,
                                REALobject alpha) noexcept;

}  // namespace tarn
