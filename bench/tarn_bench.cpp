// The hot paths against the peers users would otherwise reach for, in one
// binary so that every pair is measured under the same conditions:
//
//   - MD5 and HMAC-MD5 against OpenSSL;
//   - the mixer's row workers, run by the filter superclass's row runner on
//     a work block filled here, against memcpy of the source picture and
//     against OpenCV's mixChannels and merge;
//   - beside each worker figure, the whole method call through the stand-in
//     host, new planes and pictures included, so that the cost of the path
//     around the worker shows.
//
// Repetitions of all benchmarks are interleaved (Google Benchmark's random
// interleaving), so a slow patch of the machine hits ours and the peer
// alike.  From the medians the program prints the table of ratios and goals
// and writes it as JSON (bench-ratios.json beside the executable, or
// --ratios=PATH).  --merge=FILE adds the rows the 32-bit MD5 benchmark
// wrote.
//
// The workers are taken from the loaded plug-in itself: a mixer's runner is
// swapped for one that notes the worker each method hands over.  So the
// figures are those of the code the plug-in really runs, whichever variant
// it picked for this processor at load.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "binding/plugin_abi.h"
#include "digest/md5.h"
#include "host/host.h"

namespace {

using tarn::REALobject;
using tarn::RowWorker;
using tarn::WorkBlock;
using tarn::Word;
using tarnhost::Host;
using tarnhost::Ref;
using tarnhost::Value;

// ---------------------------------------------------------------------------
// Sizes

constexpr int kWidth = 4096;
constexpr int kHeight = 4096;
constexpr std::ptrdiff_t kStride = 4 * kWidth + 64;  // rows padded as hosts pad them
constexpr std::size_t kPictureBytes = static_cast<std::size_t>(kStride) * kHeight;
constexpr std::size_t kPlaneBytes = static_cast<std::size_t>(kWidth) * kHeight;
constexpr std::size_t kMiB = 1 << 20;

// ---------------------------------------------------------------------------
// Buffers: each its own allocation, filled once so that every page is
// mapped before any timing.

struct FreeDeleter {
    void operator()(std::uint8_t* p) const noexcept { std::free(p); }
};
using Buffer = std::unique_ptr<std::uint8_t, FreeDeleter>;

Buffer NewBuffer(std::size_t bytes, std::uint8_t fill) {
    const std::size_t rounded = (bytes + 63) & ~std::size_t{63};
    auto* p = static_cast<std::uint8_t*>(std::aligned_alloc(64, rounded));
    if (!p) {
        std::fprintf(stderr, "tarn-bench: out of memory\n");
        std::exit(2);
    }
    std::memset(p, fill, rounded);
    return Buffer(p);
}

void FillRandom(std::uint8_t* p, std::size_t n, std::uint32_t seed) {
    std::uint32_t x = seed | 1;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p[i] = static_cast<std::uint8_t>(x >> 24);
    }
}

// A plane as the workers see it: an array reference whose storage word
// points at the bytes.
struct FakeArray {
    tarn::HostArrayWords words{};
    explicit FakeArray(std::uint8_t* bytes) {
        words.storage = bytes;
        words.count = static_cast<Word>(kPlaneBytes);
    }
    REALobject ref() { return &words; }
};

struct Pictures {
    Buffer source = NewBuffer(kPictureBytes, 0);
    Buffer sourceMask = NewBuffer(kPictureBytes, 0);  // 32-bit mask, level in byte 1
    Buffer plane[4] = {NewBuffer(kPlaneBytes, 1), NewBuffer(kPlaneBytes, 2), NewBuffer(kPlaneBytes, 3),
                       NewBuffer(kPlaneBytes, 4)};  // red, green, blue, alpha
    Buffer grey[3] = {NewBuffer(kPictureBytes, 5), NewBuffer(kPictureBytes, 6), NewBuffer(kPictureBytes, 7)};
    Buffer dest = NewBuffer(kPictureBytes, 8);
    Buffer destMask = NewBuffer(kPictureBytes, 9);
    Buffer copy = NewBuffer(kPictureBytes, 10);  // memcpy's destination
    FakeArray planeArray[4] = {FakeArray(plane[0].get()), FakeArray(plane[1].get()),
                               FakeArray(plane[2].get()), FakeArray(plane[3].get())};

    Pictures() {
        FillRandom(source.get(), kPictureBytes, 1);
        FillRandom(sourceMask.get(), kPictureBytes, 2);
        for (int i = 0; i < 4; ++i) FillRandom(plane[i].get(), kPlaneBytes, 3 + i);
    }
};

Pictures* gPictures = nullptr;

// ---------------------------------------------------------------------------
// The host, the superclass's runner and the plug-in's workers

Host* gHost = nullptr;
tarn::RowRunnerFn gRunner = nullptr;  // the filter superclass's own
RowWorker gNoted = nullptr;

struct Workers {
    RowWorker extractToChannels = nullptr;
    RowWorker extractToPictures = nullptr;
    RowWorker combineChannels = nullptr;
    RowWorker combineChannelsAlpha = nullptr;
} gWorkers;

