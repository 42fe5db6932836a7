// MD5 and HMAC_MD5: digests of strings fed in pieces, as classes programs
// hold directly or as IHashAlgorithm.  Results are the 16 raw digest bytes.
#include <cstring>
#include <iterator>

#include "binding/binding.h"
#include "binding/method_row.h"
#include "digest/md5.h"
#include "digest/md5_pair.h"

namespace tarn {
namespace {

// HMAC_MD5's own data: the running context first, so that both classes
// find it at the start of their data.
struct HmacMd5Data {
    Md5Context   context;        // inner hash while digesting; outer hash in Final
    std::uint8_t outerPad[65];   // prepared key XOR 0x5c over 64 bytes; byte 64 is 0
    std::uint8_t digest[16];     // the last result; written only by Final
    std::uint8_t unused[3];      // never written
};
static_assert(sizeof(HmacMd5Data) == 176);
static_assert(offsetof(HmacMd5Data, outerPad) == 92);
static_assert(offsetof(HmacMd5Data, digest) == 157);

constexpr std::uint32_t kBlockBytes = 64;

void Md5Construct(REALobject instance) noexcept;
void HmacConstruct(REALobject instance) noexcept;
void Md5ClassUpdate(REALobject instance, REALobject data) noexcept;
void HmacClassUpdate(REALobject instance, REALobject data) noexcept;
REALobject Md5ClassFinal(REALobject instance) noexcept;
REALobject HmacClassFinal(REALobject instance) noexcept;
void HmacConstructor(REALobject instance, REALobject key) noexcept;

const MethodEntry kMd5Methods[] = {
    Method<&Md5ClassUpdate,  "Update(data as String)">(kFlagBit2),
    Method<&Md5ClassFinal,   "Final() as String">(kFlagBit2),
};
const MethodEntry kHmacMethods[] = {
    Method<&HmacConstructor, "Constructor(key as String)">(kFlagBit2),
    Method<&HmacClassUpdate, "Update(data as String)">(kFlagBit2),
    Method<&HmacClassFinal,  "Final() as String">(kFlagBit2),
};

constinit ClassDefinition gMd5Class = ClassRecord({
    .name        = "MD5",
    .superName   = nullptr,
    .dataSize    = sizeof(Md5Context),
    .constructor = &Md5Construct,
    .destructor  = nullptr,
    .interfaces  = "IHashAlgorithm",
    .flags       = kNoFlags,  // the entry routine adds kFlagBit2
}, kMd5Methods);

constinit ClassDefinition gHmacClass = ClassRecord({
    .name        = "HMAC_MD5",
    .superName   = nullptr,
    .dataSize    = sizeof(HmacMd5Data),
    // Keys the instance with the empty key, so that an object whose
    // Constructor never ran still digests from written state only.
    .constructor = &HmacConstruct,
    .destructor  = nullptr,
    .interfaces  = "IHashAlgorithm",
    .flags       = kNoFlags,  // likewise
}, kHmacMethods);

// Both classes keep the context at the start of their data.  Each finds it
// through its own record: the offsets agree whenever both are registered,
// and a class whose partner failed to register still finds its own.
void UpdateWithString(Md5Context* context, REALobject data) noexcept {
    if (!data) return;
    Md5Update(StringLength(data), StringBytes(data), context);
}

void Md5Construct(REALobject instance) noexcept { Md5Init(ClassDataAs<Md5Context>(instance, &gMd5Class)); }

void Md5ClassUpdate(REALobject instance, REALobject data) noexcept {
    UpdateWithString(ClassDataAs<Md5Context>(instance, &gMd5Class), data);
}

void HmacClassUpdate(REALobject instance, REALobject data) noexcept {
    UpdateWithString(&ClassDataAs<HmacMd5Data>(instance, &gHmacClass)->context, data);
}

REALobject Md5ClassFinal(REALobject instance) noexcept {
    std::uint8_t digest[16];
    Md5Final(ClassDataAs<Md5Context>(instance, &gMd5Class), digest);
    return REALBuildString(reinterpret_cast<const char*>(digest), 16);
}

// Prepares both pads from the key (keys longer than a block are hashed
// first) and starts the inner hash with the inner pad.
void PreparePads(HmacMd5Data* d, const std::uint8_t* keyBytes, std::uint32_t keyLength) noexcept {
    std::uint8_t hashedKey[16];
    if (keyLength > kBlockBytes) {
        Md5Context temp;
        Md5Init(&temp);
        Md5Update(keyLength, keyBytes, &temp);
        Md5Final(&temp, hashedKey);
        keyBytes = hashedKey;
        keyLength = 16;
    }
    // The key zero-extended to a block, XORed with 0x36 and 0x5c, four bytes
    // at a time straight from the key: the inner pad is read back at once
    // as words, and a word load waits when it spans several narrower
    // stores, as it would after a byte loop or a copy of the key.  The
    // pad bytes are the same in every byte of a word, so the words keep
    // memory order and the host's byte order does not matter.
    std::uint8_t innerPad[kBlockBytes];
    for (std::uint32_t at = 0; at < kBlockBytes; at += 4) {
        std::uint32_t k = 0;
        if (at + 4 <= keyLength) std::memcpy(&k, keyBytes + at, 4);
        else if (at < keyLength) std::memcpy(&k, keyBytes + at, keyLength - at);
        const std::uint32_t inner = k ^ 0x36363636u, outer = k ^ 0x5c5c5c5cu;
        std::memcpy(innerPad + at, &inner, 4);
        std::memcpy(d->outerPad + at, &outer, 4);
    }
    d->outerPad[kBlockBytes] = 0;
    Md5Init(&d->context);
    Md5Update(kBlockBytes, innerPad, &d->context);
}

void HmacConstruct(REALobject instance) noexcept {
    PreparePads(ClassDataAs<HmacMd5Data>(instance, &gHmacClass), nullptr, 0);
}

void HmacConstructor(REALobject instance, REALobject key) noexcept {
    PreparePads(ClassDataAs<HmacMd5Data>(instance, &gHmacClass),
        reinterpret_cast<const std::uint8_t*>(StringBytes(key)), StringLength(key));
}

REALobject HmacClassFinal(REALobject instance) noexcept {
    HmacMd5Data* d = ClassDataAs<HmacMd5Data>(instance, &gHmacClass);
    // The inner digest; then the outer hash in the same context, started
    // with the outer pad.  The pad does not depend on the inner digest, so
    // its compression runs beside the inner hash's last one.
    Md5FinalThenStart(&d->context, d->digest, d->outerPad);
    Md5Update(16, d->digest, &d->context);
    Md5Final(&d->context, d->digest);
    return REALBuildString(reinterpret_cast<const char*>(d->digest), 16);
}

}  // namespace

void PluginEntry() noexcept {
    FetchStringEntry();
    if (REALGetRBVersion() < kMinimumHostVersion) return;  // nothing for older hosts
    gMd5Class.flags |= kFlagBit2;
    gHmacClass.flags |= kFlagBit2;
    RegisterClassRecord(&gMd5Class);
    RegisterClassRecord(&gHmacClass);
}

}  // namespace tarn
