// The stand-in host: loads plug-in libraries, offers them every host entry
// by name, owns and counts every object, lays out instances, strings, arrays
// and pictures word for word as plug-ins expect, and calls class code by
// its declarations.  Tests and the tarn-host command line drive plug-ins
// through it.
//
// One Host is current per process at a time: host entries are plain
// functions without a context argument, so they reach the current Host
// through a process global.  A plug-in library belongs to the Host that
// loaded it; a later Host loads its own fresh copy of the file.
//
// Everything here runs on the host's thread.  Only the row workers a
// plug-in hands to the filter superclass run elsewhere, and they never call
// back into the host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "binding/plugin_abi.h"

namespace tarnhost {

using tarn::REALobject;
using tarn::Word;

// An argument or a result of a method call.
struct Value {
    enum class Type { None, Integer, Object };
    Type type = Type::None;
    std::int32_t integer = 0;
    REALobject object = nullptr;  // may be nil

    static Value Int(std::int32_t v) { return {Type::Integer, v, nullptr}; }
    static Value Obj(REALobject o) { return {Type::Object, 0, o}; }
    static Value Nil() { return {Type::Object, 0, nullptr}; }
};

struct Parameter {
    std::string name;
    std::string type;  // "Integer", "String", "Picture", a class name, "UInt8()"
};

// A method declaration as the host parses it.
struct Declaration {
    std::string name;
    std::vector<Parameter> params;
    std::string result;  // "" for none
};
bool ParseDeclaration(std::string_view text, Declaration* out, std::string* error);

struct MethodInfo {
    void* code = nullptr;
    std::string declaration;
    bool hasFlags = false;  // false for three-word rows
    Word flags = 0;
    Declaration parsed;
};

struct PropertyInfo {
    std::string name;
    std::string type;
    Word flags = 0;
    Word fieldOffset = 0;
};

struct PluginInfo;

struct ClassInfo {
    std::string name;
    const ClassInfo* super = nullptr;
    std::string superName;  // as the record gave it
    tarn::ClassDefinition* record = nullptr;
    Word dataSize = 0;
    Word dataOffset = 0;   // from the instance address to the class's own data
    Word instanceSize = 0; // bytes of the instance's whole body
    tarn::ConstructorFn constructor = nullptr;
    tarn::DestructorFn destructor = nullptr;
    std::vector<PropertyInfo> properties;
    std::vector<MethodInfo> methods;
    std::string interfaces;
    Word flags = 0;
    int methodRowWords = 4;
    const PluginInfo* plugin = nullptr;
};

struct PluginInfo {
    std::string path;       // as given
    std::string loadedPath; // the file actually loaded (a fresh copy for a second host)
    void* module = nullptr;
    std::vector<const ClassInfo*> classes;
    std::vector<std::string> entriesAtLoad;  // names asked for during REALPluginMain, in order
};

// A class interface the host declares (programs hold objects as it).
struct InterfaceInfo {
    std::string name;
    std::vector<std::string> declarations;
    std::vector<Declaration> parsed;  // the same, parsed once as the host declares them
};

// How the host makes new pictures.
struct PictureSettings {
    Word kind = tarn::kPictureKindSection;  // 7: DIB section; anything else: packed global block
    std::int32_t rowPadding = 0;    // packed form: extra bytes at each row end
    bool sizeImageZero = false;     // packed form: biSizeImage written as 0
    std::int32_t sizeImageDelta = 0;// packed form: added to biSizeImage (lying headers)
    // The bitmap has this many more columns and rows than the picture's
    // description claims (negative: fewer); the description keeps the size
    // asked for, and the host's own view the bitmap's real stride.
    std::int32_t headerExtraWidth = 0;
    std::int32_t headerExtraHeight = 0;
};

// How the filter superclass's row runner splits a job.
struct RunnerSettings {
    int threads = 0;     // 0: the machine's cores
    int chunkRows = 0;   // > 0: ranges of this many rows; 0: uneven ranges, one per thread
};

// The kindnesses a host may grant plug-ins without promising them.  Each
// setting on withholds one; all on (the default) is the strict host, the
// one every test runs on unless it is about one of these behaviours.
struct StrictSettings {
    // Instance memory holds a pattern, different for every object, when the
    // classes' constructors run: a field no constructor sets is garbage.
    bool unclearedInstances = true;
    // New arrays and pictures (byte 3 of each pixel and row padding too)
    // hold a pattern (FreshByte), not zeros.
    bool patternedContents = true;
    // Every other new picture is bottom-up (a positive biHeight), packed or
    // section; the others top-down.  Either way the host's own view of a
    // picture (PixelsOf) starts at the first row in memory.
    bool bottomUpPictures = true;
    // Object arguments are passed without a reference of the host's own
    // for the call: a property value passed back is held only by its owner.
    // Off, the host holds one for the call's length.
    bool bareArguments = true;
    // Strings have junk before and after their content, no terminating NUL.
    bool junkAroundStrings = true;
    // The runner runs every range on threads of its own and watches rows
    // done from the calling thread while they work: the count must never
    // fall, nor exceed the rows of the ranges begun, nor lag behind the
    // rows of the ranges returned.
    bool pollingRunner = true;
    // Each range gets its own copy of the 22 words, directly followed by an
    // inaccessible page; the copies' counts are added up into the block's.
    bool blockCopies = true;

