// The indenter of qel-format's tidy layout: tabs by brace depth, case labels
// one level inside their switch and their statements one more, one more tab
// for a line that begins inside parentheses or brackets, "} while" kept on
// one line, for heads joined, no blank at the start of a line and no empty
// line right after an opening brace's line or before a closing brace's.
//
// It reads lines: what a line begins with decides its indentation, and its
// code moves the counts on for the lines after it. Comments, literals,
// preprocessor lines and the lines a splice continues are copied as they are.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "qel/brace_scan.h"
#include "qel/byte_scan.h"
#include "qel/conditional.h"
#include "qel/lexer.h"
#include "qel/phases.h"

namespace qel {
namespace {

enum class BraceKind : std::uint8_t { plain, switch_body, do_body };

constexpr long units_of(BraceKind kind) { return kind == BraceKind::switch_body ? 2 : 1; }

// What later lines depend on, kept and restored across the branches of
// preprocessor conditionals.
struct TidyDecisions {
  std::vector<BraceKind> braces;
  long units = 0;  // tabs for a line inside all of them
  long paren = 0;  // open "(" and "[" of code
};

// Where a name is read.
struct Name {
  static constexpr std::size_t kCapacity = 8;
  char text[kCapacity] = {};
  std::size_t size = 0;
  bool overlong = false;
  void clear() {
    size = 0;
    overlong = false;
  }
  void append(char c) {
    if (size == kCapacity) {
      overlong = true;
    } else {
      text[size++] = c;
    }
  }
  bool is(std::string_view word) const { return !overlong && std::string_view(text, size) == word; }
};

using brace_scan::is_name_char;

constexpr std::size_t kTabBlock = 64;
constexpr char kTabs[kTabBlock + 1] =
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";

// The names the rules for code look for.
enum Keyword : unsigned char { kNotKeyword, kIf, kFor, kWhile, kElse, kDo, kSwitch };
constexpr std::string_view kKeywordText[] = {"", "if", "for", "while", "else", "do", "switch"};
constexpr std::array<Keyword, 256> kKeywordOf = [] {
  std::array<Keyword, 256> t{};
  for (const Keyword k : {kIf, kFor, kWhile, kElse, kDo, kSwitch}) {
    t[static_cast<unsigned char>(kKeywordText[k][0])] = k;
  }
  return t;
}();
constexpr bool first_letters_differ() {
  for (const Keyword k : {kIf, kFor, kWhile, kElse, kDo, kSwitch}) {
    if (kKeywordOf[static_cast<unsigned char>(kKeywordText[k][0])] != k) return false;
  }
  return true;
}
static_assert(first_letters_differ());

// What the rules for code keep from byte to byte, beside the counts that
// preprocessor conditionals restore. The rules byte by byte and the fast
// path through code both move it on through these functions; the fast path
// works on a local copy, which the compiler can keep in registers.
struct CodeRules {
  bool at_line_start = true;
  bool pending_empty = false;  // an empty line came before this one
  bool wrote_any = false;
  bool last_line_opened = false;
  int last_code = -1;
  bool switch_word = false;
  bool for_word = false;
  bool switch_ready = false;
  bool do_ready = false;
  bool closed_do = false;
  long switch_paren = -1;
  // A head of if, for or while: the depth before its "(", and whether its
  // ")" was the last code; the last code was "else" or "do"; so the next
  // line is a body.
  bool head_word = false;
  long head_paren = -1;
  bool head_closed = false;
  bool last_word_ended_line = false;
  bool body_follows = false;
  long for_paren = -1;
  bool label = false;
  int label_ternary = 0;

  // A name just ended.
  void name(std::string_view word) {
    // Each keyword has a first letter of its own: that letter alone says
    // which one the name may be.
    const Keyword may_be = kKeywordOf[static_cast<unsigned char>(word[0])];
    const std::string_view keyword = kKeywordText[may_be];
    bool same = word.size() == keyword.size();
    if (same) {
      for (std::size_t i = 1; i < keyword.size(); ++i) same &= word[i] == keyword[i];
    }
    const Keyword is = same ? may_be : kNotKeyword;
    head_word = is == kIf || is == kFor || is == kWhile;
    last_word_ended_line = is == kElse || is == kDo;
    // Any other name ends what the names before waited for.
    switch_word = is == kSwitch;
    for_word = is == kFor;
    switch_ready = false;
    do_ready = is == kDo;
  }

  void forget_word() { switch_word = for_word = switch_ready = do_ready = false; }

  // A byte of a literal.
  void literal() {
    last_code = '"';
    forget_word();
    head_word = last_word_ended_line = false;
  }

  // Whether a ":" now ends a case label, unless a second ":" follows it.
  bool colon_may_end_label(const TidyDecisions& d) const {
    return label && d.paren == 0 && label_ternary == 0 && last_code != ':';
  }

