// The hot paths against what they are measured by, in one binary so that
// every pair is timed under the same conditions:
//
//   - MD5 and HMAC-MD5 against OpenSSL;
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
// Every ratio comes from pairs (paired.h): ours and its reference back to
// back in each repetition, the first of them alternating, the ratio taken
// per pair.  The table gives the median of the pair ratios, their spread
// and the fastest time of each side; it is written as JSON too
// (bench-ratios.json beside the executable, or --ratios=PATH).
//
// The workers are taken from the loaded plug-in itself: a mixer's runner is
// swapped for one that notes the worker each method hands over.  So the
// figures are those of the code the plug-in really runs, whichever variant
// it picked for this processor at load.
//
// Options: --repetitions=N (pairs per row, 15), --only=WORD[,WORD...] (rows
// whose key holds one of the words; "scaling" for the scaling runs),
// --no-scaling, --ratios=PATH, --data=FOLDER (scaling data, beside the
// executable), --merge=FILE (the 32-bit MD5 row, md5_i386_bench.cpp).
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>

#include <opencv2/core.hpp>

#include <malloc.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/floors.h"
#include "bench/paired.h"
#include "bench/picture_jobs.h"
#include "bench/scaling.h"
#include "binding/plugin_abi.h"
#include "digest/md5.h"
#include "host/host.h"

namespace {

using tarn::REALobject;
using tarn::RowWorker;
using tarn::WorkBlock;
using tarnbench::Batch;
using tarnbench::BatchOf;
using tarnbench::Job;
using tarnbench::Pictures;
using tarnhost::Host;
using tarnhost::Ref;
using tarnhost::Value;

constexpr int kSide = 4096;  // the pictures of the table: 4096 x 4096
constexpr std::size_t kMiB = 1 << 20;
constexpr double kMd5CyclesPerByteFloor = 4.5;

// The JSON fields of an MD5 row measured in cycles a byte.
std::vector<std::pair<std::string, double>> CyclesFields(double ours, double peer, double hz) {
    return {{"cycles_per_byte", ours},
            {"peer_cycles_per_byte", peer},
            {"cycles_per_byte_floor", kMd5CyclesPerByteFloor},
            {"core_ghz", hz / 1e9}};
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "tarn-bench: %s\n", what.c_str());
    std::exit(2);
}

// ---------------------------------------------------------------------------
// The host, the superclass's runner and the plug-in's workers

Host* gHost = nullptr;
tarn::RowRunnerFn gRunner = nullptr;  // the filter superclass's own
RowWorker gNoted = nullptr;
tarnbench::Workers gWorkers;

void NotingRunner(WorkBlock* block, RowWorker worker, std::int32_t mode) noexcept {
    gNoted = worker;
    gRunner(block, worker, mode);
}

void RunRows(WorkBlock* block, RowWorker worker, int threads) {
    gHost->runner.threads = threads;
    gHost->runner.chunkRows = 0;
    gRunner(block, worker, tarn::kRunnerMode);
}

Value CallOrFail(REALobject self, const char* name, const std::vector<Value>& args) {
    Value result;
    std::string error;
    if (!gHost->Call(self, name, args, &result, &error)) Fail(std::string(name) + ": " + error);
    return result;
}

REALobject PropertyOrFail(REALobject self, const char* name) {
    Value v;
    std::string error;
    if (!gHost->GetProperty(self, name, &v, &error) || !v.object) Fail(std::string("no ") + name);
    return v.object;
}

