// The hot paths against what they are measured by, in one binary so that
// every pair is timed under the same conditions:
//
//   - MD5 and HMAC-MD5 through the plug-in's class code against their
//     floors (a chain of dependent additions for MD5's cycles a byte; the
//     chain of compressions HMAC must run, plus the host's result string),
//     and our digest code against OpenSSL;
//   - each of the mixer's row workers, run by the filter superclass's row
//     runner, against its floor (floors.h: the bytes the worker must move,
//     moved and nothing else) and against OpenCV doing the same job on the
//     same buffers;
//   - the whole method calls through the stand-in host, new planes and
//     pictures included, against OpenCV allocating its outputs and against
//     the floor;
//   - the workers, their floors and OpenCV over pictures from cache-sized to
//     memory-sized and on one to eight threads (scaling.cpp).
//
// What the folder holds:
//   tarn_bench.cpp        this binary's rows (kRows) and its main
//   table.*               rows against their goals: printed, JSON, rows files
//   paired.h              paired timing, the ratio taken within each pair
//   picture_jobs.*        the picture jobs on buffers of the benchmark's own
//   floors.h, floor_kernels.h, floors_LEVEL.cpp
//                         the floor beside each row worker, per vector level
//   opencv_jobs.cpp       OpenCV doing the same jobs (native builds)
//   scaling.*             the runs over picture sizes and thread counts
//   md5_i386_bench.cpp    MD5 on 32-bit x86 against OpenSSL, built apart
//   peers/                the OpenCV and libvips programs that
//                         scripts/compare-peers.sh runs against tarn-host
//   check_goals.sh        README.md's goals checked against the table's
//   plots.gp              the scaling plots
//
// The rows are one table, kRows below: a row's key, what the two sides
// are, its goal, and the maker of its jobs.  Rows whose key holds "JOB"
// stand for one row per picture job.  bench/README.md lists the same goals;
// --goals prints the table's, which scripts/bench.sh checks against it.
//
// Built twice: natively with the peers (OpenSSL, OpenCV), and for 32-bit
// Windows without them, run under wine on the shipped DLLs; that build's
// keys end in "_win32" and its rows go through a rows file (--rows=PATH)
// into the native table (--merge=PATH, as the 32-bit Linux MD5 row does).
//
// Every ratio comes from pairs (paired.h, table.h).  The workers are taken
// from the loaded plug-in itself: a mixer's runner is swapped for one that
// notes the worker each method hands over.  So the figures are those of
// the code the plug-in really runs, whichever variant it picked for this
// processor at load.
//
// Options: --repetitions=N (pairs per row, 15), --only=WORD[,WORD...] (rows
// whose key holds one of the words; "scaling" for the scaling runs),
// --no-scaling, --ratios=PATH (JSON, bench-ratios.json beside the
// executable), --rows=PATH (a rows file too), --data=FOLDER (scaling data,
// beside the executable), --merge=PATH (rows of another build, repeatable),
// --goals (print every row's goal and stop).
#if TARN_BENCH_PEERS
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>

#include <opencv2/core.hpp>
#endif

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <x86intrin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/floors.h"
#include "bench/paired.h"
#include "bench/picture_jobs.h"
#include "bench/table.h"
#include "binding/plugin_abi.h"
#include "digest/md5.h"
#include "host/host.h"
#if TARN_BENCH_PEERS
#include "bench/scaling.h"
#endif

namespace {

using tarn::REALobject;
using tarn::RowWorker;
using tarn::WorkBlock;
using tarnbench::AtLeast;
using tarnbench::AtMost;
using tarnbench::Batch;
using tarnbench::BatchOf;
using tarnbench::Figure;
using tarnbench::Goal;
using tarnbench::Job;
using tarnbench::NoGoal;
using tarnbench::Pictures;
using tarnbench::Row;
using tarnbench::RowJobs;
using tarnhost::Host;
using tarnhost::Ref;
using tarnhost::Value;

constexpr int kSide = 4096;  // the pictures of the table: 4096 x 4096
constexpr std::size_t kMiB = 1 << 20;
// MD5's dependency chain allows 4.5 cycles a byte on a core without
// three-input logic operations.
constexpr double kMd5CyclesPerByteFloor = 4.5;

#ifdef _WIN32
const std::string kBuildSuffix = "_win32";
#else
const std::string kBuildSuffix = "";
#endif

// The serial chain of compressions of HMAC_MD5 over 64 bytes with a short
// key: the inner pad's block, the message's, then Final's inner last block
// and outer pad's block, then the outer last block.  Where the digest runs
// two lanes Final compresses its first two side by side.
#if defined(__x86_64__) || defined(_M_X64) || defined(__aarch64__) || defined(_M_ARM64)
constexpr int kHmacChain = 4;
#else
constexpr int kHmacChain = 5;
#endif

constexpr unsigned JobBit(Job job) { return 1u << static_cast<unsigned>(job); }
constexpr unsigned kAllJobs = 0x3F;
constexpr unsigned kExtractJobs = JobBit(Job::kExtractRgb) | JobBit(Job::kExtractGrey) | JobBit(Job::kExtractAlpha);

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "tarn-bench: %s\n", what.c_str());
    std::exit(2);
}

