// tarn-host describe: the classes as the plug-ins registered them, and as
// older hosts see them.
#include <gtest/gtest.h>

#include <string>

#include "tests/cli_util.h"

namespace tarntest {
namespace {

// Sizes follow the pointer width of this test's own build, so it must match tarn-host's. With
// 8-byte pointers dataSize is 16 and dataOffset is 4 * 8 = 32; with 4-byte pointers they are 12
// and 16.
std::string ExpectedImageChannelJson() {
    const std::string w = std::to_string(sizeof(void*));
    const std::string ptr = std::to_string(sizeof(void*));
    return std::string("{\"name\": \"ImageChannel\", \"superclass\": null, \"dataSize\": ") +
           (sizeof(void*) == 4 ? "12" : "16") + ", \"dataOffset\": " + std::to_string(4 * sizeof(void*)) +
           ", \"hasConstructor\": true, \"hasDestructor\": true, \"interfaces\": \"\", \"flags\": 0, "
           "\"methodRowWords\": 4, \"properties\": [{\"name\": \"Width\", \"type\": \"Integer\", \"flags\": 4, "
           "\"offset\": 0}, {\"name\": \"Height\", \"type\": \"Integer\", \"flags\": 4, \"offset\": 4}], "
           "\"methods\": [{\"declaration\": \"Constructor(width as Integer,height as Integer)\", \"flags\": 4}, "
           "{\"declaration\": \"GetData() as UInt8()\", \"flags\": 4}]}";
}

TEST(Describe, ShowsImageChannelAsRegistered) {
    const CommandResult r = RunTarnHost("describe --json");
    ASSERT_EQ(r.status, 0) << r.out;
    // A substring search, so other classes may surround this one, but key order and spacing inside
    // the object must match to the character.
    EXPECT_NE(r.out.find(ExpectedImageChannelJson()), std::string::npos) << r.out;
}

TEST(Describe, OldHostsSeeNothingOrThreeWordRows) {
    const CommandResult none = RunTarnHost("--host-version 5.49 describe --json");
    ASSERT_EQ(none.status, 0);
    // The quotes are part of the search, so a longer name that merely contains ImageChannel does
    // not count.
    EXPECT_EQ(none.out.find("\"ImageChannel\""), std::string::npos) << none.out;
    const CommandResult three = RunTarnHost("--host-version 5.8 describe --json");
    ASSERT_EQ(three.status, 0);
    EXPECT_NE(three.out.find("\"methodRowWords\": 3, \"properties\": [{\"name\": \"Width\""), std::string::npos);
    // A three-word row has no flags to show: null here, where the four-word row above gives 4.
    EXPECT_NE(three.out.find("{\"declaration\": \"GetData() as UInt8()\", \"flags\": null}"), std::string::npos);
}

}  // namespace
}  // namespace tarntest