// Calls each method once on a small picture and notes the worker it hands
// to the runner.
void NoteWorkers() {
    std::string error;
    Ref mixer(gHost->New("ImageChannelMixer", {}, &error));
    if (!mixer) Fail("ImageChannelMixer: " + error);
    const tarnhost::ClassInfo* baseClass = gHost->FindClass("MPImageFilter");
    if (!baseClass) Fail("no MPImageFilter class");
    auto* base = static_cast<tarn::FilterBaseData*>(gHost->DataOf(mixer.get(), baseClass));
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
    auto call = [&](const char* name, std::vector<Value> args) { return Ref(CallOrFail(mixer.get(), name, args).object); };

    call("ExtractChannels", {Value::Obj(picture.get()), Value::Int(7)});
    gWorkers.extractToChannels = noted("flags 7");

    call("ExtractChannels", {Value::Obj(picture.get()), Value::Int(112)});
    gWorkers.extractToPictures = noted("flags 112");
    REALobject grey = PropertyOrFail(mixer.get(), "RedChannelPicture");
    call("CombineChannels", {Value::Obj(grey), Value::Obj(grey), Value::Obj(grey)});
    gWorkers.combinePictures = noted("CombineChannels of three pictures");

    call("ExtractChannels", {Value::Obj(picture.get()), Value::Int(15)});
    gNoted = nullptr;
    REALobject red = PropertyOrFail(mixer.get(), "RedChannel");
    REALobject alpha = PropertyOrFail(mixer.get(), "AlphaChannel");
    call("CombineChannels", {Value::Obj(red), Value::Obj(red), Value::Obj(red)});
    gWorkers.combineChannels = noted("CombineChannels of three planes");
    call("CombineChannels", {Value::Obj(red), Value::Obj(red), Value::Obj(red), Value::Obj(alpha)});
    gWorkers.combineChannelsAlpha = noted("CombineChannels of four planes");
    base->runner = gRunner;
}

// ---------------------------------------------------------------------------
// Whole method calls through the stand-in host

// Host pictures and channels holding the benchmark's bytes, with the same
// padded rows.
Ref NewHostPicture(const std::uint8_t* pixels, std::ptrdiff_t stride) {
    Ref picture(gHost->NewPicture(kSide, kSide, 32));
    if (!picture || !gHost->SetPixels(picture.get(), pixels, stride)) Fail("cannot make a host picture");
    return picture;
}

Ref NewHostChannel(const std::uint8_t* bytes) {
    std::string error;
    Ref channel(gHost->New("ImageChannel", {Value::Int(kSide), Value::Int(kSide)}, &error));
    if (!channel) Fail("ImageChannel: " + error);
    Ref data(CallOrFail(channel.get(), "GetData", {}).object);
    const std::size_t bytesCount = static_cast<std::size_t>(kSide) * kSide;
    if (!data || gHost->ArrayCount(data.get()) != static_cast<std::int32_t>(bytesCount)) Fail("GetData");
    std::memcpy(gHost->ArrayData(data.get()), bytes, bytesCount);
    return channel;
}

struct HostObjects {
    Ref mixer, source, sourceWithMask, mask, channels[4], grey[3];
};

// ExtractChannels with these flags, the previous results released by the
// mixer as it makes the new ones.
Batch ExtractCall(HostObjects& h, int flags, bool withMask, int threads) {
    const std::vector<Value> args = {Value::Obj((withMask ? h.sourceWithMask : h.source).get()), Value::Int(flags)};
    return BatchOf([mixer = h.mixer.get(), args, threads]() {
        gHost->runner.threads = threads;
        Value ignored;
        std::string error;
        if (!gHost->Call(mixer, "ExtractChannels", args, &ignored, &error)) Fail("ExtractChannels: " + error);
    });
}

Batch CombineCall(HostObjects& h, std::vector<Value> args) {
    return BatchOf([mixer = h.mixer.get(), args]() {
        gHost->runner.threads = 1;
        Value result;
        std::string error;
        if (!gHost->Call(mixer, "CombineChannels", args, &result, &error) || !result.object)
            Fail("CombineChannels: " + error);
        gHost->Release(result.object);
    });
}

// The mixer's results go with its next call; this drops them now.
void DropResults(HostObjects& h) {
    Value ignored;
    std::string error;
    gHost->Call(h.mixer.get(), "ExtractChannels", {Value::Obj(h.source.get()), Value::Int(0)}, &ignored, &error);
}

// ---------------------------------------------------------------------------
// Digest jobs

std::vector<std::uint8_t> gMessage;  // 1 MiB
const std::uint8_t kKey[16] = {0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b,
                               0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b};

void Md5Ours(std::size_t bytes) {
    std::uint8_t digest[16];
    tarn::Md5Context ctx;
    tarn::Md5Init(&ctx);
    tarn::Md5Update(static_cast<std::uint32_t>(bytes), gMessage.data(), &ctx);
    tarn::Md5Final(&ctx, digest);
    tarnbench::KeepValue(digest);
}