// ---------------------------------------------------------------------------
// The plug-in's workers: the superclass's runner swapped for one that notes
// the worker it is handed.  A runner takes no context, so what it notes
// lies here.

tarn::RowRunnerFn gSuperclassRunner = nullptr;
RowWorker gNoted = nullptr;

void NotingRunner(WorkBlock* block, RowWorker worker, std::int32_t mode) noexcept {
    gNoted = worker;
    gSuperclassRunner(block, worker, mode);
}

// Host pictures and channels holding the benchmark's bytes, with the same
// padded rows, and the mixer that works on them.
struct HostObjects {
    Ref mixer, source, sourceWithMask, mask, channels[4], grey[3];
};

// The plug-in's HMAC_MD5 and MD5 class code, called as a host calls it:
// through the code words of the registered method rows, on an instance made
// once.
using ObjectMethod = void (*)(REALobject, REALobject) noexcept;
using ResultMethod = REALobject (*)(REALobject) noexcept;

struct DigestCode {
    Ref key, message, instance;
    ObjectMethod constructor = nullptr, update = nullptr;
    ResultMethod final = nullptr;
};

// Everything the rows' makers draw on.
struct Bench {
    Host& host;
    tarnbench::Workers workers;
    std::vector<std::uint8_t> message;  // 1 MiB
    std::unique_ptr<Pictures> pictures;
    HostObjects objects;
    DigestCode hmac, md5;
    tarnbench::RunWorker run;

    explicit Bench(Host& h) : host(h) {
        run = [this](WorkBlock* block, RowWorker worker, int threads) {
            host.runner.threads = threads;
            host.runner.chunkRows = 0;
            gSuperclassRunner(block, worker, tarn::kRunnerMode);
        };
    }

    Value CallOrFail(REALobject self, const char* name, const std::vector<Value>& args) {
        Value result;
        std::string error;
        if (!host.Call(self, name, args, &result, &error)) Fail(std::string(name) + ": " + error);
        return result;
    }

    REALobject PropertyOrFail(REALobject self, const char* name) {
        Value v;
        std::string error;
        if (!host.GetProperty(self, name, &v, &error) || !v.object) Fail(std::string("no ") + name);
        return v.object;
    }

    void* MethodCode(const char* cls, const char* name) {
        const tarnhost::ClassInfo* info = host.FindClass(cls);
        if (!info) Fail(std::string("no class ") + cls);
        for (const tarnhost::MethodInfo& m : info->methods)
            if (m.parsed.name == name) return m.code;
        Fail(std::string("no method ") + cls + "." + name);
    }

    void NoteWorkers();
    void MakeDigestCode();
    void MakePictures();

    Ref NewHostPicture(const std::uint8_t* pixels) {
        Ref picture(host, host.NewPicture(kSide, kSide, 32));
        if (!picture || !host.SetPixels(picture.get(), pixels, pictures->stride())) Fail("cannot make a host picture");
        return picture;
    }

    Ref NewHostChannel(const std::uint8_t* bytes) {
        std::string error;
        Ref channel(host, host.New("ImageChannel", {Value::Int(kSide), Value::Int(kSide)}, &error));
        if (!channel) Fail("ImageChannel: " + error);
        Ref data(host, CallOrFail(channel.get(), "GetData", {}).object);
        const std::size_t count = static_cast<std::size_t>(kSide) * kSide;
        if (!data || host.ArrayCount(data.get()) != static_cast<std::int32_t>(count)) Fail("GetData");
        std::memcpy(host.ArrayData(data.get()), bytes, count);
        return channel;
    }

    Batch Worker(Job job, int threads) {
        return tarnbench::RowsBatch(*pictures, job, tarnbench::WorkerOf(workers, job), threads, run);
    }

    // The worker against every variant of its floor.
    RowJobs AgainstFloors(Batch ours, Job job, int threads) {
        return tarnbench::AgainstFloors(*pictures, job, std::move(ours), threads, run);
    }

    // The job's whole method call through the host, new planes or pictures
    // made, the previous results released by the mixer as it makes new ones.
    Batch Call(Job job);
    // The mixer's results go with its next call; this drops them now.
    void DropResults() {
        Value ignored;
        std::string error;
        host.Call(objects.mixer.get(), "ExtractChannels", {Value::Obj(objects.source.get()), Value::Int(0)}, &ignored,
                  &error);
    }
};

