// Sixteen-bytes-at-a-time helpers for the passes' fast paths, and a search
// for the first of a few bytes that works with or without SSE2.
#ifndef QEL_BYTE_SCAN_H
#define QEL_BYTE_SCAN_H

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qel {

#if defined(__SSE2__)
inline __m128i load16(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// All ones in the lanes that hold c.
inline __m128i bytes_equal(__m128i bytes, char c) {
  return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c));
}

// All ones in the lanes that hold a byte from lo to hi.
inline __m128i bytes_between(__m128i bytes, char lo, char hi) {
  const __m128i offset = _mm_sub_epi8(bytes, _mm_set1_epi8(lo));
  return _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(static_cast<char>(hi - lo))), offset);
}

// A bit for each lane whose top bit is set.
inline unsigned mask_of(__m128i lanes) { return static_cast<unsigned>(_mm_movemask_epi8(lanes)); }
#endif

// The first byte from p on that is one of cs, or end.
template <class... Chars>
const unsigned char* find_first_of(const unsigned char* p, const unsigned char* end, Chars... cs) {
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    const __m128i bytes = load16(p);
    __m128i hits = _mm_setzero_si128();
    ((hits = _mm_or_si128(hits, bytes_equal(bytes, static_cast<char>(cs)))), ...);
    const unsigned found = mask_of(hits);
    if (found != 0) return p + __builtin_ctz(found);
  }
#endif
  while (p != end && ((*p != static_cast<unsigned char>(cs)) && ...)) ++p;
  return p;
}

}  // namespace qel

#endif  // QEL_BYTE_SCAN_H
