// The host's own form of what plug-ins register: the libraries loaded,
// their classes with properties and methods, method declarations as the
// host parses them, the class interfaces the host declares, and the table
// that checks records and finds classes by name; and the values a call
// passes.  Below the host: nothing here knows it.
#pragma once

#include <cstdint>
#include <memory>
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

// The classes registered and the interfaces declared, in the order they
// came, found by name regardless of case.
class ClassTable {
public:
    // Checks a class record and adds it in host form, as a class of plugin
    // (null: none loading), its method rows of the form the host version
    // implies and its data after preamble bytes and its superclasses' data;
    // the record's data offset is set.  Null, with the reason, when the
    // record is refused.
    const ClassInfo* Register(tarn::ClassDefinition* record, const PluginInfo* plugin, double version,
                              Word preamble, std::string* refusal);
    // Declares an interface; each declaration that does not parse adds a
    // problem.
    void DeclareInterface(std::string name, std::vector<std::string> declarations,
                          std::vector<std::string>* problems);

    const ClassInfo* FindClass(std::string_view name) const;
    const InterfaceInfo* FindInterface(std::string_view name) const;
    // Whether the class or a superclass names the interface.
    bool Implements(const ClassInfo* cls, std::string_view interfaceName) const;

private:
    std::vector<std::unique_ptr<ClassInfo>> classes_;
    std::vector<InterfaceInfo> interfaces_;
};

}  // namespace tarnhost