// Calls each method once on a small picture and notes the worker it hands
// to the runner.
void Bench::NoteWorkers() {
    std::string error;
    Ref mixer(host, host.New("ImageChannelMixer", {}, &error));
    if (!mixer) Fail("ImageChannelMixer: " + error);
    const tarnhost::ClassInfo* baseClass = host.FindClass("MPImageFilter");
    if (!baseClass) Fail("no MPImageFilter class");
    auto* base = static_cast<tarn::FilterBaseData*>(host.DataOf(mixer.get(), baseClass));
    gSuperclassRunner = base->runner;
    if (!gSuperclassRunner) Fail("the filter superclass has no runner");
    base->runner = &NotingRunner;

    Ref picture(host, host.NewPicture(8, 4, 32));
    Ref mask(host, host.NewPicture(8, 4, 32));
    host.SetMask(picture.get(), mask.get());
    auto noted = [&](const char* what) {
        if (!gNoted) Fail(std::string("no worker seen for ") + what);
        RowWorker w = gNoted;
        gNoted = nullptr;
        return w;
    };
    auto call = [&](const char* name, std::vector<Value> args) { return Ref(host, CallOrFail(mixer.get(), name, args).object); };

    call("ExtractChannels", {Value::Obj(picture.get()), Value::Int(7)});
    workers.extractToChannels = noted("flags 7");

    call("ExtractChannels", {Value::Obj(picture.get()), Value::Int(112)});
    workers.extractToPictures = noted("flags 112");
    REALobject grey = PropertyOrFail(mixer.get(), "RedChannelPicture");
    call("CombineChannels", {Value::Obj(grey), Value::Obj(grey), Value::Obj(grey)});
    workers.combinePictures = noted("CombineChannels of three pictures");

    call("ExtractChannels", {Value::Obj(picture.get()), Value::Int(15)});
    gNoted = nullptr;
    REALobject red = PropertyOrFail(mixer.get(), "RedChannel");
    REALobject alpha = PropertyOrFail(mixer.get(), "AlphaChannel");
    call("CombineChannels", {Value::Obj(red), Value::Obj(red), Value::Obj(red)});
    workers.combineChannels = noted("CombineChannels of three planes");
    call("CombineChannels", {Value::Obj(red), Value::Obj(red), Value::Obj(red), Value::Obj(alpha)});
    workers.combineChannelsAlpha = noted("CombineChannels of four planes");
    base->runner = gSuperclassRunner;
}

const std::uint8_t kKey[16] = {0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b,
                               0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b};

void Bench::MakeDigestCode() {
    auto string = [&](const void* bytes, std::size_t n) {
        return Ref(host, host.NewString(std::string(static_cast<const char*>(bytes), n)));
    };
    hmac.key = string(kKey, sizeof kKey);
    hmac.message = string(message.data(), 64);
    hmac.instance = Ref(host, host.NewInstance(host.FindClass("HMAC_MD5")));
    hmac.constructor = reinterpret_cast<ObjectMethod>(MethodCode("HMAC_MD5", "Constructor"));
    hmac.update = reinterpret_cast<ObjectMethod>(MethodCode("HMAC_MD5", "Update"));
    hmac.final = reinterpret_cast<ResultMethod>(MethodCode("HMAC_MD5", "Final"));
    md5.message = string(message.data(), kMiB);
    md5.instance = Ref(host, host.NewInstance(host.FindClass("MD5")));
    md5.update = reinterpret_cast<ObjectMethod>(MethodCode("MD5", "Update"));
    md5.final = reinterpret_cast<ResultMethod>(MethodCode("MD5", "Final"));
}

void Bench::MakePictures() {
    pictures = std::make_unique<Pictures>(kSide);
    Pictures& p = *pictures;
    // Every figure must come from a worker that did the job.
    for (Job job : tarnbench::kJobs)
        for (int threads : {1, 4}) {
            const std::string fault = tarnbench::CheckWorker(p, job, tarnbench::WorkerOf(workers, job), threads, run);
            if (!fault.empty()) Fail(fault);
        }
    std::string error;
    HostObjects& h = objects;
    h.mixer = Ref(host, host.New("ImageChannelMixer", {}, &error));
    if (!h.mixer) Fail("ImageChannelMixer: " + error);
    h.source = NewHostPicture(p.source());
    h.sourceWithMask = NewHostPicture(p.source());
    h.mask = NewHostPicture(p.sourceMask());
    host.SetMask(h.sourceWithMask.get(), h.mask.get());
    for (int i = 0; i < 4; ++i) h.channels[i] = NewHostChannel(p.plane(i));
    for (int i = 0; i < 3; ++i) h.grey[i] = NewHostPicture(p.grey(i));
}

Batch Bench::Call(Job job) {
    HostObjects& h = objects;
    std::vector<Value> args;
    const char* name = "CombineChannels";
    switch (job) {
        case Job::kExtractRgb: args = {Value::Obj(h.source.get()), Value::Int(7)}; break;
        case Job::kExtractGrey: args = {Value::Obj(h.source.get()), Value::Int(112)}; break;
        case Job::kExtractAlpha: args = {Value::Obj(h.sourceWithMask.get()), Value::Int(15)}; break;
        case Job::kCombinePlanes:
        case Job::kCombineAlpha:
            for (int i = 0; i < (job == Job::kCombineAlpha ? 4 : 3); ++i) args.push_back(Value::Obj(h.channels[i].get()));
            break;
        case Job::kCombinePictures:
            for (const Ref& g : h.grey) args.push_back(Value::Obj(g.get()));
            break;
    }
    const bool extract = (JobBit(job) & kExtractJobs) != 0;
    if (extract) name = "ExtractChannels";
    return BatchOf([this, mixer = h.mixer.get(), name, args, extract]() {
        host.runner.threads = 1;
        Value result;
        std::string error;
        if (!host.Call(mixer, name, args, &result, &error) || (!extract && !result.object))
            Fail(std::string(name) + ": " + error);
        if (!extract) host.Release(result.object);
    });
}

