// MD5 and HMAC_MD5 as a program uses them: through the host, called by
// their own declarations or through IHashAlgorithm, with the published
// RFC 1321 and RFC 2202 results, the padding and key-length boundaries,
// nil strings, what a further Final gives, and the records as registered.
// Where libcrypto was found, random messages, keys and splits are checked
// against it as well.
//
// Context goes into the failure messages rather than into SCOPED_TRACE: on
// Windows that starts a thread-watching thread in the test process, which
// under wine now and then crashes the process on its way out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "digest/md5.h"
#include "tests/digest_fixtures.h"
#include "tests/host_fixture.h"

#ifdef TARN_HAVE_OPENSSL
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#endif

namespace tarntest {
namespace {

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

const char kMd5Empty[] = "d41d8cd98f00b204e9800998ecf8427e";
const char kMd5Abc[] = "900150983cd24fb0d6963f7d28e17f72";
const char kJefeMessage[] = "what do ya want for nothing?";
const char kJefeHmac[] = "750c783e6ab0b503eaa86e310a5db738";  // RFC 2202, case 2
const char kFox[] = "The quick brown fox jumps over the lazy dog";
// HMAC-MD5 with the empty key (computed with OpenSSL).
const char kEmptyKeyEmpty[] = "74e6f7298a9c2d168935f58c001bad88";
const char kEmptyKeyFox[] = "ad262969c53bc16032f160081c4a07a0";

// How the program reaches the methods: by the class's own declarations or
// holding the object as IHashAlgorithm.
enum class Route { Direct, Interface };

class DigestTest : public HostTest {
protected:
    Ref Str(std::string_view bytes) { return Ref(*host, host->NewString(bytes)); }

    Ref Hmac(std::string_view key) {
        Ref k = Str(key);
        return New("HMAC_MD5", {Value::Obj(k.get())});
    }

    // An HMAC_MD5 whose Constructor never runs (its class constructor does).
    Ref HmacWithoutConstructor() {
        const tarnhost::ClassInfo* cls = host->FindClass("HMAC_MD5");
        EXPECT_TRUE(cls);
        return Ref(*host, cls ? host->NewInstance(cls) : nullptr);
    }

    Value Invoke(REALobject digester, const char* name, const std::vector<Value>& args, Route route) {
        Value result;
        std::string error;
        const bool ok = route == Route::Interface
                            ? host->CallInterface(digester, "IHashAlgorithm", name, args, &result, &error)
                            : host->Call(digester, name, args, &result, &error);
        EXPECT_TRUE(ok) << error;
        return result;
    }

    void Update(REALobject digester, std::string_view bytes, Route route = Route::Direct) {
        Ref s = Str(bytes);
        Invoke(digester, "Update", {Value::Obj(s.get())}, route);
    }

    void UpdateNil(REALobject digester, Route route = Route::Direct) {
        Invoke(digester, "Update", {Value::Nil()}, route);
    }

    // Every result must be a 16-byte string.
    std::string FinalBytes(REALobject digester, Route route = Route::Direct) {
        Ref out(*host, Invoke(digester, "Final", {}, route).object);
        EXPECT_TRUE(host->IsString(out.get())) << "Final gave no string";
        const std::string bytes = host->StringValue(out.get());
        EXPECT_EQ(bytes.size(), 16u);
        return bytes;
    }
    std::string Final(REALobject digester, Route route = Route::Direct) {
        return Hex(FinalBytes(digester, route));
    }

    // Feeds msg in pieces of the given sizes (the list repeats until the
    // message is used up; a 0 is an Update with the empty string), then Final.
    std::string Digest(REALobject digester, const std::string& msg, const std::vector<std::size_t>& pieces,
                       Route route = Route::Direct) {
        std::size_t pos = 0;
        for (std::size_t i = 0; pos < msg.size(); ++i) {
            const std::size_t n = std::min(pieces[i % pieces.size()], msg.size() - pos);
            Update(digester, std::string_view(msg).substr(pos, n), route);
            pos += n;
        }
        return Final(digester, route);
    }

    std::string Md5Of(const std::string& msg, Route route = Route::Direct) {
        Ref d = New("MD5");
        return Digest(d.get(), msg, {msg.size()}, route);
    }