void Md5OpensslEvp() {
    std::uint8_t digest[16];
    unsigned int length = 0;
    EVP_Digest(gMessage.data(), kMiB, digest, &length, EVP_md5(), nullptr);
    tarnbench::KeepValue(digest);
}

void Md5Openssl64() {
    std::uint8_t digest[16];
    MD5_CTX ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, gMessage.data(), 64);
    MD5_Final(digest, &ctx);
    tarnbench::KeepValue(digest);
}

void HmacOpenssl64() {
    std::uint8_t digest[16];
    unsigned int length = 0;
    HMAC(EVP_md5(), kKey, sizeof kKey, gMessage.data(), 64, digest, &length);
    tarnbench::KeepValue(digest);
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

struct HmacCode {
    Ref key, message64, instance;
    ObjectMethod constructor = nullptr, update = nullptr;
    ResultMethod final = nullptr;

    void operator()() const {
        constructor(instance.get(), key.get());
        update(instance.get(), message64.get());
        REALobject digest = final(instance.get());
        tarnbench::KeepValue(digest);
        gHost->Release(digest);
    }
};

// ---------------------------------------------------------------------------
// The rows of the table

enum class Goal { kNone, kAtMost, kAtLeast };

struct Row {
    std::string key;
    std::string ours, reference;  // what the two sides are
    Goal goalKind = Goal::kNone;
    double goal = 0;
    // Time rows: ours / reference, lower is better.  Throughput rows (the
    // digests): reference / ours, higher is better.
    bool throughput = false;
    Batch oursBatch, referenceBatch;
    double batchNs = 10e6;
    int openCvThreads = 1;
    std::function<void()> after;  // once the row is timed
    std::string note;             // printed under the table

    // Filled in.
    bool present = false;
    tarnbench::Spread ratio;
    double oursMin = 0, referenceMin = 0, oursMedian = 0, referenceMedian = 0;
    int repetitions = 0;
    long callsPerBatch = 0;
    std::vector<std::pair<std::string, double>> extra;  // more JSON fields
    bool met() const {
        return goalKind == Goal::kNone || (goalKind == Goal::kAtMost ? ratio.median <= goal : ratio.median >= goal);
    }
};

Row MakeRow(std::string key, std::string ours, std::string reference, Goal kind, double goal, Batch a, Batch b) {
    Row r;
    r.key = std::move(key);
    r.ours = std::move(ours);
    r.reference = std::move(reference);
    r.goalKind = kind;
    r.goal = goal;
    r.oursBatch = std::move(a);
    r.referenceBatch = std::move(b);
    return r;
}

void Measure(Row& r, int repetitions) {
    tarnbench::PairOptions options;
    options.repetitions = repetitions;
    options.batchNs = r.batchNs;
    cv::setNumThreads(r.openCvThreads);
    const tarnbench::PairTimes t = tarnbench::TimePair(r.oursBatch, r.referenceBatch, options);
    cv::setNumThreads(1);
    if (r.after) r.after();
    std::vector<double> ratios = t.ratio;
    if (r.throughput)
        for (double& x : ratios) x = 1 / x;
    r.present = true;
    r.ratio = tarnbench::SpreadOf(ratios);
    r.oursMin = t.minA();
    r.referenceMin = t.minB();
    r.oursMedian = tarnbench::Median(t.a);
    r.referenceMedian = tarnbench::Median(t.b);
    r.repetitions = repetitions;
    r.callsPerBatch = t.callsPerBatch;
    std::fprintf(stderr, "  %-40s %7.3f  (%s)\n", r.key.c_str(), r.ratio.median, r.reference.c_str());
}

// The 32-bit MD5 benchmark's figures: one line
//   KEY ratio low high ours_min ours_median peer_min peer_median pairs ours_cpb peer_cpb core_hz
// (nanoseconds per message, cycles per byte).
void ReadMerged(const std::string& path, std::vector<Row>* rows) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "tarn-bench: cannot read %s\n", path.c_str());
        return;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        Row got;
        double oursCpb = 0, peerCpb = 0, hz = 0;
        if (!(fields >> key >> got.ratio.median >> got.ratio.low >> got.ratio.high >> got.oursMin >>
              got.oursMedian >> got.referenceMin >> got.referenceMedian >> got.repetitions >> oursCpb >> peerCpb >>
              hz))
            continue;
        for (Row& r : *rows) {
            if (r.key != key) continue;
            r.present = true;
            r.ratio = got.ratio;
            r.oursMin = got.oursMin;
            r.oursMedian = got.oursMedian;
            r.referenceMin = got.referenceMin;
            r.referenceMedian = got.referenceMedian;
            r.repetitions = got.repetitions;
            r.extra = CyclesFields(oursCpb, peerCpb, hz);
            char text[160];
            std::snprintf(text, sizeof text,
                          "md5_1MiB i386: %.2f cycles a byte (OpenSSL %.2f; the dependency chain's floor %.1f)",
                          oursCpb, peerCpb, kMd5CyclesPerByteFloor);
            r.note = text;
        }
    }
}

