#include "host/host.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/win.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace tarnhost {

using tarn::ClassDefinition;
using tarn::MethodEntry;
using tarn::MethodEntryV3;
using tarn::PictureDescription;
using tarn::PropertyEntry;

namespace {

Host* gHost = nullptr;

constexpr std::uint32_t kBoxMagic = 0x584F4254;  // "TBOX"
constexpr std::uint32_t kDeadMagic = 0x44414544;

enum Kind { kInstance = 1, kString = 2, kArray = 3, kPicture = 4 };

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool IsIdentifier(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return !std::isdigit(static_cast<unsigned char>(s.front()));
}

// Bytes from..to-1 of new contents, as FreshByte has them.
void FillFresh(std::uint8_t* bytes, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) bytes[i] = FreshByte(i);
}

// Junk bytes after a strict host's string content.
constexpr std::size_t kStringJunk = 7;

// Rows of a DWORD-aligned bitmap.
std::int32_t AlignedStride(std::int32_t width, std::int32_t depth) {
    return static_cast<std::int32_t>(((static_cast<std::int64_t>(width) * depth + 31) / 32) * 4);
}

}  // namespace

struct Host::Box {
    std::uint32_t magic = kBoxMagic;
    int kind = 0;
    int refs = 1;
    void* body = nullptr;
    std::size_t bodyBytes = 0;
    const ClassInfo* cls = nullptr;  // instances
    char* buffer = nullptr;          // strings: content at buffer + 1
    // pictures
    std::int32_t width = 0, height = 0, depth = 0;
    Word pictureKind = 0;
    HBITMAP bitmap = nullptr;
    HGLOBAL global = nullptr;
    std::uint8_t* sectionBits = nullptr;
    std::int32_t stride = 0;
    REALobject mask = nullptr;
    int locks = 0;
};

// ---------------------------------------------------------------------------
// Declarations: "Name(a as Integer,b as Picture) as Picture"

bool ParseDeclaration(std::string_view text, Declaration* out, std::string* error) {
    Declaration d;
    auto fail = [&](const char* why) {
        if (error) *error = std::string(why) + " in declaration \"" + std::string(text) + "\"";
        return false;
    };
    // The parameter list runs to the parenthesis that closes the first one;
    // a result type such as "UInt8()" has parentheses of its own.
    const std::size_t open = text.find('(');
    std::size_t close = std::string_view::npos;
    int depth = 0;
    for (std::size_t i = open; open != std::string_view::npos && i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) {
            close = i;
            break;
        }
    }
    if (open == std::string_view::npos || close == std::string_view::npos) return fail("no parameter list");
    d.name = std::string(Trim(text.substr(0, open)));
    if (!IsIdentifier(d.name)) return fail("bad method name");
    std::string_view params = Trim(text.substr(open + 1, close - open - 1));
    std::string_view rest = Trim(text.substr(close + 1));
    while (!params.empty()) {
        const std::size_t comma = params.find(',');
        std::string_view one = Trim(params.substr(0, comma));
        params = comma == std::string_view::npos ? std::string_view() : params.substr(comma + 1);
        const std::size_t as = one.find(" as ");
        if (as == std::string_view::npos) return fail("parameter without a type");
        Parameter p{std::string(Trim(one.substr(0, as))), std::string(Trim(one.substr(as + 4)))};
        if (!IsIdentifier(p.name) || p.type.empty()) return fail("bad parameter");
        d.params.push_back(std::move(p));
        if (comma != std::string_view::npos && params.empty()) return fail("empty parameter");
    }
    if (!rest.empty()) {
        if (rest.substr(0, 3) != "as ") return fail("text after the parameter list");
        d.result = std::string(Trim(rest.substr(3)));
        if (d.result.empty()) return fail("no result type");
    }
    *out = std::move(d);
    return true;
}

// ---------------------------------------------------------------------------
// The entries plug-ins fetch by name.  Each reaches the current host.

