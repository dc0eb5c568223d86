#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qel/byte_scan.h"
#include "qel/character_pass.h"
#include "qel/conditional.h"
#include "qel/lexer.h"
#include "qel/phases.h"

namespace qel {
namespace {

// Progress through a case/default label and the group of labels it belongs to.
enum class LabelState : std::uint8_t { idle, label_word, label_colon, label_body };

// Stands for "no character yet"; equals no byte.
constexpr int kNoChar = -1;

// Longest keyword the pass looks for ("default"); longer runs match nothing.
constexpr std::size_t kMaxWord = 7;

// What later decisions depend on, kept and restored across the branches of
// preprocessor conditionals.
struct IndentDecisions {
  // Only "(" and ")" of code count; never reset, so an unbalanced one shifts
  // the end of every later for header.
  std::int64_t paren_depth = 0;
  // May go negative on surplus "}"; such lines get no tabs.
  std::int64_t brace_depth = 0;
  bool in_for_header = false;
  int for_semicolons = 0;
  LabelState label_state = LabelState::idle;
  // The extra level the current group of labels added; one for the whole file.
  int label_indent = 0;
  bool label_indent_pending = false;
};

struct IndentState : IndentDecisions {
  Lexer lexer;
  int prev_char = kNoChar;
  std::array<char, kMaxWord> word{};
  std::size_t word_len = 0;
  bool word_overlong = false;
  // The line feed of a line splice was just read: the continued line gets no
  // tabs, since they would land inside a name, a number or an operator.
  bool after_splice = false;
  // Inside a preprocessor line: keywords and line breaks must leave the macro alone.
  bool in_directive = false;
  // Only blanks and tabs since the last line feed (a "#" here opens a directive).
  bool at_line_start = true;
  // The quote that opened the literal being read.
  int literal_quote = kNoChar;
};

bool word_is(const IndentState& s, const char* keyword) {
  std::size_t n = std::strlen(keyword);
  return !s.word_overlong && s.word_len == n && std::memcmp(s.word.data(), keyword, n) == 0;
}

void clear_word(IndentState& s) {
  s.word_len = 0;
  s.word_overlong = false;
}

void append_to_word(IndentState& s, int c) {
  if (s.word_len < kMaxWord) {
    s.word[s.word_len++] = static_cast<char>(c);
  } else {
    s.word_overlong = true;
  }
}

constexpr std::size_t kTabBlock = 256;
constexpr std::array<unsigned char, kTabBlock> kTabs = [] {
  std::array<unsigned char, kTabBlock> tabs{};
  for (unsigned char& t : tabs) t = '\t';
  return tabs;
}();

// Deep nesting must cost neither recursion nor an allocation per line.
void emit_indentation(ByteSink& out, std::int64_t depth) {
  while (depth > 0) {
    std::size_t n =
        depth < static_cast<std::int64_t>(kTabBlock) ? static_cast<std::size_t>(depth) : kTabBlock;
    out.write(kTabs.data(), n);
    depth -= static_cast<std::int64_t>(n);
  }
}

void end_label_group(IndentState& s) {
  s.label_state = LabelState::idle;
  s.brace_depth -= s.label_indent;
  s.label_indent = 0;
  s.label_indent_pending = false;
}

// A line feed of a splice starts no line.
void note_line_position(IndentState& s, int c) {
  if (c == '\n') {
    if (!s.lexer.spliced) s.at_line_start = true;
  } else if (c != ' ' && c != '\t') {
    s.at_line_start = false;
  }
}

// A preprocessor line ends at a line feed outside literals and block comments
// that does not end a line splice.
void note_directive_end(IndentState& s, int c) {
  if (s.in_directive && c == '\n' && !s.lexer.spliced) s.in_directive = false;
}

void step_comment(IndentState& s, ByteSink& out, int c, Lex lex) {
  out.put(static_cast<unsigned char>(c));
  s.after_splice = false;
  // A line feed inside a block comment does not end a preprocessor line.
  if (lex != Lex::comment_text) note_directive_end(s, c);
  note_line_position(s, c);
  s.prev_char = c;
}

void step_literal(IndentState& s, ByteSink& out, int c) {
  out.put(static_cast<unsigned char>(c));
  s.after_splice = false;
  s.at_line_start = false;
  // The contents count as the quote, so that a "{" or ";" inside a literal
  // cut short by a line feed has no effect on that line feed.
  s.prev_char = s.literal_quote;
}

// opens: c begins a preprocessor line ("#", or the first byte of "%:" or
// "??=", first on its line). keep: c is a line feed that must stay, since a
// preprocessor line follows it.
void step_code(IndentState& s, ByteSink& out, int c, bool opens = false, bool keep = false) {
  if (c == '(') ++s.paren_depth;
  if (c == ')') --s.paren_depth;

  if (s.prev_char == '{') ++s.brace_depth;
  if (c == '}') --s.brace_depth;

  // A label's colon puts whatever follows it on its line on a line of its own.
  bool prev_is_line_feed = s.prev_char == '\n';
  if (s.label_state == LabelState::label_colon) {
    if (c == '\n') {
      // Inside a macro, tabs between a backslash and its line feed would end it.
      if (!s.lexer.spliced) {
        s.label_state = LabelState::label_body;
        prev_is_line_feed = true;
      }
    } else if (c != ' ' && c != '\t' && c != ':' && !s.in_directive) {
      out.put('\n');
      s.label_state = LabelState::label_body;
      prev_is_line_feed = true;
      s.at_line_start = true;
    }
  }

  if (prev_is_line_feed && !s.in_for_header && !s.after_splice) {
    emit_indentation(out, s.brace_depth);
  }
  s.after_splice = c == '\n' && s.lexer.spliced;

  if (opens) s.in_directive = true;
  note_line_position(s, c);

  if (c >= 'a' && c <= 'z') {
    out.put(static_cast<unsigned char>(c));
    append_to_word(s, c);
    s.prev_char = c;
    return;
  }

  if (!s.in_directive) {
    if (word_is(s, "for")) {
      s.in_for_header = true;
      s.for_semicolons = 0;
    }
    if (word_is(s, "case") || word_is(s, "default")) {
      s.label_state = LabelState::label_word;
      if (s.label_indent == 0) {
        s.label_indent = 1;
        s.label_indent_pending = true;
      }
    }
    if (word_is(s, "break")) end_label_group(s);
  }
  if (c == '}' && s.label_state == LabelState::label_body) end_label_group(s);
  // The ":" of "%:" spells a "#", never a label's colon.
  if (s.label_state == LabelState::label_word && c == ':' && s.prev_char != '%') {
    s.label_state = LabelState::label_colon;
    if (s.label_indent == 1 && s.label_indent_pending) {
      s.label_indent_pending = false;
      ++s.brace_depth;
    }
  }

  // Joining a for header's parts; never inside a macro, where a line feed
  // after ";" may be what ends it. (A line feed after a backslash never
  // follows ";", so it is never dropped.)
  bool drop = c == '\n' && s.in_for_header && !prev_is_line_feed && s.prev_char == ';' &&
              !s.in_directive && !keep;
  if (!drop) out.put(static_cast<unsigned char>(c));

  if (s.in_for_header) {
    if (c == ';') {
      if (s.for_semicolons < 2) {
        ++s.for_semicolons;
      } else {
        s.in_for_header = false;
      }
    }
    if (c == ')' && s.paren_depth <= 0) {
      s.in_for_header = false;
      s.for_semicolons = 0;
    }
  }

  note_directive_end(s, c);
  clear_word(s);
  s.prev_char = c;
}

// ---- Fast paths ------------------------------------------------------------
//
// Each copies, in one piece, a run of buffered bytes that the rules above would
// step through one by one, and leaves the state as those steps would. They
// stop before any byte that a rule treats specially in the current state, so
// the rule loop still decides everything that is not routine.

// What one byte of plain code means to the fast path. A byte that needs the
// rules stops it; so does a keyword's first letter where a word begins. Which
// bytes those are depends on the label state and on being in a for header or
// a preprocessor line, hence one table for each. The high half of an entry is the mask that
// stops the run at the byte after it: after a letter no word begins.
enum PlainCodeBits : std::uint8_t {
  kNeedsRules = 1,
  kKeywordStart = 2,
  kMaskInWord = kNeedsRules << 4,
  kMaskAtWordStart = (kNeedsRules | kKeywordStart) << 4,
};
using PlainCodeTable = std::array<std::uint8_t, 256>;

unsigned next_stop_mask(std::uint8_t bits) { return bits >> 4; }

constexpr PlainCodeTable make_plain_code_table(bool in_for_header, bool in_directive,
                                               LabelState label_state) {
  PlainCodeTable t{};
  for (std::uint8_t& bits : t) bits = kMaskAtWordStart;
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = kMaskInWord;
  // Keywords are inert in macros; each begins with its own letter.
  if (!in_directive) {
    for (unsigned char c : {'f', 'c', 'b', 'd'}) t[c] |= kKeywordStart;
  }
  // The lexer must see these (a backslash, or the "??/" that spells one, may
  // begin a splice), and a line feed starts a line.
  for (unsigned char c : {'\n', '/', '"', '\'', '\\', '?'}) t[c] |= kNeedsRules;
  if (label_state == LabelState::label_word) t[':'] |= kNeedsRules;
  if (label_state == LabelState::label_body) t['}'] |= kNeedsRules;
  // What ends a for header.
  if (in_for_header) {
    for (unsigned char c : {';', ')'}) t[c] |= kNeedsRules;
  }
  return t;
}

// By in_for_header, by in_directive, then in the order of LabelState (the
// fast path never runs at a label's colon).
using PlainCodeTables = std::array<std::array<std::array<PlainCodeTable, 4>, 2>, 2>;
constexpr PlainCodeTables kPlainCodeTables = [] {
  PlainCodeTables tables{};
  for (int header = 0; header < 2; ++header) {
    for (int directive = 0; directive < 2; ++directive) {
      for (LabelState label : {LabelState::idle, LabelState::label_word, LabelState::label_colon,
                               LabelState::label_body}) {
        tables[static_cast<std::size_t>(header)][static_cast<std::size_t>(directive)]
              [static_cast<std::size_t>(label)] =
                  make_plain_code_table(header != 0, directive != 0, label);
      }
    }
  }
  return tables;
}();

const PlainCodeTable& plain_code_table(bool in_for_header, bool in_directive,
                                       LabelState label_state) {
  return kPlainCodeTables[in_for_header ? 1 : 0][in_directive ? 1 : 0]
                         [static_cast<std::size_t>(label_state)];
}

// The table of one state, and for the sixteen-byte scan the same bytes as
// needles: a needle that the state does not want is a line feed, which always
// stops the run anyway.
struct PlainCodeStops {
  const PlainCodeTable* table;
#if defined(__SSE2__)
  __m128i label_stop;
  __m128i header_stop_a;
  __m128i header_stop_b;
  // All ones where keywords count, outside preprocessor lines.
  __m128i keywords;
  // Whether any of the stops above is wanted.
  bool state_stops;
#endif
};

PlainCodeStops plain_code_stops(bool in_for_header, bool in_directive, LabelState label_state) {
  PlainCodeStops stops;
  stops.table = &plain_code_table(in_for_header, in_directive, label_state);
#if defined(__SSE2__)
  char label = '\n';
  if (label_state == LabelState::label_word) label = ':';
  if (label_state == LabelState::label_body) label = '}';
  stops.label_stop = _mm_set1_epi8(label);
  stops.header_stop_a = _mm_set1_epi8(in_for_header ? ';' : '\n');
  stops.header_stop_b = _mm_set1_epi8(in_for_header ? ')' : '\n');
  stops.keywords = in_directive ? _mm_setzero_si128() : _mm_set1_epi8(-1);
  stops.state_stops = label != '\n' || in_for_header;
#endif
  return stops;
}

// What a byte adds to paren_depth and, 2^32 times, to brace_depth: one sum
// keeps both while neither can pass 2^31 in a run (see kMaxRun).
constexpr std::array<std::int64_t, 256> kDepthSteps = [] {
  std::array<std::int64_t, 256> steps{};
  steps['('] = 1;
  steps[')'] = -1;
  steps['{'] = std::int64_t{1} << 32;
  steps['}'] = -(std::int64_t{1} << 32);
  return steps;
}();
constexpr std::size_t kMaxRun = std::size_t{1} << 30;

bool is_word_letter(unsigned char c) { return c >= 'a' && c <= 'z'; }

template <std::size_t N>
int match_keyword(const unsigned char* p, const unsigned char* end, const char (&keyword)[N]) {
  constexpr std::size_t n = N - 1;
  if (static_cast<std::size_t>(end - p) <= n) return 0;
  return std::memcmp(p, keyword, n) == 0 && !is_word_letter(p[n]) ? static_cast<int>(n) : 0;
}

// The length of the keyword that the word beginning at p is; 0 when it is
// none, or when the buffer ends first: then the run ends inside the word, and
// the rules see the word whole as it goes on.
int keyword_at(const unsigned char* p, const unsigned char* end) {
  switch (*p) {
    case 'f': return match_keyword(p, end, "for");
    case 'c': return match_keyword(p, end, "case");
    case 'b': return match_keyword(p, end, "break");
    case 'd': return match_keyword(p, end, "default");
    default: return 0;
  }
}

#if defined(__SSE2__)
// Loaded from 16 - n: a mask of the first n bytes of a block.
constexpr unsigned char kFirstBytes[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                           0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// Two neighbours that begin a keyword: "fo", "ca", "br" or "de".
__m128i keyword_openings(__m128i bytes, __m128i next) {
  __m128i openings = _mm_and_si128(bytes_equal(bytes, 'f'), bytes_equal(next, 'o'));
  openings = _mm_or_si128(openings, _mm_and_si128(bytes_equal(bytes, 'c'), bytes_equal(next, 'a')));
  openings = _mm_or_si128(openings, _mm_and_si128(bytes_equal(bytes, 'b'), bytes_equal(next, 'r')));
  return _mm_or_si128(openings, _mm_and_si128(bytes_equal(bytes, 'd'), bytes_equal(next, 'e')));
}

// The sum of lanes that each hold -128..127.
std::int64_t sum_of_lanes(__m128i lanes) {
  const __m128i sums = _mm_sad_epu8(_mm_xor_si128(lanes, _mm_set1_epi8(-128)), _mm_setzero_si128());
  return _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4) - 16 * 128;
}

int count_bits(unsigned bits) {
  int n = 0;
  for (; bits != 0; bits &= bits - 1) ++n;
  return n;
}

// The byte loop of skip_plain_bytes sixteen bytes at a time. Where a word
// begins with a keyword's first two letters, keyword_at decides whether it
// stops; where it begins otherwise keyword_at would find nothing and the byte
// loop would go on, so passing it changes nothing. At a line feed it asks
// line_feed(p) whether the next line's tabs were seen to, and if so goes on
// from there. Returns where it stopped, or where at most sixteen bytes are
// left (each block reads the byte after it).
template <bool kStateStops, class LineFeed>
const unsigned char* skip_plain_blocks(const unsigned char* p, const unsigned char* end,
                                       const PlainCodeStops& stops, unsigned& stop_mask,
                                       std::int64_t& parens, std::int64_t& braces,
                                       LineFeed& line_feed) {
  while (end - p > 16) {
    // The counts are summed every 127 blocks, before a lane can overflow.
    __m128i paren_lanes = _mm_setzero_si128();
    bool stopped = false;
    for (int block = 0; block < 127 && end - p > 16; ++block) {
      const __m128i bytes = load16(p);
      const unsigned letters = mask_of(bytes_between(bytes, 'a', 'z'));
      // "/" and "?" differ in one bit: a byte with it set is either.
      const __m128i slash_or_question = bytes_equal(_mm_or_si128(bytes, _mm_set1_epi8(0x10)), '?');
      static_assert(('/' | 0x10) == '?');
      __m128i rules = _mm_or_si128(bytes_equal(bytes, '\n'), slash_or_question);
      rules = _mm_or_si128(rules, _mm_or_si128(bytes_equal(bytes, '"'), bytes_equal(bytes, '\'')));
      rules = _mm_or_si128(rules, bytes_equal(bytes, '\\'));
      if constexpr (kStateStops) {
        rules = _mm_or_si128(rules, _mm_cmpeq_epi8(bytes, stops.label_stop));
        rules = _mm_or_si128(rules, _mm_or_si128(_mm_cmpeq_epi8(bytes, stops.header_stop_a),
                                                 _mm_cmpeq_epi8(bytes, stops.header_stop_b)));
      }
      unsigned stop = mask_of(rules);
      // "fo", "ca", "br" and "de" where a word begins, before the first rule byte.
      const __m128i next = load16(p + 1);
      const __m128i openings = keyword_openings(bytes, next);
      const unsigned after_letter = (letters << 1) | ((stop_mask & kKeywordStart) == 0 ? 1u : 0u);
      unsigned word_starts = mask_of(_mm_and_si128(openings, stops.keywords)) & ~after_letter &
                             ((stop & (0u - stop)) - 1u);
      for (; word_starts != 0; word_starts &= word_starts - 1) {
        const unsigned at = static_cast<unsigned>(__builtin_ctz(word_starts));
        if (keyword_at(p + at, end) != 0) {
          stop = 1u << at;
          break;
        }
      }
      const unsigned n = stop == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(stop));

      const __m128i counted = load16(kFirstBytes + 16 - n);
      // A match is -1: ")" less "(" counts each "(" as +1.
      paren_lanes = _mm_add_epi8(
          paren_lanes,
          _mm_and_si128(counted, _mm_sub_epi8(bytes_equal(bytes, ')'), bytes_equal(bytes, '('))));
      // Braces are few: counted one by one.
      const unsigned before_stop = (1u << n) - 1u;
      const unsigned opens = mask_of(bytes_equal(bytes, '{'));
      const unsigned closes = mask_of(bytes_equal(bytes, '}'));
      if (((opens | closes) & before_stop) != 0) {
        braces += count_bits(opens & before_stop) - count_bits(closes & before_stop);
      }
      if (n != 0) {
        stop_mask =
            next_stop_mask(((letters >> (n - 1)) & 1u) != 0 ? kMaskInWord : kMaskAtWordStart);
      }
      p += n;
      if (n == 16) continue;
      if (*p == '\n' && line_feed(p)) {
        ++p;
        stop_mask = next_stop_mask(kMaskAtWordStart);
        continue;
      }
      stopped = true;
      break;
    }
    parens += sum_of_lanes(paren_lanes);
    if (stopped) break;
  }
  return p;
}
#endif

// Moves p over the bytes of plain code that need nothing but counting, up to
// the first that stops the run in its state or the end; adds what the "(",
// ")", "{" and "}" among them add to parens and braces. stop_mask says which
// bytes stop the scan at p, and follows it. line_feed is as for
// skip_plain_blocks.
template <class LineFeed>
const unsigned char* skip_plain_bytes(const unsigned char* p, const unsigned char* end,
                                      const PlainCodeStops& stops, unsigned& stop_mask,
                                      std::int64_t& parens, std::int64_t& braces,
                                      [[maybe_unused]] LineFeed& line_feed) {
#if defined(__SSE2__)
  p = stops.state_stops
          ? skip_plain_blocks<true>(p, end, stops, stop_mask, parens, braces, line_feed)
          : skip_plain_blocks<false>(p, end, stops, stop_mask, parens, braces, line_feed);
  if (end - p > 16) return p;
#endif
  const PlainCodeTable& table = *stops.table;
  std::int64_t steps = 0;
  while (p != end) {
    std::uint8_t bits = table[*p];
    if ((bits & stop_mask) != 0) break;
    stop_mask = next_stop_mask(bits);
    steps += kDepthSteps[*p];
    ++p;
  }
  std::int64_t paren_steps = static_cast<std::int32_t>(static_cast<std::uint32_t>(steps));
  parens += paren_steps;
  braces += (steps - paren_steps) >> 32;
  return p;
}

void remember_word(IndentState& s, const unsigned char* begin, const unsigned char* end) {
  std::size_t n = static_cast<std::size_t>(end - begin);
  s.word_len = n < kMaxWord ? n : kMaxWord;
  s.word_overlong = n > kMaxWord;
  std::memcpy(s.word.data(), begin, s.word_len);
}

// Gathers a fast path's output, so that the short pieces between the tabs
// cost no call each; the sink gets it in large writes.
class RunWriter {
 public:
  explicit RunWriter(ByteSink& out) : out_(out) {}
  RunWriter(const RunWriter&) = delete;
  RunWriter& operator=(const RunWriter&) = delete;

