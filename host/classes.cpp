// Class registration: records checked and read into the host's own form,
// and found again by name.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/classes.h"
#include "host/text.h"

namespace tarnhost {

using tarn::MethodEntry;
using tarn::MethodEntryV3;
using tarn::PropertyEntry;

// Works in two stages: the record's scalar fields are checked first, then a ClassInfo is built and
// its rows checked while it is still held only by a local pointer. A refusal at any point
// therefore discards the half-built class and leaves both the table and the record's data offset
// unchanged. The record pointer is kept in the ClassInfo, so the record has to outlive the table's
// use of it.
const ClassInfo* ClassTable::Register(tarn::ClassDefinition* r, const PluginInfo* plugin, double version,
                                      Word preamble, std::string* refusal) {
    auto refuse = [&](const std::string& why) -> const ClassInfo* {
        *refusal = why;
        return nullptr;
    };
    if (!r) return refuse("null record");
    // Tested before any other field, since the meaning of the rest of the record depends on its
    // version.
    if (r->version != tarn::kClassRecordVersion)
        return refuse("record version " + std::to_string(r->version) + ", expected " +
                      std::to_string(tarn::kClassRecordVersion));
    if (!r->name || !IsIdentifier(r->name)) return refuse("bad class name");
    if (FindClass(r->name)) return refuse("a class of that name is already registered");
    if (r->dataSize < 0 || r->dataSize > (1 << 20)) return refuse("bad data size");
    // A null table is accepted with a count of zero; the upper bound also limits how far the loops
    // below read.
    if (r->propertyCount < 0 || r->propertyCount > 1024 || (r->propertyCount && !r->properties))
        return refuse("bad property table");
    if (r->methodCount < 0 || r->methodCount > 1024 || (r->methodCount && !r->methods))
        return refuse("bad method table");
    // An empty list is fine and means no interfaces, but null could not be copied into the
    // std::string below.
    if (!r->interfaces) return refuse("null interface list");

    auto cls = std::make_unique<ClassInfo>();
    cls->name = r->name;
    cls->record = r;
    if (r->superName) {
        cls->superName = r->superName;
        // A superclass has to be registered before its subclasses. The new class is not in the
        // table yet, so it cannot name itself, and the super chain can never form a loop.
        cls->super = FindClass(r->superName);
        if (!cls->super) return refuse(std::string("superclass \"") + r->superName + "\" is not registered");
    }
    cls->dataSize = r->dataSize;
    cls->constructor = r->constructor;
    cls->destructor = r->destructor;
    cls->interfaces = r->interfaces;
    cls->flags = r->flags;
    cls->plugin = plugin;

    for (Word i = 0; i < r->propertyCount; ++i) {
        const PropertyEntry& p = r->properties[i];
        if (!p.name || !p.type || !IsIdentifier(p.name)) return refuse("bad property row " + std::to_string(i));
        if (p.getter != -1 || p.setter)
            return refuse(std::string("property \"") + p.name + "\" is not a plain read-only field");
        // Every type other than Integer is sized as one pointer. With 92 bytes of class data, an
        // Integer at offset 88 just fits (88 + 4 = 92), while one at 89 is refused.
        const Word size = EqualNoCase(p.type, "Integer") ? 4 : static_cast<Word>(sizeof(void*));
        if (p.fieldOffset < 0 || p.fieldOffset + size > r->dataSize)
            return refuse(std::string("property \"") + p.name + "\" lies outside the class data");
        cls->properties.push_back({p.name, p.type, p.flags, p.fieldOffset});
    }

    // The row width decides the stride through the method table, so it must match what the plug-in
    // laid out; with the wrong one, every row after the first would be read from the wrong place.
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
    // A comma at the very end leaves an empty rest and ends the loop, whereas an empty name
    // between two commas is looked up like any other.
    while (!Trim(list).empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view name = Trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        const InterfaceInfo* iface = FindInterface(name);
        if (!iface) return refuse("unknown class interface \"" + std::string(name) + "\"");
        for (std::size_t w = 0; w < iface->parsed.size(); ++w) {
            const Declaration& want = iface->parsed[w];
            bool found = false;
            // The search starts at the new class and climbs, so an inherited method can satisfy an
            // interface. Result and parameter types must match regardless of case; parameter names
            // are not compared.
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
            if (!found) return refuse("does not provide \"" + iface->declarations[w] + "\" of " + iface->name);
        }
    }

    // Superclass data comes first, the class's own last. With a preamble of 16 and one superclass
    // of 92 bytes, the offset is 108, and 176 bytes of own data make an instance size of 284.
    Word offset = preamble;
    for (const ClassInfo* s = cls->super; s; s = s->super) offset += s->dataSize;
    cls->dataOffset = offset;
    cls->instanceSize = offset + cls->dataSize;
    r->dataOffset = offset;

    const ClassInfo* raw = cls.get();
    // The pointer is taken before the move empties cls. It stays valid as the vector grows,
    // because the ClassInfo itself does not move.
    classes_.push_back(std::move(cls));
    return raw;
}

void ClassTable::DeclareInterface(std::string name, std::vector<std::string> declarations,
                                  std::vector<std::string>* problems) {
    InterfaceInfo iface{std::move(name), std::move(declarations), {}};
    for (const std::string& d : iface.declarations) {
        Declaration parsed;
        std::string why;
        if (!ParseDeclaration(d, &parsed, &why)) problems->push_back("host interface " + iface.name + ": " + why);
        // Added even when parsing failed, so that parsed and declarations keep the same indexes,
        // which Register relies on when it names a missing method.
        iface.parsed.push_back(std::move(parsed));
    }
    interfaces_.push_back(std::move(iface));
}

// At most one entry can match, as Register refuses a name that differs only in case.
const ClassInfo* ClassTable::FindClass(std::string_view name) const {
    for (const auto& c : classes_)
        if (EqualNoCase(c->name, name)) return c.get();
    return nullptr;
}

// The result points into the vector itself, so a later DeclareInterface may invalidate it. If a
// name was declared twice, the first one is found.
const InterfaceInfo* ClassTable::FindInterface(std::string_view name) const {
    for (const auto& i : interfaces_)
        if (EqualNoCase(i.name, name)) return &i;
    return nullptr;
}

// Compares names only, as Register has already checked the methods. A null class gives false.
bool ClassTable::Implements(const ClassInfo* cls, std::string_view interfaceName) const {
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

}  // namespace tarnhost
