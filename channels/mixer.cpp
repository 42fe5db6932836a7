/*
 * Registers the mixer class with the host and supplies the shared steps its methods rely on. The
 * host reads the result fields directly through the offsets in the property table, and calls the
 * extract and combine methods through the method table. Those methods start a work block here,
 * fill in its pixel and plane pointers, then hand it with a row worker to the superclass's runner.
 * Failures go into the superclass's error word, and the eight result references are owned by the
 * instance until they are cleared.
 */
#include "channels/mixer.h"

#include <iterator>

#include "binding/method_row.h"
#include "channels/row_workers.h"

namespace tarn {
namespace {

// Byte offset of a result inside MixerData. With 4-byte references, kAlphaChannel (3) gives 0 + 3
// * 4 = 12.
constexpr Word FieldOffset(MixerField field) noexcept {
    return static_cast<Word>(offsetof(MixerData, results) + field * sizeof(REALobject));
}

const PropertyEntry kProperties[] = {
    {.name = "RedChannel",          .type = "ImageChannel", .flags = kNoFlags, .getter = -1, .fieldOffset = FieldOffset(kRedChannel)},
    {.name = "GreenChannel",        .type = "ImageChannel", .flags = kNoFlags, .getter = -1, .fieldOffset = FieldOffset(kGreenChannel)},
    {.name = "BlueChannel",         .type = "ImageChannel", .flags = kNoFlags, .getter = -1, .fieldOffset = FieldOffset(kBlueChannel)},
    {.name = "AlphaChannel",        .type = "ImageChannel", .flags = kNoFlags, .getter = -1, .fieldOffset = FieldOffset(kAlphaChannel)},
    {.name = "RedChannelPicture",   .type = "Picture",      .flags = kNoFlags, .getter = -1, .fieldOffset = FieldOffset(kRedChannelPicture)},
    {.name = "GreenChannelPicture", .type = "Picture",      .flags = kNoFlags, .getter = -1, .fieldOffset = FieldOffset(kGreenChannelPicture)},
    {.name = "BlueChannelPicture",  .type = "Picture",      .flags = kNoFlags, .getter = -1, .fieldOffset = FieldOffset(kBlueChannelPicture)},
    // Spelt without the l of "Channel": programs know it by this name.
    {.name = "AlphaChannePicture",  .type = "Picture",      .flags = kNoFlags, .getter = -1, .fieldOffset = FieldOffset(kAlphaChannelPicture)},
};
// Catches a result added to the enum without a property row, or the reverse. It compares counts
// only, not which field a row names.
static_assert(std::size(kProperties) == kMixerFieldCount);

const MethodEntry kMethods[] = {
    Method<&ExtractChannels,      "ExtractChannels(source as Picture,flags as Integer)">(kNoFlags),
    Method<&CombinePlanes,        "CombineChannels(red as ImageChannel,green as ImageChannel,blue as ImageChannel) as Picture">(kNoFlags),
    Method<&CombinePictures,      "CombineChannels(red as Picture,green as Picture,blue as Picture) as Picture">(kNoFlags),
    Method<&CombinePlanesAlpha,   "CombineChannels(red as ImageChannel,green as ImageChannel,blue as ImageChannel,alpha as ImageChannel) as Picture">(kNoFlags),
    Method<&CombinePicturesAlpha, "CombineChannels(red as Picture,green as Picture,blue as Picture,alpha as Picture) as Picture">(kNoFlags),
};

}  // namespace

constinit ClassDefinition gMixerClass = ClassRecord({
    .name        = "ImageChannelMixer",
    .superName   = "MPImageFilter",
    .dataSize    = sizeof(MixerData),
    .constructor = &MixerConstructor,
    .destructor  = &MixerDestructor,
    .interfaces  = "",
    .flags       = kNoFlags,
}, kProperties, kMethods);

void MixerConstructor(REALobject instance) noexcept {
    // Plain stores, not ClearResults: a new instance may hold garbage, which ClearResults would
    // try to release.
    for (REALobject& field : MixerDataOf(instance)->results) field = nullptr;
}

void MixerDestructor(REALobject instance) noexcept { ClearResults(instance); }

void ClearResults(REALobject instance) noexcept {
    // Planes first, then pictures; each field is nil before its reference
    // goes, so a destructor that runs meanwhile never sees a stale one.
    for (REALobject& field : MixerDataOf(instance)->results) {
        REALobject held = field;
        field = nullptr;
        REALUnlockObject(held);
    }
}

void SetError(REALobject instance, MixerError code) noexcept { FilterBaseDataOf(instance)->errorCode = code; }

// Call this before setting any pointer in the block, since the whole block is overwritten.
// Pointers the caller leaves alone stay null.
void StartWorkBlock(REALobject instance, WorkBlock* block, std::int32_t width, std::int32_t height) noexcept {
    const FilterBaseData* base = FilterBaseDataOf(instance);
    *block = WorkBlock{};
    block->width = width;
    block->height = height;
    block->baseWord4 = base->word4;
    block->baseWord6 = base->word6;
    block->bytesPerPixel = kBytesPerPixel;
}

// Callers keep the block on their stack and unlock the pictures soon after this returns, so no
// worker may still be using either by then.
void RunJobOnSuperclass(REALobject instance, WorkBlock* block, RowWorker worker) noexcept {
    if (RowRunnerFn runner = FilterBaseDataOf(instance)->runner) {
        runner(block, worker, kRunnerMode);
        return;
    }
    // A superclass without a runner: all rows in one range, here.
    block->rowsDone = 0;
    // ExtractChannels can run two jobs over one block, hence the reset of rowsDone above. A block
    // 480 rows high gives the range 0 to 480.
    RowRange all{0, block->height, block};
    worker(&all);
}

}  // namespace tarn