// ---------------------------------------------------------------------------
// Digest jobs

// MD5 of 1 MiB through the plug-in's MD5 class: Update, Final, the result
// string released.  The instance goes on from one message to the next; a
// digest costs the same whatever came before.
Batch Md5Class(Bench& b) {
    return BatchOf([&b] {
        const DigestCode& c = b.md5;
        c.update(c.instance.get(), c.message.get());
        REALobject digest = c.final(c.instance.get());
        tarnbench::KeepValue(digest);
        b.host.Release(digest);
    });
}

// The floor of MD5's cycles a byte: as many dependent additions (one cycle
// each) as 1 MiB has bytes times kMd5CyclesPerByteFloor.
Batch AdditionChain() {
    return BatchOf([] {
        constexpr long kRounds = static_cast<long>(kMiB * kMd5CyclesPerByteFloor) / 64;
        unsigned long x = 0;
        for (long i = 0; i < kRounds; ++i) asm volatile(".rept 64\n\tadd $1, %0\n\t.endr" : "+r"(x));
        tarnbench::KeepValue(x);
    });
}

Batch HmacClass(Bench& b) {
    return BatchOf([&b] {
        const DigestCode& c = b.hmac;
        c.constructor(c.instance.get(), c.key.get());
        c.update(c.instance.get(), c.message.get());
        REALobject digest = c.final(c.instance.get());
        tarnbench::KeepValue(digest);
        b.host.Release(digest);
    });
}

// HMAC's floor: the chain of compressions this build's HMAC_MD5 runs, one
// after the other, and the host making and releasing the result string.
Batch HmacFloor(Bench& b) {
    return BatchOf([&b] {
        tarn::Md5Context ctx;
        tarn::Md5Init(&ctx);
        const auto* block = reinterpret_cast<const std::uint32_t*>(b.message.data());
        for (int i = 0; i < kHmacChain; ++i) tarn::Md5Transform(block, &ctx);
        REALobject digest = b.host.NewString(std::string_view(reinterpret_cast<const char*>(ctx.state), 16));
        tarnbench::KeepValue(digest);
        b.host.Release(digest);
    });
}

#if TARN_BENCH_PEERS
void Md5Ours(const Bench& b, std::size_t bytes) {
    std::uint8_t digest[16];
    tarn::Md5Context ctx;
    tarn::Md5Init(&ctx);
    tarn::Md5Update(static_cast<std::uint32_t>(bytes), b.message.data(), &ctx);
    tarn::Md5Final(&ctx, digest);
    tarnbench::KeepValue(digest);
}

Batch Md5OpensslEvp(const Bench& b) {
    return BatchOf([&b] {
        std::uint8_t digest[16];
        unsigned int length = 0;
        EVP_Digest(b.message.data(), kMiB, digest, &length, EVP_md5(), nullptr);
        tarnbench::KeepValue(digest);
    });
}

Batch Md5Openssl64(const Bench& b) {
    return BatchOf([&b] {
        std::uint8_t digest[16];
        MD5_CTX ctx;
        MD5_Init(&ctx);
        MD5_Update(&ctx, b.message.data(), 64);
        MD5_Final(digest, &ctx);
        tarnbench::KeepValue(digest);
    });
}

Batch HmacOpensslOneShot(const Bench& b) {
    return BatchOf([&b] {
        std::uint8_t digest[16];
        unsigned int length = 0;
        HMAC(EVP_md5(), kKey, sizeof kKey, b.message.data(), 64, digest, &length);
        tarnbench::KeepValue(digest);
    });
}

// One HMAC_CTX keyed once, started again for each message with the same key.
Batch HmacOpensslReused(const Bench& b) {
    std::shared_ptr<HMAC_CTX> ctx(HMAC_CTX_new(), HMAC_CTX_free);
    if (!ctx || !HMAC_Init_ex(ctx.get(), kKey, sizeof kKey, EVP_md5(), nullptr)) Fail("HMAC_Init_ex");
    return BatchOf([&b, ctx] {
        std::uint8_t digest[16];
        unsigned int length = 0;
        HMAC_Init_ex(ctx.get(), nullptr, 0, nullptr, nullptr);
        HMAC_Update(ctx.get(), b.message.data(), 64);
        HMAC_Final(ctx.get(), digest, &length);
        tarnbench::KeepValue(digest);
    });
}
#endif

// ---------------------------------------------------------------------------
// The rows of the table

enum Builds : unsigned {
    kNative = 1,  // timed by the native build
    kWin32 = 2,   // timed by the Windows build, its key ending in "_win32"
    kMerged = 4,  // timed by another program and merged (the 32-bit Linux MD5 row)
    kBoth = kNative | kWin32,
};


// The C library's heap for the whole calls, which allocate their outputs,
// ours and OpenCV's alike.
enum class Heap {
    // Every block from the heap and freed memory kept for the next call, as
    // in a program that has been running a while.  Left to itself the C
    // library maps large blocks afresh or reuses freed ones depending on
    // what was freed before, so that one side pays for first touches of new
    // pages in one run and not in the next.
    kKept,
    kDefault,  // the C library's own settings
};

