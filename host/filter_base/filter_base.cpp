// MPImageFilter: the image-filter superclass that image plug-ins build on.
// Its data holds a row runner, a service lookup and an error word; the
// runner spreads a job's rows over threads in ranges of uneven sizes and
// returns when every row is done.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <thread>
#include <vector>

#include "binding/binding.h"
#include "host/host_entries.h"

namespace tarn {
namespace {

void Construct(REALobject instance) noexcept;

const PropertyEntry kProperties[] = {
    {.name = "ErrorCode", .type = "Integer", .flags = 0, .getter = -1,
     .fieldOffset = offsetof(FilterBaseData, errorCode)},
};

ClassDefinition gFilterClass = {
    .version = kClassRecordVersion,
    .name = "MPImageFilter",
    .dataSize = sizeof(FilterBaseData),
    .constructor = &Construct,
    .properties = kProperties,
    .propertyCount = std::size(kProperties),
    .interfaces = "",
};

using SettingsFn = void (*)(std::int32_t* threads, std::int32_t* chunkRows);
using ReportFn = void (*)(Word height, Word rowsDone, Word word4, Word word6, std::int32_t ranges);

struct Range {
    Word first, end;
};

// Splits rows 0..height-1 into ranges.  Uneven sizes on purpose: a worker
// that assumes equal ranges, or that each range starts at a multiple of
// something, shows itself.
std::vector<Range> Split(Word height, int threads, int chunkRows) {
    std::vector<Range> ranges;
    if (height <= 0) return ranges;
    if (chunkRows > 0) {
        for (Word r = 0; r < height; r += chunkRows) ranges.push_back({r, std::min<Word>(r + chunkRows, height)});
        return ranges;
    }
    const Word n = std::max<Word>(1, std::min<Word>(threads, height));
    // Range k gets a share proportional to k + 1.
    const Word total = n * (n + 1) / 2;
    Word first = 0;
    for (Word k = 0; k < n; ++k) {
        Word size = height * (k + 1) / total;
        size = std::max<Word>(size, 1);
        Word end = k + 1 == n ? height : std::min<Word>(first + size, height - (n - k - 1));
        ranges.push_back({first, end});
        first = end;
    }
    return ranges;
}

void RunRanges(WorkBlock* block, RowWorker worker, const std::vector<Range>& ranges, std::size_t from,
               std::size_t step) noexcept {
    for (std::size_t i = from; i < ranges.size(); i += step) {
        RowRange r{ranges[i].first, ranges[i].end, block};
        worker(&r);
    }
}

void RowRunner(WorkBlock* block, RowWorker worker, std::int32_t mode) noexcept {
    (void)mode;  // always 2 from image plug-ins: "run rows"
    std::int32_t threads = 1, chunkRows = 0;
    if (auto settings = reinterpret_cast<SettingsFn>(HostEntry(tarnhost::kRunnerSettingsEntry)))
        settings(&threads, &chunkRows);
    block->rowsDone = 0;
    const std::vector<Range> ranges = Split(block->height, threads, chunkRows);
    const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)),
                                                      ranges.size());
    if (workers <= 1) {
        RunRanges(block, worker, ranges, 0, 1);
    } else {
        std::vector<std::thread> pool;
        std::size_t started = 0;
        try {
            for (; started + 1 < workers; ++started)
                pool.emplace_back(RunRanges, block, worker, std::cref(ranges), started, workers);
        } catch (...) {
            // No thread to be had: this thread takes over the ones not started.
        }
        for (std::size_t k = started; k < workers; ++k) RunRanges(block, worker, ranges, k, workers);
        for (std::thread& t : pool) t.join();
    }
    if (auto report = reinterpret_cast<ReportFn>(HostEntry(tarnhost::kRunnerReportEntry)))
        report(block->height, block->rowsDone, block->baseWord4, block->baseWord6,
               static_cast<std::int32_t>(ranges.size()));
}

REALobject ConvertPicture(REALobject picture, std::int32_t depth) noexcept {
    auto convert = reinterpret_cast<ConvertPictureFn>(HostEntry(tarnhost::kConvertEntry));
    return convert ? convert(picture, depth) : nullptr;
}

void* ServiceLookup(std::int32_t service) noexcept {
    return service == kServiceConvertPicture ? reinterpret_cast<void*>(&ConvertPicture) : nullptr;
}

void Construct(REALobject instance) noexcept {
    auto* d = ClassDataAs<FilterBaseData>(instance, &gFilterClass);
    d->runner = &RowRunner;
    d->serviceLookup = &ServiceLookup;
    d->word4 = tarnhost::kFilterWord4;
    d->word6 = tarnhost::kFilterWord6;
    d->errorCode = 0;
}

}  // namespace

void PluginEntry() noexcept { RegisterClass(&gFilterClass); }

}  // namespace tarn