    std::string HmacOf(const std::string& key, const std::string& msg, Route route = Route::Direct) {
        Ref d = Hmac(key);
        return Digest(d.get(), msg, {msg.size()}, route);
    }
};

class EitherRoute : public DigestTest, public ::testing::WithParamInterface<Route> {};

struct Vector {
    std::string key;
    std::string message;
    const char* digest;
};

TEST_P(EitherRoute, Md5GivesTheRfc1321Suite) {
    const Vector cases[] = {
        {"", "", kMd5Empty},  // no Update at all
        {"", "a", "0cc175b9c0f1b6a831c399e269772661"},
        {"", "abc", kMd5Abc},
        {"", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Vector& v : cases) EXPECT_EQ(Md5Of(v.message, GetParam()), v.digest) << '"' << v.message << '"';
}

TEST_P(EitherRoute, HmacGivesTheRfc2202Cases) {
    std::string key4;
    for (char c = 1; c <= 25; ++c) key4 += c;
    const Vector cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", kJefeMessage, kJefeHmac},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {key4, std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
        {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    int n = 0;
    for (const Vector& v : cases) EXPECT_EQ(HmacOf(v.key, v.message, GetParam()), v.digest) << "case " << ++n;
}

TEST_P(EitherRoute, PiecesAtAnyBoundaryGiveTheSameDigest) {
    const std::vector<std::vector<std::size_t>> splits = {
        {1}, {3}, {63}, {64}, {65}, {1, 63, 64, 65}, {0, 7}, {2, 1},
    };
    const std::string digits =
        "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
    const std::string longData = "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
    const std::string pattern = Pattern(300);
    const std::string patternMd5 = "1cacd39d2680cccfccf8c3265c8d037e";
    for (const auto& pieces : splits) {
        const std::string where = "pieces from " + std::to_string(pieces[0]);
        Ref abc = New("MD5");
        EXPECT_EQ(Digest(abc.get(), "abc", pieces, GetParam()), kMd5Abc) << where;
        Ref md5 = New("MD5");
        EXPECT_EQ(Digest(md5.get(), digits, pieces, GetParam()), "57edf4a22be3c955ac49da2e2107b67a") << where;
        Ref md5Long = New("MD5");
        EXPECT_EQ(Digest(md5Long.get(), pattern, pieces, GetParam()), patternMd5) << where;
        Ref hmac = Hmac(std::string(80, '\xaa'));
        EXPECT_EQ(Digest(hmac.get(), longData, pieces, GetParam()), "6f630fad67cda0ee1fb1f562db3aa53e") << where;
    }
}

TEST_P(EitherRoute, NilUpdateChangesNothing) {
    const Route r = GetParam();
    Ref onlyNil = New("MD5");
    UpdateNil(onlyNil.get(), r);
    EXPECT_EQ(Final(onlyNil.get(), r), kMd5Empty);

    Ref md5 = New("MD5");
    UpdateNil(md5.get(), r);
    Update(md5.get(), "ab", r);
    UpdateNil(md5.get(), r);
    Update(md5.get(), "c", r);
    UpdateNil(md5.get(), r);
    EXPECT_EQ(Final(md5.get(), r), kMd5Abc);

    Ref hmac = Hmac("Jefe");
    UpdateNil(hmac.get(), r);
    Update(hmac.get(), "what do ya ", r);
    UpdateNil(hmac.get(), r);
    Update(hmac.get(), "want for nothing?", r);
    UpdateNil(hmac.get(), r);
    EXPECT_EQ(Final(hmac.get(), r), kJefeHmac);
}

// A Final after Final carries on from the finished state: it is no digest
// of any message, but it is a fixed function of what came before.
TEST_P(EitherRoute, FinalAgainContinuesFromTheFinishedState) {
    const Route r = GetParam();
    Ref twice = New("MD5");
    Update(twice.get(), "abc", r);
    EXPECT_EQ(Final(twice.get(), r), kMd5Abc);
    EXPECT_EQ(Final(twice.get(), r), "837ba8647cbc62e653ca9d33f21d90ab");

    Ref more = New("MD5");
    Update(more.get(), "abc", r);
    EXPECT_EQ(Final(more.get(), r), kMd5Abc);
    Update(more.get(), "def", r);
    EXPECT_EQ(Final(more.get(), r), "04f115d030c810810cb1733f8b9c4c35");

    // HMAC: the outer context, finished on outerPad || inner digest, is
    // finished once more and taken as the inner digest.  Expected values
    // computed so with OpenSSL's MD5, whose context continues the same way
    // after its final step.
    Ref hmac = Hmac("Jefe");
    Update(hmac.get(), kJefeMessage, r);
    EXPECT_EQ(Final(hmac.get(), r), kJefeHmac);
    EXPECT_EQ(Final(hmac.get(), r), "7b73ad4468dc3bd546dceb5526f22f29");

    // The same for a key hashed first: the outer pad comes from its digest.
    Ref hashedKey = Hmac(KeyBytes(131));
    Update(hashedKey.get(), Pattern(65), r);
    EXPECT_EQ(Final(hashedKey.get(), r), "1360bf615229f727264c932370b9edc6");
    EXPECT_EQ(Final(hashedKey.get(), r), "16b286c8a920f093f6eb71512b79b701");
}

// From 56 bytes on the length no longer fits after the 0x80 and Final
// compresses one more block.  Expected values computed with OpenSSL.
TEST_F(DigestTest, MessagesAroundThePaddingBoundary) {
    struct Case {
        std::size_t length;
        const char* md5;
        const char* hmac;  // key KeyBytes(16)
    };
    const Case cases[] = {
        {55, "d872aa0473a24da995ce4ac518ade767", "887ae1446224a15be004859a3e4b5874"},
        {56, "e23567645846677c205de80f9779081b", "d77525519f0c96f37267ac3b163707f4"},
        {63, "4775b66278a8fc132ff80923378216cd", "43a3c357afd01ec26838c942a3bab36b"},
        {64, "71e123b70c7aa64826fcfe472694cd1c", "2e93b3aa992dfd4840681451e807e7d1"},
        {65, "5949948f26e35203661075214faa3966", "cec7e05147ecab9f65ba7643ffa74e16"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Md5Of(Pattern(c.length)), c.md5) << "length " << c.length;
        EXPECT_EQ(HmacOf(KeyBytes(16), Pattern(c.length)), c.hmac) << "length " << c.length;
    }
}

// Expected values computed with OpenSSL; where it is linked, checked
// against it here too.
TEST_F(DigestTest, KeysOfEveryLengthClass) {
    struct Case {
        std::size_t keyLength;
        const char* hmac;  // of kJefeMessage
    };
    const Case cases[] = {
        {0, "ae2e4b39f3b5ee2c8b585994294201ea"},
        {1, "f7150acba3e45f51880808e2c61b72a4"},
        {16, "6ab193061623c18eafac40e0ae5a1522"},
        {64, "26676001bd5f38e54984cdd707e2473a"},   // a whole block: used as it is
        {65, "fddd85ad6994b81327424d4e33fee6a1"},   // longer: hashed first
        {131, "820744644c3a9664a1478941c1f045a8"},
    };
    for (const Case& c : cases) {
        const std::string where = "key of " + std::to_string(c.keyLength) + " bytes";
        const std::string key = KeyBytes(c.keyLength);
        EXPECT_EQ(HmacOf(key, kJefeMessage), c.hmac) << where;
#ifdef TARN_HAVE_OPENSSL
        unsigned char want[EVP_MAX_MD_SIZE];
        unsigned int wantLength = 0;
        ASSERT_TRUE(HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()),
                         reinterpret_cast<const unsigned char*>(kJefeMessage), std::strlen(kJefeMessage), want,
                         &wantLength));
        EXPECT_EQ(Hex(std::string(reinterpret_cast<const char*>(want), wantLength)), c.hmac) << where;
#endif
        // A key longer than a block and its MD5 digest are the same key.
        Ref md5 = New("MD5");
        Update(md5.get(), key);
        const std::string digestKey = FinalBytes(md5.get());
        if (c.keyLength > 64) {
            EXPECT_EQ(HmacOf(digestKey, kJefeMessage), c.hmac) << where;
        } else if (c.keyLength > 0) {
            EXPECT_NE(HmacOf(digestKey, kJefeMessage), c.hmac) << where;
        }
    }
}

TEST_F(DigestTest, NilKeyAndMissingConstructorMeanTheEmptyKey) {
    const Vector cases[] = {{"", "", kEmptyKeyEmpty}, {"", kFox, kEmptyKeyFox}};
    for (const Vector& v : cases) {
        Ref empty = Hmac("");
        Ref nilKey = New("HMAC_MD5", {Value::Nil()});
        Ref none = HmacWithoutConstructor();
        EXPECT_EQ(Digest(empty.get(), v.message, {v.message.size()}), v.digest);
        EXPECT_EQ(Digest(nilKey.get(), v.message, {v.message.size()}), v.digest);
        EXPECT_EQ(Digest(none.get(), v.message, {v.message.size()}, Route::Interface), v.digest);
    }
}

// A host need not clear instance memory: the class constructors write
// everything a digest later reads.
TEST_F(DigestTest, ClassConstructorsNeedNoClearedMemory) {
    struct Case {
        const char* cls;
        std::string message;
        const char* digest;
    };
    const Case cases[] = {{"MD5", "abc", kMd5Abc}, {"HMAC_MD5", kFox, kEmptyKeyFox}};
    for (const Case& c : cases) {
        const tarnhost::ClassInfo* cls = host->FindClass(c.cls);
        ASSERT_TRUE(cls && cls->constructor) << c.cls;
        Ref d(*host, host->NewInstance(cls));
        std::memset(host->DataOf(d.get(), cls), 0xA5, static_cast<std::size_t>(cls->dataSize));
        cls->constructor(d.get());
        EXPECT_EQ(Digest(d.get(), c.message, {c.message.size()}), c.digest) << c.cls;
    }
}

TEST_F(DigestTest, HmacDataHoldsTheOuterPadAndTheLastResult) {
    Ref h = HmacWithoutConstructor();
    auto* data = static_cast<std::uint8_t*>(host->DataOf(h.get(), host->FindClass("HMAC_MD5")));
    std::memset(data, 0xA5, 176);
    const std::string key = KeyBytes(131);
    Ref k = Str(key);
    CallVoid(h.get(), "Constructor", {Value::Obj(k.get())});

    // The key is longer than a block, so the pad is made from its digest.
    tarn::Md5Context ctx;
    tarn::Md5Init(&ctx);
    tarn::Md5Update(static_cast<std::uint32_t>(key.size()), key.data(), &ctx);
    std::uint8_t hashed[16];
    tarn::Md5Final(&ctx, hashed);
    const std::uint8_t* outerPad = data + 92;
    for (int i = 0; i < 64; ++i) EXPECT_EQ(outerPad[i], (i < 16 ? hashed[i] : 0) ^ 0x5c) << "pad byte " << i;
    EXPECT_EQ(outerPad[64], 0);
    // The inner pad, one whole block, is all the context has taken in.
    EXPECT_EQ(reinterpret_cast<const tarn::Md5Context*>(data)->bitCountLow, 512u);
    const std::uint8_t* lastResult = data + 157;
    for (int i = 0; i < 16 + 3; ++i) EXPECT_EQ(lastResult[i], 0xA5) << "byte " << 157 + i << " before Final";

    Update(h.get(), Pattern(65));
    const std::string result = FinalBytes(h.get());
    EXPECT_EQ(Hex(result), "1360bf615229f727264c932370b9edc6");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lastResult), 16), result);
    for (int i = 173; i < 176; ++i) EXPECT_EQ(data[i], 0xA5) << "byte " << i << " is not the class's to write";
}