void NotingRunner(WorkBlock* block, RowWorker worker, std::int32_t mode) noexcept {
    gNoted = worker;
    gRunner(block, worker, mode);
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "tarn-bench: %s\n", what.c_str());
    std::exit(2);
}

Value CallOrFail(REALobject self, const char* name, const std::vector<Value>& args) {
    Value result;
    std::string error;
    if (!gHost->Call(self, name, args, &result, &error)) Fail(std::string(name) + ": " + error);
    return result;
}

tarn::FilterBaseData* FilterBaseOf(REALobject mixer) {
    const tarnhost::ClassInfo* base = gHost->FindClass("MPImageFilter");
    if (!base) Fail("no MPImageFilter class");
    return static_cast<tarn::FilterBaseData*>(gHost->DataOf(mixer, base));
}

// Host pictures and channels for the method calls.
Ref NewHostPicture(const std::uint8_t* pixels) {
    Ref picture(gHost->NewPicture(kWidth, kHeight, 32));
    if (!picture || !gHost->SetPixels(picture.get(), pixels, kStride)) Fail("cannot make a host picture");
    return picture;
}

Ref NewHostChannel(const std::uint8_t* bytes) {
    std::string error;
    Ref channel(gHost->New("ImageChannel", {Value::Int(kWidth), Value::Int(kHeight)}, &error));
    if (!channel) Fail("ImageChannel: " + error);
    Ref data(CallOrFail(channel.get(), "GetData", {}).object);
    if (!data || gHost->ArrayCount(data.get()) != static_cast<std::int32_t>(kPlaneBytes)) Fail("GetData");
    std::memcpy(gHost->ArrayData(data.get()), bytes, kPlaneBytes);
    return channel;
}

// Calls each method once on a small picture and notes the worker it hands
// to the runner.
void NoteWorkers() {
    std::string error;
    Ref mixer(gHost->New("ImageChannelMixer", {}, &error));
    if (!mixer) Fail("ImageChannelMixer: " + error);
    tarn::FilterBaseData* base = FilterBaseOf(mixer.get());
    gRunner = base->runner;
    if (!gRunner) Fail("the filter superclass has no runner");
    base->runner = &NotingRunner;

    Ref picture(gHost->NewPicture(8, 4, 32));
    Ref mask(gHost->NewPicture(8, 4, 32));
    gHost->SetMask(picture.get(), mask.get());
    auto noted = [&](const char* what) {
        if (!gNoted) Fail(std::string("no worker seen for ") + what);
        RowWorker w = gNoted;
        gNoted = nullptr;
        return w;
    };
    CallOrFail(mixer.get(), "ExtractChannels", {Value::Obj(picture.get()), Value::Int(7)});
    gWorkers.extractToChannels = noted("flags 7");
    CallOrFail(mixer.get(), "ExtractChannels", {Value::Obj(picture.get()), Value::Int(112)});
    gWorkers.extractToPictures = noted("flags 112");

    CallOrFail(mixer.get(), "ExtractChannels", {Value::Obj(picture.get()), Value::Int(15)});
    gNoted = nullptr;
    Value red, alpha;
    if (!gHost->GetProperty(mixer.get(), "RedChannel", &red, &error) || !red.object) Fail("no red channel");
    if (!gHost->GetProperty(mixer.get(), "AlphaChannel", &alpha, &error) || !alpha.object) Fail("no alpha channel");
    Ref combined(CallOrFail(mixer.get(), "CombineChannels",
                            {Value::Obj(red.object), Value::Obj(red.object), Value::Obj(red.object)}).object);
    gWorkers.combineChannels = noted("CombineChannels of three planes");
    Ref combinedAlpha(CallOrFail(mixer.get(), "CombineChannels",
                                 {Value::Obj(red.object), Value::Obj(red.object), Value::Obj(red.object),
                                  Value::Obj(alpha.object)})
                          .object);
    gWorkers.combineChannelsAlpha = noted("CombineChannels of four planes");
    base->runner = gRunner;
}

// Work blocks filled as the methods fill them, over the buffers above.
WorkBlock StartBlock() {
    WorkBlock b{};
    b.width = kWidth;
    b.height = kHeight;
    b.baseWord4 = tarn::kFilterWord4;
    b.baseWord6 = tarn::kFilterWord6;
    b.bytesPerPixel = 4;
    return b;
}

WorkBlock ExtractBlock(bool withAlpha) {
    Pictures& p = *gPictures;
    WorkBlock b = StartBlock();
    b.sourcePixels = p.source.get();
    b.sourceStride = kStride;
    b.sourcePadding = kStride - 4 * kWidth;
    b.redPlane = p.planeArray[0].ref();
    b.greenPlane = p.planeArray[1].ref();
    b.bluePlane = p.planeArray[2].ref();
    if (withAlpha) {
        b.alphaPlane = p.planeArray[3].ref();
        b.maskPixels = p.sourceMask.get();
        b.secondStride = kStride;
    }
    return b;
}

