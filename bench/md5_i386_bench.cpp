// MD5 throughput of 1 MiB on 32-bit x86, ours against OpenSSL's EVP_Digest,
// both built for i386: the plug-ins' own platform is 32-bit, where there
// are half as many registers for the four chaining values, the message
// words and the temporaries.
//
// Built with g++ -m32 by scripts/bench.sh, without Google Benchmark (there
// is no 32-bit build of it to link against).  Repetitions alternate between
// ours and the peer, each going first in turn; the medians go to the file
// named on the command line as one line that tarn-bench --merge reads:
//   KEY ours_median ours_low ours_high peer_median peer_low peer_high repetitions
// (nanoseconds per message).
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "digest/md5.h"

namespace {

constexpr std::size_t kMessageBytes = 1 << 20;
constexpr int kRepetitions = 15;
constexpr double kRepetitionSeconds = 0.1;

volatile unsigned char gSink;

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Ours(const unsigned char* message) {
    tarn::Md5Context ctx;
    std::uint8_t digest[16];
    tarn::Md5Init(&ctx);
    tarn::Md5Update(static_cast<std::uint32_t>(kMessageBytes), message, &ctx);
    tarn::Md5Final(&ctx, digest);
    gSink = digest[0];
}

void Peer(const unsigned char* message) {
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_Digest(message, kMessageBytes, digest, &length, EVP_md5(), nullptr);
    gSink = digest[0];
}

// Nanoseconds per message over a batch of n messages.
double Time(void (*fn)(const unsigned char*), const unsigned char* message, int n) {
    const double start = Seconds();
    for (int i = 0; i < n; ++i) fn(message);
    return (Seconds() - start) * 1e9 / n;
}

struct Stats {
    double median, low, high;
};

Stats StatsOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    std::vector<unsigned char> message(kMessageBytes);
    std::uint32_t x = 12345;
    for (unsigned char& b : message) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 24);
    }

    // Warm up both and size the batches to about a tenth of a second.
    const double once = std::max(Time(Ours, message.data(), 3), Time(Peer, message.data(), 3));
    const int n = std::max(1, static_cast<int>(kRepetitionSeconds * 1e9 / once));

    std::vector<double> ours, peer;
    for (int r = 0; r < kRepetitions; ++r) {
        if (r % 2 == 0) {
            ours.push_back(Time(Ours, message.data(), n));
            peer.push_back(Time(Peer, message.data(), n));
        } else {
            peer.push_back(Time(Peer, message.data(), n));
            ours.push_back(Time(Ours, message.data(), n));
        }
    }
    const Stats o = StatsOf(ours), p = StatsOf(peer);
    std::printf("md5_1MiB i386: ours %.1f us, OpenSSL %.1f us per MiB (medians of %d), ratio %.3f\n", o.median / 1e3,
                p.median / 1e3, kRepetitions, p.median / o.median);

    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "md5_1MiB_vs_openssl_i386 %.1f %.1f %.1f %.1f %.1f %.1f %d\n", o.median, o.low, o.high, p.median,
                 p.low, p.high, kRepetitions);
    return std::fclose(out) == 0 ? 0 : 1;
}