  // The ":" that ends a case label.
  void label_colon() {
    head_word = last_word_ended_line = false;
    forget_word();
    label = false;
    last_code = ':';
  }

  // A byte of code other than a name's, a blank, a line feed or the colon
  // that ends a case label.
  void code(unsigned char c, TidyDecisions& d) {
    const bool was_switch_ready = switch_ready;
    const bool was_do_ready = do_ready;
    const bool was_switch_word = switch_word;
    const bool was_for_word = for_word;
    const bool was_head_word = head_word;
    head_word = last_word_ended_line = false;
    forget_word();
    switch (c) {
      case '(':
      case '[':
        if (c == '(' && was_switch_word) switch_paren = d.paren;
        if (c == '(' && was_head_word && head_paren < 0) head_paren = d.paren;
        if (c == '(' && was_for_word && for_paren < 0) for_paren = d.paren;
        ++d.paren;
        break;
      case ')':
      case ']':
        if (d.paren > 0) --d.paren;
        if (c == ')' && switch_paren >= 0 && d.paren <= switch_paren) {
          switch_paren = -1;
          switch_ready = true;
        }
        if (for_paren >= 0 && d.paren <= for_paren) for_paren = -1;
        if (c == ')' && head_paren >= 0 && d.paren <= head_paren) {
          head_paren = -1;
          head_closed = true;
          last_code = c;
          return;
        }
        break;
      case '{': {
        const BraceKind kind = was_switch_ready ? BraceKind::switch_body
                               : was_do_ready   ? BraceKind::do_body
                                                : BraceKind::plain;
        d.braces.push_back(kind);
        d.units += units_of(kind);
        break;
      }
      case '}':
        if (!d.braces.empty()) {
          closed_do = d.braces.back() == BraceKind::do_body;
          d.units -= units_of(d.braces.back());
          d.braces.pop_back();
        }
        break;
      case '?':
        if (label) ++label_ternary;
        break;
      case ':':
        // A "?" before it in the label takes this one.
        if (label && d.paren == 0 && label_ternary > 0) --label_ternary;
        break;
      default: break;
    }
    if (c != '}') closed_do = false;
    head_closed = false;
    last_code = c;
  }

  // The bytes for which code() sets every flag, head_closed and last_code,
  // and clears closed_do, except for the ")" that ends a head and a "}"
  // with no brace to close, which leave it. So when closed_do is false,
  // nothing that the names and other bytes since the last stop did is left
  // after code() for one of them: they need not be read.
  static constexpr bool writes_over(int c) {
    return c == ')' || c == ']' || c == '}' || c == '?' || c == '/';
  }
  bool writes_over_what_came_before() const { return !closed_do; }

  // Whether the line feed now may join the next line to this one, as the
  // next line decides.
  bool line_may_join() const {
    return (for_paren >= 0 && last_code == ';') || (closed_do && last_code == '}');
  }

  // The line feed that ends a line of code, written.
  void end_line() {
    body_follows = (head_closed && last_code == ')') || last_word_ended_line;
    head_closed = last_word_ended_line = false;
    at_line_start = true;
    last_line_opened = last_code == '{';
    last_code = -1;
    label = false;
    closed_do = false;
  }

  // A line feed where a line would begin.
  void empty_line() { pending_empty = wrote_any; }

  // The first byte of a line other than blanks and tabs: whether an empty
  // line goes before it.
  bool begin_line(unsigned char c) {
    at_line_start = false;
    // The brace inserter's braces follow the line feed of their head.
    const bool empty = pending_empty && wrote_any && !last_line_opened && c != '}' && c != '{';
    pending_empty = false;
    wrote_any = true;
    return empty;
  }

  // The tabs of a line of code that begins with c, before a case label
  // takes one off.
  long line_tabs(unsigned char c, const TidyDecisions& d) {
    // Sums in place of branches: what a line begins with varies from line
    // to line.
    const long innermost = d.braces.empty() ? 0 : units_of(d.braces.back());
    long tabs = d.units - (c == '}' ? innermost : 0);
    tabs += d.paren > 0 ? 1 : 0;
    // A body left without braces stands one level inside its head.
    tabs += body_follows && c != '{' ? 1 : 0;
    body_follows = false;
    return tabs;
  }

  // Whether a line that begins with c may be a case label, as its word decides.
  static bool may_begin_label(unsigned char c, const TidyDecisions& d) {
    return c != '}' && d.paren == 0 && !d.braces.empty() &&
           d.braces.back() == BraceKind::switch_body;
  }
};

// Bytes of code that the fast path cannot simply copy: brackets, line feeds,
// what may begin a comment, a literal or a splice, and what a label or a
// ternary looks at.
constexpr bool stops_code_run(int c) {
  return c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}' || c == '\n' ||
         c == '?' || c == ':' || c == '"' || c == '\'' || c == '/' || c == '\\';
}
constexpr std::array<bool, 256> kCodeStops = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = stops_code_run(c);
  return t;
}();

