// The records and entry types the host and the plug-ins share.
//
// Every record here is a row of machine words: a "word" is the width of a
// pointer, so on 32-bit Windows (the host's platform) word n is the 32-bit
// word at byte 4n and the layouts below are pinned to the host's byte
// offsets.  On 64-bit development builds the same declarations simply take
// the natural pointer width; the host stand-in and the plug-ins agree
// because both include this one header.
//
// Nothing in here is C++-only: plain structs, typed function pointers, no
// exceptions, no STL.  Whatever crosses the plug-in boundary is declared here.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define TARN_EXPORT extern "C" __declspec(dllexport)
#else
#define TARN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// True on the host's own platform width, where the byte offsets are fixed.
#define TARN_ABI32 (UINTPTR_MAX == 0xFFFFFFFFu)

namespace tarn {

using Word = std::intptr_t;  // one record word, signed (getter word is -1)

// Every host object (instance, string, array, picture, class reference) is an
// opaque reference.  One type for all of them keeps method signatures on both
// sides of the boundary identical.
using REALobject = void*;

// Resolver handed to REALPluginMain: entry name in, entry address or null out.
using HostResolver = void* (*)(const char* name);

// ---------------------------------------------------------------------------
// Class registration records

// One property row (10 words).
struct PropertyEntry {
    const char* reserved0{};   // w0  null
    const char* name{};        // w1  property name
    const char* type{};        // w2  type name, "Integer", "Picture", a class name
    Word        flags{};       // w3
    Word        getter{};      // w4  always -1: the host reads the field itself
    void*       setter{};      // w5  always null: read-only
    Word        fieldOffset{}; // w6  byte offset inside the class's own data
    Word        reserved7[3]{};// w7-9 zero
};

// One method row as hosts from 5.9 on read it (4 words).
struct MethodEntry {
    void*       code{};        // w0  plain function, instance first
    void*       reserved1{};   // w1  null
    const char* declaration{}; // w2  e.g. "GetData() as UInt8()"
    Word        flags{};       // w3
};

// The row older hosts read (3 words): the same without the flags.
struct MethodEntryV3 {
    void*       code;
    void*       reserved1;
    const char* declaration;
};

using ConstructorFn = void (*)(REALobject instance);
using DestructorFn  = void (*)(REALobject instance);

// One class record (25 words).  Static and writable: the host writes the
// data offset into it at registration, and hosts below 5.9 get word 9
// replaced by a table of three-word rows.
struct ClassDefinition {
    Word                 version{};        // w0   always 9
    const char*          name{};           // w1
    const char*          superName{};      // w2   null for none
    Word                 dataSize{};       // w3   bytes of the class's own data
    Word                 dataOffset{};     // w4   0 here; written by the host
    ConstructorFn        constructor{};    // w5   may be null
    DestructorFn         destructor{};     // w6   may be null
    const PropertyEntry* properties{};     // w7
    Word                 propertyCount{};  // w8
    const void*          methods{};        // w9   MethodEntry rows, or MethodEntryV3
    Word                 methodCount{};    // w10
    Word                 reserved11[4]{};  // w11-14
    const char*          interfaces{};     // w15  "" for none
    Word                 reserved16[4]{};  // w16-19
    Word                 flags{};          // w20
    Word                 reserved21[4]{};  // w21-24
};

inline constexpr Word kClassRecordVersion = 9;
inline constexpr std::int32_t kPluginInterfaceVersion = 9;

// ---------------------------------------------------------------------------
// Host object words the plug-ins read directly.

// A string: word 1 points to a buffer whose content starts at its second
// byte; word 3 is the length in bytes.
struct HostStringWords {
    Word  word0;
    char* buffer;   // w1  content at buffer + 1
    Word  word2;
    Word  length;   // w3  bytes
};

// An array: word 7 points to the element storage, word 9 is the count.
struct HostArrayWords {
    Word  word0[7];
    void* storage;  // w7
    Word  word8;
    Word  count;    // w9
};

inline constexpr std::int32_t kArrayTypeUInt8 = 5;

// Filled by lockPictureDescription (six words).
struct PictureDescription {
    Word  kind;     // w0  kPictureKindSection, or a global block (kPictureKindPacked)
    void* handle;   // w1
    Word  width;    // w2
    Word  height;   // w3
    Word  word4;    // w4  host's own
    Word  word5;    // w5  host's own
};

// Picture kinds: the handle is a DIB section bitmap, or a global memory
// block holding the bitmap's header and pixels (any kind but 7 reads so;
// the host's own packed pictures say 1).
inline constexpr Word kPictureKindSection = 7;
inline constexpr Word kPictureKindPacked = 1;

// The oldest host version the plug-ins register their classes in.
inline constexpr double kMinimumHostVersion = 5.5;

// ---------------------------------------------------------------------------
// Host entries, by the names the resolver knows them under.
//
// One row per entry: X(result, name, (parameters), (arguments), notes).
// From this list come the entry types (nameFn), the plug-ins' wrappers and
// their table (binding/binding.*), and the table the stand-in host offers
// with its type checks.  The notes say, in a few words, what happens to the
// references going in and out, what may be nil, and on which thread the
// entry may be called.  Every entry is called on the host's thread only:
// row workers never call back into the host.
#define TARN_HOST_ENTRIES(X)                                                                       \
    X(void, RegisterPluginVersion, (std::int32_t version), (version),                              \
      "the interface version the plug-in was built for (9); once, from REALPluginMain")            \
    X(double, REALGetRBVersion, (), (),                                                            \
      "the host's version, e.g. 5.5 or 10.0")                                                      \
    X(void, PluginRegisterClass, (ClassDefinition * record), (record),                             \
      "record: borrowed for the life of the library; the host writes its data offset into it")     \
    X(REALobject, pluginObjectType, (const char* className), (className),                          \
      "a class reference, borrowed (classes live as long as the host), or nil")                    \
    X(REALobject, CreateInstance, (REALobject classRef), (classRef),                               \
      "classRef borrowed; a new instance, one reference handed over, or nil")                      \
    X(void, REALLockObject, (REALobject object), (object),                                         \
      "adds one reference; nil is ignored")                                                        \
    X(void, REALUnlockObject, (REALobject object), (object),                                       \
      "drops one reference; nil is ignored")                                                       \
    X(REALobject, RuntimeArrayCreateSingleDimBoundedArray,                                         \
      (std::int32_t elementType, std::int32_t upperBound), (elementType, upperBound),              \
      "a new array of upperBound + 1 elements, one reference handed over, or nil")                 \
    X(REALobject, newPicture, (std::int32_t width, std::int32_t height, std::int32_t depth),       \
      (width, height, depth),                                                                      \
      "a new picture, one reference handed over, or nil")                                          \
    X(REALobject, REALGetPictureMask, (REALobject picture, std::int32_t create), (picture, create), \
      "picture borrowed; its mask with one reference handed over, or nil for none")                \
    X(void, PictureMaskSetter, (REALobject picture, REALobject mask), (picture, mask),             \
      "both borrowed; the picture takes a reference of its own to mask, which may be nil")         \
    X(void, lockPictureDescription, (REALobject picture, PictureDescription * out), (picture, out), \
      "picture borrowed; out filled; one lock taken, to be undone by unlockPictureDescription")    \
    X(void, unlockPictureDescription, (REALobject picture), (picture),                             \
      "undoes one lockPictureDescription of picture")                                              \
    X(REALobject, REALBuildString, (const char* bytes, std::int32_t length), (bytes, length),      \
      "length bytes copied (bytes may be nil for 0); a new string, one reference handed over, or nil")

// Entries only the stand-in host offers, for its own filter superclass
// plug-in.  Asked for by name through HostEntry; no wrappers.
#define TARN_STANDIN_ENTRIES(X)                                                                    \
    X(REALobject, TarnHostConvertPicture, (REALobject picture, std::int32_t depth), (picture, depth), \
      "picture borrowed; the picture in 32-bit form, one reference handed over, or nil")           \
    X(void, TarnHostRunRows, (WorkBlock * block, RowWorker worker), (block, worker),               \
      "runs every row of the job as the host's runner settings say; returns when all are done. "   \
      "The block is borrowed; the worker runs on the host's runner threads")

struct WorkBlock;
struct RowRange;
using RowWorker = std::int32_t (*)(RowRange* range);

#define TARN_ENTRY_TYPE(result, name, params, args, notes) using name##Fn = result(*) params;
TARN_HOST_ENTRIES(TARN_ENTRY_TYPE)
TARN_STANDIN_ENTRIES(TARN_ENTRY_TYPE)
#undef TARN_ENTRY_TYPE

// The one export of every plug-in library.
using REALPluginMainFn = void (*)(HostResolver resolver);

// ---------------------------------------------------------------------------
// The image-filter superclass: its instance data and its row-job contract.

// Passed to a row worker: rows first .. end-1 of the block.
struct RowRange {
    Word       first;  // w0
    Word       end;    // w1  exclusive
    WorkBlock* block;  // w2
};

using RowRunnerFn = void (*)(WorkBlock* block, RowWorker worker, std::int32_t mode);
// Service 3: picture in 32-bit form, as a new reference, or nil.
using ConvertPictureFn = REALobject (*)(REALobject picture, std::int32_t depth);
using ServiceLookupFn = void* (*)(std::int32_t service);

inline constexpr std::int32_t kServiceConvertPicture = 3;
inline constexpr std::int32_t kRunnerMode = 2;

// Values the stand-in host's superclass puts into its words 4 and 6, so
// that tests can recognise them in a work block.
inline constexpr Word kFilterWord4 = 0x54524E34;
inline constexpr Word kFilterWord6 = 0x54524E36;

// The superclass's own data (7 words), lying immediately before the
// subclass's data.
struct FilterBaseData {
    RowRunnerFn     runner;        // w0  set by the superclass's constructor
    Word            word1;         // w1  superclass's own
    Word            word2;         // w2  superclass's own
    ServiceLookupFn serviceLookup; // w3
    Word            word4;         // w4  copied into every work block
    Word            errorCode;     // w5  2, 3 or 4 after a failure; never cleared by the mixer
    Word            word6;         // w6  copied into every work block
};

// The one record through which a method hands a job to the runner (22
// words, on the method's stack).  Pixel words are byte addresses; plane
// words are array references whose storage is array word 7.
struct WorkBlock {
    Word           width;             // w0
    Word           height;            // w1
    Word           rowsDone;          // w2  the runner's; workers add 1 per row, atomically
    Word           baseWord4;         // w3
    Word           baseWord6;         // w4
    std::uint8_t*  sourcePixels;      // w5
    std::uint8_t*  destPixels;        // w6
    std::uint8_t*  maskPixels;        // w7  null for none
    Word           sourcePadding;     // w8
    Word           destPadding;       // w9
    Word           maskPadding;       // w10
    Word           bytesPerPixel;     // w11 always 4
    Word           sourceStride;      // w12
    Word           destStride;        // w13
    Word           secondStride;      // w14
    REALobject     redPlane;          // w15
    REALobject     greenPlane;        // w16
    REALobject     bluePlane;         // w17
    REALobject     alphaPlane;        // w18
    std::uint8_t*  redPicture;        // w19
    std::uint8_t*  greenPicture;      // w20
    std::uint8_t*  bluePicture;       // w21
};

// ---------------------------------------------------------------------------
// Byte layouts on the host's platform.
#if TARN_ABI32
static_assert(sizeof(PropertyEntry) == 40);
static_assert(offsetof(PropertyEntry, getter) == 16);
static_assert(offsetof(PropertyEntry, fieldOffset) == 24);
static_assert(sizeof(MethodEntry) == 16);
static_assert(sizeof(MethodEntryV3) == 12);
static_assert(sizeof(ClassDefinition) == 100);
static_assert(offsetof(ClassDefinition, dataOffset) == 16);
static_assert(offsetof(ClassDefinition, methods) == 36);
static_assert(offsetof(ClassDefinition, interfaces) == 60);
static_assert(offsetof(ClassDefinition, flags) == 80);
static_assert(offsetof(HostStringWords, buffer) == 4);
static_assert(offsetof(HostStringWords, length) == 12);
static_assert(offsetof(HostArrayWords, storage) == 28);
static_assert(offsetof(HostArrayWords, count) == 36);
static_assert(sizeof(PictureDescription) == 24);
static_assert(sizeof(RowRange) == 12);
static_assert(sizeof(FilterBaseData) == 28);
static_assert(offsetof(FilterBaseData, serviceLookup) == 12);
static_assert(offsetof(FilterBaseData, errorCode) == 20);
static_assert(sizeof(WorkBlock) == 88);
static_assert(offsetof(WorkBlock, sourcePixels) == 20);
static_assert(offsetof(WorkBlock, secondStride) == 56);
static_assert(offsetof(WorkBlock, redPicture) == 76);
#endif

// Layouts that hold at any width: whole words, no holes.
static_assert(sizeof(ClassDefinition) == 25 * sizeof(Word));
static_assert(sizeof(PropertyEntry) == 10 * sizeof(Word));
static_assert(sizeof(MethodEntry) == 4 * sizeof(Word));
static_assert(sizeof(PictureDescription) == 6 * sizeof(Word));
static_assert(sizeof(FilterBaseData) == 7 * sizeof(Word));
static_assert(sizeof(WorkBlock) == 22 * sizeof(Word));

}  // namespace tarn
