// The PNG reader's row loops, compiled once for each instruction level by
// a file of its own (picfile/png_rows_LEVEL.cpp), which defines
// TARN_PNG_ROWS_SSE2 and TARN_PNG_ROWS_NAME and includes this inside a
// namespace of its own.  Nothing here may use a template or an inline
// function from outside it: compiled with the level's flags, their copies
// could be the ones the whole program links to.
//
// Each loop matches the byte-at-a-time one in UnfilterLinePlain: the first
// pixel apart (it has nothing to its left), then no test but the loop's own.


void UnfilterUp(std::uint8_t* cur, const std::uint8_t* up, std::size_t n) {
    std::size_t i = 0;
#if TARN_PNG_ROWS_SSE2
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + i), _mm_add_epi8(x, b));
    }
#endif
    for (; i < n; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + up[i]);
}

template <std::size_t B>
void UnfilterSub(std::uint8_t* cur, std::size_t n) {
    std::size_t i = B;
#if TARN_PNG_ROWS_SSE2
    if (B == 4 || B == 8) {
        // Sixteen bytes at a time: each pixel plus all before it in the
        // block (a prefix sum by shifts), plus the last pixel of the block
        // before.
        __m128i carry = _mm_setzero_si128();
        for (i = 0; i + 16 <= n; i += 16) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
            if (B == 4) x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
            x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
            x = _mm_add_epi8(x, carry);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + i), x);
            carry = B == 4 ? _mm_shuffle_epi32(x, _MM_SHUFFLE(3, 3, 3, 3)) : _mm_unpackhi_epi64(x, x);
        }
        if (i == 0) i = B;
    }
#endif
    for (; i < n; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + cur[i - B]);
}

template <std::size_t B>
void UnfilterAverage(std::uint8_t* cur, const std::uint8_t* up, std::size_t n) {
    for (std::size_t i = 0; i < B && i < n; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + up[i] / 2);
    std::size_t i = B;
#if TARN_PNG_ROWS_SSE2
    if (B == 3 || B == 4) {
        // A pixel at a time in the low bytes of a register: the mean
        // rounded down is the rounded-up one less the odd bit.
        const __m128i one = _mm_set1_epi8(1);
        std::uint32_t v = 0;
        std::memcpy(&v, cur, B);
        __m128i a = _mm_cvtsi32_si128(static_cast<int>(v));
        for (; i + 4 <= n; i += B) {  // four bytes read and written, B kept
            std::uint32_t xb = 0, bb = 0;
            std::memcpy(&xb, cur + i, 4);
            std::memcpy(&bb, up + i, 4);
            const __m128i x = _mm_cvtsi32_si128(static_cast<int>(xb)), b = _mm_cvtsi32_si128(static_cast<int>(bb));
            const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
            a = _mm_add_epi8(x, mean);
            const std::uint32_t out = static_cast<std::uint32_t>(_mm_cvtsi128_si32(a));
            std::memcpy(cur + i, &out, B);
        }
    }
#endif
    for (; i < n; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + (cur[i - B] + up[i]) / 2);
}

// The predictor without branches: a, b or c, whichever is nearest to
// a + b - c, ties to a, then b.
inline std::uint8_t PaethNearest(int a, int b, int c) {
    const int pa0 = b - c, pb0 = a - c;
    const int pa = pa0 < 0 ? -pa0 : pa0, pb = pb0 < 0 ? -pb0 : pb0;
    const int pc = pa0 + pb0 < 0 ? -(pa0 + pb0) : pa0 + pb0;
    const int bc = pb <= pc ? b : c;
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : bc);
}

#if TARN_PNG_ROWS_SSE2
// Paeth for one pixel of 3 or 4 samples, as 16-bit lanes: x the filtered
// samples, a, b, c the left, upper and upper-left pixels unfiltered; the
// pixel unfiltered.  pa does not wait for the pixel to the left, the rest
// does, so the choice is made by comparisons, not by a minimum.
inline __m128i PaethPixel(__m128i x, __m128i a, __m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128();
    const auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    const __m128i pa0 = _mm_sub_epi16(b, c), pb0 = _mm_sub_epi16(a, c);
    const __m128i pa = abs16(pa0), pb = abs16(pb0), pc = abs16(_mm_add_epi16(pa0, pb0));
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i isC = _mm_cmpgt_epi16(pb, pc);
    const __m128i bc = _mm_or_si128(_mm_and_si128(isC, c), _mm_andnot_si128(isC, b));
    const __m128i nearest = _mm_or_si128(_mm_and_si128(notA, bc), _mm_andnot_si128(notA, a));
    return _mm_and_si128(_mm_add_epi16(x, nearest), _mm_set1_epi16(0xFF));
}

// B bytes of a pixel (four read) as 16-bit lanes, and back (B written).
template <std::size_t B>
__m128i LoadPixel(const std::uint8_t* p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, B);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128());
}
template <std::size_t B>
void StorePixel(std::uint8_t* p, __m128i v) {
    const std::uint32_t out = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
    std::memcpy(p, &out, B);
}
#endif

template <std::size_t B>
void UnfilterPaethFrom(std::size_t i, std::uint8_t* cur, const std::uint8_t* up, std::size_t n) {
    for (; i < n; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + PaethNearest(cur[i - B], up[i], up[i - B]));
}

