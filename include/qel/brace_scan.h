// The brace inserter's sixteen-byte scan: how bytes take part in a run of
// code its fast path copies, the keywords' packed letters and their perfect
// hash, and the SSE2 and SSSE3 classifications of sixteen bytes at a time up
// to the first that the per-byte rules must see.
#ifndef QEL_BRACE_SCAN_H
#define QEL_BRACE_SCAN_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qel/byte_scan.h"

namespace qel::brace_scan {

constexpr bool is_lower(int c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_upper(int c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_name_char(int c) { return is_lower(c) || is_upper(c) || is_digit(c) || c == '_'; }
// A run of lower-case letters ended by one of these is part of a longer name.
constexpr bool continues_name(int c) { return is_upper(c) || is_digit(c) || c == '_'; }

// How a byte of code takes part in a run the fast path copies. The classes
// from word_end on end the word, as the keyword test does.
enum class RunClass : std::uint8_t {
  lower,         // may belong to a keyword
  blank,         // leaves the word as it is
  name,          // ends the word, which then cannot be a keyword
  word_end,      // ends the word, which may be a keyword
  open_paren,    // the classes below end the word as well
  close_paren,   // may end a head
  open_brace,    // opens braces
  close_brace,   // may close bodies
  semicolon,     // may end an open statement
  line_feed,     // may be dropped from a for head
  stop,          // "/", quotes and "#" change more than the fast path keeps
  spelled_hash,  // "%" and "?", which begin "%:" and "??=", spellings of "#"
};

constexpr std::array<RunClass, 256> make_run_classes() {
  std::array<RunClass, 256> table{};
  for (int c = 0; c < 256; ++c) {
    RunClass k = RunClass::word_end;
    if (is_lower(c)) {
      k = RunClass::lower;
    } else if (continues_name(c)) {
      k = RunClass::name;
    }
    table[static_cast<std::size_t>(c)] = k;
  }
  table[' '] = RunClass::blank;
  table['('] = RunClass::open_paren;
  table[')'] = RunClass::close_paren;
  table['{'] = RunClass::open_brace;
  table['}'] = RunClass::close_brace;
  table[';'] = RunClass::semicolon;
  table['\n'] = RunClass::line_feed;
  for (unsigned char c : {'/', '"', '\'', '#'}) table[c] = RunClass::stop;
  table['%'] = RunClass::spelled_hash;
  table['?'] = RunClass::spelled_hash;
  return table;
}
constexpr std::array<RunClass, 256> kRunClass = make_run_classes();

constexpr unsigned bit(RunClass k) { return 1u << static_cast<unsigned>(k); }

// The fast path keeps the word as its letters packed one per byte, the last
// one lowest; a word longer than a keyword packs to more than five bytes.
constexpr std::uint64_t pack_letters(std::string_view word) {
  std::uint64_t packed = 0;
  for (char c : word) packed = packed << 8 | static_cast<unsigned char>(c);
  return packed;
}

// What a byte does to the packed word: a letter is shifted in, a blank keeps
// the word, the rest clear it.
struct WordStep {
  std::uint64_t keep = 0;
  std::uint8_t shift = 0;
  std::uint8_t add = 0;
};

constexpr std::array<WordStep, 256> make_word_steps() {
  std::array<WordStep, 256> table{};
  for (std::size_t c = 0; c < 256; ++c) {
    const RunClass k = kRunClass[c];
    const bool lower = k == RunClass::lower;
    table[c].keep = lower || k == RunClass::blank ? ~std::uint64_t{0} : 0;
    table[c].shift = lower ? 8 : 0;
    table[c].add = lower ? static_cast<std::uint8_t>(c) : 0;
  }
  return table;
}
constexpr std::array<WordStep, 256> kWordSteps = make_word_steps();

// The five keywords by a perfect hash of their packed letters; the other
// slots hold a value no word packs to.
struct KeywordTable {
  static constexpr std::uint64_t kMultiplier = 0x1027c4d1c386bbc5;
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  std::array<std::uint64_t, 8> slots{};

  static constexpr std::size_t slot(std::uint64_t packed) {
    return static_cast<std::size_t>((packed * kMultiplier) >> 61);
  }
  constexpr KeywordTable() {
    slots.fill(kNone);
    for (std::string_view w : {"if", "else", "for", "while", "do"}) {
      std::uint64_t& entry = slots[slot(pack_letters(w))];
      // Two keywords in one slot: a constant evaluation fails here.
      if (entry != kNone) throw "keyword slots collide";
      entry = pack_letters(w);
    }
  }
  constexpr bool contains(std::uint64_t packed) const { return slots[slot(packed)] == packed; }
};
constexpr KeywordTable kKeywords;
static_assert(kKeywords.contains(pack_letters("while")) && !kKeywords.contains(pack_letters("wh")));

#if defined(__SSE2__)
// The number of lanes set in a mask of sixteen.
constexpr std::array<std::uint8_t, 256> kBitCounts = [] {
  std::array<std::uint8_t, 256> counts{};
  for (std::size_t m = 1; m < 256; ++m)
    counts[m] = static_cast<std::uint8_t>(counts[m / 2] + m % 2);
  return counts;
}();
inline int lane_count(unsigned mask) { return kBitCounts[mask & 0xff] + kBitCounts[mask >> 8]; }

// Sixteen bytes of a code run up to the first one that may need the
// per-byte look: one of a class in look, or one that may end a keyword.
struct QuietBytes {
  int count = 0;
  long paren_change = 0;
  // Bit masks over the quiet bytes.
  unsigned word_cuts = 0;  // neither a lower-case letter nor a blank
  // All sixteen are quiet and the last may end a keyword's letters: the
  // next byte may end the keyword.
  bool keyword_may_end = false;
  // The byte after the quiet ones may end a keyword.
  bool stop_may_end_keyword = false;
};

// quiet_bytes names the bytes of the classes a run may look at one by one.
constexpr bool looked_at_bytes_match() {
  for (int c = 0; c < 256; ++c) {
    const RunClass k = kRunClass[static_cast<std::size_t>(c)];
    const bool named =
        std::string_view("/\"'#%?{});\n").find(static_cast<char>(c)) != std::string_view::npos;
    if (named != (k == RunClass::stop || k == RunClass::spelled_hash || k == RunClass::open_brace ||
                  k == RunClass::close_brace || k == RunClass::close_paren ||
                  k == RunClass::semicolon || k == RunClass::line_feed)) {
      return false;
    }
  }
  return true;
}
static_assert(looked_at_bytes_match());

// A keyword ends at a byte that cannot continue a name, with only blanks
// between it and the keyword's last letter, and only blanks between that
// letter and the one before. When the last letter comes before the sixteen
// bytes, keyword_before says that the word is a keyword already.
inline QuietBytes quiet_bytes(const unsigned char* p, unsigned look, bool keyword_before) {
  const __m128i bytes = load16(p);
  const auto equal = [bytes](char c) { return bytes_equal(bytes, c); };
  const auto either = [](__m128i a, __m128i b) { return _mm_or_si128(a, b); };
  const auto both = [](__m128i a, __m128i b) { return _mm_and_si128(a, b); };
  // Pairs of bytes one bit apart are found with one comparison each:
  // "/" and "?", "%" and "'", '"' and "#".
  const auto pair = [bytes](char bit, char c) {
    return _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(bit)), _mm_set1_epi8(c));
  };
  static_assert(('/' | 0x10) == '?' && ('%' | 0x02) == '\'' && ('"' | 0x01) == '#');
  __m128i looked_at = either(either(pair(0x10, '?'), pair(0x02, '\'')),
                             either(pair(0x01, '#'), either(equal('{'), equal('}'))));
  const __m128i closes = equal(')');
  if ((look & bit(RunClass::close_paren)) != 0) looked_at = either(looked_at, closes);
  if ((look & bit(RunClass::line_feed)) != 0) looked_at = either(looked_at, equal('\n'));
  if ((look & bit(RunClass::semicolon)) != 0) looked_at = either(looked_at, equal(';'));

  const __m128i lower = bytes_between(bytes, 'a', 'z');
  const __m128i blank = equal(' ');
  const __m128i name = either(either(lower, bytes_between(bytes, 'A', 'Z')),
                              either(bytes_between(bytes, '0', '9'), equal('_')));
  // Lanes after one holding the letter given or a blank; the first lane
  // cannot tell.
  const __m128i first_lane = _mm_cvtsi32_si128(0xff);
  const auto after = [&](__m128i letters) {
    return either(_mm_slli_si128(either(letters, blank), 1), first_lane);
  };
  // The last two letters of if, else, for, while and do.
  const __m128i last_letters =
      either(either(both(equal('f'), after(equal('i'))),
                    both(equal('e'), after(either(equal('s'), equal('l'))))),
             either(both(equal('r'), after(equal('o'))), both(equal('o'), after(equal('d')))));
  // The lanes after a last letter that cannot continue a name.
  const __m128i after_last_letter = _mm_andnot_si128(name, _mm_slli_si128(last_letters, 1));

  const unsigned keyword_ends = mask_of(after_last_letter) | (keyword_before ? 1u : 0u);
  const unsigned events = mask_of(looked_at) | keyword_ends;
  QuietBytes quiet;
  quiet.count = events == 0 ? 16 : __builtin_ctz(events);
  quiet.stop_may_end_keyword = ((keyword_ends >> quiet.count) & 1) != 0;
  const unsigned quiet_lanes = (1u << quiet.count) - 1;
  quiet.paren_change = static_cast<long>(lane_count(mask_of(equal('(')) & quiet_lanes)) -
                       static_cast<long>(lane_count(mask_of(closes) & quiet_lanes));
  quiet.word_cuts = ~mask_of(either(lower, blank)) & quiet_lanes;
  quiet.keyword_may_end = events == 0 && (mask_of(last_letters) & 0x8000u) != 0;
  return quiet;
}

#if QEL_BYTE_SHUFFLE
// The bytes quiet_bytes looks at, one bit for each group of them; a blank
// takes the top bit, which a signed comparison reads.
enum LookedAtBit : unsigned char {
  kQuotesHashPercentSlash = 0x01,
  kQuestionMark = 0x02,
  kBrace = 0x04,
  kCloseParen = 0x08,
  kLineFeed = 0x10,
  kSemicolon = 0x20,
  kOpenParen = 0x40,
  kBlank = 0x80,
};
constexpr NibbleClasses kLookedAtNibbles = [] {
  NibbleClasses t;
  for (unsigned char c : {'"', '#', '%', '\'', '/'}) t.add(c, kQuotesHashPercentSlash);
  t.add('?', kQuestionMark);
  for (unsigned char c : {'{', '}'}) t.add(c, kBrace);
  t.add(')', kCloseParen);
  t.add('\n', kLineFeed);
  t.add(';', kSemicolon);
  t.add('(', kOpenParen);
  t.add(' ', kBlank);
  return t;
}();

// Name characters, one bit for each half of the table their high halves
// fall in; lower-case letters have two bits of their own.
constexpr unsigned char kLowerBits = 0x08 | 0x10;
constexpr NibbleClasses kNameNibbles = [] {
  NibbleClasses t;
  for (int c = 0; c < 128; ++c) {
    if (!is_name_char(c)) continue;
    const unsigned char bit = is_digit(c)   ? 0x01
                              : c == '_'    ? 0x04
                              : is_upper(c) ? (c < 'P' ? 0x02 : 0x04)
                              : c < 'p'     ? 0x08
                                            : 0x10;
    t.add(static_cast<unsigned char>(c), bit);
  }
  return t;
}();

// The letters of the keywords' last two: the last ones in the low half, and
// the ones before them placed so that a shift takes each to the letter it
// allows (i to f, s to e, d to o, by four places; l to e by six; o to r by
// one the other way).
enum LetterBit : unsigned char {
  kF = 0x01,
  kE = 0x02,
  kO = 0x04,
  kR = 0x08,
  kI = 0x10,
  kS = 0x20,
  kD = 0x40,
  kL = 0x80,
};
constexpr unsigned char kLastLetters = kF | kE | kO | kR;
constexpr NibbleClasses kLetterNibbles = [] {
  NibbleClasses t;
  t.add('f', kF);
  t.add('e', kE);
  t.add('o', kO);
  t.add('r', kR);
  t.add('i', kI);
  t.add('s', kS);
  t.add('d', kD);
  t.add('l', kL);
  return t;
}();
static_assert(kI >> 4 == kF && kS >> 4 == kE && kD >> 4 == kO && kL >> 6 == kE && kO << 1 == kR &&
              ((kL >> 4) & (kF | kE | kO)) == 0 && ((kD >> 6) & kE) == 0);

constexpr bool nibble_classes_match() {
  for (int c = 0; c < 256; ++c) {
    const unsigned char looked = kLookedAtNibbles.of(c);
    const auto is = [looked](unsigned char bits) { return (looked & bits) != 0; };
    if (is(kQuotesHashPercentSlash) !=
            (c == '"' || c == '#' || c == '%' || c == '\'' || c == '/') ||
        is(kQuestionMark) != (c == '?') || is(kBrace) != (c == '{' || c == '}') ||
        is(kCloseParen) != (c == ')') || is(kLineFeed) != (c == '\n') ||
        is(kSemicolon) != (c == ';') || is(kOpenParen) != (c == '(') || is(kBlank) != (c == ' ')) {
      return false;
    }
    const unsigned char letter = kLetterNibbles.of(c);
    const std::string_view letters = "feorisdl";
    const std::size_t at = letters.find(static_cast<char>(c));
    if (letter != (at != std::string_view::npos ? 1u << at : 0u)) return false;
    const unsigned char name = kNameNibbles.of(c);
    if ((name != 0) != is_name_char(c) || ((name & kLowerBits) != 0) != is_lower(c)) return false;
  }
  return true;
}
static_assert(nibble_classes_match());

// The lanes whose classes have the bit, moved to the top of each byte.
template <unsigned char kBit>
inline unsigned lanes_with(__m128i classes) {
  static_assert(kBit != 0 && (kBit & (kBit - 1)) == 0);
  constexpr int kShift = [] {
    int shift = 0;
    while ((kBit << shift) != 0x80) ++shift;
    return shift;
  }();
  return mask_of(_mm_slli_epi16(classes, kShift));
}

// quiet_bytes with the classes of the bytes from two table look-ups each,
// in place of a comparison per byte value.
__attribute__((target("ssse3,popcnt"))) inline QuietBytes shuffled_quiet_bytes(
    const unsigned char* p, unsigned look, bool keyword_before) {
  const __m128i bytes = load16(p);
  const auto either = [](__m128i a, __m128i b) { return _mm_or_si128(a, b); };
  const auto both = [](__m128i a, __m128i b) { return _mm_and_si128(a, b); };
  const __m128i high = high_nibbles(bytes);
  const __m128i looked = nibble_classes(kLookedAtNibbles, bytes, high);
  const __m128i names = nibble_classes(kNameNibbles, bytes, high);
  const __m128i zero = _mm_setzero_si128();

  const unsigned closes = lanes_with<kCloseParen>(looked);
  unsigned looked_at =
      ~mask_of(_mm_cmpeq_epi8(both(looked, _mm_set1_epi8(static_cast<char>(
                                               kQuotesHashPercentSlash | kQuestionMark | kBrace))),
                              zero)) &
      0xffffu;
  if ((look & bit(RunClass::close_paren)) != 0) looked_at |= closes;
  if ((look & bit(RunClass::line_feed)) != 0) looked_at |= lanes_with<kLineFeed>(looked);
  if ((look & bit(RunClass::semicolon)) != 0) looked_at |= lanes_with<kSemicolon>(looked);
  const __m128i blank = _mm_cmplt_epi8(looked, zero);
  const __m128i not_name = _mm_cmpeq_epi8(names, zero);
  const __m128i not_lower =
      _mm_cmpeq_epi8(both(names, _mm_set1_epi8(static_cast<char>(kLowerBits))), zero);

  // The last letters that the letter in the lane before allows; after a
  // blank, or in the first lane (which cannot tell), any of them.
  const __m128i letters = nibble_classes(kLetterNibbles, bytes, high);
  const __m128i before = _mm_slli_si128(letters, 1);
  const __m128i allowed =
      either(either(both(_mm_srli_epi16(before, 4), _mm_set1_epi8(kF | kE | kO)),
                    both(_mm_srli_epi16(before, 6), _mm_set1_epi8(kE))),
             either(both(_mm_slli_epi16(before, 1), _mm_set1_epi8(kR)),
                    both(either(_mm_slli_si128(blank, 1), _mm_cvtsi32_si128(0xff)),
                         _mm_set1_epi8(kLastLetters))));
  // The last two letters of if, else, for, while and do.
  const __m128i last_letters =
      _mm_cmpgt_epi8(both(both(letters, _mm_set1_epi8(kLastLetters)), allowed), zero);
  // The lanes after a last letter that cannot continue a name.
  const __m128i after_last_letter = both(not_name, _mm_slli_si128(last_letters, 1));

  const unsigned keyword_ends = mask_of(after_last_letter) | (keyword_before ? 1u : 0u);
  const unsigned events = looked_at | keyword_ends;
  QuietBytes quiet;
  quiet.count = events == 0 ? 16 : __builtin_ctz(events);
  quiet.stop_may_end_keyword = ((keyword_ends >> quiet.count) & 1) != 0;
  const unsigned quiet_lanes = (1u << quiet.count) - 1;
  const unsigned opens = lanes_with<kOpenParen>(looked);
  quiet.paren_change = static_cast<long>(__builtin_popcount(opens & quiet_lanes)) -
                       static_cast<long>(__builtin_popcount(closes & quiet_lanes));
  quiet.word_cuts = mask_of(_mm_andnot_si128(blank, not_lower)) & quiet_lanes;
  quiet.keyword_may_end = events == 0 && (mask_of(last_letters) & 0x8000u) != 0;
  return quiet;
}
#endif
#endif

}  // namespace qel::brace_scan

#endif  // QEL_BRACE_SCAN_H