namespace {

void E_RegisterPluginVersion(std::int32_t version) {
    if (version != tarn::kPluginInterfaceVersion)
        gHost->Problem("plug-in declares interface version " + std::to_string(version));
}
double E_REALGetRBVersion() { return gHost->version; }
void E_PluginRegisterClass(ClassDefinition* record) {
    if (gHost->ShouldFail("PluginRegisterClass")) return;
    gHost->RegisterRecord(record);
}
REALobject E_pluginObjectType(const char* name) {
    if (gHost->ShouldFail("pluginObjectType") || !name) return nullptr;
    return const_cast<ClassInfo*>(gHost->FindClass(name));
}
REALobject E_CreateInstance(REALobject classRef) {
    if (gHost->ShouldFail("CreateInstance")) return nullptr;
    for (const auto& p : gHost->Plugins())
        for (const ClassInfo* c : p->classes)
            if (c == classRef) return gHost->NewInstance(c);
    gHost->Problem("CreateInstance with something that is not a class reference");
    return nullptr;
}
void E_REALLockObject(REALobject o) {
    if (o) gHost->Retain(o);
}
void E_REALUnlockObject(REALobject o) {
    if (o) gHost->Release(o);
}
REALobject E_RuntimeArrayCreateSingleDimBoundedArray(std::int32_t type, std::int32_t bound) {
    if (gHost->ShouldFail("RuntimeArrayCreateSingleDimBoundedArray")) return nullptr;
    if (type != tarn::kArrayTypeUInt8 || bound < -1 || bound == INT32_MAX) return nullptr;
    return gHost->NewArray(type, bound + 1);
}
REALobject E_newPicture(std::int32_t width, std::int32_t height, std::int32_t depth) {
    if (gHost->ShouldFail("newPicture")) return nullptr;
    if (width < 1 || height < 1) return nullptr;
    return gHost->NewPicture(width, height, depth);
}
REALobject E_REALGetPictureMask(REALobject picture, std::int32_t) {
    if (gHost->ShouldFail("REALGetPictureMask")) return nullptr;
    if (!picture || !gHost->IsPicture(picture)) return nullptr;
    REALobject mask = gHost->MaskOf(picture);
    if (mask) gHost->Retain(mask);
    return mask;
}
void E_PictureMaskSetter(REALobject picture, REALobject mask) {
    if (!picture || !gHost->IsPicture(picture)) {
        gHost->Problem("PictureMaskSetter on something that is not a picture");
        return;
    }
    gHost->SetMask(picture, mask);
}
void E_lockPictureDescription(REALobject picture, PictureDescription* out) {
    gHost->LockDescription(picture, out);
}
void E_unlockPictureDescription(REALobject picture) { gHost->UnlockDescription(picture); }
REALobject E_REALBuildString(const char* bytes, std::int32_t length) {
    if (gHost->ShouldFail("REALBuildString")) return nullptr;
    if (length < 0 || (length > 0 && !bytes)) return nullptr;
    return gHost->NewString(std::string_view(bytes ? bytes : "", static_cast<std::size_t>(length)));
}
REALobject E_Convert(REALobject picture, std::int32_t depth) {
    return gHost->Convert(picture, depth);
}
void E_RunRows(tarn::WorkBlock* block, tarn::RowWorker worker) { gHost->RunRows(block, worker); }

struct EntryRow {
    const char* name;
    void* address;
};

#define TARN_ROW(name, fn) {name, reinterpret_cast<void*>(&fn)}
const EntryRow kEntries[] = {
    TARN_ROW("RegisterPluginVersion",                   E_RegisterPluginVersion),
    TARN_ROW("REALGetRBVersion",                        E_REALGetRBVersion),
    TARN_ROW("PluginRegisterClass",                     E_PluginRegisterClass),
    TARN_ROW("pluginObjectType",                        E_pluginObjectType),
    TARN_ROW("CreateInstance",                          E_CreateInstance),
    TARN_ROW("REALLockObject",                          E_REALLockObject),
    TARN_ROW("REALUnlockObject",                        E_REALUnlockObject),
    TARN_ROW("RuntimeArrayCreateSingleDimBoundedArray", E_RuntimeArrayCreateSingleDimBoundedArray),
    TARN_ROW("newPicture",                              E_newPicture),
    TARN_ROW("REALGetPictureMask",                      E_REALGetPictureMask),
    TARN_ROW("PictureMaskSetter",                       E_PictureMaskSetter),
    TARN_ROW("lockPictureDescription",                  E_lockPictureDescription),
    TARN_ROW("unlockPictureDescription",                E_unlockPictureDescription),
    TARN_ROW("REALBuildString",                         E_REALBuildString),
    TARN_ROW(kConvertEntry,                             E_Convert),
    TARN_ROW(kRunRowsEntry,                             E_RunRows),
};
#undef TARN_ROW

static_assert(std::is_same_v<decltype(&E_RegisterPluginVersion), tarn::RegisterPluginVersionFn>);
static_assert(std::is_same_v<decltype(&E_REALGetRBVersion), tarn::REALGetRBVersionFn>);
static_assert(std::is_same_v<decltype(&E_PluginRegisterClass), tarn::PluginRegisterClassFn>);
static_assert(std::is_same_v<decltype(&E_pluginObjectType), tarn::pluginObjectTypeFn>);
static_assert(std::is_same_v<decltype(&E_CreateInstance), tarn::CreateInstanceFn>);
static_assert(std::is_same_v<decltype(&E_REALLockObject), tarn::REALLockObjectFn>);
static_assert(std::is_same_v<decltype(&E_RuntimeArrayCreateSingleDimBoundedArray),
                             tarn::RuntimeArrayCreateSingleDimBoundedArrayFn>);
static_assert(std::is_same_v<decltype(&E_newPicture), tarn::newPictureFn>);
static_assert(std::is_same_v<decltype(&E_REALGetPictureMask), tarn::REALGetPictureMaskFn>);
static_assert(std::is_same_v<decltype(&E_PictureMaskSetter), tarn::PictureMaskSetterFn>);
static_assert(std::is_same_v<decltype(&E_lockPictureDescription), tarn::lockPictureDescriptionFn>);
static_assert(std::is_same_v<decltype(&E_REALBuildString), tarn::REALBuildStringFn>);
static_assert(std::is_same_v<decltype(&E_Convert), tarn::ConvertPictureFn>);
static_assert(std::is_same_v<decltype(&E_RunRows), RunRowsFn>);

void* Resolver(const char* name) { return gHost ? gHost->Resolve(name) : nullptr; }

// A discarded movable block: locking it fails, as a real one does.
HGLOBAL DiscardedBlock() {
    static HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 0);
    return block;
}

}  // namespace