template <std::size_t B>
void UnfilterPaeth(std::uint8_t* cur, const std::uint8_t* up, std::size_t n) {
    for (std::size_t i = 0; i < B && i < n; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + up[i]);
    std::size_t i = B;
#if TARN_PNG_ROWS_SSE2
    if (B == 3 || B == 4) {
        __m128i a = LoadPixel<B>(cur), c = LoadPixel<B>(up);
        for (; i + 4 <= n; i += B) {  // four bytes read, B kept
            const __m128i b = LoadPixel<4>(up + i);
            a = PaethPixel(LoadPixel<4>(cur + i), a, b, c);
            c = b;
            StorePixel<B>(cur + i, a);
        }
    }
#endif
    UnfilterPaethFrom<B>(i, cur, up, n);
}

// Two Paeth lines one under the other, pixel by pixel together: the
// second's pixel needs only the first's pixel just made, so the two chains
// of pixels each waiting for the one to its left overlap.
template <std::size_t B>
void UnfilterPaethTwo(std::uint8_t* first, std::uint8_t* second, const std::uint8_t* up, std::size_t n) {
#if TARN_PNG_ROWS_SSE2
    if ((B == 3 || B == 4) && n >= B) {
        for (std::size_t k = 0; k < B; ++k) {
            first[k] = static_cast<std::uint8_t>(first[k] + up[k]);
            second[k] = static_cast<std::uint8_t>(second[k] + first[k]);
        }
        __m128i a1 = LoadPixel<B>(first), c1 = LoadPixel<B>(up), a2 = LoadPixel<B>(second), c2 = a1;
        std::size_t i = B;
        for (; i + 4 <= n; i += B) {
            const __m128i b1 = LoadPixel<4>(up + i);
            a1 = PaethPixel(LoadPixel<4>(first + i), a1, b1, c1);
            c1 = b1;
            StorePixel<B>(first + i, a1);
            a2 = PaethPixel(LoadPixel<4>(second + i), a2, a1, c2);
            c2 = a1;
            StorePixel<B>(second + i, a2);
        }
        UnfilterPaethFrom<B>(i, first, up, n);
        UnfilterPaethFrom<B>(i, second, first, n);
        return;
    }
#endif
    UnfilterPaeth<B>(first, up, n);
    UnfilterPaeth<B>(second, first, n);
}

template <std::size_t B>
bool UnfilterFor(std::uint8_t filter, std::uint8_t* cur, const std::uint8_t* up, std::size_t n) {
    switch (filter) {
        case 0: return true;
        case 1: UnfilterSub<B>(cur, n); return true;
        case 2: UnfilterUp(cur, up, n); return true;
        case 3: UnfilterAverage<B>(cur, up, n); return true;
        case 4: UnfilterPaeth<B>(cur, up, n); return true;
        default: return false;
    }
}


bool Unfilter(std::uint8_t filter, std::size_t bpp, std::uint8_t* cur, const std::uint8_t* up, std::size_t n) {
    switch (bpp) {
        case 1: return UnfilterFor<1>(filter, cur, up, n);
        case 2: return UnfilterFor<2>(filter, cur, up, n);
        case 3: return UnfilterFor<3>(filter, cur, up, n);
        case 4: return UnfilterFor<4>(filter, cur, up, n);
        case 6: return UnfilterFor<6>(filter, cur, up, n);
        case 8: return UnfilterFor<8>(filter, cur, up, n);
        default: return UnfilterLinePlain(filter, bpp, cur, up, n);
    }
}

void UnfilterPaethPair(std::size_t bpp, std::uint8_t* first, std::uint8_t* second, const std::uint8_t* prior,
                        std::size_t n) {
    switch (bpp) {
        case 3: UnfilterPaethTwo<3>(first, second, prior, n); break;
        case 4: UnfilterPaethTwo<4>(first, second, prior, n); break;
        default:
            Unfilter(4, bpp, first, prior, n);
            Unfilter(4, bpp, second, first, n);
    }
}

// 8-bit RGBA samples as BGRA pixels, packed, and their alphas into
// `alphaRow` when it is not null.
void RgbaToBgra(const std::uint8_t* line, std::size_t count, std::uint8_t* row, std::uint8_t* alphaRow) {
    std::size_t i = 0;
#if TARN_PNG_ROWS_SSE2
    // Sixteen pixels at a time: red and blue swapped as the 16-bit halves
    // of each pixel, the alphas packed down to bytes.
    const __m128i ga = _mm_set1_epi32(static_cast<int>(0xFF00FF00u)), rb = _mm_set1_epi32(0x00FF00FF);
    for (; i + 16 <= count; i += 16) {
        __m128i alphas[4];
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 4 * i + 16 * k));
            __m128i swapped = _mm_shufflelo_epi16(_mm_and_si128(v, rb), _MM_SHUFFLE(2, 3, 0, 1));
            swapped = _mm_shufflehi_epi16(swapped, _MM_SHUFFLE(2, 3, 0, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * i + 16 * k), _mm_or_si128(swapped, _mm_and_si128(v, ga)));
            alphas[k] = _mm_srli_epi32(v, 24);
        }
        if (alphaRow) {
            const __m128i low = _mm_packs_epi32(alphas[0], alphas[1]), high = _mm_packs_epi32(alphas[2], alphas[3]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(alphaRow + i), _mm_packus_epi16(low, high));
        }
    }
#endif
    for (; i < count; ++i) {
        const std::uint8_t* p = line + 4 * i;
        std::uint8_t* d = row + 4 * i;
        d[0] = p[2], d[1] = p[1], d[2] = p[0], d[3] = p[3];
        if (alphaRow) alphaRow[i] = p[3];
    }
}

const PngRowLoops kLoops = {TARN_PNG_ROWS_NAME, Unfilter, UnfilterPaethPair, RgbaToBgra};