TEST_F(DigestTest, HmacConstructorAgainStartsOver) {
    struct Case {
        const char* before;  // U: an Update, F: a Final, on the first key
        bool nilKey;         // the second key: nil, else "Jefe"
        const char* message;
        const char* digest;
    };
    const Case cases[] = {
        {"", false, kJefeMessage, kJefeHmac},
        {"UU", false, kJefeMessage, kJefeHmac},
        {"UF", false, kJefeMessage, kJefeHmac},
        {"UFFU", false, kJefeMessage, kJefeHmac},
        {"UF", true, "", kEmptyKeyEmpty},
    };
    for (const Case& c : cases) {
        // A long first key leaves a pad of digest bytes that the short
        // second key must replace completely.
        Ref h = Hmac(KeyBytes(131));
        for (const char* step = c.before; *step; ++step) {
            if (*step == 'U') Update(h.get(), Pattern(70));
            else Final(h.get());
        }
        Ref key = Str("Jefe");
        CallVoid(h.get(), "Constructor", {c.nilKey ? Value::Nil() : Value::Obj(key.get())});
        EXPECT_EQ(Digest(h.get(), c.message, {5}), c.digest) << "before: " << c.before;
    }
}

// The HMAC_MD5 instance data, all 176 bytes, as the class's steps define
// them, computed with the context operations one by one: what the instance
// holds after every Constructor, Update and Final, also after Final, must
// be exactly this.
struct HmacModel {
    std::uint8_t data[176];
    tarn::Md5Context& Context() { return *reinterpret_cast<tarn::Md5Context*>(data); }
    std::uint8_t* OuterPad() { return data + 92; }
    std::uint8_t* LastResult() { return data + 157; }