std::string FormatNs(double ns) {
    char text[32];
    if (ns >= 1e6) std::snprintf(text, sizeof text, "%.3f ms", ns / 1e6);
    else if (ns >= 1e3) std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
    else std::snprintf(text, sizeof text, "%.1f ns", ns);
    return text;
}

std::string SpreadText(const tarnbench::Spread& s) {
    char text[40];
    std::snprintf(text, sizeof text, "-%.1f/+%.1f%%", 100 * (s.median - s.low) / s.median,
                  100 * (s.high - s.median) / s.median);
    return text;
}

std::string GoalText(const Row& r) {
    if (r.goalKind == Goal::kNone) return "";
    char text[16];
    std::snprintf(text, sizeof text, "%s%.2f", r.goalKind == Goal::kAtMost ? "<=" : ">=", r.goal);
    return text;
}

void PrintTable(const std::vector<Row>& rows) {
    std::printf("\n%-36s %7s %-14s %7s %4s  %-11s %-11s %s\n", "key", "ratio", "pair spread", "goal", "met",
                "ours min", "ref min", "reference");
    for (const Row& r : rows) {
        if (!r.present) continue;
        const char* met = r.goalKind == Goal::kNone ? "" : r.met() ? "yes" : "NO";
        std::printf("%-36s %7.3f %-14s %7s %4s  %-11s %-11s %s\n", r.key.c_str(), r.ratio.median,
                    SpreadText(r.ratio).c_str(), GoalText(r).c_str(), met, FormatNs(r.oursMin).c_str(),
                    FormatNs(r.referenceMin).c_str(), r.reference.c_str());
    }
    for (const Row& r : rows)
        if (r.present && !r.note.empty()) std::printf("%s\n", r.note.c_str());
    std::printf(
        "Ratios are medians of pair ratios: ours and the reference back to back in each repetition, the\n"
        "first alternating.  Digest rows are throughput (reference time / ours, higher is better), picture\n"
        "rows time (ours / reference, lower is better).  Pair spread: the lowest and highest pair ratio\n"
        "against the median.  min: the fastest repetition of each side.\n");
}

void WriteJsonNumber(std::FILE* f, const char* name, double v) { std::fprintf(f, ", \"%s\": %.6g", name, v); }

void WriteJsonString(std::FILE* f, const char* name, const std::string& v) {
    std::fprintf(f, ", \"%s\": \"", name);
    for (char c : v) {
        if (c == '"' || c == '\\') std::fputc('\\', f);
        std::fputc(c, f);
    }
    std::fputc('"', f);
}