// ---------------------------------------------------------------------------

Host::Host() {
    if (gHost) {
        std::fprintf(stderr, "tarn-host: a second host in one process\n");
        std::abort();
    }
    gHost = this;
    interfaces_.push_back({"IHashAlgorithm", {"Update(data as String)", "Final() as String"}});
}

Host::~Host() {
    // Whatever a program left alive goes without its destructors: the
    // plug-in code that would run them may already be in a bad state.
    for (Box*& box : live_) {
        if (!box) continue;
        box->refs = 0;
        box->mask = nullptr;
        Free(box);
        box = nullptr;
    }
    liveCount_ = 0;
    for (Box* box : spareBoxes_) delete box;
#if defined(_WIN32)
    for (auto& p : plugins_)
        if (p->loadedPath != p->path && p->module) FreeLibrary(static_cast<HMODULE>(p->module));
    for (const std::string& f : tempFiles_) {
        std::error_code ec;
        std::filesystem::remove(f, ec);
    }
#endif
    gHost = nullptr;
}

Host* Host::Current() { return gHost; }

void Host::Problem(std::string text) { problems_.push_back(std::move(text)); }

void* Host::Resolve(const char* name) {
    if (!name) return nullptr;
    if (loading_) loading_->entriesAtLoad.push_back(name);
    if (omittedEntries.count(name)) return nullptr;
    for (const EntryRow& row : kEntries)
        if (std::strcmp(row.name, name) == 0) return row.address;
    return nullptr;
}

void Host::FailCall(const std::string& entry, int k) {
    failAt_[entry].insert(callCounts_[entry] + k);
}

void Host::FailAnyCall(int k) { failAny_.insert(fallibleCalls_ + k); }

void Host::ClearFaults() {
    failAt_.clear();
    callCounts_.clear();
    countedEntry_ = nullptr;
    countedCalls_ = nullptr;
    failAny_.clear();
    fallibleCalls_ = 0;
    faultsInjected_ = 0;
    injected_.clear();
}

bool Host::ShouldFail(const char* entry) {
    // The entry functions name themselves with literals, and a program
    // mostly calls one entry many times in a row (a string for every
    // result): the counter of the last name stays at hand, since map nodes
    // never move.
    if (entry != countedEntry_) {
        const std::string_view name(entry);
        auto count = callCounts_.find(name);
        if (count == callCounts_.end()) count = callCounts_.emplace(std::string(name), 0).first;
        countedEntry_ = entry;
        countedCalls_ = &count->second;
    }
    const int n = ++*countedCalls_;
    const int any = ++fallibleCalls_;
    bool fail = !failAny_.empty() && failAny_.count(any) > 0;
    if (!failAt_.empty()) {
        auto it = failAt_.find(std::string_view(entry));
        if (it != failAt_.end() && it->second.count(n)) fail = true;
    }
    if (fail) {
        ++faultsInjected_;
        injected_.push_back(entry);
    }
    return fail;
}

// ---------------------------------------------------------------------------
// Loading

namespace {

std::set<std::string>& LoadedFiles() {
    static std::set<std::string> files;
    return files;
}

std::string ModuleError() {
#if defined(_WIN32)
    return "error " + std::to_string(GetLastError());
#else
    const char* e = dlerror();
    return e ? e : "unknown error";
#endif
}

}  // namespace

const PluginInfo* Host::Load(const std::string& path, std::string* error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        if (error) *error = path + ": no such plug-in file";
        return nullptr;
    }
    auto info = std::make_unique<PluginInfo>();
    info->path = path;
    info->loadedPath = path;
    // A library already loaded in this process holds another host's state:
    // load a fresh copy of the file instead.
    const std::string canonical = std::filesystem::weakly_canonical(path, ec).string();
    if (LoadedFiles().count(canonical)) {
        static int copies = 0;
        const auto name = std::filesystem::path(path).filename().string();
#if defined(_WIN32)
        const long pid = static_cast<long>(GetCurrentProcessId());
#else
        const long pid = static_cast<long>(getpid());
#endif
        const auto copy = std::filesystem::temp_directory_path() /
                          ("tarn-" + std::to_string(pid) + "-" + std::to_string(++copies) + "-" + name);
        if (!std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, ec)) {
            if (error) *error = path + ": cannot make a fresh copy: " + ec.message();
            return nullptr;
        }
        info->loadedPath = copy.string();
    } else {
        LoadedFiles().insert(canonical);
    }
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(info->loadedPath.c_str());
    if (!module) {
        if (error) *error = path + ": not a loadable library (" + ModuleError() + ")";
        return nullptr;
    }
    auto entry = reinterpret_cast<tarn::REALPluginMainFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "REALPluginMain")));
    info->module = module;
    if (info->loadedPath != path) tempFiles_.push_back(info->loadedPath);