    void Construct(std::string key) {
        if (key.size() > 64) {
            tarn::Md5Context temp;
            tarn::Md5Init(&temp);
            tarn::Md5Update(static_cast<std::uint32_t>(key.size()), key.data(), &temp);
            std::uint8_t hashed[16];
            tarn::Md5Final(&temp, hashed);
            key.assign(reinterpret_cast<const char*>(hashed), 16);
        }
        std::uint8_t innerPad[65] = {};
        std::memset(OuterPad(), 0, 65);
        std::memcpy(innerPad, key.data(), key.size());
        std::memcpy(OuterPad(), key.data(), key.size());
        for (int i = 0; i < 64; ++i) {
            innerPad[i] ^= 0x36;
            OuterPad()[i] ^= 0x5c;
        }
        tarn::Md5Init(&Context());
        tarn::Md5Update(64, innerPad, &Context());
    }
    void Update(const std::string& bytes) {
        tarn::Md5Update(static_cast<std::uint32_t>(bytes.size()), bytes.data(), &Context());
    }
    std::string Final() {
        tarn::Md5Final(&Context(), LastResult());
        tarn::Md5Init(&Context());
        tarn::Md5Update(64, OuterPad(), &Context());
        tarn::Md5Update(16, LastResult(), &Context());
        tarn::Md5Final(&Context(), LastResult());
        return std::string(reinterpret_cast<const char*>(LastResult()), 16);
    }
};

