// Method declarations as the stand-in host reads them: the ones our
// plug-ins and the host's interfaces declare, the spacing a declaration
// may have, and the malformed ones, each refused with its reason.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/host.h"

namespace tarntest {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;  // name, type

// Reduces the parameters to pairs in declaration order, so that a whole list can be compared with
// one EXPECT_EQ and a swapped or missing parameter shows up.
Params ParamsOf(const tarnhost::Declaration& d) {
    Params p;
    for (const tarnhost::Parameter& one : d.params) p.emplace_back(one.name, one.type);
    return p;
}

TEST(Declarations, GoodOnesGiveTheirNameParametersAndResult) {
    struct Case {
        const char* text;
        const char* name;
        Params params;
        const char* result;
    };
    // An empty result stands for a method that returns nothing. Types may carry parentheses of
    // their own, as UInt8() does, both in the list and after it.
    const Case cases[] = {
        {"Constructor(width as Integer,height as Integer)", "Constructor",
         {{"width", "Integer"}, {"height", "Integer"}}, ""},
        {"GetData() as UInt8()", "GetData", {}, "UInt8()"},
        {"ExtractChannels(source as Picture,flags as Integer)", "ExtractChannels",
         {{"source", "Picture"}, {"flags", "Integer"}}, ""},
        {"CombineChannels(red as ImageChannel,green as ImageChannel,blue as ImageChannel) as Picture",
         "CombineChannels", {{"red", "ImageChannel"}, {"green", "ImageChannel"}, {"blue", "ImageChannel"}}, "Picture"},
        {"CombineChannels(red as Picture,green as Picture,blue as Picture,alpha as Picture) as Picture",
         "CombineChannels", {{"red", "Picture"}, {"green", "Picture"}, {"blue", "Picture"}, {"alpha", "Picture"}},
         "Picture"},
        {"Update(data as String)", "Update", {{"data", "String"}}, ""},
        {"Final() as String", "Final", {}, "String"},
        {"Constructor(key as String)", "Constructor", {{"key", "String"}}, ""},
        {"Update()", "Update", {}, ""},
        // Spaces around every part are dropped; type names are kept as written.
        {"  Set( a  as  ImageChannel , b as integer )  as  UInt8()  ", "Set",
         {{"a", "ImageChannel"}, {"b", "integer"}}, "UInt8()"},
        // The list ends at the parenthesis that closes the first one.
        {"Fill(plane as UInt8(),level as Integer) as UInt8()", "Fill", {{"plane", "UInt8()"}, {"level", "Integer"}},
         "UInt8()"},
        {"_Copy2(row_3 as Integer)", "_Copy2", {{"row_3", "Integer"}}, ""},
    };
    for (const Case& c : cases) {
        // A fresh Declaration for each case, so nothing parsed earlier can make a later one pass.
        tarnhost::Declaration d;
        std::string error;
        // ASSERT ends the test at the first refused declaration, since the fields compared below
        // would mean nothing.
        ASSERT_TRUE(tarnhost::ParseDeclaration(c.text, &d, &error)) << c.text << ": " << error;
        EXPECT_EQ(d.name, c.name) << c.text;
        EXPECT_EQ(ParamsOf(d), c.params) << c.text;
        EXPECT_EQ(d.result, c.result) << c.text;
    }
}

TEST(Declarations, BadOnesAreRefusedWithTheReason) {
    struct Case {
        const char* text;
        const char* why;
    };
    // Several texts differ only slightly to pin down which reason applies. An unclosed list counts
    // as no list at all. An empty place before a comma is a parameter without a type, but one
    // after the last comma is an empty parameter. In "Final()) as String" the list ends at the
    // first closing parenthesis, so the second one is stray text, and "as" without a type is
    // treated the same way.
    const Case cases[] = {
        {"", "no parameter list"},
        {"Update", "no parameter list"},
        {"Update(data as String", "no parameter list"},
        {"(x as Integer)", "bad method name"},
        {"2Update()", "bad method name"},
        {"Get Data()", "bad method name"},
        {"Constructor(width,height)", "parameter without a type"},
        {"Update(data String)", "parameter without a type"},
        {"Update(,data as String)", "parameter without a type"},
        {"Update(1data as String)", "bad parameter"},
        {"Update(my data as String)", "bad parameter"},
        {"Update(data as String,)", "empty parameter"},
        {"Final() String", "text after the parameter list"},
        {"Final()) as String", "text after the parameter list"},
        {"Final() as", "text after the parameter list"},
    };
    for (const Case& c : cases) {
        tarnhost::Declaration d;
        // Marks the output, so that a parser which stores the name before it finds the mistake is
        // caught below.
        d.name = "before";
        std::string error;
        EXPECT_FALSE(tarnhost::ParseDeclaration(c.text, &d, &error)) << c.text;
        // The whole message is compared: the reason, then the declaration quoted exactly as it was
        // given, even when it is empty.
        EXPECT_EQ(error, std::string(c.why) + " in declaration \"" + c.text + "\"");
        EXPECT_EQ(d.name, "before") << c.text << ": a refused declaration leaves the result alone";
        // The reason is optional for the caller: a null pointer must bring the same refusal
        // without being written through.
        EXPECT_FALSE(tarnhost::ParseDeclaration(c.text, &d, nullptr)) << c.text << ": without room for the reason";
    }
}

}  // namespace
}  // namespace tarntest
