// The check that a formatted text means what its source means, before either
// is written anywhere. Both texts are normalised one character at a time and
// compared in lockstep, plain stretches in bulk, so no normalised copy is
// made (only a CR LF pair is copied, once, without its CRs); an output that
// is the source unchanged passes at once.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "growing_text.h"
#include "qel/byte_io.h"
#include "qel/format.h"
#include "qel/lexer.h"
#include "qel/line_ends.h"
#include "qel/phases.h"

namespace qel {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The last visible character of the line from begin to last, "\\" for the
// "??/" that splices read as one, or a line feed for an empty line.
char last_visible_of(std::string_view text, std::size_t begin, std::size_t last) {
  if (last <= begin) return '\n';
  return ends_in_backslash(text.data() + begin, text.data() + last) ? '\\' : text[last - 1];
}

bool is_comment_line(std::string_view line) {
  std::size_t begin = 0, end = line.size();
  while (begin < end && is_blank(line[begin])) ++begin;
  while (end > begin && is_blank(line[end - 1])) --end;
  std::string_view body = line.substr(begin, end - begin);
  if (body.size() < 2 || body[0] != '/' || body[1] != '/') return false;
  for (std::string_view keyword : {"for", "if", "while", "do", "switch", "else"}) {
    std::string_view text = comment_text_for(keyword);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    if (body == text) return true;
  }
  return false;
}

// Per lexer context, the bytes that leave its state as it is and are kept by
// the normalisation: code without blanks, line feeds, slashes and quotes;
// comment text without blanks, line feeds and stars; literal text without
// backslashes, line feeds and its quote; and nowhere a "?", which may begin
// the "??/" of a splice.
struct PlainTables {
  bool code[256], comment[256], line_comment[256], string_lit[256], char_lit[256];
  constexpr PlainTables() : code(), comment(), line_comment(), string_lit(), char_lit() {
    for (int c = 0; c < 256; ++c) {
      const bool white = c == ' ' || c == '\t' || c == '\n';
      const bool question = c == '?';
      code[c] = !white && !question && c != '/' && c != '"' && c != '\'';
      comment[c] = !white && !question && c != '*';
      line_comment[c] = !white && !question;
      string_lit[c] = !question && c != '\n' && c != '\\' && c != '"';
      char_lit[c] = !question && c != '\n' && c != '\\' && c != '\'';
    }
  }
};
constexpr PlainTables kPlain;

bool same_state(const Lexer& x, const Lexer& y) {
  return x.context == y.context && x.slash_pending == y.slash_pending &&
         x.star_pending == y.star_pending && x.escape_pending == y.escape_pending &&
         x.splice == y.splice && x.escape_before_splice == y.escape_before_splice &&
         x.spliced == y.spliced;
}

// The first line feed in [p, end), or end; lines are short, so sixteen bytes
// at a time inline beat a call.
const char* find_line_feed_in(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  for (; end - p >= 16; p += 16) {
    const int mask =
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lf));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  while (p < end && *p != '\n') ++p;
  return p;
}

// Nothing pending: a byte outside its context's stop set leaves the state as it is.
bool quiet(const Lexer& lexer) {
  return !lexer.slash_pending && !lexer.star_pending && !lexer.escape_pending &&
         lexer.splice == Lexer::Splice::none && !lexer.spliced;
}

// Per lexer context, the bytes that may change a quiet state (blanks do not:
// they only separate): four each, repeated where fewer, and in every context
// the "?" that may begin "??/".
constexpr char kStops[5][4] = {
    {'/', '"', '\'', '\\'},    // code
    {'\\', '\\', '\\', '\\'},  // line comment
    {'*', '\\', '*', '\\'},    // block comment
    {'"', '\\', '"', '\\'},    // string literal
    {'\'', '\\', '\'', '\\'},  // character literal
};