  // Appends [data, data + n); [data, readable_end) may all be read.
  void copy(const unsigned char* data, std::size_t n, const unsigned char* readable_end) {
    if (n <= kPiece && static_cast<std::size_t>(readable_end - data) >= kPiece &&
        kCapacity - used_ >= kPiece) {
      // A fixed-size copy is a few moves; the bytes past n are overwritten
      // next or never sent.
      std::memcpy(buffer_ + used_, data, kPiece);
      used_ += n;
      return;
    }
    copy_long(data, n);
  }

  void tabs(std::int64_t depth) {
    if (depth <= 0) return;
    if (depth <= static_cast<std::int64_t>(kPiece) && kCapacity - used_ >= kPiece) {
      std::memcpy(buffer_ + used_, kTabs.data(), kPiece);
      used_ += static_cast<std::size_t>(depth);
      return;
    }
    flush();
    emit_indentation(out_, depth);
  }

  void flush() {
    if (used_ == 0) return;
    out_.write(buffer_, used_);
    used_ = 0;
  }

 private:
  static constexpr std::size_t kPiece = 32;
  static constexpr std::size_t kCapacity = 4096;

  void copy_long(const unsigned char* data, std::size_t n) {
    if (kCapacity - used_ < n) flush();
    if (n > kCapacity) {
      out_.write(data, n);
      return;
    }
    std::memcpy(buffer_ + used_, data, n);
    used_ += n;
  }

