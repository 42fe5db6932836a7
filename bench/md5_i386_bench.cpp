// MD5 throughput of 1 MiB on 32-bit x86, ours against OpenSSL's EVP_Digest,
// both built for i386: the plug-ins' own platform is 32-bit, where there
// are half as many registers for the four chaining values, the message
// words and the temporaries.
//
// Built with g++ -m32 by scripts/bench.sh, against nothing but OpenSSL.
// Timed in pairs as tarn-bench times (paired.h); the figures go to the file
// named on the command line as one line that tarn-bench --merge reads:
//   KEY ratio low high ours_min ours_median peer_min peer_median pairs ours_cpb peer_cpb core_hz
// (throughput ratios, nanoseconds per message, cycles per byte, hertz).
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/paired.h"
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
        std::fprintf(stderr, "usage: %s OUTPUT [REPETITIONS]\n", argv[0]);
        return 2;
    }
    std::uint32_t x = 12345;
    for (unsigned char& b : gMessage) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 24);
    }

    tarnbench::PairOptions options;
    if (argc == 3) options.repetitions = std::max(1, std::atoi(argv[2]));
    const double hzBefore = tarnbench::CoreHz();
    const tarnbench::PairTimes t = tarnbench::TimePair(tarnbench::BatchOf(Ours), tarnbench::BatchOf(Peer), options);
    const double hz = std::max(hzBefore, tarnbench::CoreHz());
    std::vector<double> throughput;  // OpenSSL's time over ours, per pair
    for (double r : t.ratio) throughput.push_back(1 / r);
    const tarnbench::Spread s = tarnbench::SpreadOf(throughput);
    const double oursCpb = t.minA() * 1e-9 * hz / kMessageBytes, peerCpb = t.minB() * 1e-9 * hz / kMessageBytes;
    std::printf("md5_1MiB i386: ratio %.3f (pairs %.3f to %.3f), ours %.1f us, OpenSSL %.1f us per MiB at best; "
                "%.2f and %.2f cycles a byte\n",
                s.median, s.low, s.high, t.minA() / 1e3, t.minB() / 1e3, oursCpb, peerCpb);

    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "md5_1MiB_vs_openssl_i386 %.4f %.4f %.4f %.1f %.1f %.1f %.1f %d %.3f %.3f %.0f\n", s.median, s.low,
                 s.high, t.minA(), tarnbench::Median(t.a), t.minB(), tarnbench::Median(t.b), options.repetitions,
                 oursCpb, peerCpb, hz);
    return std::fclose(out) == 0 ? 0 : 1;
}
