// What every class of a plug-in uses to talk to the host: one wrapper per
// host entry (named after it), class registration and the way to an
// instance's own data.  Compiled into each plug-in library.
//
// The binding folder is the plug-in side of the host interface:
//   plugin_abi.h  the records, the one list of host entries and the
//                 versions, the only file the host side shares
//   binding.*     the entry wrappers, registration, flags, class data
//   method_row.h  method rows checked against their declaration when built
#pragma once

#include "binding/plugin_abi.h"

namespace tarn {

// One wrapper per host entry, named after it (the list in plugin_abi.h).
// Each wrapper fetches its entry on first use.  When the host does not have
// the entry, it returns the neutral result (0, nil, 0.0, or nothing) and
// does not remember the miss, so a later call asks again.
#define TARN_WRAPPER_DECLARATION(result, name, params, args, notes) result name params noexcept;
TARN_HOST_ENTRIES(TARN_WRAPPER_DECLARATION)
#undef TARN_WRAPPER_DECLARATION

// Adds a reference with REALLockObject; false when the host has no such
// entry, and then no REALUnlockObject may drop it.
bool HoldReference(REALobject object) noexcept;

// Fetches the entries a deliverable calls on every method without the
// entry routine's checks: REALLockObject and REALUnlockObject, and
// REALBuildString.  The wrappers still try again where one is missing.
void FetchObjectEntries() noexcept;
void FetchStringEntry() noexcept;

// Asks the host for an entry outside the common set, uncached; null when
// the host has none by that name.
void* HostEntry(const char* name) noexcept;

// Registers one record.  Hosts older than 5.9 read three-word method rows:
// for them the record's table is replaced by a copy without the flags.
void RegisterClassRecord(ClassDefinition* record) noexcept;

// The class's own data inside an instance.  The host writes the offset into
// the record at registration, so it is read here at every call.
inline void* ClassData(REALobject instance, const ClassDefinition* record) noexcept {
    return static_cast<char*>(instance) + record->dataOffset;
}

template <class T>
inline T* ClassDataAs(REALobject instance, const ClassDefinition* record) noexcept {
    return static_cast<T*>(ClassData(instance, record));
}

// A class record with its tables: the record version and the rows and
// counts of its property and method tables filled in from the arrays
// themselves, so that a count can never disagree with its table.  Written
// as ClassRecord({.name = ..., ...}, kProperties, kMethods); a class
// without properties or without methods names only the other table.
constexpr ClassDefinition WithTables(ClassDefinition record, const PropertyEntry* properties,
                                     std::size_t propertyCount, const MethodEntry* methods,
                                     std::size_t methodCount) noexcept {
    record.version = kClassRecordVersion;
    record.properties = properties;
    record.propertyCount = static_cast<Word>(propertyCount);
    record.methods = methods;
    record.methodCount = static_cast<Word>(methodCount);
    return record;
}
template <std::size_t P, std::size_t M>
constexpr ClassDefinition ClassRecord(ClassDefinition record, const PropertyEntry (&properties)[P],
                                      const MethodEntry (&methods)[M]) noexcept {
    return WithTables(record, properties, P, methods, M);
}
template <std::size_t M>
constexpr ClassDefinition ClassRecord(ClassDefinition record, const MethodEntry (&methods)[M]) noexcept {
    return WithTables(record, nullptr, 0, methods, M);
}
template <std::size_t P>
constexpr ClassDefinition ClassRecord(ClassDefinition record, const PropertyEntry (&properties)[P]) noexcept {
    return WithTables(record, properties, P, nullptr, 0);
}

// Version gate of the method row's width (the oldest served host,
// kMinimumHostVersion, is in plugin_abi.h: the host side tells it too).
inline constexpr double kFlagsInMethodRowsVersion = 5.9;

// The flag words of class records and of their property and method rows.
// The host takes them as given; our classes carry either no flags or the
// bit of value 4.
inline constexpr Word kNoFlags = 0;
inline constexpr Word kFlagBit2 = Word{1} << 2;

// The deliverable's own start-up: registers its classes.  Each plug-in
// library defines it; REALPluginMain calls it once.
void PluginEntry() noexcept;

// String words (nil reads as empty).
inline const char* StringBytes(REALobject s) noexcept {
    if (!s) return "";
    const auto* w = static_cast<const HostStringWords*>(s);
    return w->buffer ? w->buffer + 1 : "";
}
inline std::uint32_t StringLength(REALobject s) noexcept {
    if (!s) return 0;
    const auto* w = static_cast<const HostStringWords*>(s);
    return w->buffer ? static_cast<std::uint32_t>(w->length) : 0;
}

// Array words.
inline std::uint8_t* ArrayBytes(REALobject a) noexcept {
    return static_cast<std::uint8_t*>(static_cast<HostArrayWords*>(a)->storage);
}
inline Word ArrayCount(REALobject a) noexcept {
    return static_cast<HostArrayWords*>(a)->count;
}

}  // namespace tarn