  ByteSink& out_;
  unsigned char buffer_[kCapacity];
  std::size_t used_ = 0;
};

// A byte that may begin a preprocessor line at a line's start.
bool may_open_directive(unsigned char c) { return c == '#' || c == '%' || c == '?'; }

// Code away from labels' colons, with no word and no "/" pending. There only
// a keyword, a label colon, a "}" that ends a label group, what ends a for
// header, and a quote or "/" opening a line need the rules; every other byte
// just moves on, outside for headers line feeds give the next line its tabs
// and start and end preprocessor lines, and the run ends after the opener of
// a literal or comment. The text is written out only where tabs go in.
void copy_plain_code(IndentState& s, ByteSource& in, ByteSink& out) {
  const unsigned char* const begin = in.buffered_begin();
  const unsigned char* const end =
      begin + std::min(static_cast<std::size_t>(in.buffered_end() - begin), kMaxRun);
  const bool header = s.in_for_header;
  bool directive = s.in_directive;
  PlainCodeStops stops = plain_code_stops(header, directive, s.label_state);
  const unsigned char* p = begin;
  const unsigned char* written = begin;
  RunWriter writer(out);
  // A "{" counts from the byte after it; counting it at once is the same,
  // provided the count is taken back when the run ends right after it.
  std::int64_t depth = s.brace_depth + (s.prev_char == '{' ? 1 : 0);
  std::int64_t parens = s.paren_depth;
  bool line_start = s.at_line_start;
  bool indent_due = line_start && s.prev_char == '\n' && !header;
  const unsigned char* keyword = nullptr;
  // The quote of a literal, or the second character of a comment opener,
  // with which the run ends.
  unsigned char opened = 0;
  // Which bytes stop the scan at p; the run begins with no word.
  unsigned stop_mask = next_stop_mask(kMaskAtWordStart);
  // A line feed whose next line begins with a byte that takes only its tabs,
  // seen to where the scan meets it as the loop below would.
  auto line_feed_in_scan = [&](const unsigned char* line_feed) {
    if (header || directive || end - line_feed < 2) return false;
    const unsigned char c = line_feed[1];
    if (c == ' ' || c == '\t' || may_open_directive(c)) return false;
    if (((*stops.table)[c] & kNeedsRules) != 0 && c != '\n') return false;
    std::int64_t tabs = c == '}' ? depth - 1 : depth;
    if (tabs > 0) {
      writer.copy(written, static_cast<std::size_t>(line_feed + 1 - written), end);
      written = line_feed + 1;
      writer.tabs(tabs);
    }
    return true;
  };

  for (;;) {
    if (line_start) {
      if (p == end) break;
      if (indent_due) {
        // The tabs go in only together with the byte they stand before.
        unsigned char c = *p;
        if ((((*stops.table)[c] & kNeedsRules) != 0 && c != '\n') || may_open_directive(c)) break;
        // A "}" opening the line is counted before its tabs.
        std::int64_t tabs = c == '}' ? depth - 1 : depth;
        if (tabs > 0) {
          writer.copy(written, static_cast<std::size_t>(p - written), end);
          written = p;
          writer.tabs(tabs);
        }
        indent_due = false;
      }
      while (p != end && (*p == ' ' || *p == '\t')) ++p;
      if (p == end) break;
      // A preprocessor line may be a conditional: the rules see to it.
      if (may_open_directive(*p) && !directive) break;
      line_start = false;
      stop_mask = next_stop_mask(kMaskAtWordStart);
    }

    p = skip_plain_bytes(p, end, stops, stop_mask, parens, depth, line_feed_in_scan);
    if (p == end) break;
    if (*p == '\n') {
      // A for header may lose its line feeds.
      if (header) break;
      // No splice ends here: the run stops at backslashes and "?".
      if (directive) {
        directive = false;
        stops = plain_code_stops(header, directive, s.label_state);
      }
      ++p;
      line_start = true;
      indent_due = true;
      continue;
    }
    if (*p == '"' || *p == '\'') {
      // The literal's own fast path takes it from here.
      opened = *p;
      ++p;
      break;
    }
    if (*p == '/') {
      if (end - p < 2) break;
      if (p[1] == '*' || p[1] == '/') {
        opened = p[1];
        p += 2;
        break;
      }
      ++p;
      stop_mask = next_stop_mask(kMaskAtWordStart);
      continue;
    }
    if (((*stops.table)[*p] & kKeywordStart) != 0) {
      int n = keyword_at(p, end);
      if (n == 0) {
        ++p;
        stop_mask = next_stop_mask(kMaskInWord);
        continue;
      }
      // A keyword acts at the byte after it, through the rules.
      keyword = p;
      p += n;
    }
    break;
  }

  writer.copy(written, static_cast<std::size_t>(p - written), end);
  writer.flush();
  if (p == begin) return;
  s.prev_char = p[-1];
  s.brace_depth = depth - (s.prev_char == '{' ? 1 : 0);
  s.paren_depth = parens;
  s.at_line_start = line_start;
  s.in_directive = directive;
  if (keyword == nullptr && is_word_letter(p[-1])) {
    // The run ended inside a word: the word began within the run.
    keyword = p - 1;
    while (keyword != begin && is_word_letter(keyword[-1])) --keyword;
  }
  if (keyword != nullptr) remember_word(s, keyword, p);
  // As the lexer would have moved on over the same bytes.
  s.lexer.slash_pending = opened == 0 && p[-1] == '/';
  switch (opened) {
    case '"':
    case '\'':
      s.literal_quote = opened;
      s.lexer.context = opened == '"' ? LexContext::string_lit : LexContext::char_lit;
      s.lexer.escape_pending = false;
      break;
    case '*':
      s.lexer.context = LexContext::block_comment;
      s.lexer.star_pending = false;
      break;
    case '/': s.lexer.context = LexContext::line_comment; break;
    default: break;
  }
  in.skip(static_cast<std::size_t>(p - begin));
}

// The first backslash or "?" from begin to stop, or stop: where the lexer
// must see the bytes, as one of them may begin a splice.
const unsigned char* before_splice(const unsigned char* begin, const unsigned char* stop) {
  for (const unsigned char c : {'\\', '?'}) {
    if (const void* found = std::memchr(begin, c, static_cast<std::size_t>(stop - begin))) {
      stop = static_cast<const unsigned char*>(found);
    }
  }
  return stop;
}

// A line comment's text and its closing line feed. The opener has already
// cleared the line start, and nothing before the line feed sets it again.
// A backslash, which may begin a splice, is left to the rules.
void copy_line_comment(IndentState& s, ByteSource& in, ByteSink& out) {
  const unsigned char* begin = in.buffered_begin();
  const unsigned char* const end = in.buffered_end();
  const void* line_feed = std::memchr(begin, '\n', static_cast<std::size_t>(end - begin));
  const unsigned char* stop =
      line_feed != nullptr ? static_cast<const unsigned char*>(line_feed) : end;
  // Backslashes are rare in comments: they are looked for only before the stop.
  const void* backslash = std::memchr(begin, '\\', static_cast<std::size_t>(stop - begin));
  if (backslash != nullptr) stop = static_cast<const unsigned char*>(backslash);
  // What is left is "??/" and the blanks after it: the line feed it splices
  // is the rules'.
  s.lexer.splice = Lexer::splice_after(s.lexer.splice, begin, stop);
  std::size_t n = static_cast<std::size_t>(stop - begin);
  if (stop != end && *stop == '\n' && !ends_at_line_feed(s.lexer.splice)) {
    // This line feed ends no splice.
    s.lexer.splice = Lexer::Splice::none;
    s.in_directive = false;
    s.lexer.context = LexContext::code;
    s.at_line_start = true;
    s.prev_char = '\n';
    ++n;
  } else if (n != 0) {
    s.prev_char = begin[n - 1];
  }
  out.write(begin, n);
  in.skip(n);
}

// A block comment's text and its close; a "*" that ends the buffer is left
// pending, and a backslash is left to the rules.
void copy_block_comment(IndentState& s, ByteSource& in, ByteSink& out) {
  const unsigned char* begin = in.buffered_begin();
  const unsigned char* end = in.buffered_end();
  const unsigned char* p = begin;
  bool closed = false;
  while (p != end) {
    const void* star = std::memchr(p, '*', static_cast<std::size_t>(end - p));
    if (star == nullptr) {
      p = end;
      break;
    }
    p = static_cast<const unsigned char*>(star) + 1;
    if (p != end && *p == '/') {
      ++p;
      closed = true;
      break;
    }
  }
  // Backslashes are rare in comments: they are looked for only before the
  // stop, and so is the "?" that may begin "??/".
  if (const unsigned char* splice = before_splice(begin, p); splice != p) {
    p = splice;
    closed = false;
  }
  if (p == begin) return;
  out.write(begin, static_cast<std::size_t>(p - begin));
  s.prev_char = p[-1];
  if (closed) {
    s.lexer.context = LexContext::code;
    s.at_line_start = false;
  } else {
    s.lexer.star_pending = p[-1] == '*';
    // The last byte that is not a blank decides the line start.
    const unsigned char* q = p;
    while (q != begin && (q[-1] == ' ' || q[-1] == '\t')) --q;
    if (q != begin) s.at_line_start = q[-1] == '\n';
  }
  in.skip(static_cast<std::size_t>(p - begin));
}

// A literal's text, escapes and closing quote; a line feed that cuts it short
// is left to the rules, and so is a backslash that ends the buffer.
void copy_literal(IndentState& s, ByteSource& in, ByteSink& out) {
  const unsigned char* begin = in.buffered_begin();
  const unsigned char* end = in.buffered_end();
  const int quote = s.literal_quote;
  const unsigned char* p = begin;
  bool closed = false;
  while (p != end) {
    if (*p == quote) {
      ++p;
      closed = true;
      break;
    }
    // "?" may begin "??/", which the lexer must see.
    if (*p == '\n' || *p == '?') break;
    if (*p == '\\') {
      // The escape and the byte it escapes are both text; what may be a
      // splice, or a backslash after which one may come, is the rules'.
      if (end - p < 2) break;
      const unsigned char next = p[1];
      if (next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '\\' ||
          next == '?') {
        break;
      }
      ++p;
    }
    ++p;
  }
  if (p == begin) return;
  out.write(begin, static_cast<std::size_t>(p - begin));
  s.at_line_start = false;
  s.prev_char = quote;
  if (closed) s.lexer.context = LexContext::code;
  in.skip(static_cast<std::size_t>(p - begin));
}

// Takes the fast path that fits the current state, if one does.
void copy_routine_run(IndentState& s, ByteSource& in, ByteSink& out) {
  // Before the first read there is no buffer at all; a splice under way, and
  // the line after one, need the rules.
  if (!in.buffered() || s.lexer.splice_open() || s.after_splice) return;
  switch (s.lexer.context) {
    case LexContext::code:
      if (!s.lexer.slash_pending && s.label_state != LabelState::label_colon && s.word_len == 0 &&
          !s.word_overlong) {
        copy_plain_code(s, in, out);
      }
      break;
    case LexContext::line_comment: copy_line_comment(s, in, out); break;
    case LexContext::block_comment:
      if (!s.lexer.star_pending) copy_block_comment(s, in, out);
      break;
    case LexContext::string_lit:
    case LexContext::char_lit:
      if (!s.lexer.escape_pending) copy_literal(s, in, out);
      break;
  }
}

// Whether the line after the line feed just read begins, after blanks and
// tabs, a preprocessor line: joined to a for header it would be none.
bool next_line_opens_directive(ByteSource& in) {
  std::size_t i = 0;
  while (i < kMaxDirectiveBlanks && in.lookahead(i + 1) &&
         (in.buffered_begin()[i] == ' ' || in.buffered_begin()[i] == '\t')) {
    ++i;
  }
  if (!in.lookahead(i + 1)) return false;
  return directive_opener_rest(in.buffered_begin()[i], in, i + 1) >= 0;
}

}  // namespace