// The length of the prefix of a, up to n bytes, that b shares and that holds
// no stop byte of context.
// Sixteen bytes may be read from a and b whenever readable allows, even past n.
std::size_t neutral_prefix(const char* a, const char* b, std::size_t n, std::size_t readable,
                           LexContext context) {
  const char* stops = kStops[static_cast<int>(context)];
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128i s0 = _mm_set1_epi8(stops[0]), s1 = _mm_set1_epi8(stops[1]),
                s2 = _mm_set1_epi8(stops[2]), s3 = _mm_set1_epi8(stops[3]),
                question = _mm_set1_epi8('?');
  for (; k < n && k + 16 <= readable; k += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(va, s0), _mm_cmpeq_epi8(va, s1)),
                                  _mm_or_si128(_mm_cmpeq_epi8(va, s2), _mm_cmpeq_epi8(va, s3))),
                     _mm_cmpeq_epi8(va, question));
    const int mask = ~_mm_movemask_epi8(_mm_andnot_si128(stop, _mm_cmpeq_epi8(va, vb))) & 0xffff;
    if (mask != 0) {
      return std::min(n, k + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask))));
    }
  }
  if (k >= n) return n;
#endif
  for (; k < n; ++k) {
    const char c = a[k];
    if (c != b[k] || c == stops[0] || c == stops[1] || c == stops[2] || c == stops[3] || c == '?') {
      break;
    }
  }
  return k;
}

// The braces formatting added so far: how many are open, the source line
// of the last opened, and whether one came since the last shared character.
struct Added {
  std::size_t open = 0, last_open = 0;
  bool between = false;
};

struct Item {
  char c;
  bool code;
  bool separated;
  std::uint32_t line;
};

// The normalised characters of text[skip, end) one at a time, by the rules of
// the kept check: line-end blanks dropped (and never seen by the lexer), then
// blanks, tabs and line feeds outside literals removed; whole skeleton comment
// lines left out when drop_comment_lines is set.
class Normalizer {
 public:
  Normalizer(std::string_view text, std::size_t skip, bool drop_comment_lines)
      : text_(text), drop_(drop_comment_lines), begin_(skip), i_(skip), next_(skip) {
    for (std::size_t k = 0; k < skip && k < text.size(); ++k) line_ += text[k] == '\n';
  }
  // Over a text still growing: each line is read once it is whole.
  explicit Normalizer(detail::TextFeed& feed)
      : drop_(false), feed_(&feed), complete_(false), begin_(0), i_(0), next_(0) {}

  bool next(Item& item) {
    for (;;) {
      if (i_ >= next_ && !start_line()) return false;
      if (i_ == last_ && i_ < end_) {
        i_ = end_;
        if (i_ >= next_) continue;
      }
      const char c = text_[i_];
      if (is_blank(c) && quiet(lexer_) && !lexer_.in_literal()) {
        // Blanks leave a quiet state as it is and only separate: a run of
        // them (never the line's last, which end_ skips) goes at once.
        std::size_t k = i_ + 1;
        while (k < last_ && is_blank(text_[k])) ++k;
        i_ = k;
        separated_ = true;
        continue;
      }
      // A skeleton comment that settling again joined to the end of a line
      // of code is still a comment of its own.
      if (drop_ && c == '/' && i_ + 1 < end_ && text_[i_ + 1] == '/' &&
          lexer_.context == LexContext::code && !lexer_.slash_pending &&
          !(last_visible_ == '\\' && text_.find_first_not_of(" \t", begin_) == i_) &&
          is_comment_line(text_.substr(i_, end_ - i_))) {
        separated_ = true;
        i_ = end_;
        continue;
      }
      ++i_;
      if (first_ && !is_blank(c)) {
        first_ = false;
        if (c == '#' && lexer_.context == LexContext::code && !lexer_.slash_pending)
          directive_ = true;
      }
      const Lex lex = lexer_.classify(static_cast<unsigned char>(c));
      // The line feed that ends a preprocessor line is kept: joining that
      // line to the next, or breaking it, changes what it means.
      if (c == '\n' && directive_ && lex != Lex::literal_text &&
          lexer_.context != LexContext::block_comment &&
          !ends_in_backslash(text_.data() + begin_, text_.data() + last_)) {
        directive_ = false;
        item = Item{c, true, separated_, line_};
        separated_ = true;
        return true;
      }
      if ((is_blank(c) || c == '\n') && lex != Lex::literal_text) {
        separated_ = true;
        continue;
      }
      item = Item{c, lex == Lex::code, separated_, line_};
      separated_ = false;
      return true;
    }
  }

