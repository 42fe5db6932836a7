#include "binding/binding.h"

#include <cstdlib>

namespace tarn {
namespace {

// The resolver the host handed us; kept for the life of the library.
HostResolver gResolver = nullptr;

// One pointer per host entry, null until first fetched.  Written on the
// host's thread only (at start-up or on first use) and never changed after.
struct HostEntries {
#define TARN_ENTRY_SLOT(result, name, params, args, notes) name##Fn name;
    TARN_HOST_ENTRIES(TARN_ENTRY_SLOT)
#undef TARN_ENTRY_SLOT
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
// call and stand in with the neutral result (a value-initialised one: 0.0,
// nil, or nothing) when the entry is missing.
#define TARN_WRAPPER(result, name, params, args, notes) \
    result name params noexcept { return TARN_ENTRY(name) ? gEntries.name args : result(); }
TARN_HOST_ENTRIES(TARN_WRAPPER)
#undef TARN_WRAPPER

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

void RegisterClassRecord(ClassDefinition* record) noexcept {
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