WorkBlock GreyBlock() {
    Pictures& p = *gPictures;
    WorkBlock b = StartBlock();
    b.sourcePixels = p.source.get();
    b.sourceStride = kStride;
    b.sourcePadding = kStride - 4 * kWidth;
    b.redPicture = p.grey[0].get();
    b.greenPicture = p.grey[1].get();
    b.bluePicture = p.grey[2].get();
    b.secondStride = kStride;
    b.destPadding = kStride - 4 * kWidth;
    return b;
}

WorkBlock CombineBlock(bool withAlpha) {
    Pictures& p = *gPictures;
    WorkBlock b = StartBlock();
    b.destPixels = p.dest.get();
    b.destStride = kStride;
    b.destPadding = kStride - 4 * kWidth;
    b.redPlane = p.planeArray[0].ref();
    b.greenPlane = p.planeArray[1].ref();
    b.bluePlane = p.planeArray[2].ref();
    if (withAlpha) {
        b.alphaPlane = p.planeArray[3].ref();
        b.maskPixels = p.destMask.get();
        b.secondStride = kStride;
        b.maskPadding = kStride - 4 * kWidth;
    }
    return b;
}

void RunJob(WorkBlock* block, RowWorker worker, int threads) {
    gHost->runner.threads = threads;
    gHost->runner.chunkRows = 0;
    gRunner(block, worker, tarn::kRunnerMode);
}

// Every figure must come from a worker that did the job: each is run once
// over outputs set to a sentinel and checked pixel by pixel.
void CheckWorkers() {
    Pictures& p = *gPictures;
    const std::uint8_t* s = p.source.get();
    const std::uint8_t* m = p.sourceMask.get();
    auto fail = [](const char* worker, int r, int c) {
        Fail(std::string(worker) + " gave wrong bytes at row " + std::to_string(r) + ", column " + std::to_string(c));
    };

    for (int threads : {1, 4}) {
        for (auto& plane : p.plane) std::memset(plane.get(), 0xEE, kPlaneBytes);
        WorkBlock b = ExtractBlock(true);
        RunJob(&b, gWorkers.extractToChannels, threads);
        for (int r = 0; r < kHeight; ++r)
            for (int c = 0; c < kWidth; ++c) {
                const std::size_t i = static_cast<std::size_t>(r) * kWidth + c;
                const std::uint8_t* px = s + r * kStride + 4 * c;
                if (p.plane[0].get()[i] != px[2] || p.plane[1].get()[i] != px[1] || p.plane[2].get()[i] != px[0] ||
                    p.plane[3].get()[i] != m[r * kStride + 4 * c + 1])
                    fail("the extractToChannels worker", r, c);
            }
    }

    for (auto& grey : p.grey) std::memset(grey.get(), 0xEE, kPictureBytes);
    WorkBlock g = GreyBlock();
    RunJob(&g, gWorkers.extractToPictures, 1);
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c)
            for (int k = 0; k < 3; ++k) {
                const std::uint8_t want = s[r * kStride + 4 * c + 2 - k];
                const std::uint8_t* d = p.grey[k].get() + r * kStride + 4 * c;
                if (d[0] != want || d[1] != want || d[2] != want) fail("the extractToPictures worker", r, c);
            }

    std::memset(p.dest.get(), 0xEE, kPictureBytes);
    std::memset(p.destMask.get(), 0xEE, kPictureBytes);
    WorkBlock cb = CombineBlock(true);
    RunJob(&cb, gWorkers.combineChannelsAlpha, 1);
    WorkBlock c3 = CombineBlock(false);
    RunJob(&c3, gWorkers.combineChannels, 1);
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * kWidth + c;
            const std::uint8_t* d = p.dest.get() + r * kStride + 4 * c;
            const std::uint8_t* dm = p.destMask.get() + r * kStride + 4 * c;
            if (d[2] != p.plane[0].get()[i] || d[1] != p.plane[1].get()[i] || d[0] != p.plane[2].get()[i])
                fail("the combineChannels worker", r, c);
            const std::uint8_t a = p.plane[3].get()[i];
            if (dm[0] != a || dm[1] != a || dm[2] != a) fail("the combineChannelsAlpha worker", r, c);
        }
}

// ---------------------------------------------------------------------------
// Picture benchmarks: the workers through the runner

void WorkerBench(benchmark::State& state, WorkBlock block, RowWorker worker, int threads) {
    for (auto _ : state) {
        RunJob(&block, worker, threads);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kPictureBytes));
}

void BM_ExtractRgbWorker(benchmark::State& state) {
    WorkerBench(state, ExtractBlock(false), gWorkers.extractToChannels, 1);
}
void BM_ExtractRgb4ThreadsWorker(benchmark::State& state) {
    WorkerBench(state, ExtractBlock(false), gWorkers.extractToChannels, 4);
}
void BM_ExtractGreyWorker(benchmark::State& state) {
    WorkerBench(state, GreyBlock(), gWorkers.extractToPictures, 1);
}
void BM_ExtractAlphaWorker(benchmark::State& state) {
    WorkerBench(state, ExtractBlock(true), gWorkers.extractToChannels, 1);
}
void BM_CombinePlanesWorker(benchmark::State& state) {
    WorkerBench(state, CombineBlock(false), gWorkers.combineChannels, 1);
}
void BM_CombineAlphaWorker(benchmark::State& state) {
    WorkerBench(state, CombineBlock(true), gWorkers.combineChannelsAlpha, 1);
}