  // Right after next() gave a character: the normalised characters that
  // follow it in one lexer state (the lexer would pass them without a change
  // and none is dropped), on the same line; code says whether they are code.
  std::size_t plain_run(const char*& run, bool& code) const {
    const bool* table = nullptr;
    std::size_t stop = end_;
    switch (lexer_.context) {
      case LexContext::code:
        if (lexer_.slash_pending) return 0;
        table = kPlain.code;
        break;
      case LexContext::block_comment:
        if (lexer_.star_pending) return 0;
        table = kPlain.comment;
        break;
      case LexContext::line_comment: table = kPlain.line_comment; break;
      case LexContext::string_lit:
      case LexContext::char_lit:
        if (lexer_.escape_pending) return 0;
        table = lexer_.context == LexContext::string_lit ? kPlain.string_lit : kPlain.char_lit;
        stop = last_;  // blanks that end the line are dropped, even in a literal
        break;
    }
    code = lexer_.context == LexContext::code;
    run = text_.data() + i_;
    std::size_t k = i_;
    while (k < stop && table[static_cast<unsigned char>(text_[k])]) ++k;
    return k > i_ ? k - i_ : 0;
  }
  // Consumes n characters of plain_run().
  void skip(std::size_t n) { i_ += n; }

  // Right after x and y each gave the same character, the last visible one
  // of their lines, in code outside a directive: whole lines that follow,
  // equal in both texts but for their indentation and end blanks and holding
  // nothing that could change the lexer's state or open a directive, passed
  // by at once (blank lines on each side as well). Each such line starts
  // separated on both sides and reads alike, so none can fail the check.
  // A line of y that holds only a brace x lacks there is a brace added, as
  // the check counts it (one that closes none is left to it).
  // Returns whether a line with characters was passed; last is then its
  // last character (code).
  // x's line of that character is in last_line.
  friend bool pass_same_lines(Normalizer& x, Normalizer& y, char& last, std::uint32_t& last_line,
                              Added& added) {
    if (!x.at_quiet_line_end() || !y.at_quiet_line_end()) return false;
    bool any = false;
    for (;;) {
      Line lx, ly;
      if (!x.next_visible_line(lx) || !y.next_visible_line(ly)) break;
      const std::size_t n = lx.last - lx.body;
      if (n == ly.last - ly.body && x.text_[lx.body] != '#' &&
          neutral_prefix(x.text_.data() + lx.body, y.text_.data() + ly.body, n,
                         std::min(x.text_.size() - lx.body, y.text_.size() - ly.body),
                         LexContext::code) == n) {
        x.take_line(lx);
        y.take_line(ly);
        last = x.text_[lx.last - 1];
        last_line = x.line_;
        any = true;
        added.between = false;
        continue;
      }
      // A brace x's next character matches is no added one.
      const char brace =
          ly.last - ly.body == 1 && x.text_[lx.body] != y.text_[ly.body] ? y.text_[ly.body] : '\0';
      if (brace == '{') {
        ++added.open;
        added.last_open = x.line_ + 1;  // the line of x's next character
      } else if (brace == '}' && added.open > 0) {
        --added.open;
      } else {
        break;
      }
      y.take_line(ly);
      added.between = true;
    }
    return any;
  }