#if defined(__SSE2__)
// Pairs of stops one bit apart, each found by one comparison, and the
// single stops.
struct StopPair {
  unsigned char bit;
  unsigned char both;
};
constexpr StopPair kStopPairs[] = {{0x01, ')'}, {0x20, '{'}, {0x20, '}'}, {0x10, '?'}};
constexpr unsigned char kSingleStops[] = {'\n', ':', '"', '\'', '\\'};

constexpr bool stop_pairs_match() {
  for (int c = 0; c < 256; ++c) {
    bool found = false;
    for (const StopPair p : kStopPairs) found = found || (c | p.bit) == p.both;
    for (const unsigned char s : kSingleStops) found = found || c == s;
    if (found != stops_code_run(c)) return false;
  }
  return true;
}
static_assert(stop_pairs_match());

// The stops, name bytes and blanks among sixteen bytes, a bit for each, and
// the stops that CodeRules::writes_over holds for.
struct CodeClasses {
  unsigned stops;
  unsigned names;
  unsigned blanks;
  unsigned writing_over;
};

// A name byte is a letter, which with the case bit set is one from "a" to
// "z", a digit or "_"; the stops that write over what came before are the
// last two pairs and ")".
constexpr bool lanes_match() {
  for (int c = 0; c < 256; ++c) {
    const bool name =
        ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (name != is_name_char(c)) return false;
    const bool writing_over = (c | kStopPairs[2].bit) == kStopPairs[2].both ||
                              (c | kStopPairs[3].bit) == kStopPairs[3].both || c == ')';
    if (writing_over != CodeRules::writes_over(c)) return false;
  }
  return true;
}
static_assert(lanes_match());

inline __m128i pair_lanes(__m128i bytes, StopPair two) {
  return _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(static_cast<char>(two.bit))),
                        _mm_set1_epi8(static_cast<char>(two.both)));
}

// The classes both ways of finding the stops share.
inline void add_names_and_writing_over(__m128i bytes, CodeClasses& classes) {
  const __m128i letters = bytes_between(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), 'a', 'z');
  classes.names = mask_of(
      _mm_or_si128(_mm_or_si128(letters, bytes_between(bytes, '0', '9')), bytes_equal(bytes, '_')));
  classes.writing_over = mask_of(
      _mm_or_si128(_mm_or_si128(pair_lanes(bytes, kStopPairs[2]), pair_lanes(bytes, kStopPairs[3])),
                   bytes_equal(bytes, ')')));
}

// tabs: the lanes that hold a tab.
inline CodeClasses code_classes(__m128i bytes, __m128i tabs) {
  __m128i stop = _mm_setzero_si128();
  for (const StopPair two : kStopPairs) stop = _mm_or_si128(stop, pair_lanes(bytes, two));
  for (const unsigned char c : kSingleStops) {
    stop = _mm_or_si128(stop, bytes_equal(bytes, static_cast<char>(c)));
  }
  CodeClasses classes{};
  classes.stops = mask_of(stop);
  classes.blanks = mask_of(_mm_or_si128(tabs, bytes_equal(bytes, ' ')));
  add_names_and_writing_over(bytes, classes);
  return classes;
}
#endif

#if QEL_BYTE_SHUFFLE
// The stops and blanks by the halves of each byte: one bit for each high
// half a stop or blank has.
constexpr unsigned char kNibbleStops = 0x1f;
constexpr unsigned char kNibbleBlanks = 0x60;
constexpr NibbleClasses kCodeNibbles = [] {
  NibbleClasses t;
  t.add('\n', 0x01);
  for (unsigned char c : {'"', '\'', '(', ')', '/'}) t.add(c, 0x02);
  for (unsigned char c : {':', '?'}) t.add(c, 0x04);
  for (unsigned char c : {'[', '\\', ']'}) t.add(c, 0x08);
  for (unsigned char c : {'{', '}'}) t.add(c, 0x10);
  t.add('\t', 0x20);
  t.add(' ', 0x40);
  return t;
}();

constexpr bool code_nibbles_match() {
  for (int c = 0; c < 256; ++c) {
    const unsigned char bits = kCodeNibbles.of(c);
    if (((bits & kNibbleStops) != 0) != stops_code_run(c)) return false;
    if (((bits & kNibbleBlanks) != 0) != (c == ' ' || c == '\t')) return false;
  }
  return true;
}
static_assert(code_nibbles_match());

