// --plugin PATH loads the file PATH names, from the current folder too and
// whatever lies on the library path under the same name; the filter
// superclass beside tarn-host is loaded unless a plug-in named is itself a
// superclass file by its name, whatever its folders are called.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/cli/cli_folder.h"
#include "tests/host_fixture.h"

namespace tarntest {
namespace {

#if defined(_WIN32)
const std::string kExt = ".dll";
#else
const std::string kExt = ".so";
#endif

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(PluginPaths, TheFileNamedIsLoaded) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, const char*>> copies;  // name here, built plug-in
        std::string plugins;                                      // the --plugin words
        std::vector<std::pair<std::string, std::size_t>> classes; // class, times listed
    };
    const Case cases[] = {
        {"a name in the current folder that a built plug-in also has",
         {{"TarnMD5" + kExt, "TarnChannels"}},
         "--plugin TarnMD5" + kExt,
         {{"ImageChannelMixer", 1}, {"MD5", 0}}},
        {"a name in the current folder only",
         {{"Digest" + kExt, "TarnMD5"}},
         "--plugin Digest" + kExt,
         {{"MD5", 1}, {"ImageChannel", 0}}},
        {"the superclass's name in a folder's name",
         {{"TarnFilterBase-copies/TarnChannels" + kExt, "TarnChannels"}},
         "--plugin TarnFilterBase-copies/TarnChannels" + kExt,
         {{"MPImageFilter", 1}, {"ImageChannelMixer", 1}}},
        {"the superclass's name in a longer file name",
         {{"copies/TarnFilterBase-old" + kExt, "TarnChannels"}},
         "--plugin copies/TarnFilterBase-old" + kExt,
         {{"MPImageFilter", 1}, {"ImageChannelMixer", 1}}},
        // The other side: a superclass named is the only one loaded.
        {"a superclass file named",
         {{"copies/TarnFilterBase" + kExt, "TarnFilterBase"}, {"copies/TarnChannels" + kExt, "TarnChannels"}},
         "--plugin copies/TarnFilterBase" + kExt + " --plugin copies/TarnChannels" + kExt,
         {{"MPImageFilter", 1}, {"ImageChannelMixer", 1}}},
        {"a superclass file named after the plug-in that needs it",
         {{"copies/TarnChannels" + kExt, "TarnChannels"}, {"copies/TarnFilterBase" + kExt, "TarnFilterBase"}},
         "--plugin copies/TarnChannels" + kExt + " --plugin copies/TarnFilterBase" + kExt,
         {{"MPImageFilter", 1}, {"ImageChannelMixer", 1}}},
#if defined(_WIN32)
        {"a superclass file named in another case",
         {{"copies/tarnfilterbase.DLL", "TarnFilterBase"}, {"copies/TarnChannels.dll", "TarnChannels"}},
         "--plugin copies/tarnfilterbase.DLL --plugin copies/TarnChannels.dll",
         {{"MPImageFilter", 1}, {"ImageChannelMixer", 1}}},
#endif
    };
    for (const Case& c : cases) {
        const CliFolder here("PluginPaths");
        for (const auto& [name, built] : c.copies) here.Copy(PluginPath(built), name);
        std::string err;
        const CommandResult r = here.Run(c.plugins + " describe", &err);
        EXPECT_EQ(r.status, 0) << c.what << ": " << err;
        EXPECT_EQ(err, "") << c.what;
        for (const auto& [name, times] : c.classes)
            EXPECT_EQ(Count(r.out, "  class " + name + "\n"), times) << c.what << ": class " << name << "\n" << r.out;
        // No plug-in loaded twice or from elsewhere: the copies here, and
        // at most the superclass beside tarn-host.
        const std::string beside = "plug-in " + PluginPath("TarnFilterBase") + "\n";
        EXPECT_EQ(Count(r.out, "plug-in "), c.copies.size() + Count(r.out, beside)) << c.what << "\n" << r.out;
    }
}

}  // namespace
}  // namespace tarntest