// The peers

void BM_MemcpySource(benchmark::State& state) {
    Pictures& p = *gPictures;
    for (auto _ : state) {
        std::memcpy(p.copy.get(), p.source.get(), kPictureBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kPictureBytes));
}

void BM_OpenCvMixChannels(benchmark::State& state) {
    Pictures& p = *gPictures;
    const cv::Mat source(kHeight, kWidth, CV_8UC4, p.source.get(), kStride);
    cv::Mat planes[3] = {cv::Mat(kHeight, kWidth, CV_8UC1, p.plane[0].get()),
                         cv::Mat(kHeight, kWidth, CV_8UC1, p.plane[1].get()),
                         cv::Mat(kHeight, kWidth, CV_8UC1, p.plane[2].get())};
    const int fromTo[] = {2, 0, 1, 1, 0, 2};  // byte 2 is red, byte 0 blue
    for (auto _ : state) {
        cv::mixChannels(&source, 1, planes, 3, fromTo, 3);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kPictureBytes));
}

void BM_OpenCvMerge(benchmark::State& state) {
    Pictures& p = *gPictures;
    const std::vector<cv::Mat> planes = {cv::Mat(kHeight, kWidth, CV_8UC1, p.plane[2].get()),
                                         cv::Mat(kHeight, kWidth, CV_8UC1, p.plane[1].get()),
                                         cv::Mat(kHeight, kWidth, CV_8UC1, p.plane[0].get()),
                                         cv::Mat(kHeight, kWidth, CV_8UC1, p.plane[3].get())};
    cv::Mat dest(kHeight, kWidth, CV_8UC4, p.dest.get(), kStride);
    for (auto _ : state) {
        cv::merge(planes, dest);
        benchmark::ClobberMemory();
    }
    if (dest.data != p.dest.get()) state.SkipWithError("cv::merge reallocated its output");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kPictureBytes));
}

// The whole method calls through the stand-in host

struct MethodSetup {
    Ref mixer, source, mask, channels[4];
};
MethodSetup* gMethods = nullptr;

void ExtractMethodBench(benchmark::State& state, int flags, bool withMask, int threads) {
    MethodSetup& m = *gMethods;
    gHost->SetMask(m.source.get(), withMask ? m.mask.get() : nullptr);
    gHost->runner.threads = threads;
    gHost->runner.chunkRows = 0;
    const std::vector<Value> args = {Value::Obj(m.source.get()), Value::Int(flags)};
    for (auto _ : state) {
        Value ignored;
        std::string error;
        if (!gHost->Call(m.mixer.get(), "ExtractChannels", args, &ignored, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::ClobberMemory();
    }
    // The results go with the mixer's next call; drop them now so the
    // next benchmark starts from the same heap.
    Value ignored;
    std::string error;
    gHost->Call(m.mixer.get(), "ExtractChannels", {Value::Obj(m.source.get()), Value::Int(0)}, &ignored, &error);
    gHost->SetMask(m.source.get(), nullptr);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kPictureBytes));
}

void CombineMethodBench(benchmark::State& state, bool withAlpha) {
    MethodSetup& m = *gMethods;
    gHost->runner.threads = 1;
    gHost->runner.chunkRows = 0;
    std::vector<Value> args = {Value::Obj(m.channels[0].get()), Value::Obj(m.channels[1].get()),
                               Value::Obj(m.channels[2].get())};
    if (withAlpha) args.push_back(Value::Obj(m.channels[3].get()));
    for (auto _ : state) {
        Value result;
        std::string error;
        if (!gHost->Call(m.mixer.get(), "CombineChannels", args, &result, &error) || !result.object) {
            state.SkipWithError(error.empty() ? "no picture" : error.c_str());
            break;
        }
        gHost->Release(result.object);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kPictureBytes));
}

void BM_ExtractRgbMethod(benchmark::State& state) { ExtractMethodBench(state, 7, false, 1); }
void BM_ExtractRgb4ThreadsMethod(benchmark::State& state) { ExtractMethodBench(state, 7, false, 4); }
void BM_ExtractGreyMethod(benchmark::State& state) { ExtractMethodBench(state, 112, false, 1); }
void BM_ExtractAlphaMethod(benchmark::State& state) { ExtractMethodBench(state, 15, true, 1); }
void BM_CombinePlanesMethod(benchmark::State& state) { CombineMethodBench(state, false); }
void BM_CombineAlphaMethod(benchmark::State& state) { CombineMethodBench(state, true); }

// ---------------------------------------------------------------------------
// Digest benchmarks

