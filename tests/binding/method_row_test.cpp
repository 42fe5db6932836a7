// Method rows: the declaration a row carries must agree with its code's
// signature, or the row does not build.  The cases are compile-time checks;
// the one run-time test looks at what a built row holds.
#include "binding/method_row.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using tarn::REALobject;
using tarn::method_row::Parse;
using tarn::method_row::Signature;

void Procedure(REALobject) noexcept {}
void TakesTwoIntegers(REALobject, std::int32_t, std::int32_t) noexcept {}
void TakesObjectAndInteger(REALobject, REALobject, std::int32_t) noexcept {}
REALobject GivesObject(REALobject) noexcept { return nullptr; }
std::int32_t GivesInteger(REALobject) noexcept { return 0; }

template <auto Fn>
constexpr bool Fits(const char* declaration) {
    return Signature<decltype(Fn)>::Matches(Parse(declaration));
}

// Declarations the host calls these functions by.
static_assert(Fits<&Procedure>("Update()"));
static_assert(Fits<&TakesTwoIntegers>("Constructor(width as Integer,height as Integer)"));
static_assert(Fits<&TakesObjectAndInteger>("ExtractChannels(source as Picture,flags as Integer)"));
static_assert(Fits<&TakesObjectAndInteger>("Set( a  as  ImageChannel , b as integer )"));
static_assert(Fits<&GivesObject>("GetData() as UInt8()"));
static_assert(Fits<&GivesObject>("Final() as String"));
static_assert(Fits<&GivesInteger>("Count() as Integer"));

// Declarations they would be called wrongly by.
static_assert(!Fits<&Procedure>("Update(data as String)"));                 // one argument too many
static_assert(!Fits<&TakesTwoIntegers>("Constructor(width as Integer)"));   // one too few
static_assert(!Fits<&TakesTwoIntegers>("Resize(w as Integer,h as Picture)"));  // object for Integer
static_assert(!Fits<&TakesObjectAndInteger>("Mix(a as Integer,b as Integer)"));  // Integer for object
static_assert(!Fits<&Procedure>("Final() as String"));                      // a result it does not give
static_assert(!Fits<&GivesObject>("Final()"));                              // a result the host drops
static_assert(!Fits<&GivesObject>("Count() as Integer"));                   // object for Integer
static_assert(!Fits<&GivesInteger>("Ratio() as Double"));                   // scalars not passed as int32
static_assert(!Fits<&TakesTwoIntegers>("Scale(x as Boolean,y as Integer)"));
// Text that is no declaration.
static_assert(!Fits<&Procedure>("Update"));
static_assert(!Fits<&Procedure>("(x as Integer)"));
static_assert(!Fits<&TakesTwoIntegers>("Constructor(width,height)"));
static_assert(!Fits<&GivesObject>("Final() String"));

TEST(MethodRow, HoldsTheCodeTheDeclarationAndTheFlags) {
    const tarn::MethodEntry row =
        tarn::Method<&TakesObjectAndInteger, "ExtractChannels(source as Picture,flags as Integer)">(4);
    EXPECT_EQ(row.code, reinterpret_cast<void*>(&TakesObjectAndInteger));
    EXPECT_EQ(row.reserved1, nullptr);
    EXPECT_STREQ(row.declaration, "ExtractChannels(source as Picture,flags as Integer)");
    EXPECT_EQ(row.flags, 4);
}

}  // namespace