#else
    void* module = dlopen(info->loadedPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (info->loadedPath != path) std::filesystem::remove(info->loadedPath, ec);
    if (!module) {
        if (error) *error = path + ": not a loadable library (" + ModuleError() + ")";
        return nullptr;
    }
    auto entry = reinterpret_cast<tarn::REALPluginMainFn>(dlsym(module, "REALPluginMain"));
    info->module = module;
#endif
    if (!entry) {
        if (error) *error = path + ": not a plug-in (no REALPluginMain export)";
        return nullptr;
    }
    PluginInfo* raw = info.get();
    plugins_.push_back(std::move(info));
    loading_ = raw;
    entry(&Resolver);
    loading_ = nullptr;
    return raw;
}

bool Host::LoadDefaults(const std::string& folder, std::string* error) {
#if defined(_WIN32)
    const char* suffix = ".dll";
#else
    const char* suffix = ".so";
#endif
    for (const char* name : {"TarnFilterBase", "TarnChannels", "TarnMD5"}) {
        const std::string path = (std::filesystem::path(folder) / (std::string(name) + suffix)).string();
        if (!Load(path, error)) return false;
    }
    return true;
}

std::string ExecutableFolder() {
#if defined(_WIN32)
    char buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    return std::filesystem::path(std::string(buffer, n)).parent_path().string();
#else
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
#endif
}

// ---------------------------------------------------------------------------
// Registration

void Host::RegisterRecord(ClassDefinition* r) {
    auto refuse = [&](const std::string& why) {
        const std::string who = loading_ ? loading_->path + ": " : std::string();
        const std::string cls = r && r->name ? std::string(" \"") + r->name + "\"" : std::string();
        Problem(who + "class record" + cls + " refused: " + why);
    };
    if (!r) return refuse("null record");
    if (r->version != tarn::kClassRecordVersion)
        return refuse("record version " + std::to_string(r->version) + ", expected 9");
    if (!r->name || !IsIdentifier(r->name)) return refuse("bad class name");
    if (FindClass(r->name)) return refuse("a class of that name is already registered");
    if (r->dataSize < 0 || r->dataSize > (1 << 20)) return refuse("bad data size");
    if (r->propertyCount < 0 || r->propertyCount > 1024 || (r->propertyCount && !r->properties))
        return refuse("bad property table");
    if (r->methodCount < 0 || r->methodCount > 1024 || (r->methodCount && !r->methods))
        return refuse("bad method table");
    if (!r->interfaces) return refuse("null interface list");

    auto cls = std::make_unique<ClassInfo>();
    cls->name = r->name;
    cls->record = r;
    if (r->superName) {
        cls->superName = r->superName;
        cls->super = FindClass(r->superName);
        if (!cls->super) return refuse(std::string("superclass \"") + r->superName + "\" is not registered");
    }
    cls->dataSize = r->dataSize;
    cls->constructor = r->constructor;
    cls->destructor = r->destructor;
    cls->interfaces = r->interfaces;
    cls->flags = r->flags;
    cls->plugin = loading_;

    for (Word i = 0; i < r->propertyCount; ++i) {
        const PropertyEntry& p = r->properties[i];
        if (!p.name || !p.type || !IsIdentifier(p.name)) return refuse("bad property row " + std::to_string(i));
        if (p.getter != -1 || p.setter)
            return refuse(std::string("property \"") + p.name + "\" is not a plain read-only field");
        const Word size = EqualNoCase(p.type, "Integer") ? 4 : static_cast<Word>(sizeof(void*));
        if (p.fieldOffset < 0 || p.fieldOffset + size > r->dataSize)
            return refuse(std::string("property \"") + p.name + "\" lies outside the class data");
        cls->properties.push_back({p.name, p.type, p.flags, p.fieldOffset});
    }

    cls->methodRowWords = version < 5.9 ? 3 : 4;
    for (Word i = 0; i < r->methodCount; ++i) {
        MethodInfo m;
        const char* decl = nullptr;
        if (cls->methodRowWords == 3) {
            const MethodEntryV3& row = static_cast<const MethodEntryV3*>(r->methods)[i];
            m.code = row.code;
            decl = row.declaration;
        } else {
            const MethodEntry& row = static_cast<const MethodEntry*>(r->methods)[i];
            m.code = row.code;
            decl = row.declaration;
            m.hasFlags = true;
            m.flags = row.flags;
        }
        if (!m.code || !decl) return refuse("method row " + std::to_string(i) + " without code or declaration");
        std::string why;
        if (!ParseDeclaration(decl, &m.parsed, &why)) return refuse(why);
        if (m.parsed.params.size() > 4) return refuse(std::string("too many parameters in \"") + decl + "\"");
        m.declaration = decl;
        cls->methods.push_back(std::move(m));
    }

    // Interfaces named by the class must exist and be provided in full.
    std::string_view list = cls->interfaces;
    while (!Trim(list).empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view name = Trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        const InterfaceInfo* iface = FindInterface(name);
        if (!iface) return refuse("unknown class interface \"" + std::string(name) + "\"");
        for (const std::string& d : iface->declarations) {
            Declaration want;
            ParseDeclaration(d, &want, nullptr);
            bool found = false;
            for (const ClassInfo* c = cls.get(); c && !found; c = c->super)
                for (const MethodInfo& m : c->methods) {
                    const Declaration& have = m.parsed;
                    if (!EqualNoCase(have.name, want.name) || !EqualNoCase(have.result, want.result) ||
                        have.params.size() != want.params.size())
                        continue;
                    bool same = true;
                    for (std::size_t k = 0; k < have.params.size(); ++k)
                        same = same && EqualNoCase(have.params[k].type, want.params[k].type);
                    if (same) found = true;
                }
            if (!found) return refuse("does not provide \"" + d + "\" of " + iface->name);
        }
    }

    Word offset = instancePreamble;
    for (const ClassInfo* s = cls->super; s; s = s->super) offset += s->dataSize;
    cls->dataOffset = offset;
    cls->instanceSize = offset + cls->dataSize;
    r->dataOffset = offset;

    const ClassInfo* raw = cls.get();
    classes_.push_back(std::move(cls));
    if (loading_) loading_->classes.push_back(raw);
}

