// The 64 steps of an MD5 compression, as templates over where the message
// words come from: Rounds for one chain, and Rounds2 for two independent
// chains side by side where the processor has the registers for them
// (TARN_MD5_TWO_LANES).  Used by md5.cpp, and by the test that holds two
// lanes against two single compressions; internal linkage throughout.
//
// The compression is written out as its 64 steps with literal constants and
// rotations: MD5 is one long chain of dependent additions, so what decides
// the speed is how few operations lie between one step's result and the
// next step's, not how much work there is in total.  The boolean functions
// are therefore arranged so that as much as possible is computed from the
// older state words while the newest one is still being produced:
//
//   F(b,c,d) = (b & c) | (~b & d)  as  ((c ^ d) & b) ^ d     (c ^ d early)
//   G(b,c,d) = (b & d) | (c & ~d)  as two separate additions of
//              (~d & c) and (d & b); the two never have a bit in common,
//              so adding them is the same as or-ing them, and (~d & c)
//              does not need b at all
//   H(b,c,d) = b ^ c ^ d                                      (c ^ d early)
//   I(b,c,d) = c ^ (b | ~d)                                   (~d early)
//
// and the step constant and message word are added to a first, off the
// chain.  What is left on the chain per step is then the boolean function's
// depth in the newest word (two operations for F and I, one for G and H),
// the add into a, the rotation and the add of b: 5, 4, 4 and 5 one-cycle
// operations for the four rounds, 288 cycles a block or 4.5 cycles a byte
// on any core whose simple integer operations take a cycle, however wide.
// gcc at -O2 reaches that within about 1% on x86-64 and i386, keeping the
// four words in registers across the blocks of a long input; the forms
// F = (b & c) + (~b & d), or the and-not of the I round, are no shorter.
#pragma once

#include <bit>
#include <cstdint>