TEST_F(DigestTest, HmacDataAfterEveryStepIsTheModels) {
    std::mt19937 rng(2202);
    auto random = [&](std::size_t n) {
        std::string s(n, '\0');
        for (char& c : s) c = static_cast<char>(rng());
        return s;
    };
    const std::size_t keyLengths[] = {0, 1, 15, 16, 17, 63, 64, 65, 131};
    const tarnhost::ClassInfo* cls = host->FindClass("HMAC_MD5");
    ASSERT_TRUE(cls);
    for (int round = 0; round < 150; ++round) {
        Ref h = HmacWithoutConstructor();
        auto* data = static_cast<std::uint8_t*>(host->DataOf(h.get(), cls));
        std::memset(data, 0xA5, 176);
        HmacModel model;
        std::memset(model.data, 0xA5, 176);

        // Constructor first, then a random run of steps, Finals after
        // Finals and Updates after Finals among them.
        std::string steps = "C";
        for (int n = 3 + static_cast<int>(rng() % 10); n > 0; --n) steps += "CUUUFF"[rng() % 6];
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const std::string where = "round " + std::to_string(round) + ", step " + std::to_string(i) + " of " + steps;
            if (steps[i] == 'C') {
                const bool nil = rng() % 8 == 0;
                const std::string key = nil ? "" : random(rng() % 2 ? keyLengths[rng() % 9] : rng() % 140);
                Ref k = Str(key);
                CallVoid(h.get(), "Constructor", {nil ? Value::Nil() : Value::Obj(k.get())});
                model.Construct(key);
            } else if (steps[i] == 'U') {
                const std::string bytes = random(rng() % 3 ? rng() % 70 : rng() % 300);
                Update(h.get(), bytes);
                model.Update(bytes);
            } else {
                EXPECT_EQ(Hex(FinalBytes(h.get())), Hex(model.Final())) << where;
            }
            ASSERT_EQ(std::memcmp(data, model.data, 176), 0) << where;
        }
    }
}

