// Objects: instances, strings and arrays, their bodies, boxes and references.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "host/host_internal.h"

namespace tarnhost {

// Every object is one heap block, its body (the words plug-ins read, then
// anything of its own such as a string's content), described by a box that
// is kept apart, recycled, and found again through the registry.  Making
// and releasing a short string, which every digest result is, thus costs
// one heap allocation and two probes of the table; and since a box is only
// ever reached through the registry, nothing the host does not know, or no
// longer knows, is ever taken for an object.

namespace {

// Junk bytes after a strict host's string content.
constexpr std::size_t kStringJunk = 7;

// Bodies hold at least the words plug-ins read, zeroed, on a generous
// alignment.
constexpr std::size_t kMinBodyBytes = 16 * sizeof(Word);
constexpr std::size_t kBodyAlignment = 16;

// Where the ordinary allocation is aligned enough, as on x86-64 Linux, it is
// used directly: the aligned one takes a longer path through the allocator.
// The C runtime of 32-bit Windows gives only 8-byte blocks, whatever the
// compiler claims for the ordinary allocation, so Windows always asks.
#if defined(_WIN32)
constexpr bool kPlainNewIsAligned = false;
#else
constexpr bool kPlainNewIsAligned = __STDCPP_DEFAULT_NEW_ALIGNMENT__ >= kBodyAlignment;
#endif

void* NewBody(std::size_t bytes) {
    if constexpr (kPlainNewIsAligned)
        return ::operator new(bytes);
    else
        return ::operator new(bytes, std::align_val_t(kBodyAlignment));
}

void DeleteBody(void* body) {
    if constexpr (kPlainNewIsAligned)
        ::operator delete(body);
    else
        ::operator delete(body, std::align_val_t(kBodyAlignment));
}

std::size_t BodyBytes(std::size_t bodyBytes) { return std::max(bodyBytes, kMinBodyBytes); }

}  // namespace

Box* Host::Allocate(int kind, std::size_t bodyBytes, std::size_t extraBytes) {
    Box* box = registry_->NewBox();
    box->kind = kind;
    box->bodyBytes = bodyBytes;
    ++objectSerial_;
    const std::size_t words = BodyBytes(bodyBytes);
    box->body = NewBody(words + extraBytes);
    std::memset(box->body, 0, words);
    registry_->Add(box);
    return box;
}

Box* Host::BoxOf(REALobject object) const { return registry_->Find(object); }

int Host::LiveObjects() const { return static_cast<int>(registry_->Count()); }

bool Host::IsLive(REALobject o) const { return BoxOf(o) != nullptr; }
int Host::RefCount(REALobject o) const {
    const Box* b = BoxOf(o);
    return b ? b->refs : 0;
}
const ClassInfo* Host::ClassOf(REALobject o) const {
    const Box* b = BoxOf(o);
    return b && b->kind == kInstance ? b->cls : nullptr;
}
bool Host::IsPicture(REALobject o) const {
    const Box* b = BoxOf(o);
    return b && b->kind == kPicture;
}
bool Host::IsString(REALobject o) const {
    const Box* b = BoxOf(o);
    return b && b->kind == kString;
}
bool Host::IsArray(REALobject o) const {
    const Box* b = BoxOf(o);
    return b && b->kind == kArray;
}

void Host::Retain(REALobject o) {
    Box* b = BoxOf(o);
    if (!b) {
        char text[64];
        std::snprintf(text, sizeof text, "REALLockObject on an unknown object %p", o);
        return Problem(text);
    }
    ++b->refs;
}

void Host::Release(REALobject o) {
    const std::size_t slot = registry_->SlotOf(o);
    Box* b = o ? registry_->At(slot) : nullptr;
    if (!b) {
        char text[80];
        std::snprintf(text, sizeof text, "REALUnlockObject on an unknown or freed object %p", o);
        return Problem(text);
    }
    if (--b->refs > 0) return;
    registry_->RemoveAt(slot);
    if (b->kind == kInstance) {
        // Own destructor first, then the superclasses'.
        for (const ClassInfo* c = b->cls; c; c = c->super)
            if (c->destructor) c->destructor(o);
    }
    if (b->kind == kPicture && b->locks != 0)
        Problem("picture freed with " + std::to_string(b->locks) + " lock(s) open");
    if (b->kind == kPicture && GlobalLocksOf(*b) != 0)
        Problem("picture freed with its block locked " + std::to_string(GlobalLocksOf(*b)) + " time(s)");
    REALobject mask = b->mask;
    b->mask = nullptr;
    Free(b);
    if (mask) Release(mask);
}

void Host::Free(Box* b) {
    if (b->kind == kArray) std::free(static_cast<tarn::HostArrayWords*>(b->body)->storage);
    if (b->kind == kPicture) {
        if (b->bitmap) DeleteObject(b->bitmap);
        if (b->global) GlobalFree(b->global);
    }
    DeleteBody(b->body);
    b->body = nullptr;
    registry_->Recycle(b);
}

REALobject Host::NewInstance(const ClassInfo* cls) {
    Box* box = Allocate(kInstance, static_cast<std::size_t>(cls->instanceSize));
    box->cls = cls;
    REALobject o = box->body;
    // Memory as a host that does not clear it hands it over: what the last
    // owner left, here a pattern of this object's own.
    if (strict.unclearedInstances) {
        auto* bytes = static_cast<std::uint8_t*>(o);
        for (std::size_t i = 0; i < box->bodyBytes; ++i)
            bytes[i] = static_cast<std::uint8_t>(0x5B + objectSerial_ * 0x45 + i * 0x1F);
    }
    // Superclasses' constructors first.
    std::vector<const ClassInfo*> chain;
    for (const ClassInfo* c = cls; c; c = c->super) chain.push_back(c);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if ((*it)->constructor) (*it)->constructor(o);
    return o;
}

REALobject Host::New(std::string_view className, const std::vector<Value>& args, std::string* error) {
    const ClassInfo* cls = FindClass(className);
    if (!cls) {
        if (error) *error = "no class \"" + std::string(className) + "\"";
        return nullptr;
    }
    REALobject o = NewInstance(cls);
    bool hasConstructor = false;
    for (const MethodInfo& m : cls->methods)
        hasConstructor = hasConstructor || EqualNoCase(m.parsed.name, "Constructor");
    if (hasConstructor || !args.empty()) {
        Value ignored;
        if (!Call(o, "Constructor", args, &ignored, error)) {
            Release(o);
            return nullptr;
        }
    }
    return o;
}

REALobject Host::NewString(std::string_view bytes) {
    // The content follows the string's words in the same allocation, from
    // the buffer's second byte on.  Strict, the byte before it and a few
    // after it are junk, with no NUL among them: only the length tells
    // where the content ends.
    const std::size_t after = strict.junkAroundStrings ? kStringJunk : 1;
    Box* b = Allocate(kString, sizeof(tarn::HostStringWords), bytes.size() + 1 + after);
    REALobject o = b->body;
    b->buffer = static_cast<char*>(o) + BodyBytes(sizeof(tarn::HostStringWords));
    if (!bytes.empty()) std::memcpy(b->buffer + 1, bytes.data(), bytes.size());
    if (strict.junkAroundStrings) {
        b->buffer[0] = static_cast<char>(0x80 | ((0xA5 ^ objectSerial_) & 0x7F));
        for (std::size_t i = 0; i < after; ++i)
            b->buffer[bytes.size() + 1 + i] = static_cast<char>(0x80 | ((objectSerial_ + i * 29) & 0x7F));
    } else {
        b->buffer[0] = 0;
        b->buffer[bytes.size() + 1] = 0;
    }
    auto* w = static_cast<tarn::HostStringWords*>(o);
    w->buffer = b->buffer;
    w->length = static_cast<Word>(bytes.size());
    return o;
}

std::string Host::StringValue(REALobject s) const {
    if (!s || !IsString(s)) return {};
    const auto* w = static_cast<const tarn::HostStringWords*>(s);
    return std::string(w->buffer + 1, static_cast<std::size_t>(w->length));
}

REALobject Host::NewArray(std::int32_t elementType, std::int32_t count) {
    if (elementType != tarn::kArrayTypeUInt8 || count < 0) return nullptr;
    void* storage = std::calloc(std::max<std::size_t>(static_cast<std::size_t>(count), 1), 1);
    if (!storage) return nullptr;
    if (strict.patternedContents) FillFresh(static_cast<std::uint8_t*>(storage), 0, static_cast<std::size_t>(count));
    REALobject o = Allocate(kArray, sizeof(tarn::HostArrayWords))->body;
    auto* w = static_cast<tarn::HostArrayWords*>(o);
    w->storage = storage;
    w->count = count;
    return o;
}

bool Host::ResizeArray(REALobject array, std::int32_t count) {
    if (!IsArray(array) || count < 0) return false;
    auto* w = static_cast<tarn::HostArrayWords*>(array);
    void* storage = std::realloc(w->storage, std::max<std::size_t>(static_cast<std::size_t>(count), 1));
    if (!storage) return false;
    if (count > w->count && strict.patternedContents)
        FillFresh(static_cast<std::uint8_t*>(storage), static_cast<std::size_t>(w->count),
                  static_cast<std::size_t>(count));
    else if (count > w->count)
        std::memset(static_cast<char*>(storage) + w->count, 0, static_cast<std::size_t>(count - w->count));
    w->storage = storage;
    w->count = count;
    return true;
}

std::uint8_t* Host::ArrayData(REALobject array) const {
    return IsArray(array) ? static_cast<std::uint8_t*>(static_cast<tarn::HostArrayWords*>(array)->storage)
                          : nullptr;
}

std::int32_t Host::ArrayCount(REALobject array) const {
    return IsArray(array) ? static_cast<std::int32_t>(static_cast<tarn::HostArrayWords*>(array)->count) : -1;
}

}  // namespace tarnhost