namespace tarn {
namespace {

// One step: a = b + ((a + k + x + f(b,c,d)) <<< s), with w(i) the message
// word i.
#define MD5_F(w, a, b, c, d, i, k, s)               \
    a += (k) + w(i);                                \
    a += ((c ^ d) & b) ^ d;                         \
    a = std::rotl(a, s) + b;

#define MD5_G(w, a, b, c, d, i, k, s)               \
    a += (k) + w(i);                                \
    a += ~d & c;                                    \
    a += d & b;                                     \
    a = std::rotl(a, s) + b;

#define MD5_H(w, a, b, c, d, i, k, s)               \
    a += (k) + w(i);                                \
    a += (c ^ d) ^ b;                               \
    a = std::rotl(a, s) + b;

#define MD5_I(w, a, b, c, d, i, k, s)               \
    a += (k) + w(i);                                \
    a += c ^ (b | ~d);                              \
    a = std::rotl(a, s) + b;

// The 64 steps in order, each as STEP(round, a, b, c, d, word, constant,
// rotation) with round one of MD5_F, MD5_G, MD5_H, MD5_I.
#define MD5_STEPS(STEP)                                  \
    STEP(MD5_F, a, b, c, d,  0, 0xd76aa478u,  7)         \
    STEP(MD5_F, d, a, b, c,  1, 0xe8c7b756u, 12)         \
    STEP(MD5_F, c, d, a, b,  2, 0x242070dbu, 17)         \
    STEP(MD5_F, b, c, d, a,  3, 0xc1bdceeeu, 22)         \
    STEP(MD5_F, a, b, c, d,  4, 0xf57c0fafu,  7)         \
    STEP(MD5_F, d, a, b, c,  5, 0x4787c62au, 12)         \
    STEP(MD5_F, c, d, a, b,  6, 0xa8304613u, 17)         \
    STEP(MD5_F, b, c, d, a,  7, 0xfd469501u, 22)         \
    STEP(MD5_F, a, b, c, d,  8, 0x698098d8u,  7)         \
    STEP(MD5_F, d, a, b, c,  9, 0x8b44f7afu, 12)         \
    STEP(MD5_F, c, d, a, b, 10, 0xffff5bb1u, 17)         \
    STEP(MD5_F, b, c, d, a, 11, 0x895cd7beu, 22)         \
    STEP(MD5_F, a, b, c, d, 12, 0x6b901122u,  7)         \
    STEP(MD5_F, d, a, b, c, 13, 0xfd987193u, 12)         \
    STEP(MD5_F, c, d, a, b, 14, 0xa679438eu, 17)         \
    STEP(MD5_F, b, c, d, a, 15, 0x49b40821u, 22)         \
                                                         \
    STEP(MD5_G, a, b, c, d,  1, 0xf61e2562u,  5)         \
    STEP(MD5_G, d, a, b, c,  6, 0xc040b340u,  9)         \
    STEP(MD5_G, c, d, a, b, 11, 0x265e5a51u, 14)         \
    STEP(MD5_G, b, c, d, a,  0, 0xe9b6c7aau, 20)         \
    STEP(MD5_G, a, b, c, d,  5, 0xd62f105du,  5)         \
    STEP(MD5_G, d, a, b, c, 10, 0x02441453u,  9)         \
    STEP(MD5_G, c, d, a, b, 15, 0xd8a1e681u, 14)         \
    STEP(MD5_G, b, c, d, a,  4, 0xe7d3fbc8u, 20)         \
    STEP(MD5_G, a, b, c, d,  9, 0x21e1cde6u,  5)         \
    STEP(MD5_G, d, a, b, c, 14, 0xc33707d6u,  9)         \
    STEP(MD5_G, c, d, a, b,  3, 0xf4d50d87u, 14)         \
    STEP(MD5_G, b, c, d, a,  8, 0x455a14edu, 20)         \
    STEP(MD5_G, a, b, c, d, 13, 0xa9e3e905u,  5)         \
    STEP(MD5_G, d, a, b, c,  2, 0xfcefa3f8u,  9)         \
    STEP(MD5_G, c, d, a, b,  7, 0x676f02d9u, 14)         \
    STEP(MD5_G, b, c, d, a, 12, 0x8d2a4c8au, 20)         \
                                                         \
    STEP(MD5_H, a, b, c, d,  5, 0xfffa3942u,  4)         \
    STEP(MD5_H, d, a, b, c,  8, 0x8771f681u, 11)         \
    STEP(MD5_H, c, d, a, b, 11, 0x6d9d6122u, 16)         \
    STEP(MD5_H, b, c, d, a, 14, 0xfde5380cu, 23)         \
    STEP(MD5_H, a, b, c, d,  1, 0xa4beea44u,  4)         \
    STEP(MD5_H, d, a, b, c,  4, 0x4bdecfa9u, 11)         \
    STEP(MD5_H, c, d, a, b,  7, 0xf6bb4b60u, 16)         \
    STEP(MD5_H, b, c, d, a, 10, 0xbebfbc70u, 23)         \
    STEP(MD5_H, a, b, c, d, 13, 0x289b7ec6u,  4)         \
    STEP(MD5_H, d, a, b, c,  0, 0xeaa127fau, 11)         \
    STEP(MD5_H, c, d, a, b,  3, 0xd4ef3085u, 16)         \
    STEP(MD5_H, b, c, d, a,  6, 0x04881d05u, 23)         \
    STEP(MD5_H, a, b, c, d,  9, 0xd9d4d039u,  4)         \
    STEP(MD5_H, d, a, b, c, 12, 0xe6db99e5u, 11)         \
    STEP(MD5_H, c, d, a, b, 15, 0x1fa27cf8u, 16)         \
    STEP(MD5_H, b, c, d, a,  2, 0xc4ac5665u, 23)         \
                                                         \
    STEP(MD5_I, a, b, c, d,  0, 0xf4292244u,  6)         \
    STEP(MD5_I, d, a, b, c,  7, 0x432aff97u, 10)         \
    STEP(MD5_I, c, d, a, b, 14, 0xab9423a7u, 15)         \
    STEP(MD5_I, b, c, d, a,  5, 0xfc93a039u, 21)         \
    STEP(MD5_I, a, b, c, d, 12, 0x655b59c3u,  6)         \
    STEP(MD5_I, d, a, b, c,  3, 0x8f0ccc92u, 10)         \
    STEP(MD5_I, c, d, a, b, 10, 0xffeff47du, 15)         \
    STEP(MD5_I, b, c, d, a,  1, 0x85845dd1u, 21)         \
    STEP(MD5_I, a, b, c, d,  8, 0x6fa87e4fu,  6)         \
    STEP(MD5_I, d, a, b, c, 15, 0xfe2ce6e0u, 10)         \
    STEP(MD5_I, c, d, a, b,  6, 0xa3014314u, 15)         \
    STEP(MD5_I, b, c, d, a, 13, 0x4e0811a1u, 21)         \
    STEP(MD5_I, a, b, c, d,  4, 0xf7537e82u,  6)         \
    STEP(MD5_I, d, a, b, c, 11, 0xbd3af235u, 10)         \
    STEP(MD5_I, c, d, a, b,  2, 0x2ad7d2bbu, 15)         \
    STEP(MD5_I, b, c, d, a,  9, 0xeb86d391u, 21)

// The four rounds on a, b, c, d; x(i) yields message word i.  Written once
// and instantiated for words in host order (Md5Transform) and for raw input
// bytes (the bulk path of Md5Update), so that long input is compressed
// straight from the caller's buffer without a copy.
#define MD5_ONE_LANE(round, a, b, c, d, i, k, s) round(x, a, b, c, d, i, k, s)

template <class Words>
[[gnu::always_inline]] inline void Rounds(std::uint32_t& a, std::uint32_t& b,
                                          std::uint32_t& c, std::uint32_t& d,
                                          Words x) noexcept {
    MD5_STEPS(MD5_ONE_LANE)
}

// Two compressions at once, step by step: a, b, c, d over the words x(i)
// and a2, b2, c2, d2 over y(i).  The two chains share nothing, so a core
// that can start three or four simple operations a cycle runs the second in
// the gaps the first one's dependencies leave: on x86-64 the pair takes
// about 1.1 times one compression.  It needs registers for eight chaining
// values besides the temporaries, which 32-bit x86 does not have: there
// the spilled lane made the pair take from 1.2 to 2.6 times one
// compression, varying from run to run, so that target compresses the two
// blocks one after the other, and has no two-lane code at all.
#if defined(__x86_64__) || defined(_M_X64) || defined(__aarch64__) || defined(_M_ARM64)
#define TARN_MD5_TWO_LANES 1
#else
#define TARN_MD5_TWO_LANES 0
#endif

#if TARN_MD5_TWO_LANES
#define MD5_TWO_LANES(round, a, b, c, d, i, k, s) \
    round(x, a, b, c, d, i, k, s)                 \
    round(y, a##2, b##2, c##2, d##2, i, k, s)

template <class WordsX, class WordsY>
[[gnu::always_inline]] inline void Rounds2(std::uint32_t& a, std::uint32_t& b,
                                           std::uint32_t& c, std::uint32_t& d, WordsX x,
                                           std::uint32_t& a2, std::uint32_t& b2,
                                           std::uint32_t& c2, std::uint32_t& d2,
                                           WordsY y) noexcept {
    MD5_STEPS(MD5_TWO_LANES)
}
#undef MD5_TWO_LANES
#endif

#undef MD5_ONE_LANE
#undef MD5_STEPS
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

}  // namespace
}  // namespace tarn