std::vector<std::uint8_t> gMessage;  // 1 MiB
const std::uint8_t kKey[16] = {0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b,
                               0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b};

void BM_Md5OursMiB(benchmark::State& state) {
    std::uint8_t digest[16];
    for (auto _ : state) {
        tarn::Md5Context ctx;
        tarn::Md5Init(&ctx);
        tarn::Md5Update(static_cast<std::uint32_t>(kMiB), gMessage.data(), &ctx);
        tarn::Md5Final(&ctx, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kMiB));
}

void BM_Md5OpensslMiB(benchmark::State& state) {
    std::uint8_t digest[16];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_Digest(gMessage.data(), kMiB, digest, &length, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kMiB));
}

void BM_Md5Ours64(benchmark::State& state) {
    std::uint8_t digest[16];
    for (auto _ : state) {
        tarn::Md5Context ctx;
        tarn::Md5Init(&ctx);
        tarn::Md5Update(64, gMessage.data(), &ctx);
        tarn::Md5Final(&ctx, digest);
        benchmark::DoNotOptimize(digest);
    }
}

void BM_Md5Openssl64(benchmark::State& state) {
    std::uint8_t digest[16];
    for (auto _ : state) {
        MD5_CTX ctx;
        MD5_Init(&ctx);
        MD5_Update(&ctx, gMessage.data(), 64);
        MD5_Final(digest, &ctx);
        benchmark::DoNotOptimize(digest);
    }
}

// The plug-in's class code, called as a host calls it: through the code
// words of the registered method rows, on an instance made once.
using ObjectMethod = void (*)(REALobject, REALobject) noexcept;
using ResultMethod = REALobject (*)(REALobject) noexcept;

void* MethodCode(const char* cls, const char* name) {
    const tarnhost::ClassInfo* info = gHost->FindClass(cls);
    if (!info) Fail(std::string("no class ") + cls);
    for (const tarnhost::MethodInfo& m : info->methods)
        if (m.parsed.name == name) return m.code;
    Fail(std::string("no method ") + cls + "." + name);
}

struct DigestSetup {
    Ref key, message64;
    ObjectMethod md5Update = nullptr, hmacConstructor = nullptr, hmacUpdate = nullptr;
    ResultMethod md5Final = nullptr, hmacFinal = nullptr;
};
DigestSetup* gDigests = nullptr;

void BM_HmacOursCode64(benchmark::State& state) {
    DigestSetup& d = *gDigests;
    Ref instance(gHost->NewInstance(gHost->FindClass("HMAC_MD5")));
    for (auto _ : state) {
        d.hmacConstructor(instance.get(), d.key.get());
        d.hmacUpdate(instance.get(), d.message64.get());
        REALobject digest = d.hmacFinal(instance.get());
        benchmark::DoNotOptimize(digest);
        gHost->Release(digest);
    }
}