// The step taken by a Final whose string cannot be made is not undone:
// the next Final is the one after it.
TEST_F(DigestTest, FinalGivesNilWhenNoStringCanBeBuilt) {
    struct Case {
        const char* cls;
        const char* message;
        const char* nextFinal;
    };
    const Case cases[] = {
        {"MD5", "abc", "837ba8647cbc62e653ca9d33f21d90ab"},
        {"HMAC_MD5", kJefeMessage, "7b73ad4468dc3bd546dceb5526f22f29"},
    };
    for (const Case& c : cases) {
        Ref d = std::string(c.cls) == "MD5" ? New("MD5") : Hmac("Jefe");
        Update(d.get(), c.message);
        host->ClearFaults();
        host->FailCall("REALBuildString", 1);
        Value result;
        std::string error;
        ASSERT_TRUE(host->Call(d.get(), "Final", {}, &result, &error)) << error;
        EXPECT_EQ(result.object, nullptr) << c.cls;
        EXPECT_EQ(host->FaultsInjected(), 1) << c.cls;
        EXPECT_EQ(Final(d.get()), c.nextFinal) << c.cls;
    }
}

// The record as the host took it, field by field.
std::string Describe(const Host& host, const tarnhost::ClassInfo& c) {
    std::string d = c.name + ": version " + std::to_string(c.record->version) + ", superclass " +
                    (c.superName.empty() ? "none" : c.superName) + ", data " + std::to_string(c.dataSize) +
                    ", flags " + std::to_string(c.flags) + "/" + std::to_string(c.record->flags) +
                    ", interfaces \"" + c.interfaces + "\"" +
                    (host.Implements(&c, "IHashAlgorithm") ? " (implemented)" : "") + ", constructor " +
                    (c.constructor ? "yes" : "no") + ", destructor " + (c.destructor ? "yes" : "no") +
                    ", properties " + std::to_string(c.properties.size()) + ", rows of " +
                    std::to_string(c.methodRowWords) + " words";
    for (const tarnhost::MethodInfo& m : c.methods)
        d += ", \"" + m.declaration + "\" " + (m.hasFlags ? std::to_string(m.flags) : "-");
    return d;
}

TEST_F(DigestTest, RecordsAsRegistered) {
    // MD5's constructor initialises the context; HMAC_MD5's keys the
    // instance with the empty key, for programs that never call
    // Constructor(key).
    const struct {
        const char* name;
        const char* record;
    } cases[] = {
        {"MD5",
         "MD5: version 9, superclass none, data 92, flags 4/4, interfaces \"IHashAlgorithm\" (implemented), "
         "constructor yes, destructor no, properties 0, rows of 4 words, "
         "\"Update(data as String)\" 4, \"Final() as String\" 4"},
        {"HMAC_MD5",
         "HMAC_MD5: version 9, superclass none, data 176, flags 4/4, interfaces \"IHashAlgorithm\" (implemented), "
         "constructor yes, destructor no, properties 0, rows of 4 words, "
         "\"Constructor(key as String)\" 4, \"Update(data as String)\" 4, \"Final() as String\" 4"},
    };
    for (const auto& c : cases) {
        const tarnhost::ClassInfo* cls = host->FindClass(c.name);
        ASSERT_TRUE(cls) << c.name;
        EXPECT_NE(cls->plugin->path.find("TarnMD5"), std::string::npos) << cls->plugin->path;
        EXPECT_EQ(Describe(*host, *cls), c.record);
    }
}

#ifdef TARN_HAVE_OPENSSL

std::string ToString(const unsigned char* p, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

std::string OpenSslMd5(const std::string& msg) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(msg.data(), msg.size(), d, &n, EVP_md5(), nullptr), 1);
    return Hex(ToString(d, n));
}

