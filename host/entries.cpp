// The entries plug-ins fetch by name, one function each, named after the
// entry.  Each reaches the current host.
#include <cstring>
#include <string>
#include <type_traits>

#include "host/host_internal.h"

namespace tarnhost {

// Gives plug-ins their host functions by name and forwards the calls to the current host, gHost.
// Resolver passes a requested name to Host::Resolve, which searches a table built from the shared
// entry lists and returns the address of the matching static function. Entries that can be made to
// fail ask ShouldFail first, so a call counts towards the fault plan even if its arguments are
// then refused. The entries use gHost without a check, so a host must be current whenever one
// runs.
struct Entries {
    static void RegisterPluginVersion(std::int32_t version) {
        if (version != tarn::kPluginInterfaceVersion)
            gHost->Problem("plug-in declares interface version " + std::to_string(version));
    }
    static double REALGetRBVersion() { return gHost->version; }
    static void PluginRegisterClass(ClassDefinition* record) {
        if (gHost->ShouldFail("PluginRegisterClass")) return;
        gHost->RegisterRecord(record);
    }
    static REALobject pluginObjectType(const char* name) {
        if (gHost->ShouldFail("pluginObjectType") || !name) return nullptr;
        // The class reference given to plug-ins is the ClassInfo pointer itself, which
        // CreateInstance later recognises by address. The cast only drops const to suit the return
        // type.
        return const_cast<ClassInfo*>(gHost->FindClass(name));
    }
    static REALobject CreateInstance(REALobject classRef) {
        if (gHost->ShouldFail("CreateInstance")) return nullptr;
        // Compares addresses with the classes of the loaded plug-ins before using the reference,
        // so a foreign pointer is reported and never read through.
        for (const auto& p : gHost->Plugins())
            for (const ClassInfo* c : p->classes)
                if (c == classRef) return gHost->NewInstance(c);
        gHost->Problem("CreateInstance with something that is not a class reference");
        return nullptr;
    }
    static void REALLockObject(REALobject o) {
        if (o) gHost->Retain(o);
    }
    static void REALUnlockObject(REALobject o) {
        if (o) gHost->Release(o);
    }
    static REALobject RuntimeArrayCreateSingleDimBoundedArray(std::int32_t type, std::int32_t bound) {
        if (gHost->ShouldFail("RuntimeArrayCreateSingleDimBoundedArray")) return nullptr;
        // The bound is the last index, not the length: -1 makes an empty array and 9 makes ten
        // elements. INT32_MAX is refused because adding one would overflow.
        if (type != tarn::kArrayTypeUInt8 || bound < -1 || bound == INT32_MAX) return nullptr;
        return gHost->NewArray(type, bound + 1);
    }
    static REALobject newPicture(std::int32_t width, std::int32_t height, std::int32_t depth) {
        if (gHost->ShouldFail("newPicture")) return nullptr;
        if (width < 1 || height < 1) return nullptr;
        return gHost->NewPicture(width, height, depth);
    }
    static REALobject REALGetPictureMask(REALobject picture, std::int32_t) {
        if (gHost->ShouldFail("REALGetPictureMask")) return nullptr;
        if (!picture || !gHost->IsPicture(picture)) return nullptr;
        REALobject mask = gHost->MaskOf(picture);
        // The caller receives a reference of its own, to be given back through REALUnlockObject. A
        // picture without a mask returns null and retains nothing.
        if (mask) gHost->Retain(mask);
        return mask;
    }
    static void PictureMaskSetter(REALobject picture, REALobject mask) {
        if (!picture || !gHost->IsPicture(picture)) {
            gHost->Problem("PictureMaskSetter on something that is not a picture");
            return;
        }
        gHost->SetMask(picture, mask);
    }
    static void lockPictureDescription(REALobject picture, PictureDescription* out) {
        gHost->LockDescription(picture, out);
    }
    static void unlockPictureDescription(REALobject picture) { gHost->UnlockDescription(picture); }
    static REALobject REALBuildString(const char* bytes, std::int32_t length) {
        if (gHost->ShouldFail("REALBuildString")) return nullptr;
        // Null bytes are allowed with length zero and give an empty string.
        if (length < 0 || (length > 0 && !bytes)) return nullptr;
        return gHost->NewString(std::string_view(bytes ? bytes : "", static_cast<std::size_t>(length)));
    }
    static REALobject TarnHostConvertPicture(REALobject picture, std::int32_t depth) {
        return gHost->Convert(picture, depth);
    }
    static void TarnHostRunRows(tarn::WorkBlock* block, tarn::RowWorker worker) { gHost->RunRowRanges(block, worker); }
};

namespace {

struct EntryRow {
    const char* name;
    void* address;
    const char* notes;
};

// Every entry of the lists, each checked to have the list's type.
#define TARN_OFFERED_ENTRY(result, name, params, args, notes)                              \
    {#name, reinterpret_cast<void*>(&Entries::name), notes},
// Generated from the lists, so an entry added there needs a function of the same name in Entries
// or the build fails.
const EntryRow kEntries[] = {
    TARN_HOST_ENTRIES(TARN_OFFERED_ENTRY)
    TARN_STANDIN_ENTRIES(TARN_OFFERED_ENTRY)
};
#undef TARN_OFFERED_ENTRY

// Storing the addresses as void* loses their signatures. This check makes a mismatch with the
// declared Fn type a compile error instead of a bad call at run time.
#define TARN_ENTRY_TYPE_CHECK(result, name, params, args, notes) \
    static_assert(std::is_same_v<decltype(&Entries::name), tarn::name##Fn>, #name);
TARN_HOST_ENTRIES(TARN_ENTRY_TYPE_CHECK)
TARN_STANDIN_ENTRIES(TARN_ENTRY_TYPE_CHECK)
#undef TARN_ENTRY_TYPE_CHECK

}  // namespace

void* Resolver(const char* name) { return gHost ? gHost->Resolve(name) : nullptr; }

void* Host::Resolve(const char* name) {
    if (!name) return nullptr;
    // Noted before the name is looked up, so the list also holds names that get null. Requests
    // outside loading are not recorded.
    if (loading_) loading_->entriesAtLoad.push_back(name);
    // An omitted entry looks to the plug-in just like one the host does not offer.
    if (omittedEntries.count(name)) return nullptr;
    for (const EntryRow& row : kEntries)
        if (std::strcmp(row.name, name) == 0) return row.address;
    return nullptr;
}

}  // namespace tarnhost