using MakeJobs = RowJobs (*)(Bench& b, Job job);
using AfterRow = void (*)(Bench& b, Job job, Row& row);

struct RowPlan {
    const char* key;         // "JOB" stands for each job's name
    unsigned jobs;           // picture rows: the jobs (JobBit); digest rows: 0
    const char* ours;        // "WORKER" and "CALL" stand for the job's texts
    const char* reference;   // "MIX" stands for the job's cv::mixChannels text
    Goal goal;
    MakeJobs make;           // null for merged rows
    unsigned builds = kNative;
    Figure figure = Figure::kTime;
    AfterRow after = nullptr;  // once timed: notes, dropping results
    int peerThreads = 1;       // OpenCV's threads while the row is timed
    Heap heap = Heap::kKept;
};

struct JobTexts {
    const char* worker;       // what the worker does
    const char* call;         // the whole method call
    const char* mixChannels;  // OpenCV's like-for-like call
};

// In the order of tarnbench::kJobs.
const JobTexts kJobTexts[] = {
    {"flags 7: source into three planes", "ExtractChannels flags 7 through the host, new planes",
     "cv::mixChannels, source into three planes"},
    {"flags 112: source into three grey pictures, byte 3 kept",
     "ExtractChannels flags 112 through the host, new pictures", "cv::mixChannels, source into three grey pictures"},
    {"flags 15: three planes and the alpha plane from a 32-bit mask",
     "ExtractChannels flags 15 through the host, new planes", "cv::mixChannels, source and mask into four planes"},
    {"three planes into a picture, byte 3 kept", "CombineChannels of three planes through the host, new picture",
     "cv::mixChannels, three planes into a 4-channel picture"},
    {"four planes into a picture and its mask, byte 3 kept",
     "CombineChannels of four planes through the host, new picture and mask",
     "cv::mixChannels, four planes into a picture and its mask"},
    {"three grey pictures into a picture, byte 3 kept",
     "CombineChannels of three pictures through the host, new picture",
     "cv::mixChannels, three pictures into a picture"},
};
static_assert(std::size(kJobTexts) == std::size(tarnbench::kJobs));

RowJobs Pair(Batch ours, Batch reference) { return {std::move(ours), {std::move(reference)}, {}}; }

#if TARN_BENCH_PEERS
RowJobs AgainstMixChannels(Bench& b, Job j) { return Pair(b.Worker(j, 1), tarnbench::MixChannelsBatch(*b.pictures, j, 1)); }
#endif

// Notes under the table.
void FloorsNote(Bench&, Job job, Row& r) {
    if (job == Job::kExtractRgb)
        r.note = std::string("Floors") + (kBuildSuffix.empty() ? "" : " of the " + kBuildSuffix.substr(1) + " build") +
                 ": " + tarnbench::FloorVectors() + " vectors";
}
void DropResults(Bench& b, Job, Row&) { b.DropResults(); }

// The time-stamp counter's rate, counted against the clock for 20 ms.
double TscHz() {
    const double start = tarnbench::NowNs();
    const unsigned long long ticks = __rdtsc();
    double now = start;
    while (now - start < 20e6) now = tarnbench::NowNs();
    return static_cast<double>(__rdtsc() - ticks) / (now - start) * 1e9;
}

// Beside the core cycles of the pairs, the fastest message in cycles of the
// time-stamp counter, its rate measured now.
void TscNote(Bench&, Job, Row& r) {
    const double hz = TscHz();
    const double perByte = r.oursMin * 1e-9 * hz / kMiB;
    r.extra = {{"tsc_ghz", hz / 1e9}, {"tsc_cycles_per_byte", perByte}};
    char text[240];
    std::snprintf(text, sizeof text,
                  "%s: the fastest message %.2f time-stamp counter cycles a byte (the counter at %.2f GHz, counted "
                  "against the clock in this run: a fixed rate, not the core's)",
                  r.key.c_str(), perByte, hz / 1e9);
    r.note = text;
}
#if TARN_BENCH_PEERS
void Md5ClockNote(Bench&, Job, Row& r);
void SplitCallNote(Bench& b, Job job, Row& r);
void SplitPerByte(Bench& b, Job job, Row& r);
#endif

