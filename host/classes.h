// The host's own form of what plug-ins register: the libraries loaded,
// their classes with properties and methods, method declarations as the
// host parses them, the class interfaces the host declares; and the values
// a call passes.
#pragma once

#include <cstdint>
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

}  // namespace tarnhost
