// Sixteen-bytes-at-a-time helpers for the passes' fast paths, and a search
// for the first of a few bytes that works with or without SSE2.
#ifndef QEL_BYTE_SCAN_H
#define QEL_BYTE_SCAN_H

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Where the processor may lack SSSE3, the fast paths classify bytes with
// SSE2 alone and take its shuffle when the processor has it.
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && \
    !defined(QEL_NO_SSSE3)
#define QEL_BYTE_SHUFFLE 1
#include <tmmintrin.h>
#else
#define QEL_BYTE_SHUFFLE 0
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

#if QEL_BYTE_SHUFFLE
// The classes of a byte as the bits its two halves share in two tables.
struct NibbleClasses {
  std::array<unsigned char, 16> low{};
  std::array<unsigned char, 16> high{};
  constexpr void add(unsigned char c, unsigned char bit) {
    low[c & 15] |= bit;
    high[c >> 4] |= bit;
  }
  constexpr unsigned char of(int c) const {
    return c >= 0x80 ? 0 : static_cast<unsigned char>(low[c & 15] & high[c >> 4]);
  }
};

// The high halves of sixteen bytes, for nibble_classes().
inline __m128i high_nibbles(__m128i bytes) {
  return _mm_and_si128(_mm_srli_epi16(bytes, 4), _mm_set1_epi8(0x0f));
}

// The classes of sixteen bytes, given their high halves.
__attribute__((target("ssse3"))) inline __m128i nibble_classes(const NibbleClasses& t,
                                                               __m128i bytes, __m128i high) {
  const __m128i low_table = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.low.data()));
  const __m128i high_table = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.high.data()));
  // A byte from 0x80 on picks 0 from the low table.
  return _mm_and_si128(_mm_shuffle_epi8(low_table, bytes), _mm_shuffle_epi8(high_table, high));
}

// Whether this processor has SSSE3 (and POPCNT), asked once per process.
inline bool processor_has_ssse3() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
}
inline bool processor_has_popcnt() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("popcnt") != 0;
  }();
  return has;
}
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

// Whether the fast paths may take the shuffle's classifications here.
inline bool can_shuffle_bytes() {
#if QEL_BYTE_SHUFFLE
  return processor_has_ssse3();
#else
  return false;
#endif
}

}  // namespace qel

#endif  // QEL_BYTE_SCAN_H
