// SSSE3 variant of the row blend: five 3-byte pixels per 16-byte vector.
#include "blendrow.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace pellumin::blend {

namespace {

__attribute__((target("ssse3"))) inline __m128i pixelPattern(std::uint32_t c) {
    alignas(16) std::uint8_t b[16];
    for (int i = 0; i < 16; ++i)
        b[i] = std::uint8_t(c >> (8 * (i % 3)));
    return _mm_load_si128(reinterpret_cast<const __m128i *>(b));
}

// Per byte: AND of the three bytes of its pixel (byte 15 belongs to no whole pixel).
__attribute__((target("ssse3"))) inline __m128i allOfPixel(__m128i m, __m128i rot1, __m128i rot2) {
    return _mm_and_si128(m, _mm_and_si128(_mm_shuffle_epi8(m, rot1), _mm_shuffle_epi8(m, rot2)));
}

} // namespace

__attribute__((target("ssse3"))) void blendRowSsse3(const std::uint8_t *p, const std::uint8_t *s,
                                                    std::uint8_t *d, int n, std::uint32_t ko,
                                                    std::uint32_t k, unsigned t) {
    const __m128i koPat = pixelPattern(ko);
    const __m128i kPat = pixelPattern(k);
    const __m128i rot1 = _mm_setr_epi8(1, 2, 0, 4, 5, 3, 7, 8, 6, 10, 11, 9, 13, 14, 12, 15);
    const __m128i rot2 = _mm_setr_epi8(2, 0, 1, 5, 3, 4, 8, 6, 7, 11, 9, 10, 14, 12, 13, 15);
    const __m128i tw = _mm_set1_epi16(short(t));
    const __m128i ow = _mm_set1_epi16(short(256 - t));
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    // Each step writes 16 bytes but owns 15; keep a later pixel behind so the
    // spare byte is always written again with its right value.
    for (; i + 6 <= n; i += 5, p += 15, s += 15, d += 15) {
        const __m128i pv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        sv = _mm_or_si128(sv, allOfPixel(_mm_cmpeq_epi8(sv, koPat), rot1, rot2));
        const __m128i keep = allOfPixel(_mm_cmpeq_epi8(sv, kPat), rot1, rot2);
        const __m128i lo =
            _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(pv, zero), tw),
                                         _mm_mullo_epi16(_mm_unpacklo_epi8(sv, zero), ow)),
                           8);
        const __m128i hi =
            _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(pv, zero), tw),
                                         _mm_mullo_epi16(_mm_unpackhi_epi8(sv, zero), ow)),
                           8);
        const __m128i mixed = _mm_packus_epi16(lo, hi);
        const __m128i out = _mm_or_si128(_mm_and_si128(keep, pv), _mm_andnot_si128(keep, mixed));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d), out);
    }
    blendRowScalar(p, s, d, n - i, ko, k, t);
}

} // namespace pellumin::blend
#endif