  // Right after x and y each gave the same character: the bytes that follow
  // in both texts alike, up to the end of both lines' visible text, passed by
  // at once. Equal bytes read in equal states give equal characters, equal
  // separations and equal states after them, so none of them can fail the
  // check. Returns the bytes passed; when the stretch gave characters, the
  // last of them and whether it is code are in last and last_code.
  friend std::size_t pass_same_stretch(Normalizer& x, Normalizer& y, char& last, bool& last_code) {
    if (!x.in_line_ || !y.in_line_ || x.first_ || y.first_ || x.separated_ || y.separated_ ||
        x.i_ >= x.last_ || y.i_ >= y.last_ || !same_state(x.lexer_, y.lexer_)) {
      return 0;
    }
    std::size_t room = std::min(x.last_ - x.i_, y.last_ - y.i_);
    const char* a = x.text_.data() + x.i_;
    const char* b = y.text_.data() + y.i_;
    const std::size_t readable = std::min(x.text_.size() - x.i_, y.text_.size() - y.i_);
    // A skeleton comment's "//" is judged on the rest of its line, which
    // may differ between the texts: the stretch stops before any slash.
    if (x.drop_ || y.drop_) {
      const void* slash = std::memchr(a, '/', room);
      if (slash != nullptr) room = static_cast<std::size_t>(static_cast<const char*>(slash) - a);
    }
    Lexer& lexer = x.lexer_;
    bool separated = false, any = false;
    char c_last = 0;
    bool code_last = false;
    std::size_t k = 0;
    while (k < room) {
      if (quiet(lexer)) {
        // Up to the next byte that differs or could change the state, the
        // state stays; only the last character and the separation after it
        // are wanted.
        const std::size_t stop =
            k + neutral_prefix(a + k, b + k, room - k, readable - k, lexer.context);
        if (stop != k) {
          const bool literal = lexer.in_literal();
          std::size_t j = stop;
          if (!literal) {
            while (j > k && is_blank(a[j - 1])) --j;
          }
          if (j != stop) separated = true;
          if (j != k) {
            c_last = a[j - 1];
            code_last = lexer.context == LexContext::code;
            separated = j != stop;
            any = true;
          }
          k = stop;
        }
        if (k == room || a[k] != b[k]) break;
      } else if (a[k] != b[k]) {
        break;
      }
      const unsigned char c = static_cast<unsigned char>(a[k++]);
      const Lex lex = lexer.classify(c);
      if (is_blank(static_cast<char>(c)) && lex != Lex::literal_text) {
        separated = true;
        continue;
      }
      c_last = static_cast<char>(c);
      code_last = lex == Lex::code;
      separated = false;
      any = true;
    }
    if (k == 0) return 0;
    y.lexer_ = lexer;
    x.separated_ = y.separated_ = separated;
    x.i_ += k;
    y.i_ += k;
    if (any) {
      last = c_last;
      last_code = code_last;
    }
    return k;
  }

 private:
  // Ends the line just read (if any) and starts the next one that is kept;
  // false at the end of the text.
  bool start_line() {
    if (in_line_) {
      last_visible_ = last_visible_of(text_, begin_, last_);
      ++line_;
      begin_ = next_;
      in_line_ = false;
    }
    for (;;) {
      if (!complete_) wait_for_line();
      if (begin_ >= text_.size()) break;
      const char* const data = text_.data();
      const char* const found = find_line_feed_in(data + begin_, data + text_.size());
      const std::size_t line_feed = found == data + text_.size()
                                        ? std::string_view::npos
                                        : static_cast<std::size_t>(found - data);
      end_ = line_feed == std::string_view::npos ? text_.size() : line_feed;
      next_ = line_feed == std::string_view::npos ? text_.size() : line_feed + 1;
      if (drop_ && last_visible_ != '\\' && line_feed != std::string_view::npos &&
          is_comment_line(text_.substr(begin_, end_ - begin_))) {
        separated_ = true;
        ++line_;
        begin_ = next_;
        continue;
      }
      last_ = end_;
      while (last_ > begin_ && is_blank(text_[last_ - 1])) --last_;
      i_ = begin_;
      in_line_ = true;
      first_ = true;
      return true;
    }
    return false;
  }

  struct Line {
    std::size_t begin, body, last, line_feed;  // body..last: the visible text
  };

  // At the end of a line's visible text (only blanks and its line feed are
  // left, or the line feed is read), in a quiet code state outside a
  // directive.
  bool at_quiet_line_end() const {
    return in_line_ && !drop_ && i_ >= last_ && next_ > end_ && !directive_ &&
           lexer_.context == LexContext::code && quiet(lexer_);
  }