// The table.  Adding a row is adding a line; bench/README.md gives the same
// goals (scripts/bench.sh checks).
const RowPlan kRows[] = {
    // --- digests ---
    {"md5_1MiB_cycles_per_byte", 0, "MD5 class Update of 1 MiB and Final, through the class code",
     "a chain of dependent additions, 4.5 a byte", AtMost(4.70),
     [](Bench& b, Job) { return Pair(Md5Class(b), AdditionChain()); }, kBoth, Figure::kCyclesPerByte, &TscNote},
    {"hmac_64B_vs_floor", 0, "HMAC_MD5 Constructor (16-byte key), Update (64 bytes), Final, through the class code",
     "its chain of compressions and the host's result string", AtMost(1.10),
     [](Bench& b, Job) { return Pair(HmacClass(b), HmacFloor(b)); }, kBoth},
#if TARN_BENCH_PEERS
    {"md5_1MiB_vs_openssl", 0, "Md5Init, Md5Update of 1 MiB, Md5Final", "EVP_Digest, EVP_md5()", AtLeast(1.03),
     [](Bench& b, Job) { return Pair(BatchOf([&b] { Md5Ours(b, kMiB); }), Md5OpensslEvp(b)); }, kNative,
     Figure::kThroughput, &Md5ClockNote},
#endif
    {"md5_1MiB_vs_openssl_i386", 0, "the same, both built for i386", "EVP_Digest, EVP_md5(), i386", AtLeast(1.08),
     nullptr, kMerged, Figure::kThroughput},
#if TARN_BENCH_PEERS
    {"md5_64B_vs_openssl", 0, "Md5Init, Md5Update of 64 bytes, Md5Final", "MD5_Init, MD5_Update, MD5_Final",
     AtLeast(1.05), [](Bench& b, Job) { return Pair(BatchOf([&b] { Md5Ours(b, 64); }), Md5Openssl64(b)); }, kNative,
     Figure::kThroughput},
    {"hmac_64B_vs_openssl", 0, "HMAC_MD5 through the class code, as hmac_64B_vs_floor", "HMAC() one-shot", NoGoal(),
     [](Bench& b, Job) { return Pair(HmacClass(b), HmacOpensslOneShot(b)); }, kNative, Figure::kThroughput},
    {"hmac_64B_vs_openssl_ctx", 0, "HMAC_MD5 through the class code, as hmac_64B_vs_floor",
     "one HMAC_CTX keyed once, HMAC_Init_ex, HMAC_Update, HMAC_Final", NoGoal(),
     [](Bench& b, Job) { return Pair(HmacClass(b), HmacOpensslReused(b)); }, kNative, Figure::kThroughput},
#endif
    // --- pictures, 4096 x 4096 ---
    {"JOB_vs_floor", kAllJobs, "WORKER", "its floor", AtMost(1.10),
     [](Bench& b, Job j) { return b.AgainstFloors(b.Worker(j, 1), j, 1); }, kBoth, Figure::kTime, &FloorsNote},
#if TARN_BENCH_PEERS
    {"JOB_vs_opencv", JobBit(Job::kExtractRgb), "WORKER", "MIX", AtMost(0.45),
     &AgainstMixChannels},
    {"JOB_vs_opencv", JobBit(Job::kCombinePlanes), "WORKER", "MIX", AtMost(0.50),
     &AgainstMixChannels},
    {"JOB_vs_opencv", kAllJobs & ~JobBit(Job::kExtractRgb) & ~JobBit(Job::kCombinePlanes), "WORKER", "MIX", NoGoal(),
     &AgainstMixChannels},
    {"JOB_vs_opencv_split", JobBit(Job::kExtractRgb), "WORKER", "cv::split into four planes", NoGoal(),
     [](Bench& b, Job j) { return Pair(b.Worker(j, 1), tarnbench::SplitBatch(*b.pictures)); }},
    {"JOB_vs_opencv_merge", JobBit(Job::kCombinePlanes), "WORKER", "cv::merge of four planes (byte 3 overwritten)",
     NoGoal(), [](Bench& b, Job j) { return Pair(b.Worker(j, 1), tarnbench::MergeBatch(*b.pictures)); }},
    {"JOB_4threads_vs_floor4", JobBit(Job::kExtractRgb), "flags 7, the runner on 4 threads",
     "its floor, the runner on 4 threads", AtMost(1.15),
     [](Bench& b, Job j) { return b.AgainstFloors(b.Worker(j, 4), j, 4); }},
    {"JOB_4threads_vs_opencv4", JobBit(Job::kExtractRgb), "flags 7, the runner on 4 threads",
     "cv::mixChannels in 4 stripes on 4 threads", NoGoal(),
     [](Bench& b, Job j) { return Pair(b.Worker(j, 4), tarnbench::MixChannelsBatch(*b.pictures, j, 4)); }, kNative,
     Figure::kTime, nullptr, 4},
#endif
    // --- whole calls: what a user waits for ---
    {"JOB_call_vs_floor", kAllJobs, "CALL", "the worker's floor", NoGoal(),
     [](Bench& b, Job j) { return b.AgainstFloors(b.Call(j), j, 1); }, kBoth, Figure::kTime, &DropResults},
#if TARN_BENCH_PEERS
    {"JOB_call_vs_opencv_split", JobBit(Job::kExtractRgb), "CALL", "cv::split allocating four planes", AtMost(1.0),
     [](Bench& b, Job j) { return Pair(b.Call(j), tarnbench::SplitAllocatingBatch(*b.pictures)); }, kNative,
     Figure::kTime, &SplitCallNote},
    {"JOB_call_vs_opencv_split_default_heap", JobBit(Job::kExtractRgb), "CALL, the C library's default heap",
     "cv::split allocating four planes, the same heap", NoGoal(),
     [](Bench& b, Job j) { return Pair(b.Call(j), tarnbench::SplitAllocatingBatch(*b.pictures)); }, kNative,
     Figure::kTime, &SplitPerByte, 1, Heap::kDefault},
    {"JOB_call_vs_opencv_merge", JobBit(Job::kCombinePlanes), "CALL", "cv::merge of four planes allocating the picture",
     NoGoal(), [](Bench& b, Job j) { return Pair(b.Call(j), tarnbench::MergeAllocatingBatch(*b.pictures)); }},
    {"JOB_call_vs_opencv_merge_default_heap", JobBit(Job::kCombinePlanes), "CALL, the C library's default heap",
     "cv::merge of four planes allocating the picture, the same heap", NoGoal(),
     [](Bench& b, Job j) { return Pair(b.Call(j), tarnbench::MergeAllocatingBatch(*b.pictures)); }, kNative,
     Figure::kTime, nullptr, 1, Heap::kDefault},
#endif
};