void BM_HmacOpenssl64(benchmark::State& state) {
    std::uint8_t digest[16];
    unsigned int length = 0;
    for (auto _ : state) {
        HMAC(EVP_md5(), kKey, sizeof kKey, gMessage.data(), 64, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
}

// What the stand-in host spends on the 16-byte result string alone
// (REALBuildString, then the release): its heap allocations and the
// bookkeeping it keeps for its audits, none of it the plug-in's.
void BM_HostResultString(benchmark::State& state) {
    const std::string_view bytes(reinterpret_cast<const char*>(gMessage.data()), 16);
    for (auto _ : state) {
        REALobject digest = gHost->NewString(bytes);
        benchmark::DoNotOptimize(digest);
        gHost->Release(digest);
    }
}

// Beside: the same through the stand-in host's own calls, a new instance
// each time.
void BM_HmacHostCall64(benchmark::State& state) {
    DigestSetup& d = *gDigests;
    for (auto _ : state) {
        std::string error;
        Ref instance(gHost->New("HMAC_MD5", {Value::Obj(d.key.get())}, &error));
        Value ignored, digest;
        gHost->Call(instance.get(), "Update", {Value::Obj(d.message64.get())}, &ignored, &error);
        gHost->Call(instance.get(), "Final", {}, &digest, &error);
        benchmark::DoNotOptimize(digest.object);
        gHost->Release(digest.object);
    }
}

void BM_Md5ClassCode64(benchmark::State& state) {
    DigestSetup& d = *gDigests;
    const tarnhost::ClassInfo* cls = gHost->FindClass("MD5");
    for (auto _ : state) {
        REALobject instance = gHost->NewInstance(cls);
        d.md5Update(instance, d.message64.get());
        REALobject digest = d.md5Final(instance);
        benchmark::DoNotOptimize(digest);
        gHost->Release(digest);
        gHost->Release(instance);
    }
}

// ---------------------------------------------------------------------------
// Registration: names are "group/who"; the table pairs them.

constexpr double kPictureMinTime = 0.15;
constexpr double kDigestMinTime = 0.1;

void RegisterAll() {
    auto picture = [](const char* name, void (*fn)(benchmark::State&)) {
        benchmark::RegisterBenchmark(name, fn)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(kPictureMinTime);
    };
    auto digest = [](const char* name, void (*fn)(benchmark::State&), benchmark::TimeUnit unit) {
        benchmark::RegisterBenchmark(name, fn)->UseRealTime()->Unit(unit)->MinTime(kDigestMinTime);
    };
    digest("md5_1MiB/ours", BM_Md5OursMiB, benchmark::kMicrosecond);
    digest("md5_1MiB/openssl_EVP_Digest", BM_Md5OpensslMiB, benchmark::kMicrosecond);
    digest("md5_64B/ours", BM_Md5Ours64, benchmark::kNanosecond);
    digest("md5_64B/openssl_MD5_Init_Update_Final", BM_Md5Openssl64, benchmark::kNanosecond);
    digest("md5_64B/class_code", BM_Md5ClassCode64, benchmark::kNanosecond);
    digest("hmac_64B/ours_class_code", BM_HmacOursCode64, benchmark::kNanosecond);
    digest("hmac_64B/openssl_HMAC", BM_HmacOpenssl64, benchmark::kNanosecond);
    digest("hmac_64B/host_call", BM_HmacHostCall64, benchmark::kNanosecond);
    digest("hmac_64B/host_result_string", BM_HostResultString, benchmark::kNanosecond);

    picture("picture/memcpy_source", BM_MemcpySource);
    picture("extract_rgb/worker", BM_ExtractRgbWorker);
    picture("extract_rgb/opencv_mixChannels", BM_OpenCvMixChannels);
    picture("extract_rgb/method", BM_ExtractRgbMethod);
    picture("extract_grey/worker", BM_ExtractGreyWorker);
    picture("extract_grey/method", BM_ExtractGreyMethod);
    picture("extract_alpha/worker", BM_ExtractAlphaWorker);
    picture("extract_alpha/method", BM_ExtractAlphaMethod);
    picture("combine_planes/worker", BM_CombinePlanesWorker);
    picture("combine_planes/opencv_merge", BM_OpenCvMerge);
    picture("combine_planes/method", BM_CombinePlanesMethod);
    picture("combine_alpha/worker", BM_CombineAlphaWorker);
    picture("combine_alpha/method", BM_CombineAlphaMethod);
    picture("extract_rgb_4threads/worker", BM_ExtractRgb4ThreadsWorker);
    picture("extract_rgb_4threads/method", BM_ExtractRgb4ThreadsMethod);
}

// ---------------------------------------------------------------------------
// Collecting the repetitions and making the table

struct Samples {
    std::vector<double> ns;  // per iteration, one value per repetition
};
std::map<std::string, Samples> gSamples;

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            gSamples[run.run_name.function_name].ns.push_back(run.real_accumulated_time * 1e9 /
                                                             static_cast<double>(run.iterations));
        }
        // On screen only the medians and the spread; the table follows.
        std::vector<Run> shown;
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && (run.aggregate_name == "median" || run.aggregate_name == "cv"))
                shown.push_back(run);
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Figure {
    bool present = false;
    double median = 0, low = 0, high = 0;
    std::size_t count = 0;
};

Figure FigureOf(const std::string& name) {
    Figure f;
    auto it = gSamples.find(name);
    if (it == gSamples.end() || it->second.ns.empty()) return f;
    const std::vector<double>& v = it->second.ns;
    f.present = true;
    f.median = Median(v);
    f.low = *std::min_element(v.begin(), v.end());
    f.high = *std::max_element(v.begin(), v.end());
    f.count = v.size();
    return f;
}

struct Row {
    std::string key;
    std::string ours, peer, method;  // benchmark names; method may be empty
    double goal = 0;
    bool throughput = false;  // ratio = peer / ours, higher better; else ours / peer, lower better
    // Filled in:
    Figure oursFig, peerFig, methodFig;
    bool present = false;
    double ratio = 0, methodRatio = 0;
    bool met = false;
};

Row MakeRow(const char* key, const char* ours, const char* peer, const char* method, double goal,
            bool throughput) {
    Row r;
    r.key = key;
    r.ours = ours;
    r.peer = peer;
    r.method = method;
    r.goal = goal;
    r.throughput = throughput;
    return r;
}

