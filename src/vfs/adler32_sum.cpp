#include "vfs/adler32_sum.h"

#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KWV_ADLER32_SSSE3 1
#endif

namespace {

constexpr uint32_t ADLER_MODULUS = 65521;
// The most bytes whose sums stay below 2^32 before they are reduced, rounded down to a whole
// number of 32-byte steps (zlib's NMAX is 5552).
constexpr size_t ADLER_RUN = 5552 / 32 * 32;

#ifdef KWV_ADLER32_SSSE3
// 32 bytes a step: the plain sum of each half by SAD, the weighted sum (32 down to 1) by a
// multiply-add of the bytes with their weights; the first sum's value before each step, counted 32
// times, joins the second at the end of the run.
__attribute__((target("ssse3"))) uint32_t adler32_ssse3(uint32_t adler, const unsigned char* bytes,
                                                        size_t length) {
    uint32_t sum1 = adler & 0xFFFF;
    uint32_t sum2 = adler >> 16;
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i weights_high =
        _mm_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17);
    const __m128i weights_low =
        _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    while (length >= 32) {
        const size_t run = length < ADLER_RUN ? length / 32 * 32 : ADLER_RUN;
        length -= run;
        __m128i plain = _mm_cvtsi32_si128(static_cast<int>(sum1));
        __m128i weighted = _mm_cvtsi32_si128(static_cast<int>(sum2));
        __m128i earlier = zero;  // the plain sum before each step, added up
        for (size_t i = 0; i < run; i += 32) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 16));
            earlier = _mm_add_epi32(earlier, plain);
            plain =
                _mm_add_epi32(plain, _mm_add_epi32(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero)));
            weighted =
                _mm_add_epi32(weighted, _mm_madd_epi16(_mm_maddubs_epi16(a, weights_high), ones));
            weighted =
                _mm_add_epi32(weighted, _mm_madd_epi16(_mm_maddubs_epi16(b, weights_low), ones));
        }
        weighted = _mm_add_epi32(weighted, _mm_slli_epi32(earlier, 5));
        plain = _mm_add_epi32(plain, _mm_shuffle_epi32(plain, 0x4E));
        plain = _mm_add_epi32(plain, _mm_shuffle_epi32(plain, 0xB1));
        weighted = _mm_add_epi32(weighted, _mm_shuffle_epi32(weighted, 0x4E));
        weighted = _mm_add_epi32(weighted, _mm_shuffle_epi32(weighted, 0xB1));
        sum1 = static_cast<uint32_t>(_mm_cvtsi128_si32(plain)) % ADLER_MODULUS;
        sum2 = static_cast<uint32_t>(_mm_cvtsi128_si32(weighted)) % ADLER_MODULUS;
        bytes += run;
    }
    // Fewer than 32 bytes are left: their sums stay far below 2^32.
    for (; length > 0; --length) {
        sum1 += *bytes++;
        sum2 += sum1;
    }
    return (sum1 % ADLER_MODULUS) | ((sum2 % ADLER_MODULUS) << 16);
}

bool has_ssse3() {
    static const bool present = [] {
        __builtin_cpu_init();  // a first use may come before the runtime has asked the processor
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return present;
}
#endif

}  // namespace

uint32_t adler32_update(uint32_t adler, const unsigned char* bytes, size_t length) {
#ifdef KWV_ADLER32_SSSE3
    if (has_ssse3()) return adler32_ssse3(adler, bytes, length);
#endif
    // zlib takes its lengths as uInt: a longer run goes in pieces.
    while (length > 0) {
        const size_t piece = length < (size_t{1} << 30) ? length : size_t{1} << 30;
        adler = static_cast<uint32_t>(::adler32(adler, bytes, static_cast<uInt>(piece)));
        bytes += piece;
        length -= piece;
    }
    return adler;
}