#if TARN_BENCH_PEERS
void Md5ClockNote(Bench&, Job, Row& r) {
    const double hz = tarnbench::CoreHz();
    const double ours = r.oursMin * 1e-9 * hz / kMiB, peer = r.referenceMin * 1e-9 * hz / kMiB;
    r.extra = {{"cycles_per_byte", ours},
               {"peer_cycles_per_byte", peer},
               {"cycles_per_byte_floor", kMd5CyclesPerByteFloor},
               {"core_ghz", hz / 1e9}};
    char text[200];
    std::snprintf(text, sizeof text,
                  "md5_1MiB: %.2f cycles a byte at best (OpenSSL %.2f; the dependency chain's floor %.1f), core "
                  "clock %.2f GHz",
                  ours, peer, kMd5CyclesPerByteFloor, hz / 1e9);
    r.note = text;
}

// cv::split moves 4 bytes read and 4 written a pixel, ours the job's bytes.
void SplitPerByte(Bench& b, Job job, Row& r) {
    const double perByte = r.ratio.median * (4.0 + 4.0) / tarnbench::MovedBytesPerPixel(job);
    r.extra.push_back({"ratio_per_byte_moved", perByte});
    char text[240];
    std::snprintf(text, sizeof text, "%s: per byte moved (cv::split %d MiB, ours %d MiB) the ratio is %.3f",
                  r.key.c_str(), 8 * kSide / 1024 * kSide / 1024, tarnbench::MovedBytesPerPixel(job) * kSide / 1024 * kSide / 1024,
                  perByte);
    r.note = text;
    b.DropResults();
}

// Of ours, the three new planes are the stand-in host's work: arrays it
// makes zeroed.
void SplitCallNote(Bench& b, Job job, Row& r) {
    SplitPerByte(b, job, r);
    const std::int32_t count = kSide * kSide;
    const Batch planes = BatchOf([&b, count] {
        REALobject made[3];
        for (REALobject& a : made) a = b.host.NewArray(tarn::kArrayTypeUInt8, count);
        for (REALobject a : made) b.host.Release(a);
    });
    tarnbench::PairOptions o;
    const tarnbench::PairTimes t = tarnbench::TimePair(planes, tarnbench::SplitAllocatingBatch(*b.pictures), o);
    if (r.oursMin > t.minA()) {
        char text[240];
        std::snprintf(text, sizeof text,
                      "; of ours, %s is the stand-in host making three zeroed 16 MiB arrays for the new planes, "
                      "without which the ratio would be about %.2f",
                      tarnbench::FormatNs(t.minA()).c_str(), (r.oursMin - t.minA()) / r.referenceMin);
        r.note += text;
    }
}
#endif

void UseHeap(Heap heap) {
#ifdef __GLIBC__
    if (heap == Heap::kKept) {
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    } else {  // glibc's defaults
        mallopt(M_MMAP_MAX, 65536);
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        malloc_trim(0);
    }
#else
    (void)heap;
#endif
}

// A plan's rows, one per job it names, its texts filled in.
struct PlannedRow {
    const RowPlan* plan;
    Job job;
    Row row;
};

std::string Replace(std::string s, const char* word, const std::string& by) {
    const std::size_t at = s.find(word);
    if (at != std::string::npos) s.replace(at, std::strlen(word), by);
    return s;
}

std::vector<PlannedRow> Plan(unsigned builds, const std::string& suffix) {
    std::vector<PlannedRow> planned;
    for (const RowPlan& plan : kRows) {
        if (!(plan.builds & builds)) continue;
        auto add = [&](Job job) {
            const JobTexts& texts = kJobTexts[static_cast<int>(job)];
            Row r;
            r.key = Replace(plan.key, "JOB", tarnbench::JobName(job)) + (plan.builds & kMerged ? "" : suffix);
            r.ours = Replace(Replace(plan.ours, "WORKER", texts.worker), "CALL", texts.call);
            r.reference = Replace(plan.reference, "MIX", texts.mixChannels);
            r.goal = plan.goal;
            r.figure = plan.figure;
            if (plan.figure == Figure::kCyclesPerByte) r.cyclesPerByte = kMd5CyclesPerByteFloor;
            planned.push_back({&plan, job, std::move(r)});
        };
        if (!plan.jobs) add(Job::kExtractRgb);
        for (Job job : tarnbench::kJobs)
            if (plan.jobs & JobBit(job)) add(job);
    }
    return planned;
}

// ---------------------------------------------------------------------------

struct Options {
    int repetitions = 15;
    std::vector<std::string> only;  // empty: all
    bool scaling = true;
    bool goals = false;
    std::string ratiosPath, rowsPath, dataFolder;
    std::vector<std::string> merge;

