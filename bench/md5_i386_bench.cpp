// MD5 throughput of 1 MiB on 32-bit x86, ours against OpenSSL's EVP_Digest,
// both built for i386: the plug-ins' own platform is 32-bit, where there
// are half as many registers for the four chaining values, the message
// words and the temporaries.
//
// Built with g++ -m32 by scripts/bench.sh, against nothing but OpenSSL.
// Timed in pairs as tarn-bench times (table.h); the row goes to the rows
// file named on the command line, which tarn-bench --merge reads, and
// takes its goal from tarn-bench's table.
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/table.h"
#include "digest/md5.h"

namespace {

constexpr std::size_t kMessageBytes = 1 << 20;

std::vector<unsigned char> gMessage(kMessageBytes);

void Ours() {
    tarn::Md5Context ctx;
    std::uint8_t digest[16];
    tarn::Md5Init(&ctx);
    tarn::Md5Update(static_cast<std::uint32_t>(kMessageBytes), gMessage.data(), &ctx);
    tarn::Md5Final(&ctx, digest);
    tarnbench::KeepValue(digest);
}

void Peer() {
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_Digest(gMessage.data(), kMessageBytes, digest, &length, EVP_md5(), nullptr);
    tarnbench::KeepValue(digest);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s ROWS-FILE [REPETITIONS]\n", argv[0]);
        return 2;
    }
    std::uint32_t x = 12345;
    for (unsigned char& b : gMessage) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 24);
    }

    tarnbench::Row row;
    row.key = "md5_1MiB_vs_openssl_i386";
    row.ours = "the same, both built for i386";
    row.reference = "EVP_Digest, EVP_md5(), i386";
    row.figure = tarnbench::Figure::kThroughput;
    const double hzBefore = tarnbench::CoreHz();
    tarnbench::Measure(row, {tarnbench::BatchOf(Ours), {tarnbench::BatchOf(Peer)}, {}},
                       argc == 3 ? std::max(1, std::atoi(argv[2])) : 15);
    const double hz = std::max(hzBefore, tarnbench::CoreHz());
    const double oursCpb = row.oursMin * 1e-9 * hz / kMessageBytes, peerCpb = row.referenceMin * 1e-9 * hz / kMessageBytes;
    row.extra = {{"cycles_per_byte", oursCpb}, {"peer_cycles_per_byte", peerCpb}, {"core_ghz", hz / 1e9}};
    char note[200];
    std::snprintf(note, sizeof note, "md5_1MiB i386: %.2f cycles a byte at best (OpenSSL %.2f), core clock %.2f GHz",
                  oursCpb, peerCpb, hz / 1e9);
    row.note = note;
    return tarnbench::WriteRows(argv[1], {row}) ? 0 : 1;
}