  // The next line after the current one with visible text, ended by a line
  // feed; blank lines before it are taken. False when there is none.
  bool next_visible_line(Line& line) {
    for (;;) {
      std::size_t line_feed;
      if (!find_line_feed(next_, line_feed)) return false;
      std::size_t body = next_, last = line_feed;
      while (body < last && is_blank(text_[body])) ++body;
      while (last > body && is_blank(text_[last - 1])) --last;
      line = Line{next_, body, last, line_feed};
      if (body != last) return true;
      take_line(line);
    }
  }

  // Moves past line as next() would: its line feed read, separated.
  void take_line(const Line& line) {
    last_visible_ = last_visible_of(text_, begin_, last_);
    ++line_;
    begin_ = line.begin;
    end_ = line.line_feed;
    next_ = line.line_feed + 1;
    last_ = line.last;
    i_ = next_;
    first_ = false;
    separated_ = true;
  }

  // The first line feed at or after from, waiting for a growing text.
  bool find_line_feed(std::size_t from, std::size_t& at) {
    std::size_t scan = from;
    for (;;) {
      if (scan < text_.size()) {
        const char* const data = text_.data();
        const char* const found = find_line_feed_in(data + scan, data + text_.size());
        if (found != data + text_.size()) {
          at = static_cast<std::size_t>(found - data);
          return true;
        }
        scan = text_.size();
      }
      if (complete_) return false;
      text_ = feed_->wait_beyond(text_.size(), complete_);
    }
  }

  // Until the text is whole or holds a line feed at or after begin_, waits
  // for more of it.
  void wait_for_line() {
    if (scanned_ < begin_) scanned_ = begin_;
    while (!complete_) {
      if (scanned_ < text_.size() &&
          std::memchr(text_.data() + scanned_, '\n', text_.size() - scanned_) != nullptr) {
        return;
      }
      scanned_ = text_.size();
      text_ = feed_->wait_beyond(text_.size(), complete_);
    }
  }

  std::string_view text_;
  bool drop_;
  detail::TextFeed* feed_ = nullptr;
  bool complete_ = true;
  std::size_t scanned_ = 0;  // a growing text holds no line feed in [begin_, scanned_)
  Lexer lexer_;
  std::uint32_t line_ = 1;
  bool separated_ = false;
  char last_visible_ = '\n';
  bool in_line_ = false;
  bool first_ = false;      // no character of the line seen yet but blanks
  bool directive_ = false;  // inside a preprocessor line (continued lines included)
  std::size_t begin_, i_, next_, end_ = 0, last_ = 0;
};

bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool is_operator(char c) {
  return std::string_view("+-*/%<>=&|^!.:#").find(c) != std::string_view::npos;
}

bool would_fuse(char left, char right) {
  if (is_word(left)) return is_word(right) || right == '"' || right == '\'';
  return is_operator(left) && is_operator(right);
}

std::size_t signature_end(std::string_view text) {
  const std::string head = "/" + std::string(79, '*');
  if (text.substr(0, head.size()) != head) return 0;
  std::size_t close = text.find("*/", 2);
  return close == std::string_view::npos ? 0 : close + 2;
}

constexpr std::string_view kDiffers = "the formatted text would differ from the source here";
constexpr std::string_view kDirective = "a preprocessor line would end elsewhere";
constexpr std::string_view kJoined = "formatting would join two tokens here";
constexpr std::string_view kUnpaired = "a brace added here would not pair with another";
constexpr std::string_view kUnclosed = "a brace added here would never be closed";
constexpr std::string_view kSignature = "the signature block would not come out as given";

Verification compare_normalized(Normalizer& in, Normalizer& out);

std::string normal_chars(std::string_view text) {
  std::string chars;
  Normalizer n(text, 0, false);
  for (Item item; n.next(item);) chars.push_back(item.c);
  return chars;
}

}  // namespace