bool WriteJson(const std::string& path, const std::vector<Row>& rows) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "{\n");
    bool first = true;
    for (const Row& r : rows) {
        if (!r.present) continue;
        std::fprintf(f, "%s  \"%s\": {\"ratio\": %.4f", first ? "" : ",\n", r.key.c_str(), r.ratio.median);
        WriteJsonNumber(f, "ratio_low", r.ratio.low);
        WriteJsonNumber(f, "ratio_high", r.ratio.high);
        if (r.goalKind != Goal::kNone) {
            WriteJsonNumber(f, "goal", r.goal);
            std::fprintf(f, ", \"goal_is\": \"%s\", \"met\": %s", r.goalKind == Goal::kAtMost ? "at most" : "at least",
                         r.met() ? "true" : "false");
        }
        WriteJsonNumber(f, "ours_min_ns", r.oursMin);
        WriteJsonNumber(f, "peer_min_ns", r.referenceMin);
        WriteJsonNumber(f, "ours_median_ns", r.oursMedian);
        WriteJsonNumber(f, "peer_median_ns", r.referenceMedian);
        WriteJsonNumber(f, "pairs", r.repetitions);
        for (const auto& [name, value] : r.extra) WriteJsonNumber(f, name.c_str(), value);
        WriteJsonString(f, "ours", r.ours);
        WriteJsonString(f, "peer", r.reference);
        std::fprintf(f, "}");
        first = false;
    }
    std::fprintf(f, "\n}\n");
    return std::fclose(f) == 0;
}

// ---------------------------------------------------------------------------

struct Options {
    int repetitions = 15;
    std::vector<std::string> only;  // empty: all
    bool scaling = true;
    std::string ratiosPath, dataFolder, mergePath;

