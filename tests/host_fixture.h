// A fresh stand-in host per test with every plug-in of the build loaded,
// and the audits every test ends with: nothing left alive, no picture or
// picture block locked, nothing the host found wrong.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"

namespace tarntest {

using tarnhost::Host;
using tarnhost::Ref;
using tarnhost::Value;
using tarn::REALobject;

std::string PluginPath(const std::string& name);  // beside the test executable

class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Settings a test wants before the plug-ins load.
    virtual void Configure(Host&) {}

    // Calls that must succeed; object results come with their reference.
    Ref New(const std::string& cls, const std::vector<Value>& args = {});
    Ref CallObj(REALobject self, const std::string& name, const std::vector<Value>& args = {});
    void CallVoid(REALobject self, const std::string& name, const std::vector<Value>& args = {});
    std::int32_t IntProperty(REALobject self, const std::string& name);
    REALobject ObjProperty(REALobject self, const std::string& name);  // borrowed

    // Pictures: pixels given and read top row first, rows packed (width * 4
    // bytes for 32-bit, width * 3 for 24-bit, width for 8-bit).
    Ref MakePicture(std::int32_t width, std::int32_t height, std::int32_t depth,
                    const std::vector<std::uint8_t>& pixels = {});
    std::vector<std::uint8_t> PixelsOf(REALobject picture);
    // The pixels of a 32-bit picture the host made for a plug-in, as PixelsOf
    // gives them, once what no plug-in may write there has been checked to
    // be as the host made it (byte 3 of each pixel, row padding): byte 3
    // then reads as 0.
    std::vector<std::uint8_t> MadePixels(REALobject picture);
    // The n bytes of a new array as the host makes it: what a plane the
    // plug-in leaves alone holds.
    std::vector<std::uint8_t> NewArrayBytes(std::size_t n) const;
    std::vector<std::uint8_t> ArrayBytes(REALobject array);
    std::vector<std::uint8_t> ChannelBytes(REALobject channel);  // via GetData
    std::int32_t ErrorWord(REALobject filter);                    // superclass word 5
    void SetErrorWord(REALobject filter, std::int32_t value);

    std::unique_ptr<Host> host;
    int baselineObjects = 0;
};

std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed);

}  // namespace tarntest