std::string OpenSslHmac(const std::string& key, const std::string& msg) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EXPECT_TRUE(HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()),
                     reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), d, &n));
    return ToString(d, n);
}

// OpenSSL's own MD5 context, like ours, is not reset by its final step:
// MD5_Final again and MD5_Update after it carry on from the finished state.
struct OpenSslMd5Context {
    MD5_CTX ctx;
    OpenSslMd5Context() { MD5_Init(&ctx); }
    void Update(const std::string& s) { MD5_Update(&ctx, s.data(), s.size()); }
    std::string Final() {
        unsigned char d[16];
        MD5_Final(d, &ctx);
        return ToString(d, 16);
    }
};

// A second HMAC Final: the outer context, finished on outerPad || inner
// digest, finished once more and taken as the inner digest.
std::string HmacFinalAgain(std::string key, const std::string& msg) {
    if (key.size() > 64) {
        OpenSslMd5Context k;
        k.Update(key);
        key = k.Final();
    }
    std::string innerPad(64, '\0'), outerPad(64, '\0');
    for (std::size_t i = 0; i < 64; ++i) {
        const char k = i < key.size() ? key[i] : '\0';
        innerPad[i] = static_cast<char>(k ^ 0x36);
        outerPad[i] = static_cast<char>(k ^ 0x5c);
    }
    OpenSslMd5Context inner;
    inner.Update(innerPad);
    inner.Update(msg);
    OpenSslMd5Context outer;
    outer.Update(outerPad);
    outer.Update(inner.Final());
    EXPECT_EQ(outer.Final(), OpenSslHmac(key, msg));
    OpenSslMd5Context result;
    result.Update(outerPad);
    result.Update(outer.Final());
    return result.Final();
}

TEST_P(EitherRoute, RandomMessagesKeysAndSplitsAgreeWithOpenSsl) {
    const Route r = GetParam();
    std::mt19937 rng(20240917u + static_cast<unsigned>(r));
    auto random = [&](std::size_t n) {
        std::string s(n, '\0');
        for (char& c : s) c = static_cast<char>(rng());
        return s;
    };
    for (int round = 0; round < 150; ++round) {
        // Mostly short messages, where the padding cases lie; keys on both
        // sides of the block size.
        const std::string msg = random(round % 5 == 0 ? rng() % 4000 : rng() % 200);
        const std::string key = random(rng() % 160);
        const std::string more = random(rng() % 100);
        const std::size_t maxPiece = 1 + rng() % 130;
        std::vector<std::size_t> pieces(rng() % 6);
        for (std::size_t& n : pieces) n = rng() % (maxPiece + 1);
        pieces.push_back(1 + rng() % maxPiece);  // never only empty pieces
        const std::string where = "round " + std::to_string(round) + ", message of " + std::to_string(msg.size()) +
                                  " bytes, key of " + std::to_string(key.size());

        Ref md5 = New("MD5");
        EXPECT_EQ(Digest(md5.get(), msg, pieces, r), OpenSslMd5(msg)) << where;
        OpenSslMd5Context model;
        model.Update(msg);
        model.Final();
        Update(md5.get(), more, r);
        model.Update(more);
        EXPECT_EQ(Final(md5.get(), r), Hex(model.Final())) << where << ", Update after Final";
        EXPECT_EQ(Final(md5.get(), r), Hex(model.Final())) << where << ", Final again";

        Ref hmac = Hmac(key);
        const std::string first = OpenSslHmac(key, msg);
        EXPECT_EQ(Digest(hmac.get(), msg, pieces, r), Hex(first)) << where;
        EXPECT_EQ(Final(hmac.get(), r), Hex(HmacFinalAgain(key, msg))) << where << ", Final again";
    }
}

#else

TEST(DigestClassesAgainstOpenSsl, RandomMessagesKeysAndSplits) {
    GTEST_SKIP() << "built without libcrypto";
}

#endif

INSTANTIATE_TEST_SUITE_P(Digest, EitherRoute, ::testing::Values(Route::Direct, Route::Interface),
                         [](const ::testing::TestParamInfo<Route>& p) {
                             return p.param == Route::Direct ? "Direct" : "IHashAlgorithm";
                         });

}  // namespace
}  // namespace tarntest
