// Random data split at random points into Update calls, with random keys:
// the digest classes must give what one-shot digests and an independent
// implementation give.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>

#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_host.h"

using tarnhost::Ref;
using tarnhost::Value;

namespace {

// Runs one digest object from construction to Final and returns the raw digest bytes, not hex
// text. A null key means a constructor without arguments, as MD5 takes; an empty key is still
// passed. With no pieces, Update is never called and Final must give the digest of empty data.
std::string Digest(tarnhost::Host& host, const char* cls, const std::string* key,
                   const std::vector<std::string>& pieces) {
    std::vector<Value> args;
    Ref k;
    if (key) {
        k = Ref(host, host.NewString(*key));
        args.push_back(Value::Obj(k.get()));
    }
    Ref d(host, host.New(cls, args));
    if (!d) tarnfuzz::Finding(std::string("cannot make ") + cls);
    Value ignored;
    for (const std::string& p : pieces) {
        Ref s(host, host.NewString(p));
        // An empty piece is passed as nil now and then: it must count as empty.
        Value arg = Value::Obj(p.empty() && (pieces.size() & 1) ? nullptr : s.get());
        if (!host.CallInterface(d.get(), "IHashAlgorithm", "Update", {arg}, &ignored, nullptr))
            tarnfuzz::Finding("Update refused");
    }
    Value out;
    if (!host.CallInterface(d.get(), "IHashAlgorithm", "Final", {}, &out, nullptr)) tarnfuzz::Finding("Final refused");
    Ref result(host, out.object);
    return host.StringValue(result.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarnhost::Host& host = tarnfuzz::FuzzHost();
    const int baseline = host.LiveObjects();
    FuzzedDataProvider in(data, size);
    // Up to 200 bytes, so keys beyond MD5's 64-byte block, which HMAC hashes first, come up as
    // well as short and empty ones. Keys may contain NUL bytes.
    const std::string key = in.ConsumeRandomLengthString(200);
    std::vector<std::string> pieces;
    std::string whole;
    // Each round uses up input even when n is 0, because choosing n takes bytes itself. The last
    // piece may be shorter than n, so whole is built from what was really taken.
    while (in.remaining_bytes() > 0 && pieces.size() < 64) {
        const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 300);
        pieces.push_back(in.ConsumeBytesAsString(n));
        whole += pieces.back();
    }

    unsigned char md5[16];
    MD5(reinterpret_cast<const unsigned char*>(whole.data()), whole.size(), md5);
    const std::string expectMd5(reinterpret_cast<char*>(md5), 16);
    if (Digest(host, "MD5", nullptr, pieces) != expectMd5) tarnfuzz::Finding("MD5 in pieces differs from OpenSSL");
    // One piece makes an odd count, so when whole is empty this call passes nil to Update.
    if (Digest(host, "MD5", nullptr, {whole}) != expectMd5) tarnfuzz::Finding("MD5 in one piece differs");

    unsigned char mac[16];
    unsigned int macLength = 0;
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(whole.data()),
         whole.size(), mac, &macLength);
    const std::string expectMac(reinterpret_cast<char*>(mac), 16);
    if (Digest(host, "HMAC_MD5", &key, pieces) != expectMac) tarnfuzz::Finding("HMAC_MD5 differs from OpenSSL");
    tarnfuzz::Audit(host, baseline);
    return 0;
}
