// The users' guide turns Final's 16 raw bytes into hex digits with a
// function in the dialect (HexDigits in docs/reference.md).  Here the same
// steps, with the dialect's 1-based string functions, run over what Final
// gives through the host, and must give the published digests.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "tests/host_fixture.h"

namespace tarntest {
namespace {

// The dialect's string functions as HexDigits uses them: positions count
// from 1; the B forms count bytes, AscB is a byte's value 0 to 255.
std::string Mid(const std::string& s, std::int32_t start, std::int32_t length) {
    return s.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length));
}
std::string MidB(const std::string& s, std::int32_t start, std::int32_t length) { return Mid(s, start, length); }
std::int32_t LenB(const std::string& s) { return static_cast<std::int32_t>(s.size()); }
std::int32_t AscB(const std::string& s) { return static_cast<unsigned char>(s[0]); }

// HexDigits, line for line.
std::string HexDigits(const std::string& raw) {
    const std::string digits = "0123456789abcdef";
    std::string written;
    for (std::int32_t i = 1; i <= LenB(raw); ++i) {
        const std::int32_t b = AscB(MidB(raw, i, 1));
        written = written + Mid(digits, b / 16 + 1, 1) + Mid(digits, b % 16 + 1, 1);
    }
    return written;
}

class GuideHexDigits : public HostTest {
protected:
    std::string Final(Ref digester, const std::string& message) {
        Ref data(*host, host->NewString(message));
        CallVoid(digester.get(), "Update", {Value::Obj(data.get())});
        Ref digest = CallObj(digester.get(), "Final");
        return host->StringValue(digest.get());
    }
};

// Published values (RFC 1321's suite, the fox sentence and its HMAC with the
// key "key"); between them bytes with a high bit, a zero high digit and 0x00.
TEST_F(GuideHexDigits, GiveThePublishedDigests) {
    struct Case {
        const char* key;  // nullptr: MD5
        const char* message;
        const char* hex;
    };
    const Case cases[] = {
        {nullptr, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {nullptr, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {nullptr, "The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        {"key", "The quick brown fox jumps over the lazy dog", "80070713463e7749b90c2dc24911e275"},
    };
    for (const Case& c : cases) {
        Ref key(*host, c.key ? host->NewString(c.key) : nullptr);
        Ref digester = c.key ? New("HMAC_MD5", {Value::Obj(key.get())}) : New("MD5");
        const std::string raw = Final(std::move(digester), c.message);
        ASSERT_EQ(raw.size(), 16u);
        EXPECT_EQ(HexDigits(raw), c.hex) << (c.key ? "HMAC_MD5 of " : "MD5 of ") << '"' << c.message << '"';
    }
}

}  // namespace
}  // namespace tarntest