    bool Wants(const std::string& key) const {
        if (only.empty()) return true;
        for (const std::string& w : only)
            if (key.find(w) != std::string::npos) return true;
        return false;
    }
};

Options ParseOptions(int argc, char** argv) {
    Options o;
    o.ratiosPath = tarnhost::ExecutableFolder() + "/bench-ratios.json";
    o.dataFolder = tarnhost::ExecutableFolder();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string v;
        auto take = [&](const char* prefix) {
            const std::size_t n = std::strlen(prefix);
            if (a.compare(0, n, prefix) != 0) return false;
            v = a.substr(n);
            return true;
        };
        if (take("--repetitions=")) o.repetitions = std::max(1, std::atoi(v.c_str()));
        else if (take("--only=")) {
            std::stringstream words(v);
            for (std::string w; std::getline(words, w, ',');)
                if (!w.empty()) o.only.push_back(w);
        } else if (a == "--no-scaling") o.scaling = false;
        else if (a == "--goals") o.goals = true;
        else if (take("--ratios=")) o.ratiosPath = v;
        else if (take("--rows=")) o.rowsPath = v;
        else if (take("--data=")) o.dataFolder = v;
        else if (take("--merge=")) o.merge.push_back(v);
        else Fail("unknown option " + a + " (see the top of bench/tarn_bench.cpp)");
    }
    return o;
}

// Every row with a goal, for every build: "KEY <=1.10".
void PrintGoals() {
    for (const auto& [builds, suffix] : {std::pair<unsigned, std::string>{kNative | kMerged, ""}, {kWin32, "_win32"}})
        for (const PlannedRow& p : Plan(builds, suffix))
            if (p.row.goal.kind != tarnbench::GoalKind::kNone)
                std::printf("%s %s\n", p.row.key.c_str(), tarnbench::GoalText(p.row.goal).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    if (options.goals) {
        PrintGoals();
        return 0;
    }
#if TARN_BENCH_PEERS
    cv::setNumThreads(1);
#endif
    UseHeap(Heap::kKept);

    Host host;
    // Measured on a gentle host: the strict runner's watching and guarded
    // copies would be timed with the workers.
    host.strict = tarnhost::StrictSettings::None();
    // New host pictures have the padded rows of the benchmark's own.
    host.pictures.kind = 1;
    host.pictures.rowPadding = 64;
    std::string error;
    if (!host.LoadDefaults(tarnhost::ExecutableFolder(), &error)) Fail(error);

    Bench bench(host);
    bench.message.resize(kMiB);
    for (std::size_t i = 0; i < bench.message.size(); ++i)
        bench.message[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    bench.NoteWorkers();
    bench.MakeDigestCode();

#ifdef _WIN32
    std::vector<PlannedRow> planned = Plan(kWin32, kBuildSuffix);
#else
    std::vector<PlannedRow> planned = Plan(kNative | kMerged, kBuildSuffix);
#endif
    for (PlannedRow& p : planned) {
        if (!options.Wants(p.row.key) || !p.plan->make) continue;
        if (p.plan->jobs && !bench.pictures) bench.MakePictures();
        UseHeap(p.plan->heap);
#if TARN_BENCH_PEERS
        cv::setNumThreads(p.plan->peerThreads);
#endif
        Measure(p.row, p.plan->make(bench, p.job), options.repetitions);
#if TARN_BENCH_PEERS
        cv::setNumThreads(1);
#endif
        UseHeap(Heap::kKept);
        if (p.plan->after) p.plan->after(bench, p.job, p.row);
    }
    if (bench.pictures) bench.DropResults();

    // Rows of other builds, after this build's: the goals of this table
    // where it has the key.
    std::vector<Row> rows, others;
    for (const std::string& path : options.merge) {
        std::vector<Row> merged;
        if (!tarnbench::ReadRows(path, &merged, &error)) Fail(error);
        for (Row& m : merged) {
            bool placed = false;
            for (PlannedRow& p : planned)
                if (p.row.key == m.key) {
                    m.goal = p.row.goal;
                    p.row = std::move(m);
                    placed = true;
                    break;
                }
            if (!placed) others.push_back(std::move(m));
        }
    }
    for (PlannedRow& p : planned)
        if (p.row.present) rows.push_back(std::move(p.row));
    for (Row& r : others) rows.push_back(std::move(r));
    if (!rows.empty()) {
        tarnbench::PrintTable(rows);
        if (!tarnbench::WriteJson(options.ratiosPath, rows)) Fail("cannot write " + options.ratiosPath);
        std::printf("Ratios written to %s\n", options.ratiosPath.c_str());
        if (!options.rowsPath.empty() && !tarnbench::WriteRows(options.rowsPath, rows))
            Fail("cannot write " + options.rowsPath);
    }

#if TARN_BENCH_PEERS
    if (options.scaling && (options.only.empty() || options.Wants("scaling"))) {
        tarnbench::ScalingOptions s;
        s.folder = options.dataFolder;
        s.repetitions = options.repetitions;
        tarnbench::RunScaling(bench.workers, bench.run, s);
    }
#endif
    // What the host made goes before the host: bench, declared after it, is
    // destroyed first.
    return 0;
}
