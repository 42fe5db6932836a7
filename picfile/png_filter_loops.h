// The PNG writer's filter loops, compiled once for each instruction level
// by a file of its own (picfile/png_filters_LEVEL.cpp), which defines
// TARN_PNG_FILTERS_SSE2 and TARN_PNG_FILTERS_NAME and includes this inside
// a namespace of its own.  Nothing here may use a template or an inline
// function from outside it: compiled with the level's flags, their copies
// could be the ones the whole program links to.
//
// All four filters and the five sums in one pass over the line: the bytes
// with nothing to their left (the first pixel) and those past the last
// block of sixteen a byte at a time, the rest sixteen at a time.

// What one byte adds to a sum: its distance from 0 taken as signed.
inline std::uint32_t Weight(std::uint8_t v) { return v < 128 ? v : 256u - v; }

inline std::uint8_t PaethPredictor(int a, int b, int c) {
    const int pa0 = b - c, pb0 = a - c;
    const int pa = pa0 < 0 ? -pa0 : pa0, pb = pb0 < 0 ? -pb0 : pb0;
    const int pc = pa0 + pb0 < 0 ? -(pa0 + pb0) : pa0 + pb0;
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Bytes [from, to) of the line, a byte at a time.
inline void FilterBytes(std::size_t bpp, const std::uint8_t* line, const std::uint8_t* prior, std::size_t n,
                        std::size_t from, std::size_t to, std::uint8_t* out, std::uint64_t* sums) {
    for (std::size_t i = from; i < to; ++i) {
        const int x = line[i], b = prior[i];
        const int a = i >= bpp ? line[i - bpp] : 0, c = i >= bpp ? prior[i - bpp] : 0;
        const std::uint8_t sub = static_cast<std::uint8_t>(x - a), up = static_cast<std::uint8_t>(x - b);
        const std::uint8_t avg = static_cast<std::uint8_t>(x - ((a + b) >> 1));
        const std::uint8_t paeth = static_cast<std::uint8_t>(x - PaethPredictor(a, b, c));
        out[i] = sub, out[n + i] = up, out[2 * n + i] = avg, out[3 * n + i] = paeth;
        sums[0] += Weight(static_cast<std::uint8_t>(x)), sums[1] += Weight(sub), sums[2] += Weight(up);
        sums[3] += Weight(avg), sums[4] += Weight(paeth);
    }
}

#if TARN_PNG_FILTERS_SSE2
// Each byte's distance from 0 as signed: the smaller of v and -v, unsigned.
inline __m128i Weights(__m128i v) { return _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v)); }

// Eight Paeth predictors in 16-bit lanes.
inline __m128i Paeth16(__m128i a, __m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i pa0 = _mm_sub_epi16(b, c), pb0 = _mm_sub_epi16(a, c), pc0 = _mm_add_epi16(pa0, pb0);
    const __m128i pa = _mm_max_epi16(pa0, _mm_sub_epi16(zero, pa0));
    const __m128i pb = _mm_max_epi16(pb0, _mm_sub_epi16(zero, pb0));
    const __m128i pc = _mm_max_epi16(pc0, _mm_sub_epi16(zero, pc0));
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i cOverB = _mm_cmpgt_epi16(pb, pc);
    const __m128i bc = _mm_or_si128(_mm_and_si128(cOverB, c), _mm_andnot_si128(cOverB, b));
    return _mm_or_si128(_mm_and_si128(notA, bc), _mm_andnot_si128(notA, a));
}
#endif

std::uint8_t FilterLine(std::size_t bpp, const std::uint8_t* line, const std::uint8_t* prior, std::size_t n,
                        std::uint8_t* out) {
    std::uint64_t sums[5] = {0, 0, 0, 0, 0};
    const std::size_t head = bpp < n ? bpp : n;
    FilterBytes(bpp, line, prior, n, 0, head, out, sums);
    std::size_t i = head;
#if TARN_PNG_FILTERS_SSE2
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
    __m128i s0 = zero, s1 = zero, s2 = zero, s3 = zero, s4 = zero;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i - bpp));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i - bpp));
        const __m128i sub = _mm_sub_epi8(x, a), up = _mm_sub_epi8(x, b);
        // The mean rounded down is the rounded-up one less the odd bit.
        const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        const __m128i avg = _mm_sub_epi8(x, mean);
        const __m128i predLow = Paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                                        _mm_unpacklo_epi8(c, zero));
        const __m128i predHigh = Paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                                         _mm_unpackhi_epi8(c, zero));
        const __m128i paeth = _mm_sub_epi8(x, _mm_packus_epi16(predLow, predHigh));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), sub);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n + i), up);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * n + i), avg);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * n + i), paeth);
        s0 = _mm_add_epi64(s0, _mm_sad_epu8(Weights(x), zero));
        s1 = _mm_add_epi64(s1, _mm_sad_epu8(Weights(sub), zero));
        s2 = _mm_add_epi64(s2, _mm_sad_epu8(Weights(up), zero));
        s3 = _mm_add_epi64(s3, _mm_sad_epu8(Weights(avg), zero));
        s4 = _mm_add_epi64(s4, _mm_sad_epu8(Weights(paeth), zero));
    }
    const __m128i lanes[5] = {s0, s1, s2, s3, s4};
    for (int f = 0; f < 5; ++f) {
        std::uint64_t halves[2];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), lanes[f]);
        sums[f] += halves[0] + halves[1];
    }
#endif
    FilterBytes(bpp, line, prior, n, i, n, out, sums);
    std::uint8_t chosen = 0;
    for (std::uint8_t f = 1; f < 5; ++f)
        if (sums[f] < sums[chosen]) chosen = f;
    return chosen;
}

const PngFilterLoops kLoops = {TARN_PNG_FILTERS_NAME, FilterLine};