// code_classes with the stops and blanks by two table look-ups.
__attribute__((target("ssse3"))) inline CodeClasses shuffled_code_classes(__m128i bytes) {
  const __m128i nibbles = nibble_classes(kCodeNibbles, bytes, high_nibbles(bytes));
  const __m128i zero = _mm_setzero_si128();
  const unsigned not_stops =
      mask_of(_mm_cmpeq_epi8(_mm_and_si128(nibbles, _mm_set1_epi8(kNibbleStops)), zero));
  const unsigned not_blanks =
      mask_of(_mm_cmpeq_epi8(_mm_and_si128(nibbles, _mm_set1_epi8(kNibbleBlanks)), zero));
  CodeClasses classes{};
  classes.stops = ~not_stops & 0xffffu;
  classes.blanks = ~not_blanks & 0xffffu;
  add_names_and_writing_over(bytes, classes);
  return classes;
}
#endif

constexpr std::array<bool, 256> kNameBytes = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = is_name_char(c);
  return t;
}();

constexpr bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }

// Bytes a run inside a comment, a literal or a preprocessor line stops at.
struct Stops {
  bool at[256] = {};
};
constexpr Stops stops_of(std::string_view bytes) {
  Stops stops;
  for (char c : bytes) stops.at[static_cast<unsigned char>(c)] = true;
  return stops;
}
constexpr Stops kDirectiveStops = stops_of("\n\\/\"'?");

// The end of the literal that opens at `at`, its closing quote included,
// when none of its bytes needs the rules: none that may begin a splice or
// "??/", and no line feed. Null otherwise.
const unsigned char* literal_end(const unsigned char* const at, const unsigned char* const end) {
  const unsigned char quote = *at;
  for (const unsigned char* q = at + 1;;) {
    q = find_first_of(q, end, quote, '\\', '\n', '?');
    if (q == end) return nullptr;
    if (*q == quote) return q + 1;
    if (*q != '\\' || end - q < 2) return nullptr;
    // An escape, unless what follows may make the backslash a splice.
    const unsigned char next = q[1];
    if (next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '\\' ||
        next == '?') {
      return nullptr;
    }
    q += 2;
  }
}

// The end of the block comment whose text begins at text, "*/" included,
// when no backslash or "?" comes before it. Null otherwise.
const unsigned char* block_comment_end(const unsigned char* q, const unsigned char* const end) {
  for (;;) {
    q = find_first_of(q, end, '*', '\\', '?');
    if (q == end || *q != '*' || end - q < 2) return nullptr;
    if (q[1] == '/') return q + 2;
    ++q;
  }
}

// The line feed that ends the line comment whose text begins at q, when no
// backslash or "?" comes before it. Null otherwise.
const unsigned char* line_comment_end(const unsigned char* q, const unsigned char* const end) {
  q = find_first_of(q, end, '\n', '\\', '?');
  return q != end && *q == '\n' ? q : nullptr;
}

class TidyIndenter {
 public:
  TidyIndenter(ByteSource& in, ByteSink& out) : in_(in), out_(out) {}

  void run() {
    for (;;) {
      copy_run();
      const int got = in_.get();
      if (got == kEof) break;
      const auto c = static_cast<unsigned char>(got);
      const Lex lex = lexer_.classify(c);
      if (r_.at_line_start && (lex == Lex::code || lex == Lex::literal_open)) {
        if (lex == Lex::code && (c == ' ' || c == '\t')) continue;
        if (lex == Lex::code && c == '\n') {
          // An empty line: written before the next line, if that may have one.
          r_.empty_line();
          continue;
        }
        if (begin_line(c)) continue;
      }
      step(c, lex);
    }
  }

 private:
  // ---- Runs ------------------------------------------------------------------
  // Bytes that the rules would only copy, taken in bulk: the insides of
  // comments, literals and preprocessor lines up to what may end them or
  // begin a splice, and code up to a byte that needs the rules in full.

  void copy_run() {
    if (!in_.refill() || lexer_.splice_open()) return;
    const unsigned char* const begin = in_.buffered_begin();
    const unsigned char* const end = in_.buffered_end();
    const unsigned char* p = begin;
    switch (lexer_.context) {
      case LexContext::code:
        if (lexer_.slash_pending || skip_blanks_) return;
        if (in_directive_) {
          if (r_.at_line_start) return;
          p = find_first(begin, end, kDirectiveStops);  // short lines: no faster search pays
          copy(begin, p);
        } else {
          p = code_run(begin, end);
        }
        break;
      case LexContext::line_comment:
        p = find_first_of(begin, end, '\n', '\\', '?');
        copy(begin, p);
        break;
      case LexContext::block_comment:
        if (lexer_.star_pending) return;
        p = find_first_of(begin, end, '*', '\\', '?');
        copy(begin, p);
        break;
      case LexContext::string_lit:
      case LexContext::char_lit:
        if (lexer_.escape_pending) return;
        p = find_first_of(begin, end, lexer_.context == LexContext::string_lit ? '"' : '\'', '\\',
                          '\n', '?');
        copy(begin, p);
        if (p != begin) {
          word_.clear();
          r_.literal();
        }
        break;
    }
    if (p == begin) return;
    lexer_.spliced = false;
    in_.skip(static_cast<std::size_t>(p - begin));
  }

