// MPImageFilter: the image-filter superclass that image plug-ins build on.
// Its data holds a row runner, a service lookup and an error word; the
// runner hands a job's rows to the host, which spreads them over threads in
// ranges of uneven sizes, and returns when every row is done.
//
// The folder holds this file alone, built as its own library
// (TarnFilterBase) the way the plug-ins are; the stand-in host loads it
// before them.
#include <cstddef>
#include <iterator>

#include "binding/binding.h"

namespace tarn {
namespace {

void Construct(REALobject instance) noexcept;

const PropertyEntry kProperties[] = {
    {.name = "ErrorCode", .type = "Integer", .flags = kNoFlags, .getter = -1,
     .fieldOffset = offsetof(FilterBaseData, errorCode)},
};

constinit ClassDefinition gFilterClass = ClassRecord({
    .name        = "MPImageFilter",
    .dataSize    = sizeof(FilterBaseData),
    .constructor = &Construct,
    .interfaces  = "",
}, kProperties);

void RowRunner(WorkBlock* block, RowWorker worker, std::int32_t mode) noexcept {
    (void)mode;  // always 2 from image plug-ins: "run rows"
    // The host spreads the rows over its threads; without it, one range here.
    if (auto run = reinterpret_cast<TarnHostRunRowsFn>(HostEntry("TarnHostRunRows"))) {
        run(block, worker);
        return;
    }
    block->rowsDone = 0;
    RowRange all{0, block->height, block};
    worker(&all);
}

REALobject ConvertPicture(REALobject picture, std::int32_t depth) noexcept {
    auto convert = reinterpret_cast<TarnHostConvertPictureFn>(HostEntry("TarnHostConvertPicture"));
    return convert ? convert(picture, depth) : nullptr;
}

void* ServiceLookup(std::int32_t service) noexcept {
    return service == kServiceConvertPicture ? reinterpret_cast<void*>(&ConvertPicture) : nullptr;
}

void Construct(REALobject instance) noexcept {
    auto* d = ClassDataAs<FilterBaseData>(instance, &gFilterClass);
    d->runner = &RowRunner;
    d->serviceLookup = &ServiceLookup;
    d->word4 = kFilterWord4;
    d->word6 = kFilterWord6;
    d->errorCode = 0;
}

}  // namespace

void PluginEntry() noexcept { RegisterClassRecord(&gFilterClass); }

}  // namespace tarn