std::vector<Row> TableRows() {
    constexpr bool kThroughput = true, kTime = false;
    return {
        MakeRow("md5_1MiB_vs_openssl", "md5_1MiB/ours", "md5_1MiB/openssl_EVP_Digest", "", 1.08, kThroughput),
        MakeRow("md5_1MiB_vs_openssl_i386", "", "", "", 1.08, kThroughput),
        MakeRow("md5_64B_vs_openssl", "md5_64B/ours", "md5_64B/openssl_MD5_Init_Update_Final",
                "md5_64B/class_code", 1.05, kThroughput),
        MakeRow("hmac_64B_vs_openssl", "hmac_64B/ours_class_code", "hmac_64B/openssl_HMAC",
                "hmac_64B/host_call", 3.5, kThroughput),
        MakeRow("extract_rgb_vs_memcpy", "extract_rgb/worker", "picture/memcpy_source",
                "extract_rgb/method", 0.90, kTime),
        MakeRow("extract_rgb_vs_opencv", "extract_rgb/worker", "extract_rgb/opencv_mixChannels",
                "extract_rgb/method", 0.40, kTime),
        MakeRow("extract_grey_vs_memcpy", "extract_grey/worker", "picture/memcpy_source",
                "extract_grey/method", 2.1, kTime),
        MakeRow("extract_alpha_vs_memcpy", "extract_alpha/worker", "picture/memcpy_source",
                "extract_alpha/method", 1.3, kTime),
        MakeRow("combine_planes_vs_memcpy", "combine_planes/worker", "picture/memcpy_source",
                "combine_planes/method", 0.55, kTime),
        MakeRow("combine_planes_vs_opencv", "combine_planes/worker", "combine_planes/opencv_merge",
                "combine_planes/method", 1.05, kTime),
        MakeRow("combine_alpha_vs_memcpy", "combine_alpha/worker", "picture/memcpy_source",
                "combine_alpha/method", 1.1, kTime),
        MakeRow("extract_rgb_4threads_vs_memcpy", "extract_rgb_4threads/worker", "picture/memcpy_source",
                "extract_rgb_4threads/method", 0.5, kTime),
    };
}

double RatioOf(const Row& r, double ours) {
    return r.throughput ? r.peerFig.median / ours : ours / r.peerFig.median;
}

// The 32-bit MD5 benchmark's figures: one line
//   KEY ours_median ours_low ours_high peer_median peer_low peer_high repetitions
bool ReadMerged(const std::string& path, std::vector<Row>* rows) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        Figure ours, peer;
        std::size_t count = 0;
        if (!(fields >> key >> ours.median >> ours.low >> ours.high >> peer.median >> peer.low >> peer.high >> count))
            continue;
        for (Row& r : *rows) {
            if (r.key != key) continue;
            ours.present = peer.present = true;
            ours.count = peer.count = count;
            r.oursFig = ours;
            r.peerFig = peer;
        }
    }
    return true;
}

std::string FormatNs(double ns) {
    char text[32];
    if (ns >= 1e6) std::snprintf(text, sizeof text, "%.3f ms", ns / 1e6);
    else if (ns >= 1e3) std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
    else std::snprintf(text, sizeof text, "%.1f ns", ns);
    return text;
}

std::string Spread(const Figure& f) {
    if (!f.present || f.median <= 0) return "";
    char text[40];
    std::snprintf(text, sizeof text, "-%.1f/+%.1f%%", 100 * (f.median - f.low) / f.median,
                  100 * (f.high - f.median) / f.median);
    return text;
}

void PrintTable(std::vector<Row>& rows) {
    std::printf("\n%-32s %8s %8s %5s  %-24s %-24s %s\n", "key", "ratio", "goal", "met", "ours (median, spread)",
                "peer (median, spread)", "method call through the host (ratio)");
    for (Row& r : rows) {
        if (!r.present) {
            std::printf("%-32s %8s %8s %5s\n", r.key.c_str(), "-", "", "not run");
            continue;
        }
        char goal[16];
        std::snprintf(goal, sizeof goal, "%s%.2f", r.throughput ? ">=" : "<=", r.goal);
        const std::string ours = FormatNs(r.oursFig.median) + " " + Spread(r.oursFig);
        const std::string peer = FormatNs(r.peerFig.median) + " " + Spread(r.peerFig);
        std::string method;
        if (r.methodFig.present) {
            char text[64];
            std::snprintf(text, sizeof text, "%s (%.3f)", FormatNs(r.methodFig.median).c_str(), r.methodRatio);
            method = text;
        }
        std::printf("%-32s %8.3f %8s %5s  %-24s %-24s %s\n", r.key.c_str(), r.ratio, goal, r.met ? "yes" : "NO",
                    ours.c_str(), peer.c_str(), method.c_str());
    }
    // Of the HMAC figure, the result string is the stand-in host's work.
    const Figure hmac = FigureOf("hmac_64B/ours_class_code"), str = FigureOf("hmac_64B/host_result_string"),
                 peer = FigureOf("hmac_64B/openssl_HMAC");
    if (hmac.present && str.present && peer.present && hmac.median > str.median)
        std::printf("hmac_64B: of ours, %s is the stand-in host making and releasing the result string;\n"
                    "          without it the ratio would be about %.3f\n",
                    FormatNs(str.median).c_str(), peer.median / (hmac.median - str.median));
    std::printf("MD5 ratios are throughput (peer time / ours, higher is better); picture ratios are time\n"
                "(ours / peer, lower is better).  Medians over interleaved repetitions; spread is the\n"
                "fastest and slowest repetition against the median.\n");
}

