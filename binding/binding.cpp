#include "binding/binding.h"

#include <cstdlib>

namespace tarn {
namespace {

// The resolver the host handed us; kept for the life of the library.
HostResolver gResolver = nullptr;

// One pointer per host entry, null until first fetched.  Written on the
// host's thread only (at start-up or on first use) and never changed after.
struct HostEntries {
    RegisterPluginVersionFn                   RegisterPluginVersion;
    REALGetRBVersionFn                        REALGetRBVersion;
    PluginRegisterClassFn                     PluginRegisterClass;
    pluginObjectTypeFn                        pluginObjectType;
    CreateInstanceFn                          CreateInstance;
    REALLockObjectFn                          REALLockObject;
    REALUnlockObjectFn                        REALUnlockObject;
    RuntimeArrayCreateSingleDimBoundedArrayFn RuntimeArrayCreateSingleDimBoundedArray;
    newPictureFn                              newPicture;
    REALGetPictureMaskFn                      REALGetPictureMask;
    PictureMaskSetterFn                       PictureMaskSetter;
    lockPictureDescriptionFn                  lockPictureDescription;
    unlockPictureDescriptionFn                unlockPictureDescription;
    REALBuildStringFn                         REALBuildString;
};

HostEntries gEntries{};

template <class Fn>
bool Fetch(Fn& slot, const char* name) noexcept {
    if (!slot && gResolver) slot = reinterpret_cast<Fn>(gResolver(name));
    return slot != nullptr;
}

}  // namespace

#define TARN_ENTRY(name) Fetch(gEntries.name, #name)

// The host is in charge of every entry's behaviour; these only route the
// call and stand in with the neutral result when the entry is missing.
void RegisterPluginVersion(std::int32_t version) noexcept {
    if (TARN_ENTRY(RegisterPluginVersion)) gEntries.RegisterPluginVersion(version);
}
double REALGetRBVersion() noexcept {
    return TARN_ENTRY(REALGetRBVersion) ? gEntries.REALGetRBVersion() : 0.0;
}
void PluginRegisterClass(ClassDefinition* record) noexcept {
    if (TARN_ENTRY(PluginRegisterClass)) gEntries.PluginRegisterClass(record);
}
REALobject pluginObjectType(const char* className) noexcept {
    return TARN_ENTRY(pluginObjectType) ? gEntries.pluginObjectType(className) : nullptr;
}
REALobject CreateInstance(REALobject classRef) noexcept {
    return TARN_ENTRY(CreateInstance) ? gEntries.CreateInstance(classRef) : nullptr;
}
void REALLockObject(REALobject object) noexcept {
    if (TARN_ENTRY(REALLockObject)) gEntries.REALLockObject(object);
}
void REALUnlockObject(REALobject object) noexcept {
    if (TARN_ENTRY(REALUnlockObject)) gEntries.REALUnlockObject(object);
}
REALobject RuntimeArrayCreateSingleDimBoundedArray(std::int32_t elementType,
                                                   std::int32_t upperBound) noexcept {
    return TARN_ENTRY(RuntimeArrayCreateSingleDimBoundedArray)
               ? gEntries.RuntimeArrayCreateSingleDimBoundedArray(elementType, upperBound)
               : nullptr;
}
REALobject newPicture(std::int32_t width, std::int32_t height, std::int32_t depth) noexcept {
    return TARN_ENTRY(newPicture) ? gEntries.newPicture(width, height, depth) : nullptr;
}
REALobject REALGetPictureMask(REALobject picture, std::int32_t create) noexcept {
    return TARN_ENTRY(REALGetPictureMask) ? gEntries.REALGetPictureMask(picture, create)
                                          : nullptr;
}
void PictureMaskSetter(REALobject picture, REALobject mask) noexcept {
    if (TARN_ENTRY(PictureMaskSetter)) gEntries.PictureMaskSetter(picture, mask);
}
void lockPictureDescription(REALobject picture, PictureDescription* out) noexcept {
    if (TARN_ENTRY(lockPictureDescription)) gEntries.lockPictureDescription(picture, out);
}
void unlockPictureDescription(REALobject picture) noexcept {
    if (TARN_ENTRY(unlockPictureDescription)) gEntries.unlockPictureDescription(picture);
}
REALobject REALBuildString(const char* bytes, std::int32_t length) noexcept {
    return TARN_ENTRY(REALBuildString) ? gEntries.REALBuildString(bytes, length) : nullptr;
}

bool HoldReference(REALobject object) noexcept {
    if (!TARN_ENTRY(REALLockObject)) return false;
    gEntries.REALLockObject(object);
    return true;
}
void FetchObjectEntries() noexcept {
    TARN_ENTRY(REALLockObject);
    TARN_ENTRY(REALUnlockObject);
}
void FetchStringEntry() noexcept { TARN_ENTRY(REALBuildString); }

#undef TARN_ENTRY

void* HostEntry(const char* name) noexcept { return gResolver ? gResolver(name) : nullptr; }

void RegisterClass(ClassDefinition* record) noexcept {
    if (REALGetRBVersion() < kFlagsInMethodRowsVersion && record->methodCount > 0) {
        // Older hosts read rows of three words.  The copy lives as long as
        // the library: the host keeps pointing at it.
        const auto* rows = static_cast<const MethodEntry*>(record->methods);
        auto* copy = static_cast<MethodEntryV3*>(
            std::calloc(static_cast<std::size_t>(record->methodCount), sizeof(MethodEntryV3)));
        if (!copy) {
            // Handing four-word rows to a host that reads three would
            // register garbage declarations: leave the class out instead.
            return;
        }
        for (Word i = 0; i < record->methodCount; ++i) {
            copy[i].code = rows[i].code;
            copy[i].reserved1 = rows[i].reserved1;
            copy[i].declaration = rows[i].declaration;
        }
        record->methods = copy;
    }
    PluginRegisterClass(record);
}

}  // namespace tarn

TARN_EXPORT void REALPluginMain(tarn::HostResolver resolver) noexcept {
    tarn::gResolver = resolver;
    // Every real host has this entry; a resolver without it gets no call
    // rather than a jump through null.
    tarn::RegisterPluginVersion(tarn::kPluginInterfaceVersion);
    tarn::PluginEntry();
}
