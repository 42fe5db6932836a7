// Calls: class code called by its declarations, and property reads.
#include <cstring>
#include <string>
#include <vector>

#include "host/host_internal.h"

namespace tarnhost {

// Turns a call by method name into a native call through the method's code pointer, and reads
// property fields straight from instance memory. Call walks from the instance's class up its
// supers, takes the first method that fits the name and arguments, and hands it to Invoke, which
// goes through Dispatch to CallCode. CallInterface adds checks on the interface and then uses
// Call. GetProperty relies on DataOf, which finds the block of one given class inside the
// instance.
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

// Recursion turns the run-time vector into a compile-time argument list, adding one typed argument
// per step. For {Integer 5, Object p} the pack grows from empty to (int32) to (int32, REALobject),
// and only then is the code called with exactly that signature.
template <class R, class... A>
R Dispatch(void* code, REALobject self, const std::vector<Value>& args, std::size_t i, A... a) {
    // Ends the recursion at compile time; a run-time test alone would make the compiler
    // instantiate ever longer packs. Four is enough because RegisterRecord refuses methods with
    // more parameters.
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

bool Host::Invoke(REALobject self, const MethodInfo& m, const std::vector<Value>& args, Value* result) {
    // A gentle host holds a reference to each object argument for the
    // call's length; a strict one passes them bare.
    std::vector<REALobject> held;
    if (!strict.bareArguments)
        for (const Value& a : args)
            if (a.type == Value::Type::Object && a.object) {
                // An object passed twice is retained twice and listed twice, so the releases below
                // balance.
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
        // Nil is a valid result. Anything else must be live, or it is reported and the caller gets
        // nil in its place.
        if (o && !IsLive(o)) {
            Problem("method \"" + m.declaration + "\" returned something that is not a live object");
            o = nullptr;
        }
        *result = Value::Obj(o);
    }
    // Released only after the liveness check, so a held argument that comes back as the result is
    // still referenced while it is checked.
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
        // Nil fits every parameter except an Integer one, so no box is looked up for it.
        if (!v.object) return true;
        const Box* b = BoxOf(v.object);
        if (!b) return false;
        if (EqualNoCase(p.type, "String")) return b->kind == kString;
        if (EqualNoCase(p.type, "Picture")) return b->kind == kPicture;
        if (p.type.size() > 2 && p.type.substr(p.type.size() - 2) == "()") return b->kind == kArray;
        if (FindInterface(p.type)) return b->kind == kInstance && Implements(b->cls, p.type);
        if (const ClassInfo* want = FindClass(p.type)) {
            if (b->kind != kInstance) return false;
            // An instance of a subclass fits a parameter of its superclass, hence the walk upward.
            for (const ClassInfo* c = b->cls; c; c = c->super)
                if (c == want) return true;
            return false;
        }
        // A type name that is neither built in, an interface nor a registered class accepts any
        // object that has a box.
        return true;
    };
    // The most derived class comes first, so its method hides a fitting one in a super. Methods
    // sharing a name are told apart by argument count and types, in table order.
    for (const ClassInfo* c = cls; c; c = c->super)
        for (const MethodInfo& m : c->methods) {
            if (!EqualNoCase(m.parsed.name, name) || m.parsed.params.size() != args.size()) continue;
            bool ok = true;
            for (std::size_t i = 0; i < args.size() && ok; ++i) ok = fits(m.parsed.params[i], args[i]);
            if (ok) return Invoke(self, m, args, result);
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
    for (const Declaration& d : iface->parsed) declared = declared || EqualNoCase(d.name, name);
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
            // Uses c, the class that declares the property, because fieldOffset counts from that
            // class's own data and not from the start of the instance.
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