void indent_code_stream(ByteSource& in, ByteSink& out) {
  IndentState s;
  ConditionalStack<IndentDecisions> conditionals;
  for (;;) {
    copy_routine_run(s, in, out);
    int c = in.get();
    if (c == kEof) break;
    Lex lex = s.lexer.classify(static_cast<unsigned char>(c));
    if (lex == Lex::code && s.at_line_start && !s.in_directive) {
      const int rest = directive_opener_rest(static_cast<unsigned char>(c), in);
      if (rest >= 0) {
        step_code(s, out, c, true);
        for (int i = 0; i < rest; ++i) {
          const int next = in.get();
          s.lexer.classify(static_cast<unsigned char>(next));
          step_code(s, out, next);
        }
        conditionals.apply(peek_conditional(in), s);
        continue;
      }
    }
    switch (lex) {
      case Lex::comment_open:
      case Lex::comment_text:
      case Lex::comment_close: step_comment(s, out, c, lex); break;
      case Lex::literal_text:
      case Lex::literal_close: step_literal(s, out, c); break;
      case Lex::literal_open:
        s.literal_quote = c;
        step_code(s, out, c);
        break;
      case Lex::code: {
        const bool keep = c == '\n' && s.in_for_header && s.prev_char == ';' && !s.in_directive &&
                          next_line_opens_directive(in);
        step_code(s, out, c, false, keep);
        break;
      }
    }
  }
}

int indent_code(Session& session) {
  Console& console = session.console;
  return run_character_pass(session, kScratch2, kScratch1, FailureMessage::silent,
                            [&console](ByteSource& in, ByteSink& out) {
                              // The echo is the file's own text, written from the same buffer.
                              TeeSink tee(out, console.out());
                              indent_code_stream(in, tee);
                              tee.flush();
                            });
}

}  // namespace qel