Verification verify_formatting(std::string_view source, std::string_view output,
                               const FormatOptions& options) {
  // Unchanged text passes: both sides normalise alike. The signature block is
  // the exception, as output skips it and source does not.
  if (!options.signature && output == source) return {};
  std::string plain_source, plain_output;
  if (is_crlf_text(source)) {
    plain_source = drop_cr_before_lf(source);
    plain_output = drop_cr_before_lf(output);
    source = plain_source;
    output = plain_output;
  }
  const bool comments = options.comments;
  std::size_t skip = 0;
  if (comments && options.signature) {
    skip = signature_end(output);
    if (skip == 0) return {1, kSignature};
    StringSink sink;
    write_signature_block(options.fields, sink);
    const std::string expected = sink.text();
    if (normal_chars(std::string_view(expected).substr(0, signature_end(expected))) !=
        normal_chars(output.substr(0, skip))) {
      return {1, kSignature};
    }
  }

  Normalizer in(source, 0, comments);
  Normalizer out(output, skip, comments);
  return compare_normalized(in, out);
}

namespace detail {

Verification verify_growing(std::string_view source, TextFeed& output) {
  Normalizer in(source, 0, false);
  Normalizer out(output);
  return compare_normalized(in, out);
}

}  // namespace detail

namespace {

// Both texts' normalised characters side by side: the added braces and the
// separations decide.
Verification compare_normalized(Normalizer& in, Normalizer& out) {
  Item a{}, b{};
  bool have_a = in.next(a);
  char prev_c = 0;
  bool prev_code = false, have_prev = false;
  std::uint32_t last_line = 1;  // the line of the source's last character seen
  if (have_a) last_line = a.line;
  Added added;
  std::size_t& open_added = added.open;
  std::size_t& last_open = added.last_open;
  bool& brace_between = added.between;
  while (out.next(b)) {
    if (have_a && b.c == a.c && b.code == a.code) {
      if (have_prev && a.separated && a.code && prev_code && would_fuse(prev_c, b.c) &&
          !b.separated && !brace_between) {
        return {a.line, kJoined};
      }
      prev_c = a.c;
      prev_code = a.code;
      have_prev = true;
      brace_between = false;
      if (pass_same_stretch(in, out, prev_c, prev_code) != 0) {
        if (pass_same_lines(in, out, prev_c, last_line, added)) prev_code = true;
        have_a = in.next(a);
        if (have_a) last_line = a.line;
        continue;
      }
      // Plain stretches that follow on both sides are compared in bulk: none
      // of their characters is separated, so none can fuse.
      const char* run_a = nullptr;
      const char* run_b = nullptr;
      bool code_a = false, code_b = false;
      const std::size_t na = in.plain_run(run_a, code_a);
      const std::size_t nb = na != 0 ? out.plain_run(run_b, code_b) : 0;
      const std::size_t n = nb != 0 && code_a == code_b ? std::min(na, nb) : 0;
      std::size_t same = 0;
      while (same < n && run_a[same] == run_b[same]) ++same;
      if (same != 0) {
        in.skip(same);
        out.skip(same);
        prev_c = run_a[same - 1];
        prev_code = code_a;
      } else {
        prev_c = a.c;
        prev_code = a.code;
      }
      have_prev = true;
      brace_between = false;
      if (pass_same_lines(in, out, prev_c, last_line, added)) prev_code = true;
      have_a = in.next(a);
      if (have_a) last_line = a.line;
      continue;
    }
    const std::size_t here = have_a ? a.line : last_line;
    if (b.c == '\n' || (have_a && a.c == '\n')) return {here, kDirective};
    if (!b.code || (b.c != '{' && b.c != '}')) return {here, kDiffers};
    if (b.c == '{') {
      ++open_added;
      last_open = here;
    } else if (open_added > 0) {
      --open_added;
    } else {
      return {here, kUnpaired};
    }
    brace_between = true;
  }
  if (have_a) return {a.line, a.c == '\n' ? kDirective : kDiffers};
  if (open_added != 0) return {last_open, kUnclosed};
  return {};
}

}  // namespace
}  // namespace qel