const ClassInfo* Host::FindClass(std::string_view name) const {
    for (const auto& c : classes_)
        if (EqualNoCase(c->name, name)) return c.get();
    return nullptr;
}

const InterfaceInfo* Host::FindInterface(std::string_view name) const {
    for (const auto& i : interfaces_)
        if (EqualNoCase(i.name, name)) return &i;
    return nullptr;
}

bool Host::Implements(const ClassInfo* cls, std::string_view interfaceName) const {
    for (const ClassInfo* c = cls; c; c = c->super) {
        std::string_view list = c->interfaces;
        while (!list.empty()) {
            const std::size_t comma = list.find(',');
            if (EqualNoCase(Trim(list.substr(0, comma)), interfaceName)) return true;
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Objects

// Every object is one heap block, its body (the words plug-ins read, then
// anything of its own such as a string's content), described by a box that
// is kept apart, recycled, and found again through the registry.  Making
// and releasing a short string, which every digest result is, thus costs
// one heap allocation and two probes of the table; and since a box is only
// ever reached through the registry, nothing the host does not know, or no
// longer knows, is ever taken for an object.

namespace {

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

// Bodies are 16-byte aligned, so the low four bits carry nothing; the
// multiplier spreads the rest over the high bits, which pick the slot.
std::size_t HashOf(const void* body, std::size_t mask) {
    const std::uint64_t v = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(body)) >> 4;
    return static_cast<std::size_t>((v * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

}  // namespace

std::size_t Host::SlotOf(const void* body) const {
    // Returns the slot holding body, or the free slot where the probe ends.
    const std::size_t mask = live_.size() - 1;
    std::size_t i = HashOf(body, mask);
    while (live_[i] && live_[i]->body != body) i = (i + 1) & mask;
    return i;
}

void Host::Register(Box* box) {
    // At most half full, so that probes stay short and always end.
    if (2 * (liveCount_ + 1) > live_.size()) {
        std::vector<Box*> old(std::max<std::size_t>(64, 2 * live_.size()), nullptr);
        old.swap(live_);
        for (Box* b : old)
            if (b) live_[SlotOf(b->body)] = b;
    }
    live_[SlotOf(box->body)] = box;
    ++liveCount_;
}

void Host::Unregister(std::size_t hole) {
    const std::size_t mask = live_.size() - 1;
    // Backward shift: every later box of the run whose home slot does not
    // lie between the hole and itself moves into the hole, so that no
    // probe ever stops short of a box that is there.
    for (std::size_t i = (hole + 1) & mask; live_[i]; i = (i + 1) & mask) {
        const std::size_t home = HashOf(live_[i]->body, mask);
        if (((i - home) & mask) >= ((i - hole) & mask)) {
            live_[hole] = live_[i];
            hole = i;
        }
    }
    live_[hole] = nullptr;
    --liveCount_;
}

Host::Box* Host::Allocate(int kind, std::size_t bodyBytes, std::size_t extraBytes) {
    Box* box;
    if (spareBoxes_.empty()) {
        box = new Box;
    } else {
        box = spareBoxes_.back();
        spareBoxes_.pop_back();
        box->~Box();
        ::new (static_cast<void*>(box)) Box;  // the member defaults, stored one by one
    }
    box->kind = kind;
    box->bodyBytes = bodyBytes;
    ++objectSerial_;
    const std::size_t words = BodyBytes(bodyBytes);
    box->body = NewBody(words + extraBytes);
    std::memset(box->body, 0, words);
    Register(box);
    return box;
}

Host::Box* Host::BoxOf(REALobject object) const {
    if (!object || live_.empty()) return nullptr;
    return live_[SlotOf(object)];
}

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
    const std::size_t slot = o && !live_.empty() ? SlotOf(o) : 0;
    Box* b = o && !live_.empty() ? live_[slot] : nullptr;
    if (!b) {
        char text[80];
        std::snprintf(text, sizeof text, "REALUnlockObject on an unknown or freed object %p", o);
        return Problem(text);
    }
    if (--b->refs > 0) return;
    Unregister(slot);
    if (b->kind == kInstance) {
        // Own destructor first, then the superclasses'.
        for (const ClassInfo* c = b->cls; c; c = c->super)
            if (c->destructor) c->destructor(o);
    }
    if (b->kind == kPicture && b->locks != 0)
        Problem("picture freed with " + std::to_string(b->locks) + " lock(s) open");
    REALobject mask = b->mask;
    b->mask = nullptr;
    Free(b);
    if (mask) Release(mask);
}

void Host::Free(Box* b) {
    b->magic = kDeadMagic;
    if (b->kind == kArray) std::free(static_cast<tarn::HostArrayWords*>(b->body)->storage);
    if (b->kind == kPicture) {
        if (b->bitmap) DeleteObject(b->bitmap);
        if (b->global) GlobalFree(b->global);
    }
    DeleteBody(b->body);
    b->body = nullptr;
    spareBoxes_.push_back(b);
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

// ---------------------------------------------------------------------------
// Pictures

REALobject Host::NewPicture(std::int32_t width, std::int32_t height, std::int32_t depth) {
    if (depth != 8 && depth != 24 && depth != 32) return nullptr;
    if (width < 0 || height < 0 || width > 65535 || height > 65535) return nullptr;
    // The bitmap itself may be larger or smaller than the description says.
    const bool empty = width == 0 || height == 0;
    const std::int32_t bitmapWidth = empty ? width : width + pictures.headerExtraWidth;
    const std::int32_t bitmapHeight = empty ? height : height + pictures.headerExtraHeight;
    if (!empty && (bitmapWidth < 1 || bitmapHeight < 1)) return nullptr;
    const std::int64_t aligned = AlignedStride(bitmapWidth, depth);
    // Sections cannot be empty, and 8-bit ones would need a colour table.
    const bool packed = pictures.kind != tarn::kPictureKindSection || depth == 8 || empty;
    const std::int64_t stride = aligned + (packed ? std::max(0, pictures.rowPadding) : 0);
    const std::int64_t bytes = stride * bitmapHeight;
    if (bytes > (std::int64_t(1) << 30)) return nullptr;
    // A positive height is a bottom-up bitmap: the first row in memory is
    // the bottom row.
    const bool bottomUp = strict.bottomUpPictures && (pictureSerial_++ & 1) != 0;
    const LONG headerHeight = bottomUp ? bitmapHeight : -bitmapHeight;

    HBITMAP bitmap = nullptr;
    HGLOBAL global = nullptr;
    std::uint8_t* bits = nullptr;
    std::uint8_t* contents = nullptr;
    if (!packed) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = bitmapWidth;
        info.bmiHeader.biHeight = headerHeight;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = static_cast<WORD>(depth);
        info.bmiHeader.biCompression = BI_RGB;
        void* p = nullptr;
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &p, nullptr, 0);
        if (!bitmap || !p) return nullptr;
        bits = contents = static_cast<std::uint8_t*>(p);
    } else {
        global = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT,
                             static_cast<SIZE_T>(sizeof(BITMAPINFOHEADER) + bytes));
        if (!global) return nullptr;
        auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(global));
        if (!header) {
            GlobalFree(global);
            return nullptr;
        }
        header->biSize = sizeof(BITMAPINFOHEADER);
        header->biWidth = bitmapWidth;
        header->biHeight = headerHeight;
        header->biPlanes = 1;
        header->biBitCount = static_cast<WORD>(depth);
        header->biCompression = BI_RGB;
        std::int64_t sizeImage = pictures.sizeImageZero ? 0 : bytes + pictures.sizeImageDelta;
        header->biSizeImage = static_cast<DWORD>(std::max<std::int64_t>(0, sizeImage));
        contents = reinterpret_cast<std::uint8_t*>(header) + sizeof(BITMAPINFOHEADER);
    }
    // Contents as the host makes them: a pattern over every byte (byte 3 of
    // each pixel and row padding too), or zeros.
    if (strict.patternedContents) FillFresh(contents, 0, static_cast<std::size_t>(bytes));
    else std::memset(contents, 0, static_cast<std::size_t>(bytes));
    if (global) GlobalUnlock(global);

    Box* b = Allocate(kPicture, 8 * sizeof(Word));
    REALobject o = b->body;
    b->width = width;
    b->height = height;
    b->depth = depth;
    b->pictureKind = packed ? (pictures.kind == tarn::kPictureKindSection ? 1 : pictures.kind)
                            : tarn::kPictureKindSection;
    b->bitmap = bitmap;
    b->global = global;
    b->sectionBits = bits;
    b->stride = static_cast<std::int32_t>(stride);
    return o;
}

bool Host::PixelsOf(REALobject picture, PixelView* out) const {
    const Box* b = BoxOf(picture);
    if (!b || b->kind != kPicture) return false;
    out->width = b->width;
    out->height = b->height;
    out->depth = b->depth;
    out->stride = b->stride;
    if (b->bitmap) {
        out->pixels = b->sectionBits;
    } else {
        // Blocks never move while they exist, so the address stays good
        // after the host's own short lock.
        auto* base = static_cast<std::uint8_t*>(GlobalLock(b->global));
        if (!base) return false;
        GlobalUnlock(b->global);
        out->pixels = base + sizeof(BITMAPINFOHEADER);
    }
    return true;
}

REALobject Host::MaskOf(REALobject picture) const {
    const Box* b = BoxOf(picture);
    return b && b->kind == kPicture ? b->mask : nullptr;
}

void Host::SetMask(REALobject picture, REALobject mask) {
    Box* b = BoxOf(picture);
    if (!b || b->kind != kPicture) return;
    if (mask && !IsPicture(mask)) {
        Problem("a mask that is not a picture");
        return;
    }
    if (mask) Retain(mask);
    REALobject old = b->mask;
    b->mask = mask;
    if (old) Release(old);
}

int Host::PictureLocks(REALobject picture) const {
    const Box* b = BoxOf(picture);
    return b && b->kind == kPicture ? b->locks : 0;
}

int Host::OpenLocks() const {
    int n = 0;
    for (const Box* box : live_)
        if (box && box->kind == kPicture) n += box->locks;
    return n;
}

void Host::LockDescription(REALobject picture, PictureDescription* out) {
    if (!out) return Problem("lockPictureDescription without a description");
    std::memset(out, 0, sizeof *out);
    Box* b = BoxOf(picture);
    if (!b || b->kind != kPicture) return Problem("lockPictureDescription on something that is not a picture");
    ++b->locks;
    out->width = b->width;
    out->height = b->height;
    out->word4 = b->depth;
    if (ShouldFail("lockPictureDescription")) {
        // What a discarded block looks like: the lock is taken, but the
        // pixels cannot be reached.
        out->kind = 1;
        out->handle = DiscardedBlock();
        return;
    }
    out->kind = b->pictureKind;
    out->handle = b->bitmap ? static_cast<void*>(b->bitmap) : static_cast<void*>(b->global);
}

void Host::UnlockDescription(REALobject picture) {
    Box* b = BoxOf(picture);
    if (!b || b->kind != kPicture) return Problem("unlockPictureDescription on something that is not a picture");
    if (b->locks <= 0) return Problem("unlockPictureDescription on a picture that is not locked");
    --b->locks;
}

REALobject Host::Convert(REALobject picture, std::int32_t depth) {
    if (ShouldFail(kConvertEntry)) return nullptr;
    Box* b = BoxOf(picture);
    if (!b || b->kind != kPicture || depth != 32) return nullptr;
    if (b->depth == 32) {
        Retain(picture);
        return picture;
    }
    REALobject out = NewPicture(b->width, b->height, 32);
    if (!out) return nullptr;
    PixelView from, to;
    if (!PixelsOf(picture, &from) || !PixelsOf(out, &to)) {
        Release(out);
        return nullptr;
    }
    for (std::int32_t y = 0; y < from.height; ++y) {
        const std::uint8_t* s = from.pixels + static_cast<std::ptrdiff_t>(y) * from.stride;
        std::uint8_t* d = to.pixels + static_cast<std::ptrdiff_t>(y) * to.stride;
        for (std::int32_t x = 0; x < from.width; ++x, d += 4) {
            if (from.depth == 8) {
                d[0] = d[1] = d[2] = s[x];
            } else {
                d[0] = s[3 * x];
                d[1] = s[3 * x + 1];
                d[2] = s[3 * x + 2];
            }
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Calls

void* Host::DataOf(REALobject instance, const ClassInfo* cls) const {
    return static_cast<char*>(instance) + cls->dataOffset;
}

namespace {

// Calls code with the instance and the arguments as their declared types:
// Integer as a 32-bit signed value, everything else as a reference.
// Plug-in code is noexcept, and so is the pointer type it is called through.
template <class R, class... A>
R CallCode(void* code, REALobject self, A... a) {
    return reinterpret_cast<R (*)(REALobject, A...) noexcept>(code)(self, a...);
}

template <class R, class... A>
R Dispatch(void* code, REALobject self, const std::vector<Value>& args, std::size_t i, A... a) {
    if constexpr (sizeof...(A) >= 4) {
        return CallCode<R>(code, self, a...);
    } else {
        if (i == args.size()) return CallCode<R>(code, self, a...);
        if (args[i].type == Value::Type::Integer)
            return Dispatch<R>(code, self, args, i + 1, a..., args[i].integer);
        return Dispatch<R>(code, self, args, i + 1, a..., args[i].object);
    }
}

}  // namespace

bool Host::Invoke(REALobject self, const MethodInfo& m, const std::vector<Value>& args, Value* result,
                  std::string* error) {
    (void)error;
    // A gentle host holds a reference to each object argument for the
    // call's length; a strict one passes them bare.
    std::vector<REALobject> held;
    if (!strict.bareArguments)
        for (const Value& a : args)
            if (a.type == Value::Type::Object && a.object) {
                Retain(a.object);
                held.push_back(a.object);
            }
    const std::string& r = m.parsed.result;
    if (r.empty()) {
        Dispatch<void>(m.code, self, args, 0);
        *result = Value{};
    } else if (EqualNoCase(r, "Integer")) {
        *result = Value::Int(Dispatch<std::int32_t>(m.code, self, args, 0));
    } else {
        REALobject o = Dispatch<REALobject>(m.code, self, args, 0);
        if (o && !IsLive(o)) {
            Problem("method \"" + m.declaration + "\" returned something that is not a live object");
            o = nullptr;
        }
        *result = Value::Obj(o);
    }
    for (REALobject a : held) Release(a);
    return true;
}

bool Host::Call(REALobject self, std::string_view name, const std::vector<Value>& args, Value* result,
                std::string* error) {
    const ClassInfo* cls = ClassOf(self);
    if (!cls) {
        if (error) *error = "call of " + std::string(name) + " on something that is not an instance";
        return false;
    }
    auto fits = [&](const Parameter& p, const Value& v) {
        if (EqualNoCase(p.type, "Integer")) return v.type == Value::Type::Integer;
        if (v.type != Value::Type::Object) return false;
        if (!v.object) return true;
        const Box* b = BoxOf(v.object);
        if (!b) return false;
        if (EqualNoCase(p.type, "String")) return b->kind == kString;
        if (EqualNoCase(p.type, "Picture")) return b->kind == kPicture;
        if (p.type.size() > 2 && p.type.substr(p.type.size() - 2) == "()") return b->kind == kArray;
        if (FindInterface(p.type)) return b->kind == kInstance && Implements(b->cls, p.type);
        if (const ClassInfo* want = FindClass(p.type)) {
            if (b->kind != kInstance) return false;
            for (const ClassInfo* c = b->cls; c; c = c->super)
                if (c == want) return true;
            return false;
        }
        return true;
    };
    for (const ClassInfo* c = cls; c; c = c->super)
        for (const MethodInfo& m : c->methods) {
            if (!EqualNoCase(m.parsed.name, name) || m.parsed.params.size() != args.size()) continue;
            bool ok = true;
            for (std::size_t i = 0; i < args.size() && ok; ++i) ok = fits(m.parsed.params[i], args[i]);
            if (ok) return Invoke(self, m, args, result, error);
        }
    if (error) *error = "no method " + std::string(name) + " of " + cls->name + " takes these arguments";
    return false;
}

bool Host::CallInterface(REALobject self, std::string_view interfaceName, std::string_view name,
                         const std::vector<Value>& args, Value* result, std::string* error) {
    const ClassInfo* cls = ClassOf(self);
    const InterfaceInfo* iface = FindInterface(interfaceName);
    if (!cls || !iface || !Implements(cls, interfaceName)) {
        if (error) *error = "object does not implement " + std::string(interfaceName);
        return false;
    }
    bool declared = false;
    for (const std::string& d : iface->declarations) {
        Declaration parsed;
        ParseDeclaration(d, &parsed, nullptr);
        declared = declared || EqualNoCase(parsed.name, name);
    }
    if (!declared) {
        if (error) *error = std::string(interfaceName) + " has no method " + std::string(name);
        return false;
    }
    return Call(self, name, args, result, error);
}

bool Host::GetProperty(REALobject self, std::string_view name, Value* out, std::string* error) const {
    const ClassInfo* cls = ClassOf(self);
    for (const ClassInfo* c = cls; c; c = c->super)
        for (const PropertyInfo& p : c->properties) {
            if (!EqualNoCase(p.name, name)) continue;
            const char* field = static_cast<const char*>(DataOf(self, c)) + p.fieldOffset;
            if (EqualNoCase(p.type, "Integer")) {
                std::int32_t v;
                std::memcpy(&v, field, sizeof v);
                *out = Value::Int(v);
            } else {
                REALobject v;
                std::memcpy(&v, field, sizeof v);
                *out = Value::Obj(v);
            }
            return true;
        }
    if (error) *error = "no property " + std::string(name);
    return false;
}

}  // namespace tarnhost