  static const unsigned char* find_first(const unsigned char* p, const unsigned char* end,
                                         const Stops& stops) {
    while (p != end && !stops.at[*p]) ++p;
    return p;
  }

  void copy(const unsigned char* begin, const unsigned char* end) {
    if (begin == end) return;
    out_.write(begin, static_cast<std::size_t>(end - begin));
    last_ = end[-1];
  }

  // Code outside preprocessor lines, with no name under way: what the rules
  // do byte by byte, with the bytes copied sixteen at a time and the names
  // among them read only where a stop needs the last of them. Stops before
  // any byte whose rules look ahead or leave the code, and before a name
  // that the buffer's end may cut.
  const unsigned char* code_run(const unsigned char* const begin,
                                const unsigned char* const buffer_end) {
#if QEL_BYTE_SHUFFLE
    if (shuffle_) return shuffled_code_run(begin, buffer_end);
#endif
    return code_run<false>(begin, buffer_end);
  }

#if QEL_BYTE_SHUFFLE
  // The code run with the shuffle, everything it calls compiled into it.
  __attribute__((target("ssse3"), flatten)) const unsigned char* shuffled_code_run(
      const unsigned char* const begin, const unsigned char* const buffer_end) {
    return code_run<true>(begin, buffer_end);
  }
#endif

