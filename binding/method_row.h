// Method rows built from the function itself.
//
// The host calls a method's code by its declaration: the instance first,
// then each declared argument in order (Integer as a 32-bit signed integer,
// everything else as an object reference), and takes an object result with
// its reference.  Nothing in a plain row ties the code's C++ signature to
// that text, so a row written by hand can hand the host a function it will
// call with the wrong arguments.  Method<&fn, "declaration">(flags) reads
// the declaration at compile time and refuses to build when its arity,
// argument types or result disagree with fn's:
//
//   const MethodEntry kMethods[] = {
//       Method<&GetData, "GetData() as UInt8()">(kFlagBit2),
//   };
//
// Declarations read as the host reads them: Name(p as Type,...) with an
// optional " as Type" after the parenthesis.  Integer maps to
// std::int32_t; the scalar types no method of ours takes (Boolean, Double,
// Single, Int64, ...) are refused rather than guessed at; every other type
// (String, Picture, a class name, UInt8()) is an object reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "binding/plugin_abi.h"

namespace tarn {
namespace method_row {

// A declaration as a template argument: the text lives in the template
// parameter object, which lasts as long as the program, so the row can
// point at it.
template <std::size_t N>
struct Declaration {
    char text[N]{};
    constexpr Declaration(const char (&s)[N]) noexcept {
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
};

// What one declared value is passed as.
enum class Kind : char { kNone, kInteger, kObject, kUnsupported };

constexpr bool Equal(const char* s, std::size_t n, const char* word) noexcept {
    std::size_t i = 0;
    for (; i < n && word[i]; ++i) {
        const char a = s[i] >= 'A' && s[i] <= 'Z' ? char(s[i] - 'A' + 'a') : s[i];
        const char b = word[i] >= 'A' && word[i] <= 'Z' ? char(word[i] - 'A' + 'a') : word[i];
        if (a != b) return false;
    }
    return i == n && !word[i];
}

constexpr bool IsSpace(char c) noexcept { return c == ' ' || c == '\t'; }

// The kind of the type name s[0..n), trimmed.
constexpr Kind KindOf(const char* s, std::size_t n) noexcept {
    while (n && IsSpace(*s)) ++s, --n;
    while (n && IsSpace(s[n - 1])) --n;
    if (n == 0) return Kind::kUnsupported;
    if (Equal(s, n, "Integer") || Equal(s, n, "Int32")) return Kind::kInteger;
    constexpr const char* kScalars[] = {"Boolean", "Double", "Single", "Int8",  "Int16", "Int64",
                                        "UInt8",   "UInt16", "UInt32", "UInt64", "Color", "Currency"};
    for (const char* scalar : kScalars)
        if (Equal(s, n, scalar)) return Kind::kUnsupported;
    return Kind::kObject;
}

// The parsed shape of a declaration: the kinds of its parameters and of its
// result, or ok false when the text is not a declaration.
inline constexpr std::size_t kMaxParameters = 16;

struct Shape {
    bool ok = false;
    std::size_t arity = 0;
    Kind params[kMaxParameters]{};
    Kind result = Kind::kNone;
};

constexpr Shape Parse(const char* d) noexcept {
    Shape shape;
    std::size_t i = 0;
    while (d[i] && d[i] != '(') ++i;
    if (!d[i] || i == 0) return shape;
    std::size_t start = ++i;
    bool empty = true;
    for (; d[i] && d[i] != ')'; ++i) {
        if (!IsSpace(d[i]) && d[i] != ',') empty = false;
    }
    if (!d[i]) return shape;
    const std::size_t close = i;
    // Each "name as Type" between the parentheses.
    if (!empty) {
        for (std::size_t at = start; at <= close; ++at) {
            if (at != close && d[at] != ',') continue;
            std::size_t as = start;
            while (as + 4 <= at && !(IsSpace(d[as]) && Equal(d + as + 1, 2, "as") && IsSpace(d[as + 3])))
                ++as;
            if (as + 4 > at || shape.arity == kMaxParameters) return shape;
            shape.params[shape.arity++] = KindOf(d + as + 4, at - as - 4);
            start = at + 1;
        }
    }
    // An optional " as Type" after the parenthesis.
    i = close + 1;
    while (IsSpace(d[i])) ++i;
    if (d[i]) {
        if (!Equal(d + i, 2, "as") || !IsSpace(d[i + 2])) return shape;
        std::size_t end = i + 3;
        while (d[end]) ++end;
        shape.result = KindOf(d + i + 3, end - i - 3);
    }
    shape.ok = true;
    return shape;
}

// The kind a C++ parameter or result type is passed as.
template <class T>
constexpr Kind KindOfType() noexcept {
    if constexpr (std::is_void_v<T>) return Kind::kNone;
    else if constexpr (std::is_same_v<T, std::int32_t>) return Kind::kInteger;
    else if constexpr (std::is_same_v<T, REALobject>) return Kind::kObject;
    else return Kind::kUnsupported;
}

template <class Fn>
struct Signature;

// Method code: the instance first, then the declared arguments.
template <class R, class... Args, bool NoThrow>
struct Signature<R (*)(REALobject, Args...) noexcept(NoThrow)> {
    static constexpr bool Matches(const Shape& shape) noexcept {
        if (!shape.ok || shape.arity != sizeof...(Args)) return false;
        if (shape.result != KindOfType<R>()) return false;
        const Kind kinds[] = {KindOfType<Args>()..., Kind::kNone};
        for (std::size_t i = 0; i < sizeof...(Args); ++i) {
            if (kinds[i] == Kind::kUnsupported || kinds[i] != shape.params[i]) return false;
        }
        return true;
    }
};

}  // namespace method_row

// One method row of a class table: fn is called by the host as decl says.
template <auto Fn, method_row::Declaration Decl>
inline MethodEntry Method(Word flags) noexcept {
    static_assert(method_row::Signature<decltype(Fn)>::Matches(method_row::Parse(Decl.text)),
                  "the method's C++ signature does not match its declaration");
    return {reinterpret_cast<void*>(Fn), nullptr, Decl.text, flags};
}

}  // namespace tarn
