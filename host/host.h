// The stand-in host: loads plug-in libraries, offers them every host entry
// by name, owns and counts every object, lays out instances, strings, arrays
// and pictures word for word as plug-ins expect, and calls class code by
// its declarations.  Tests and the tarn-host command line drive plug-ins
// through it.
//
// Its parts have headers of their own: the host's form of what plug-ins
// register (host/classes.h), the settings (host/settings.h), the planned
// faults (host/fault_plan.h) and, inside host/, the object registry
// (host/registry.h), all below this one: none of them knows the host.  Host
// is the one front the entries reach.
//
// What the folder holds (the stand-in host library, one file per section):
//   host.h, host.cpp     this front and Ref; the one current host, problems
//   entries.cpp          the host entries plug-ins fetch by name
//   loading.cpp          plug-in libraries loaded, their entry routine run
//   classes.*            what plug-ins register, checked and in host form
//   declarations.cpp     method declarations as the host reads them
//   objects.cpp          instances, strings and arrays, boxes, references
//   pictures.cpp         pictures as sections or packed blocks, masks,
//                        locks, conversion
//   calls.cpp            class code called by its declarations, properties
//   runner.cpp           the filter superclass's row runner
//   runner_pool.*        its threads, kept from job to job
//   settings.h           what a program may set (StrictSettings among it)
//   fault_plan.*         the planned faults and their counts
//   registry.*           the object registry: boxes, slots, the live list
//   text.h               names compared regardless of case, trimmed, checked
//   host_internal.h      what the host's own files share, nothing outside
//
// One Host per process at a time, and only this: host entries are plain
// functions without a context argument, so they reach the current Host
// through a process global, set while a Host lives and read by nothing but
// the entries (host/entries.cpp); a second Host while one lives aborts.
// Nothing else reaches for that global: whatever holds objects is given
// its host (a Ref holds the host it releases through).  A plug-in library
// belongs to the Host that loaded it; a later Host loads its own fresh copy
// of the file.
//
// Everything here runs on the host's thread.  Only the row workers a
// plug-in hands to the filter superclass run elsewhere, and they never call
// back into the host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "binding/plugin_abi.h"
#include "host/classes.h"
#include "host/fault_plan.h"
#include "host/settings.h"
#include "platform/paths.h"

namespace tarnhost {

using tarn::REALobject;
using tarn::Word;

struct Box;
class Registry;

// What the runner saw in the last job (for tests).
struct RunnerReport {
    int jobs = 0;
    Word lastHeight = 0;
    Word lastRowsDone = 0;
    Word lastBaseWord4 = 0;
    Word lastBaseWord6 = 0;
    int lastRanges = 0;
    int lastThreads = 0;  // threads of its own the runner made for the job
};

// The most bytes a new picture's bitmap may have: the host refuses a larger
// one without setting anything aside.
inline constexpr std::int64_t kHostMaxPictureBytes = std::int64_t{1} << 30;

// A host picture's pixels as the host sees them (locked for the host, not
// counted as a plug-in lock).
struct PixelView {
    std::uint8_t* pixels = nullptr;  // first row in memory
    std::int32_t width = 0, height = 0, depth = 0;
    std::int32_t stride = 0;         // bytes from one row start to the next
};

class RunnerPool;

class Host : public HostSettings {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The settings are the public members of HostSettings (host/settings.h).

    // --- faults (see FaultPlan) --------------------------------------------
    FaultPlan& Faults() { return faults_; }
    void FailCall(const std::string& entry, int k) { faults_.FailCall(entry, k); }
    void FailAnyCall(int k) { faults_.FailAnyCall(k); }
    void ClearFaults() { faults_.Clear(); }
    int FallibleCalls() const { return faults_.FallibleCalls(); }
    int FaultsInjected() const { return faults_.FaultsInjected(); }
    const std::vector<std::string>& InjectedFaults() const { return faults_.Injected(); }

    // --- loading ---------------------------------------------------------
    // Loads a plug-in and runs its entry; null with a message on failure.
    const PluginInfo* Load(const std::string& path, std::string* error);
    // The filter superclass, then every plug-in, from a folder of builds.
    bool LoadDefaults(const std::string& folder, std::string* error);
    const std::vector<std::unique_ptr<PluginInfo>>& Plugins() const { return plugins_; }
    // Problems the host noticed (malformed records, releases below zero,
    // unknown objects).  Tests expect none.
    const std::vector<std::string>& Problems() const { return problems_; }
    void ClearProblems() { problems_.clear(); }

    // --- classes ---------------------------------------------------------
    const ClassInfo* FindClass(std::string_view name) const { return classes_.FindClass(name); }
    const InterfaceInfo* FindInterface(std::string_view name) const { return classes_.FindInterface(name); }
    bool Implements(const ClassInfo* cls, std::string_view interfaceName) const {
        return classes_.Implements(cls, interfaceName);
    }