bool WriteJson(const std::string& path, const std::vector<Row>& rows) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "{\n");
    bool first = true;
    for (const Row& r : rows) {
        if (!r.present) continue;
        std::fprintf(f, "%s  \"%s\": {\"ratio\": %.4f, \"goal\": %.2f, \"met\": %s, \"ours_ns\": %.1f, \"peer_ns\": %.1f",
                     first ? "" : ",\n", r.key.c_str(), r.ratio, r.goal, r.met ? "true" : "false", r.oursFig.median,
                     r.peerFig.median);
        if (r.methodFig.present)
            std::fprintf(f, ", \"method_ns\": %.1f, \"method_ratio\": %.4f", r.methodFig.median, r.methodRatio);
        std::fprintf(f, "}");
        first = false;
    }
    std::fprintf(f, "\n}\n");
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Our own flags first; the rest go to Google Benchmark, with
    // interleaved repetitions unless the command line says otherwise.
    std::string ratiosPath = tarnhost::ExecutableFolder() + "/bench-ratios.json";
    std::string mergePath;
    std::vector<char*> args = {argv[0]};
    bool repetitionsGiven = false, interleavingGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--ratios=", 0) == 0) ratiosPath = a.substr(9);
        else if (a.rfind("--merge=", 0) == 0) mergePath = a.substr(8);
        else {
            repetitionsGiven = repetitionsGiven || a.rfind("--benchmark_repetitions", 0) == 0;
            interleavingGiven = interleavingGiven || a.rfind("--benchmark_enable_random_interleaving", 0) == 0;
            args.push_back(argv[i]);
        }
    }
    static char repetitions[] = "--benchmark_repetitions=9";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char noAggregates[] = "--benchmark_report_aggregates_only=false";
    if (!repetitionsGiven) args.push_back(repetitions);
    if (!interleavingGiven) args.push_back(interleave);
    args.push_back(noAggregates);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    // The OpenCV peers get one thread, as our single-thread figures do.
    cv::setNumThreads(1);

    gMessage.resize(kMiB);
    FillRandom(gMessage.data(), gMessage.size(), 99);

    Host host;
    gHost = &host;
    // Measured on a gentle host: the strict runner's watching and guarded
    // copies would be timed with the workers.
    host.strict = tarnhost::StrictSettings::None();
    // New host pictures have the padded rows of the benchmark's own.
    host.pictures.kind = 1;
    host.pictures.rowPadding = static_cast<std::int32_t>(kStride - 4 * kWidth);
    std::string error;
    if (!host.LoadDefaults(tarnhost::ExecutableFolder(), &error)) Fail(error);
    NoteWorkers();

    Pictures pictures;
    gPictures = &pictures;
    CheckWorkers();

    MethodSetup methods;
    methods.mixer = Ref(host.New("ImageChannelMixer", {}, &error));
    methods.source = NewHostPicture(pictures.source.get());
    methods.mask = NewHostPicture(pictures.sourceMask.get());
    for (int i = 0; i < 4; ++i) methods.channels[i] = NewHostChannel(pictures.plane[i].get());
    gMethods = &methods;

    DigestSetup digests;
    digests.key = Ref(host.NewString(std::string(reinterpret_cast<const char*>(kKey), sizeof kKey)));
    digests.message64 = Ref(host.NewString(std::string(reinterpret_cast<const char*>(gMessage.data()), 64)));
    digests.md5Update = reinterpret_cast<ObjectMethod>(MethodCode("MD5", "Update"));
    digests.md5Final = reinterpret_cast<ResultMethod>(MethodCode("MD5", "Final"));
    digests.hmacConstructor = reinterpret_cast<ObjectMethod>(MethodCode("HMAC_MD5", "Constructor"));
    digests.hmacUpdate = reinterpret_cast<ObjectMethod>(MethodCode("HMAC_MD5", "Update"));
    digests.hmacFinal = reinterpret_cast<ResultMethod>(MethodCode("HMAC_MD5", "Final"));
    gDigests = &digests;

    RegisterAll();
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::vector<Row> rows = TableRows();
    for (Row& r : rows) {
        if (!r.ours.empty()) {
            r.oursFig = FigureOf(r.ours);
            r.peerFig = FigureOf(r.peer);
            if (!r.method.empty()) r.methodFig = FigureOf(r.method);
        }
    }
    if (!mergePath.empty() && !ReadMerged(mergePath, &rows))
        std::fprintf(stderr, "tarn-bench: cannot read %s\n", mergePath.c_str());
    for (Row& r : rows) {
        r.present = r.oursFig.present && r.peerFig.present && r.oursFig.median > 0 && r.peerFig.median > 0;
        if (!r.present) continue;
        r.ratio = RatioOf(r, r.oursFig.median);
        r.met = r.throughput ? r.ratio >= r.goal : r.ratio <= r.goal;
        if (r.methodFig.present) r.methodRatio = RatioOf(r, r.methodFig.median);
    }
    PrintTable(rows);
    if (!WriteJson(ratiosPath, rows)) Fail("cannot write " + ratiosPath);
    std::printf("Ratios written to %s\n", ratiosPath.c_str());

    // What the host made goes before the host: declared after it, so
    // destroyed first.
    return 0;
}
