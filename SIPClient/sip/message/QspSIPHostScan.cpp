#include "SIPClient/sip/message/QspSIPHostScan.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Sixteen bytes at a time where the text has them: every URI and Via of a message has its host
// read here.
const char* QspScanHost(const char* p, const char* end) {
    char previous = 'a';
#ifdef __SSE2__
    const __m128i lowerBit = _mm_set1_epi8(0x20), a = _mm_set1_epi8('a'), letters = _mm_set1_epi8(25);
    const __m128i zero = _mm_set1_epi8('0'), digits = _mm_set1_epi8(9);
    const __m128i underscore = _mm_set1_epi8('_'), dot = _mm_set1_epi8('.'), hyphen = _mm_set1_epi8('-');
    unsigned dotBefore = 0, edgeBefore = 0;  // the byte before the block: a '.'; a '.' or '-'
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i l = _mm_sub_epi8(_mm_or_si128(v, lowerBit), a);
        __m128i d = _mm_sub_epi8(v, zero);
        __m128i dots = _mm_cmpeq_epi8(v, dot), hyphens = _mm_cmpeq_epi8(v, hyphen);
        __m128i in = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(l, letters), l), _mm_cmpeq_epi8(_mm_min_epu8(d, digits), d)),
            _mm_or_si128(_mm_cmpeq_epi8(v, underscore), _mm_or_si128(dots, hyphens)));
        unsigned stop = ~static_cast<unsigned>(_mm_movemask_epi8(in)) & 0xFFFFu;
        unsigned dm = static_cast<unsigned>(_mm_movemask_epi8(dots)),
                 hm = static_cast<unsigned>(_mm_movemask_epi8(hyphens));
        unsigned edges = dm | hm;
        unsigned bad = (dm & ((edges << 1) | edgeBefore)) | (hm & ((dm << 1) | dotBefore));
        unsigned inside = stop != 0 ? (stop & (0u - stop)) - 1 : 0xFFFFu;
        if ((bad & inside) != 0) return nullptr;
        if (stop != 0) return p + __builtin_ctz(stop);
        dotBefore = dm >> 15;
        edgeBefore = edges >> 15;
        p += 16;
    }
    previous = dotBefore != 0 ? '.' : edgeBefore != 0 ? '-' : 'a';
#endif
    for (;; ++p) {
        const char c = p < end ? *p : 0;
        if (QspIsHostWordByte(static_cast<uint8_t>(c))) {
            previous = 'a';
            continue;
        }
        if (c == '.') {
            if (previous == '.' || previous == '-') return nullptr;
        } else if (c == '-') {
            if (previous == '.') return nullptr;
        } else {
            return p;
        }
        previous = c;
    }
}