    bool Wants(const std::string& key) const {
        if (only.empty()) return true;
        for (const std::string& w : only)
            if (key.find(w) != std::string::npos) return true;
        return false;
    }
    // A job's rows are wanted when a word names the job (a row of it, or
    // a part of such a name), or when no word names any job ("_vs_floor").
    bool WantsJob(const std::string& job) const {
        if (only.empty()) return true;
        bool anyJobNamed = false;
        for (const std::string& w : only)
            for (tarnbench::Job j : tarnbench::kJobs) {
                const std::string name = tarnbench::JobName(j);
                const bool names = w.find(name) != std::string::npos || name.find(w) != std::string::npos;
                if (names && name == job) return true;
                anyJobNamed = anyJobNamed || names;
            }
        return !anyJobNamed;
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
        else if (take("--ratios=")) o.ratiosPath = v;
        else if (take("--data=")) o.dataFolder = v;
        else if (take("--merge=")) o.mergePath = v;
        else Fail("unknown option " + a + " (see the top of bench/tarn_bench.cpp)");
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    cv::setNumThreads(1);
    // The whole calls allocate their outputs, ours and OpenCV's alike.
    // Left to itself the C library maps large blocks afresh or reuses freed
    // ones depending on what was freed before, so that one side pays for
    // first touches of new pages in one run and not in the next.  Here
    // every block comes from the heap and freed memory is kept for the next
    // call, as in a program that has been running a while.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());

    gMessage.resize(kMiB);
    for (std::size_t i = 0; i < gMessage.size(); ++i) gMessage[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);

    Host host;
    gHost = &host;
    // Measured on a gentle host: the strict runner's watching and guarded
    // copies would be timed with the workers.
    host.strict = tarnhost::StrictSettings::None();
    // New host pictures have the padded rows of the benchmark's own.
    host.pictures.kind = 1;
    host.pictures.rowPadding = 64;
    std::string error;
    if (!host.LoadDefaults(tarnhost::ExecutableFolder(), &error)) Fail(error);
    NoteWorkers();

    std::vector<Row> rows;
    {
        // --- digests ---
        HmacCode hmac;
        hmac.key = Ref(host.NewString(std::string(reinterpret_cast<const char*>(kKey), sizeof kKey)));
        hmac.message64 = Ref(host.NewString(std::string(reinterpret_cast<const char*>(gMessage.data()), 64)));
        hmac.instance = Ref(host.NewInstance(host.FindClass("HMAC_MD5")));
        hmac.constructor = reinterpret_cast<ObjectMethod>(MethodCode("HMAC_MD5", "Constructor"));
        hmac.update = reinterpret_cast<ObjectMethod>(MethodCode("HMAC_MD5", "Update"));
        hmac.final = reinterpret_cast<ResultMethod>(MethodCode("HMAC_MD5", "Final"));

        Row md5MiB = MakeRow("md5_1MiB_vs_openssl", "Md5Init, Md5Update of 1 MiB, Md5Final", "EVP_Digest, EVP_md5()",
                             Goal::kAtLeast, 1.03, BatchOf([] { Md5Ours(kMiB); }), BatchOf(Md5OpensslEvp));
        md5MiB.throughput = true;
        Row i386 = MakeRow("md5_1MiB_vs_openssl_i386", "the same, both built for i386",
                           "EVP_Digest, EVP_md5(), i386", Goal::kAtLeast, 1.08, nullptr, nullptr);
        Row md5Short = MakeRow("md5_64B_vs_openssl", "Md5Init, Md5Update of 64 bytes, Md5Final",
                               "MD5_Init, MD5_Update, MD5_Final", Goal::kAtLeast, 1.05, BatchOf([] { Md5Ours(64); }),
                               BatchOf(Md5Openssl64));
        md5Short.throughput = true;
        Row hmacShort = MakeRow("hmac_64B_vs_openssl",
                                "HMAC_MD5 Constructor (16-byte key), Update (64 bytes), Final, through the class code",
                                "HMAC() one-shot", Goal::kAtLeast, 4.0, BatchOf([&hmac] { hmac(); }), BatchOf(HmacOpenssl64));
        hmacShort.throughput = true;

        std::vector<Row> digests;
        digests.push_back(std::move(md5MiB));
        digests.push_back(std::move(i386));
        digests.push_back(std::move(md5Short));
        digests.push_back(std::move(hmacShort));
        for (Row& r : digests) {
            if (!options.Wants(r.key) || !r.oursBatch) continue;
            const double hzBefore = tarnbench::CoreHz();
            Measure(r, options.repetitions);
            if (r.key == "md5_1MiB_vs_openssl") {
                const double hz = std::max(hzBefore, tarnbench::CoreHz());
                const double ours = r.oursMin * 1e-9 * hz / kMiB, peer = r.referenceMin * 1e-9 * hz / kMiB;
                r.extra = CyclesFields(ours, peer, hz);
                char text[200];
                std::snprintf(text, sizeof text,
                              "md5_1MiB: %.2f cycles a byte (OpenSSL %.2f; the dependency chain's floor %.1f), "
                              "core clock %.2f GHz",
                              ours, peer, kMd5CyclesPerByteFloor, hz / 1e9);
                r.note = text;
            }
            if (r.key == "hmac_64B_vs_openssl") {
                // Of ours, the result string is the stand-in host's work.
                const std::string_view bytes(reinterpret_cast<const char*>(gMessage.data()), 16);
                const Batch str = BatchOf([&] { host.Release(host.NewString(bytes)); });
                tarnbench::PairOptions o;
                o.repetitions = options.repetitions;
                o.batchNs = r.batchNs;
                const tarnbench::PairTimes t = tarnbench::TimePair(str, BatchOf(HmacOpenssl64), o);
                const double strNs = t.minA();
                if (r.oursMin > strNs) {
                    char text[200];
                    std::snprintf(text, sizeof text,
                                  "hmac_64B: of ours, %s is the stand-in host making and releasing the result "
                                  "string; without it the ratio would be about %.2f",
                                  FormatNs(strNs).c_str(), r.referenceMin / (r.oursMin - strNs));
                    r.note = text;
                }
            }
        }
        for (Row& r : digests) rows.push_back(std::move(r));
    }

    bool anyPicture = false;
    for (Job job : tarnbench::kJobs) anyPicture = anyPicture || options.WantsJob(tarnbench::JobName(job));
    if (anyPicture) {
        Pictures pictures(kSide);
        // Every figure must come from a worker that did the job.
        for (Job job : tarnbench::kJobs)
            for (int threads : {1, 4}) {
                const std::string fault =
                    tarnbench::CheckWorker(pictures, job, tarnbench::WorkerOf(gWorkers, job), threads, &RunRows);
                if (!fault.empty()) Fail(fault);
            }

        HostObjects h;
        h.mixer = Ref(host.New("ImageChannelMixer", {}, &error));
        h.source = NewHostPicture(pictures.source(), pictures.stride());
        h.sourceWithMask = NewHostPicture(pictures.source(), pictures.stride());
        h.mask = NewHostPicture(pictures.sourceMask(), pictures.stride());
        host.SetMask(h.sourceWithMask.get(), h.mask.get());
        for (int i = 0; i < 4; ++i) h.channels[i] = NewHostChannel(pictures.plane(i));
        for (int i = 0; i < 3; ++i) h.grey[i] = NewHostPicture(pictures.grey(i), pictures.stride());
        auto channels = [&](int n) {
            std::vector<Value> v;
            for (int i = 0; i < n; ++i) v.push_back(Value::Obj(h.channels[i].get()));
            return v;
        };
        const std::vector<Value> greyArgs = {Value::Obj(h.grey[0].get()), Value::Obj(h.grey[1].get()),
                                             Value::Obj(h.grey[2].get())};

        std::vector<std::string> floorNotes;
        auto floorOf = [&](Job job, int threads) {
            const tarnbench::FloorChoice c = tarnbench::ChooseFloor(pictures, job, threads, &RunRows);
            floorNotes.push_back(std::string(tarnbench::JobName(job)) + (threads > 1 ? " (4 threads)" : "") + ": " +
                                 tarnbench::FloorVariantName(c.variant));
            return tarnbench::RowsBatch(pictures, job, c.worker, threads, &RunRows);
        };
        auto worker = [&](Job job, int threads) {
            return tarnbench::RowsBatch(pictures, job, tarnbench::WorkerOf(gWorkers, job), threads, &RunRows);
        };

        struct JobRows {
            Job job;
            const char* what;          // the worker's job, for the table
            const char* mixChannels;   // OpenCV's like-for-like call
            Batch call;                // the whole method call
            const char* callWhat;
        };
        const JobRows jobRows[] = {
            {Job::kExtractRgb, "flags 7: source into three planes", "cv::mixChannels, source into three planes",
             ExtractCall(h, 7, false, 1), "ExtractChannels flags 7 through the host, new planes"},
            {Job::kExtractGrey, "flags 112: source into three grey pictures, byte 3 kept",
             "cv::mixChannels, source into three grey pictures", ExtractCall(h, 112, false, 1),
             "ExtractChannels flags 112 through the host, new pictures"},
            {Job::kExtractAlpha, "flags 15: three planes and the alpha plane from a 32-bit mask",
             "cv::mixChannels, source and mask into four planes", ExtractCall(h, 15, true, 1),
             "ExtractChannels flags 15 through the host, new planes"},
            {Job::kCombinePlanes, "three planes into a picture, byte 3 kept",
             "cv::mixChannels, three planes into a 4-channel picture", CombineCall(h, channels(3)),
             "CombineChannels of three planes through the host, new picture"},
            {Job::kCombineAlpha, "four planes into a picture and its mask, byte 3 kept",
             "cv::mixChannels, four planes into a picture and its mask", CombineCall(h, channels(4)),
             "CombineChannels of four planes through the host, new picture and mask"},
            {Job::kCombinePictures, "three grey pictures into a picture, byte 3 kept",
             "cv::mixChannels, three pictures into a picture", CombineCall(h, greyArgs),
             "CombineChannels of three pictures through the host, new picture"},
        };
        std::vector<Row> pictureRows;
        for (const JobRows& j : jobRows) {
            const std::string name = tarnbench::JobName(j.job);
            if (!options.WantsJob(name)) continue;
            const Batch floor = floorOf(j.job, 1);
            pictureRows.push_back(MakeRow(name + "_vs_floor", j.what, "its floor", Goal::kAtMost, 1.10,
                                          worker(j.job, 1), floor));
            const bool goal = j.job == Job::kExtractRgb || j.job == Job::kCombinePlanes;
            pictureRows.push_back(MakeRow(name + "_vs_opencv", j.what, j.mixChannels, goal ? Goal::kAtMost : Goal::kNone,
                                          j.job == Job::kExtractRgb ? 0.45 : 0.50, worker(j.job, 1),
                                          tarnbench::MixChannelsBatch(pictures, j.job, 1)));
            if (j.job == Job::kExtractRgb)
                pictureRows.push_back(MakeRow(name + "_vs_opencv_split", j.what, "cv::split into four planes",
                                              Goal::kNone, 0, worker(j.job, 1), tarnbench::SplitBatch(pictures)));
            if (j.job == Job::kCombinePlanes)
                pictureRows.push_back(MakeRow(name + "_vs_opencv_merge", j.what,
                                              "cv::merge of four planes (byte 3 overwritten)", Goal::kNone, 0,
                                              worker(j.job, 1), tarnbench::MergeBatch(pictures)));
            if (j.job == Job::kExtractRgb) {
                pictureRows.push_back(MakeRow("extract_rgb_4threads_vs_floor4", "flags 7, the runner on 4 threads",
                                              "its floor, the runner on 4 threads", Goal::kAtMost, 1.15,
                                              worker(j.job, 4), floorOf(j.job, 4)));
                Row cv4 = MakeRow("extract_rgb_4threads_vs_opencv4", "flags 7, the runner on 4 threads",
                                  "cv::mixChannels in 4 stripes on 4 threads", Goal::kNone, 0, worker(j.job, 4),
                                  tarnbench::MixChannelsBatch(pictures, j.job, 4));
                cv4.openCvThreads = 4;
                pictureRows.push_back(std::move(cv4));
            }
            // What a user waits for.
            const bool extract = j.job == Job::kExtractRgb || j.job == Job::kExtractGrey || j.job == Job::kExtractAlpha;
            Row call = MakeRow(name + "_call_vs_floor", j.callWhat, "the worker's floor", Goal::kNone, 0, j.call, floor);
            if (extract) call.after = [&h] { DropResults(h); };
            pictureRows.push_back(std::move(call));
            if (j.job == Job::kExtractRgb) {
                Row split = MakeRow("extract_rgb_call_vs_opencv_split", j.callWhat, "cv::split allocating four planes",
                                    Goal::kAtMost, 1.0, j.call, tarnbench::SplitAllocatingBatch(pictures));
                split.after = [&h] { DropResults(h); };
                pictureRows.push_back(std::move(split));
            }
            if (j.job == Job::kCombinePlanes)
                pictureRows.push_back(MakeRow("combine_planes_call_vs_opencv_merge", j.callWhat,
                                              "cv::merge of four planes allocating the picture", Goal::kNone, 0,
                                              j.call, tarnbench::MergeAllocatingBatch(pictures)));
        }
        for (Row& r : pictureRows) {
            if (!options.Wants(r.key)) continue;
            Measure(r, options.repetitions);
            if (r.key == "extract_rgb_call_vs_opencv_split") {
                // Of ours, the three new planes are the stand-in host's
                // work: arrays it makes zeroed.
                const std::int32_t count = kSide * kSide;
                const Batch planes = BatchOf([&] {
                    REALobject made[3];
                    for (REALobject& a : made) a = host.NewArray(tarn::kArrayTypeUInt8, count);
                    for (REALobject a : made) host.Release(a);
                });
                tarnbench::PairOptions o;
                o.repetitions = options.repetitions;
                const tarnbench::PairTimes t = tarnbench::TimePair(planes, r.referenceBatch, o);
                if (r.oursMin > t.minA()) {
                    char text[240];
                    std::snprintf(text, sizeof text,
                                  "extract_rgb_call: of ours, %s is the stand-in host making three zeroed 16 MiB "
                                  "arrays for the new planes; without it the ratio would be about %.2f",
                                  FormatNs(t.minA()).c_str(), (r.oursMin - t.minA()) / r.referenceMin);
                    r.note = text;
                }
            }
        }
        if (!floorNotes.empty()) {
            std::string text = std::string("Floors (") + tarnbench::FloorVectors() + "), stores:";
            for (const std::string& n : floorNotes) text += " " + n + ";";
            pictureRows.front().note = text;
        }
        DropResults(h);
        for (Row& r : pictureRows) rows.push_back(std::move(r));
    }

    if (!options.mergePath.empty()) ReadMerged(options.mergePath, &rows);
    bool anyRow = false;
    for (const Row& r : rows) anyRow = anyRow || r.present;
    if (anyRow) {
        PrintTable(rows);
        if (!WriteJson(options.ratiosPath, rows)) Fail("cannot write " + options.ratiosPath);
        std::printf("Ratios written to %s\n", options.ratiosPath.c_str());
    }

    if (options.scaling && (options.only.empty() || options.Wants("scaling"))) {
        tarnbench::ScalingOptions s;
        s.folder = options.dataFolder;
        tarnbench::RunScaling(gWorkers, &RunRows, s);
    }
    // What the host made goes before the host: declared after it, so
    // destroyed first.
    return 0;
}