    static StrictSettings All() { return {}; }
    static StrictSettings None() { return {false, false, false, false, false, false, false}; }
};

// Byte i of new contents under patternedContents: arrays from their first
// element, pictures from their first pixel byte in memory.
inline std::uint8_t FreshByte(std::size_t i) {
    return static_cast<std::uint8_t>(0xA7 + i * 0x3B + (i >> 8));
}

// What the runner saw in the last job (for tests).
struct RunnerReport {
    int jobs = 0;
    Word lastHeight = 0;
    Word lastRowsDone = 0;
    Word lastBaseWord4 = 0;
    Word lastBaseWord6 = 0;
    int lastRanges = 0;
};

// A host picture's pixels as the host sees them (locked for the host, not
// counted as a plug-in lock).
struct PixelView {
    std::uint8_t* pixels = nullptr;  // first row in memory
    std::int32_t width = 0, height = 0, depth = 0;
    std::int32_t stride = 0;         // bytes from one row start to the next
};

class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    static Host* Current();

    // --- settings --------------------------------------------------------
    double version = 10.0;                     // what REALGetRBVersion reports
    std::set<std::string> omittedEntries;      // the resolver answers null for these
    PictureSettings pictures;
    RunnerSettings runner;
    StrictSettings strict;
    Word instancePreamble = 4 * sizeof(Word);  // bytes before the first class's data

    // Faults: the k-th call (1-based, counted from now) of an entry fails.
    void FailCall(const std::string& entry, int k);
    // The k-th call of any entry that can fail (1-based, counted from now).
    void FailAnyCall(int k);
    void ClearFaults();
    int FallibleCalls() const { return fallibleCalls_; }  // counted since ClearFaults
    int FaultsInjected() const { return faultsInjected_; }
    // The entries that failed on purpose since ClearFaults, in order.
    const std::vector<std::string>& InjectedFaults() const { return injected_; }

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
    const ClassInfo* FindClass(std::string_view name) const;
    const InterfaceInfo* FindInterface(std::string_view name) const;
    bool Implements(const ClassInfo* cls, std::string_view interfaceName) const;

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
    int LiveObjects() const { return static_cast<int>(liveCount_); }
    int OpenLocks() const;  // plug-in picture locks not yet undone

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
    // Runs the worker over every row of the block as the settings say, and
    // returns when all are done (the superclass's runner forwards here).
    void RunRows(tarn::WorkBlock* block, tarn::RowWorker worker);

    // The resolver plug-ins get: an entry's address by its name, or null.
    void* Resolve(const char* name);

private:
    friend struct Entries;  // the entry functions, host/entries.cpp
    struct Box;
    bool ShouldFail(const char* entry);
    void Problem(std::string text);
    Box* BoxOf(REALobject object) const;
    void RegisterRecord(tarn::ClassDefinition* record);
    void DeclareInterface(std::string name, std::vector<std::string> declarations);
    void LockDescription(REALobject picture, tarn::PictureDescription* out);
    void UnlockDescription(REALobject picture);
    REALobject Convert(REALobject picture, std::int32_t depth);
    REALobject MakePicture(std::int32_t width, std::int32_t height, std::int32_t depth, bool pagesInAdvance);

    // A new box whose body, zeroed, is at least bodyBytes, followed by
    // extraBytes of its own (a string's content), registered as live.
    Box* Allocate(int kind, std::size_t bodyBytes, std::size_t extraBytes = 0);
    void Free(Box* box);
    // The live registry: open addressing with linear probing over a table
    // of a power-of-two size, keyed by body address.
    std::size_t SlotOf(const void* body) const;
    void Register(Box* box);
    void Unregister(std::size_t slot);  // the slot SlotOf found the box in
    bool Invoke(REALobject self, const MethodInfo& m, const std::vector<Value>& args,
                Value* result, std::string* error);

    std::vector<std::unique_ptr<PluginInfo>> plugins_;
    std::vector<std::unique_ptr<ClassInfo>> classes_;
    std::vector<InterfaceInfo> interfaces_;
    std::vector<Box*> live_;          // the registry's slots; null: free
    std::size_t liveCount_ = 0;
    std::vector<Box*> spareBoxes_;    // freed boxes, for the next objects
    std::vector<std::string> problems_;
    PluginInfo* loading_ = nullptr;
    // Transparent comparison: entries are counted by their names as given,
    // without making a string for each call.
    std::map<std::string, std::set<int>, std::less<>> failAt_;
    std::map<std::string, int, std::less<>> callCounts_;
    const char* countedEntry_ = nullptr;  // the name ShouldFail last counted
    int* countedCalls_ = nullptr;         // and its counter in callCounts_
    std::set<int> failAny_;
    int fallibleCalls_ = 0;
    int faultsInjected_ = 0;
    std::vector<std::string> injected_;
    std::vector<std::string> tempFiles_;
    std::uint32_t objectSerial_ = 0;   // counts every object made, for patterns
    std::uint32_t pictureSerial_ = 0;  // counts new pictures, for their orientation
};

// One reference held by the program: released when it goes.
class Ref {
public:
    Ref() = default;
    explicit Ref(REALobject o) : o_(o) {}  // takes over one reference
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : o_(other.o_) { other.o_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) { reset(); o_ = other.o_; other.o_ = nullptr; }
        return *this;
    }
    ~Ref() { reset(); }
    void reset() {
        if (o_ && Host::Current()) Host::Current()->Release(o_);
        o_ = nullptr;
    }
    REALobject get() const { return o_; }
    REALobject release() { REALobject o = o_; o_ = nullptr; return o; }
    explicit operator bool() const { return o_ != nullptr; }

private:
    REALobject o_ = nullptr;
};

// Paths are UTF-8 strings throughout the host and the command line; on
// Windows they become wide-character paths where a file is opened, loaded
// or listed, so that names outside the code page survive.
std::filesystem::path PathOf(const std::string& utf8);
std::string Utf8Of(const std::filesystem::path& path);

// Folder of the running executable (where the plug-ins are built beside
// it), in UTF-8.
std::string ExecutableFolder();

}  // namespace tarnhost