  template <bool kShuffle>
  const unsigned char* code_run(const unsigned char* const begin,
                                const unsigned char* const buffer_end) {
    if (word_.size != 0 || word_.overlong) return begin;
    const unsigned char* end = buffer_end;
    while (end != begin && kNameBytes[end[-1]]) --end;
    CodeRules r = r_;
    TidyDecisions& d = d_;

    // The output gathers here, so that the short pieces between the tabs
    // cost no call each. Between two checks for room at most kSlack bytes
    // go in: a line feed and a line's tabs, then a block of sixteen or a
    // stretch copied byte by byte, and a stop.
    constexpr std::ptrdiff_t kCapacity = 4096;
    constexpr std::ptrdiff_t kStretch = 32;
    constexpr std::ptrdiff_t kSlack = 128;
    static_assert(1 + static_cast<std::ptrdiff_t>(kTabBlock) + kStretch + 1 <= kSlack);
    unsigned char buffer[kCapacity + kSlack];
    unsigned char* o = buffer;
    int last = last_;
    const auto flush = [&] {
      if (o == buffer) return;
      last = o[-1];
      out_.write(buffer, static_cast<std::size_t>(o - buffer));
      o = buffer;
    };

    const unsigned char* p = begin;
    // The bytes from here to the next stop are names, blanks and other
    // bytes, which the stop settles.
    const unsigned char* from = begin;
    // The last byte from `from` to q that is no name byte and no blank, if
    // any: what a name after it leaves standing.
    const auto last_other = [](const unsigned char* const from, const unsigned char* q) {
      for (;;) {
        while (q != from && is_blank(q[-1])) --q;
        if (q == from) return static_cast<const unsigned char*>(nullptr);
        if (!kNameBytes[q[-1]]) return q - 1;
        while (q != from && kNameBytes[q[-1]]) --q;
      }
    };
    const auto settle = [&r, &d, &last_other](const unsigned char* const from,
                                              const unsigned char* q) {
      while (q != from && is_blank(q[-1])) --q;
      if (q == from) return;
      if (!kNameBytes[q[-1]]) {
        r.code(q[-1], d);
        return;
      }
      const unsigned char* const name_end = q;
      while (q != from && kNameBytes[q[-1]]) --q;
      if (const unsigned char* other = last_other(from, q)) r.code(*other, d);
      r.name(std::string_view(reinterpret_cast<const char*>(q),
                              static_cast<std::size_t>(name_end - q)));
    };
#if defined(__SSE2__)
    // The same for a stop at `at` in the sixteen bytes from block on, whose
    // classes are known: the scans back are bit scans, and go on byte by
    // byte only before the block.
    const auto settle_in_block = [&](const unsigned char* const at,
                                     const unsigned char* const block, const CodeClasses& k) {
      const bool began_before = from < block;
      const unsigned start = began_before ? 0 : static_cast<unsigned>(from - block);
      const unsigned stop = static_cast<unsigned>(at - block);
      const unsigned segment = ((1u << stop) - 1) & ~((1u << start) - 1);
      const unsigned significant = segment & ~k.blanks;
      if (significant == 0) {
        if (began_before) settle(from, block);
        return;
      }
      const unsigned last = 31u - static_cast<unsigned>(__builtin_clz(significant));
      if (((k.names >> last) & 1u) == 0) {
        r.code(block[last], d);
        return;
      }
      const unsigned others_before = segment & ~k.names & ((1u << last) - 1);
      if (others_before == 0 && began_before) {
        settle(from, block + last + 1);
        return;
      }
      const unsigned name_begin =
          others_before == 0 ? start : 32u - static_cast<unsigned>(__builtin_clz(others_before));
      const unsigned others = segment & ~(k.names | k.blanks | k.stops) & ((1u << name_begin) - 1);
      if (others != 0) {
        r.code(block[31u - static_cast<unsigned>(__builtin_clz(others))], d);
      } else if (began_before) {
        if (const unsigned char* other = last_other(from, block)) r.code(*other, d);
      }
      r.name(std::string_view(reinterpret_cast<const char*>(block + name_begin),
                              last + 1 - name_begin));
    };
#endif

    // A stop's rules, once the bytes before it are settled; each bracket
    // calls them with its own byte, so that they are compiled for it. What
    // they did: wrote only the stop itself, ended the line (its line feed
    // written in place), or took the literal or comment the stop opens,
    // which is copied as it stands up to span_end; or the rules must see
    // the stop byte by byte.
    enum class Taken { in_place, line_end, span, by_rules };
    const unsigned char* span_end = nullptr;
    // Where the last comment copied here ended: its "/" is no "/" of code.
    const unsigned char* comment_end = nullptr;
    const auto take = [&](const unsigned char* const at) {
      const auto code = [&](unsigned char c) {
        r.code(c, d);
        from = at + 1;
        return Taken::in_place;
      };
      const auto span = [&](const unsigned char* to) {
        span_end = to;
        from = to;
        return Taken::span;
      };
      const unsigned char c = *at;
      from = at;
      switch (c) {
        case '\n':
          if (r.line_may_join()) return Taken::by_rules;
          r.end_line();
          return Taken::line_end;
        case '(': return code('(');
        case ')': return code(')');
        case '[': return code('[');
        case ']': return code(']');
        case '{': return code('{');
        case '}': return code('}');
        case '?':
          // Unless it may begin "??/".
          if (buffer_end - at < 2 || at[1] == '?' || at[1] == '\\') return Taken::by_rules;
          return code('?');
        case '/': {
          if (buffer_end - at < 2) return Taken::by_rules;
          if (at[1] != '/' && at[1] != '*') return code('/');
          // A comment: its "/" is code, the rest is copied. The line feed
          // that ends "//" ends the line as one in code would; no line
          // ends that way after a "/".
          const unsigned char* const close = at[1] == '*' ? block_comment_end(at + 2, buffer_end)
                                                          : line_comment_end(at + 2, buffer_end);
          if (close == nullptr) return Taken::by_rules;
          r.code('/', d);
          if (at[1] == '*') comment_end = close;
          return span(close);
        }
        case ':':
          if (r.colon_may_end_label(d)) return Taken::by_rules;
          return code(':');
        case '"':
        case '\'': {
          const unsigned char* const close = literal_end(at, buffer_end);
          if (close == nullptr) return Taken::by_rules;
          r.literal();
          return span(close);
        }
        default: return Taken::by_rules;  // a backslash
      }
    };
    // A span's bytes, as they stand.
    const auto copy_span = [&](const unsigned char* data) {
      const auto n = static_cast<std::size_t>(span_end - data);
      if (o + n <= buffer + kCapacity + kSlack) {
        std::memcpy(o, data, n);
        o += n;
      } else {
        flush();
        out_.write(data, n);
        last = span_end[-1];
      }
    };

    for (;;) {
      if (o - buffer >= kCapacity) flush();
      if (r.at_line_start) {
        // Blanks and tabs go, an empty line is noted, and the first byte
        // gives the line its tabs, unless it may open a preprocessor line
        // or a case label.
        for (; p != end && (is_blank(*p) || *p == '\n'); ++p) {
          if (*p == '\n') r.empty_line();
        }
        from = p;
        if (p == end) break;
        const unsigned char first = *p;
        if (first == '#' || first == '%' || first == '?' || first == '\\' ||
            ((first == 'c' || first == 'd') && CodeRules::may_begin_label(first, d))) {
          break;
        }
        if (r.begin_line(first)) *o++ = '\n';
        const long tabs = r.line_tabs(first, d);
        if (tabs > static_cast<long>(kTabBlock)) {
          flush();
          write_tabs(tabs);
          last = '\t';
        } else {
          std::memcpy(o, kTabs, kTabBlock);
          o += tabs > 0 ? tabs : 0;
        }
      }
#if defined(__SSE2__)
      if (end - p >= 16) {
        // A block is copied whole, a tab as a blank, and the stops in it
        // that write only themselves are taken in place.
        const __m128i bytes = load16(p);
        const __m128i tabs = bytes_equal(bytes, '\t');
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                         _mm_xor_si128(bytes, _mm_and_si128(tabs, _mm_set1_epi8('\t' ^ ' '))));
#if QEL_BYTE_SHUFFLE
        const CodeClasses classes =
            kShuffle ? shuffled_code_classes(bytes) : code_classes(bytes, tabs);
#else
        const CodeClasses classes = code_classes(bytes, tabs);
#endif
        unsigned stops = classes.stops;
        Taken taken = Taken::in_place;
        int n = 16;
        while (stops != 0 && taken == Taken::in_place) {
          n = __builtin_ctz(stops);
          stops &= stops - 1;
          if (((classes.writing_over >> n) & 1u) == 0 || !r.writes_over_what_came_before()) {
            settle_in_block(p + n, p, classes);
          }
          taken = take(p + n);
        }
        if (taken == Taken::in_place) n = 16;
        if (taken == Taken::by_rules) {
          p += n;
          o += n;
          break;
        }
        if (taken == Taken::span) {
          o += n;
          copy_span(p + n);
          p = span_end;
          continue;
        }
        // A line feed is in place too.
        if (taken == Taken::line_end) ++n;
        p += n;
        o += n;
        continue;
      }
#endif
      // Byte by byte, as far as the room allows.
      const unsigned char* const stretch_end = end - p > kStretch ? p + kStretch : end;
      for (; p != stretch_end && !kCodeStops[*p]; ++p) *o++ = *p == '\t' ? ' ' : *p;
      if (p == end) break;
      if (p == stretch_end) continue;
      settle(from, p);
      const Taken taken = take(p);
      if (taken == Taken::by_rules) break;
      if (taken == Taken::span) {
        copy_span(p);
        p = span_end;
        continue;
      }
      *o++ = *p++;
    }
    settle(from, p);
    flush();
    last_ = last;
    r_ = r;
    // As the lexer would have moved on over the same bytes.
    lexer_.slash_pending = p != begin && p[-1] == '/' && p != comment_end;
    lexer_.splice = Lexer::splice_after(lexer_.splice, begin, p);
    return p;
  }

  // The first character of a line other than blanks and tabs; true when
  // it is taken (the opener of a preprocessor line).
  bool begin_line(unsigned char c) {
    const int rest = directive_opener_rest(c, in_);
    if (r_.begin_line(c)) put('\n');
    if (rest >= 0) {
      in_directive_ = true;
      put(c);
      for (int i = 0; i < rest; ++i) {
        const auto next = static_cast<unsigned char>(in_.get());
        lexer_.classify(next);
        put(next);
      }
      // What a conditional does applies from its line on.
      conditionals_.apply(peek_conditional(in_), d_);
      return true;
    }
    long tabs = r_.line_tabs(c, d_);
    if (CodeRules::may_begin_label(c, d_) && label_follows(c)) {
      tabs -= 1;
      r_.label = true;
      r_.label_ternary = 0;
    }
    write_tabs(tabs);
    return false;
  }

  // Whether the line that begins with c begins with "case" or "default".
  bool label_follows(unsigned char c) {
    std::string_view word;
    if (c == 'c') {
      word = "ase";
    } else if (c == 'd') {
      word = "efault";
    } else {
      return false;
    }
    if (!in_.lookahead(word.size() + 1)) return false;
    const unsigned char* p = in_.buffered_begin();
    return std::memcmp(p, word.data(), word.size()) == 0 && !is_name_char(p[word.size()]);
  }

  void put(unsigned char c) {
    out_.put(c);
    last_ = c;
  }

  void write_tabs(long tabs) {
    if (tabs > 0) last_ = '\t';
    while (tabs > 0) {
      const std::size_t n =
          tabs < static_cast<long>(kTabBlock) ? static_cast<std::size_t>(tabs) : kTabBlock;
      out_.write(reinterpret_cast<const unsigned char*>(kTabs), n);
      tabs -= static_cast<long>(n);
    }
  }

  void step(unsigned char c, Lex lex) {
    if (in_directive_) {
      put(c);
      if (c == '\n' && !lexer_.spliced && (lex == Lex::code || lex == Lex::comment_close)) {
        in_directive_ = false;
        r_.end_line();
      }
      return;
    }
    switch (lex) {
      case Lex::comment_open:
      case Lex::comment_text: put(c); return;
      case Lex::comment_close:
        if (c == '\n') {
          line_end();
        } else {
          put(c);
        }
        return;
      case Lex::literal_open:
      case Lex::literal_text:
      case Lex::literal_close:
        // A quote ends the name before it, as any other character does.
        end_word();
        put(c);
        word_.clear();
        r_.literal();
        return;
      case Lex::code: break;
    }
    if (c == '\n') {
      if (lexer_.spliced) {
        // The line a splice continues is copied as it stands.
        put(c);
        return;
      }
      line_end();
      return;
    }
    if (c == ' ' || c == '\t') {
      if (!skip_blanks_) put(' ');
      skip_blanks_ = false;
      end_word();
      return;
    }
    skip_blanks_ = false;
    const bool name = is_name_char(c);
    if (name) {
      word_.append(static_cast<char>(c));
      put(c);
      return;
    }
    end_word();
    code(c);
  }

  // A name just ended.
  void end_word() {
    if (word_.size == 0 && !word_.overlong) return;
    const std::string_view name =
        word_.overlong ? std::string_view("overlong") : std::string_view(word_.text, word_.size);
    word_.clear();
    r_.name(name);
  }

  void code(unsigned char c) {
    put(c);
    if (c == ':' && r_.colon_may_end_label(d_) &&
        !(in_.lookahead(1) && in_.buffered_begin()[0] == ':')) {
      r_.label_colon();
      after_label();
      return;
    }
    r_.code(c, d_);
  }

  // After a label's colon: code that follows on its line goes on a line of
  // its own; a comment stays.
  void after_label() {
    std::size_t i = 0;
    for (;; ++i) {
      if (!in_.lookahead(i + 1)) return;
      const unsigned char b = in_.buffered_begin()[i];
      if (b != ' ' && b != '\t') break;
    }
    const unsigned char b = in_.buffered_begin()[i];
    if (b == '\n' || b == '\\') return;
    if (b == '/' && in_.lookahead(i + 2)) {
      const unsigned char b2 = in_.buffered_begin()[i + 1];
      if (b2 == '*' || b2 == '/') return;
    }
    in_.skip(i);
    put('\n');
    r_.wrote_any = true;
    // A line begins, with no code before on it: the colon is not the one
    // before the next label's.
    r_.last_code = -1;
    // Another label may follow on the line: it is one too ("case 1: case 2:").
    long tabs = d_.units + (d_.paren > 0 ? 1 : 0);
    if (d_.paren == 0 && in_.lookahead(1) && label_follows_at(0)) {
      tabs -= 1;
      r_.label = true;
      r_.label_ternary = 0;
    }
    write_tabs(tabs);
  }

  // Whether the buffered bytes from at on begin with "case" or "default".
  bool label_follows_at(std::size_t at) {
    for (std::string_view word : {std::string_view("case"), std::string_view("default")}) {
      if (!in_.lookahead(at + word.size() + 1)) continue;
      const unsigned char* p = in_.buffered_begin() + at;
      if (std::memcmp(p, word.data(), word.size()) == 0 && !is_name_char(p[word.size()])) {
        return true;
      }
    }
    return false;
  }

  // Whether the bytes after a line feed, blanks and tabs past, begin with
  // word followed by no name byte.
  bool next_line_begins(std::string_view word) {
    std::size_t i = 0;
    for (;; ++i) {
      if (i > 256 || !in_.lookahead(i + 1)) return false;
      const unsigned char b = in_.buffered_begin()[i];
      if (b != ' ' && b != '\t') break;
    }
    if (!in_.lookahead(i + word.size() + 1)) return false;
    const unsigned char* p = in_.buffered_begin() + i;
    return std::memcmp(p, word.data(), word.size()) == 0 && !is_name_char(p[word.size()]);
  }

  // Whether the line after a line feed may be a preprocessor line, which
  // must stay on a line of its own.
  bool next_line_may_open_directive() {
    for (std::size_t i = 0;; ++i) {
      if (i > 256 || !in_.lookahead(i + 1)) return true;
      const unsigned char b = in_.buffered_begin()[i];
      if (b != ' ' && b != '\t') return b == '#' || b == '%' || b == '?';
    }
  }

  // The line feed that ends a line of code (or a line comment).
  void line_end() {
    end_word();
    if (r_.for_paren >= 0 && r_.last_code == ';' && !next_line_may_open_directive()) {
      // A for head's parts stay on one line.
      if (last_ != ' ') put(' ');
      skip_blanks_ = true;
      skip_line_start_blanks();
      return;
    }
    if (r_.closed_do && r_.last_code == '}' && next_line_begins("while")) {
      // "} while (...)" ends a do loop on one line.
      if (last_ != ' ') put(' ');
      r_.closed_do = false;
      skip_line_start_blanks();
      return;
    }
    put('\n');
    r_.end_line();
  }

  void skip_line_start_blanks() {
    while (in_.lookahead(1)) {
      const unsigned char b = in_.buffered_begin()[0];
      if (b != ' ' && b != '\t') break;
      in_.skip(1);
      lexer_.classify(b);
    }
  }

  ByteSource& in_;
  ByteSink& out_;
  int last_ = -1;  // the last byte written
  Lexer lexer_;
  TidyDecisions d_;
  ConditionalStack<TidyDecisions> conditionals_;
  CodeRules r_;
  bool in_directive_ = false;
  bool skip_blanks_ = false;
  Name word_;
  const bool shuffle_ = can_shuffle_bytes();
};

}  // namespace

void indent_code_tidy_stream(ByteSource& in, ByteSink& out) {
  TidyIndenter indenter(in, out);
  indenter.run();
}

}  // namespace qel