    // --- objects ---------------------------------------------------------
    // New instance (one reference, constructors run); no Constructor method call.
    REALobject NewInstance(const ClassInfo* cls);
    // New instance, then its "Constructor" method with these arguments.
    REALobject New(std::string_view className, const std::vector<Value>& args,
                   std::string* error = nullptr);
    REALobject NewString(std::string_view bytes);
    std::string StringValue(REALobject s) const;
    REALobject NewArray(std::int32_t elementType, std::int32_t count);
    bool ResizeArray(REALobject array, std::int32_t count);
    std::uint8_t* ArrayData(REALobject array) const;
    std::int32_t ArrayCount(REALobject array) const;
    // depth 8, 24 or 32; height or width 0 allowed here (not through newPicture).
    REALobject NewPicture(std::int32_t width, std::int32_t height, std::int32_t depth);
    // The same for a picture the caller fills whole before a plug-in sees
    // it: its pages come as they are first written, not all in advance.
    REALobject NewPictureToFill(std::int32_t width, std::int32_t height, std::int32_t depth);
    bool PixelsOf(REALobject picture, PixelView* out) const;
    // The one copy between a picture's own rows and rows outside it, each
    // width * depth / 8 bytes, in the order the picture keeps them in
    // memory.  SetPixels reads rows rowStride bytes apart (0: packed);
    // GetPixels gives them packed.  False when picture is not a picture.
    bool SetPixels(REALobject picture, const std::uint8_t* rows, std::ptrdiff_t rowStride = 0);
    bool GetPixels(REALobject picture, std::vector<std::uint8_t>* packed) const;
    REALobject MaskOf(REALobject picture) const;   // borrowed, or nil
    void SetMask(REALobject picture, REALobject mask);  // picture takes a reference
    int PictureLocks(REALobject picture) const;

    void Retain(REALobject object);
    void Release(REALobject object);
    bool IsLive(REALobject object) const;
    int RefCount(REALobject object) const;
    const ClassInfo* ClassOf(REALobject object) const;  // null unless an instance
    bool IsPicture(REALobject object) const;
    bool IsString(REALobject object) const;
    bool IsArray(REALobject object) const;

    // --- audits ----------------------------------------------------------
    int LiveObjects() const;
    int OpenLocks() const;        // plug-in picture locks not yet undone
    int OpenGlobalLocks() const;  // locks of packed pictures' blocks still held

    // --- calls -----------------------------------------------------------
    // Finds the method by name and argument types (nil fits any object
    // type; the first fitting row in table order wins) on the object's class
    // or its superclasses, calls it, and gives the result with its reference.
    bool Call(REALobject self, std::string_view name, const std::vector<Value>& args,
              Value* result, std::string* error);
    // The same through a class interface the object's class implements.
    bool CallInterface(REALobject self, std::string_view interfaceName, std::string_view name,
                       const std::vector<Value>& args, Value* result, std::string* error);
    // Reads a property (the field itself; object values are borrowed).
    bool GetProperty(REALobject self, std::string_view name, Value* out,
                     std::string* error = nullptr) const;
    // The data of a class inside an instance.
    void* DataOf(REALobject instance, const ClassInfo* cls) const;

    // --- the filter superclass's runner, through private entries -----------
    RunnerReport runnerReport;
    // Runs the worker over every row of the block in ranges as the settings
    // say, on as many threads as can be made (down to the calling thread
    // alone), and returns when all are done; nothing thrown leaves it (the
    // superclass's runner forwards here from plug-in code).
    void RunRowRanges(tarn::WorkBlock* block, tarn::RowWorker worker) noexcept;

    // The resolver plug-ins get: an entry's address by its name, or null.
    void* Resolve(const char* name);

private:
    friend struct Entries;  // the entry functions, host/entries.cpp
    bool ShouldFail(const char* entry) { return faults_.ShouldFail(entry); }
    void Problem(std::string text);
    Box* BoxOf(REALobject object) const;
    void RegisterRecord(tarn::ClassDefinition* record);
    void LockDescription(REALobject picture, tarn::PictureDescription* out);
    void UnlockDescription(REALobject picture);
    REALobject Convert(REALobject picture, std::int32_t depth);
    REALobject MakePicture(std::int32_t width, std::int32_t height, std::int32_t depth, bool pagesInAdvance);

    // A new box whose body, zeroed, is at least bodyBytes, followed by
    // extraBytes of its own (a string's content), registered as live.
    Box* Allocate(int kind, std::size_t bodyBytes, std::size_t extraBytes = 0);
    void Free(Box* box);
    bool Invoke(REALobject self, const MethodInfo& m, const std::vector<Value>& args, Value* result);
    // The ranges on the calling thread alone, when the runner cannot plan more.
    void RunRowsHere(tarn::WorkBlock* block, tarn::RowWorker worker) noexcept;
    void Report(const tarn::WorkBlock* block, int ranges, int threads) noexcept;

    std::vector<std::unique_ptr<PluginInfo>> plugins_;
    ClassTable classes_;
    std::unique_ptr<Registry> registry_;
    FaultPlan faults_;
    std::vector<std::string> problems_;
    PluginInfo* loading_ = nullptr;
    std::vector<std::string> tempFiles_;
    std::uint32_t objectSerial_ = 0;   // counts every object made, for patterns
    std::uint32_t pictureSerial_ = 0;  // counts new pictures, for their orientation
    // The runner's threads, kept between jobs; the first member to go, so
    // that no thread outlives what it may touch.
    std::unique_ptr<RunnerPool> pool_;
};

// One reference held by the program, released to its host when it goes;
// a Ref goes before its host.
class Ref {
public:
    Ref() = default;
    Ref(Host& host, REALobject o) : host_(o ? &host : nullptr), o_(o) {}  // takes over one reference
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : host_(other.host_), o_(other.o_) { other.o_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            reset();
            host_ = other.host_;
            o_ = other.o_;
            other.o_ = nullptr;
        }
        return *this;
    }
    ~Ref() { reset(); }
    void reset() {
        if (o_ && host_) host_->Release(o_);
        o_ = nullptr;
    }
    REALobject get() const { return o_; }
    REALobject release() { REALobject o = o_; o_ = nullptr; return o; }
    explicit operator bool() const { return o_ != nullptr; }

private:
    Host* host_ = nullptr;
    REALobject o_ = nullptr;
};

// Folder of the running executable (where the plug-ins are built beside
// it), in UTF-8.
std::string ExecutableFolder();

}  // namespace tarnhost
