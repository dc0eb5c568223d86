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
  bool is(std::string_view word) const {
    return !overlong && std::string_view(text, size) == word;
  }
};

using brace_scan::is_name_char;

constexpr std::size_t kTabBlock = 64;
constexpr char kTabs[kTabBlock + 1] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
                                      "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";

// Bytes a run of code stops at, and how it reads the others.
enum ByteClass : unsigned char { kOther, kName, kBlank, kStop };
constexpr std::array<ByteClass, 256> kClasses = [] {
  std::array<ByteClass, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[static_cast<std::size_t>(c)] = is_name_char(c) ? kName : kOther;
  }
  t[' '] = kBlank;
  for (unsigned char c : {'\n', '\t', '\r', '(', ')', '[', ']', '{', '}', '?', ':', '"', '\'', '/',
                          '\\'}) {
    t[c] = kStop;
  }
  return t;
}();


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
      if (at_line_start_ && (lex == Lex::code || lex == Lex::literal_open)) {
        if (lex == Lex::code && (c == ' ' || c == '\t')) continue;
        if (lex == Lex::code && c == '\n') {
          // An empty line: written before the next line, if that may have one.
          pending_empty_ = wrote_any_;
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
  // begin a splice, and code up to a byte a rule looks at.

  void copy_run() {
    if (!in_.refill() || lexer_.splice_open()) return;
    const unsigned char* const begin = in_.buffered_begin();
    const unsigned char* const end = in_.buffered_end();
    const unsigned char* p = begin;
    switch (lexer_.context) {
      case LexContext::code:
        if (at_line_start_ || lexer_.slash_pending || skip_blanks_) return;
        if (in_directive_) {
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
          last_code_ = '"';
          forget_word();
          head_word_ = last_word_ended_line_ = false;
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

  // Code: names, blanks and the characters no rule looks at.
  const unsigned char* code_run(const unsigned char* const begin, const unsigned char* const end) {
    // A name under way is the rules' to finish.
    if (word_.size != 0 || word_.overlong) return begin;
    const unsigned char* p = begin;
    const unsigned char* run = begin;  // read, not yet copied
    auto flush = [&] {
      copy(run, p);
      run = p;
    };
    while (p != end) {
      const unsigned char c = *p;
      const ByteClass k = kClasses[c];
      if (k == kName) {
        const unsigned char* q = p + 1;
        while (q != end && kClasses[*q] == kName) ++q;
        if (q == end) break;
        note_name(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(q - p)));
        p = q;
      } else if (k == kBlank) {
        ++p;
      } else if (k == kOther) {
        ++p;
        switch_word_ = for_word_ = switch_ready_ = do_ready_ = false;
        head_word_ = last_word_ended_line_ = false;
        closed_do_ = false;
        head_closed_ = false;
        last_code_ = c;
      } else if (c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}') {
        flush();
        code(c);
        run = ++p;
      } else if (c == '\n') {
        // A line end that joins nothing, and the start of a plain line after it.
        if ((for_paren_ >= 0 && last_code_ == ';') || (closed_do_ && last_code_ == '}')) break;
        flush();
        put('\n');
        end_line_state();
        ++p;
        while (p != end && (*p == ' ' || *p == '\t')) ++p;
        run = p;
        if (p == end) return p;
        const unsigned char first = *p;
        if (!(kClasses[first] == kName || first == '{')) return p;
        if ((first == 'c' || first == 'd') && !d_.braces.empty() &&
            d_.braces.back() == BraceKind::switch_body) {
          return p;
        }
        at_line_start_ = false;
        wrote_any_ = true;
        long tabs = d_.units;
        if (d_.paren > 0) ++tabs;
        if (body_follows_ && first != '{') ++tabs;
        body_follows_ = false;
        write_tabs(tabs);
      } else {
        break;
      }
    }
    copy(run, p);
    return p;
  }

  // The first character of a line other than blanks and tabs; true when
  // it is taken (the opener of a preprocessor line).
  bool begin_line(unsigned char c) {
    at_line_start_ = false;
    const int rest = directive_opener_rest(c, in_);
    const bool closing = c == '}';
    // The brace inserter's braces follow the line feed of their head.
    if (pending_empty_ && wrote_any_ && !last_line_opened_ && !closing && c != '{') {
      put('\n');
    }
    pending_empty_ = false;
    wrote_any_ = true;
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
    long tabs = d_.units;
    if (closing && !d_.braces.empty()) tabs -= units_of(d_.braces.back());
    if (!closing && d_.paren == 0 && !d_.braces.empty() &&
        d_.braces.back() == BraceKind::switch_body && label_follows(c)) {
      tabs -= 1;
      label_ = true;
      label_ternary_ = 0;
    }
    if (d_.paren > 0) ++tabs;
    // A body left without braces stands one level inside its head.
    if (body_follows_ && c != '{') ++tabs;
    body_follows_ = false;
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
      const std::size_t n = tabs < static_cast<long>(kTabBlock) ? static_cast<std::size_t>(tabs)
                                                                 : kTabBlock;
      out_.write(reinterpret_cast<const unsigned char*>(kTabs), n);
      tabs -= static_cast<long>(n);
    }
  }

  void step(unsigned char c, Lex lex) {
    if (in_directive_) {
      put(c);
      if (c == '\n' && !lexer_.spliced &&
          (lex == Lex::code || lex == Lex::comment_close)) {
        in_directive_ = false;
        end_line_state();
      }
      return;
    }
    switch (lex) {
      case Lex::comment_open:
      case Lex::comment_text:
        put(c);
        return;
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
        last_code_ = '"';
        forget_word();
        head_word_ = last_word_ended_line_ = false;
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
    note_name(name);
  }

  void note_name(std::string_view name) {
    // Most names are none of these: their length or first letter shows it.
    const std::size_t n = name.size();
    const bool may_be = n >= 2 && n <= 6 && (name[0] == 's' || name[0] == 'd' || name[0] == 'f' ||
                                             name[0] == 'i' || name[0] == 'w' || name[0] == 'e');
    const bool is_switch = may_be && name == "switch";
    const bool is_do = may_be && name == "do";
    const bool is_for = may_be && name == "for";
    head_word_ = may_be && (name == "if" || is_for || name == "while");
    last_word_ended_line_ = may_be && (name == "else" || is_do);
    // Any other name ends what the names before waited for.
    switch_word_ = is_switch;
    for_word_ = is_for;
    switch_ready_ = false;
    do_ready_ = is_do;
  }

  void forget_word() {
    word_.clear();
    switch_word_ = for_word_ = switch_ready_ = do_ready_ = false;
  }

  void code(unsigned char c) {
    put(c);
    const bool switch_ready = switch_ready_;
    const bool do_ready = do_ready_;
    const bool switch_word = switch_word_;
    const bool for_word = for_word_;
    const bool head_word = head_word_;
    head_word_ = last_word_ended_line_ = false;
    switch_word_ = for_word_ = switch_ready_ = do_ready_ = false;
    switch (c) {
      case '(':
      case '[':
        if (c == '(' && switch_word) switch_paren_ = d_.paren;
        if (c == '(' && head_word && head_paren_ < 0) head_paren_ = d_.paren;
        if (c == '(' && for_word && for_paren_ < 0) for_paren_ = d_.paren;
        ++d_.paren;
        break;
      case ')':
      case ']':
        if (d_.paren > 0) --d_.paren;
        if (c == ')' && switch_paren_ >= 0 && d_.paren <= switch_paren_) {
          switch_paren_ = -1;
          switch_ready_ = true;
        }
        if (for_paren_ >= 0 && d_.paren <= for_paren_) for_paren_ = -1;
        if (c == ')' && head_paren_ >= 0 && d_.paren <= head_paren_) {
          head_paren_ = -1;
          head_closed_ = true;
          last_code_ = c;
          return;
        }
        break;
      case '{': {
        const BraceKind kind = switch_ready ? BraceKind::switch_body
                               : do_ready   ? BraceKind::do_body
                                            : BraceKind::plain;
        d_.braces.push_back(kind);
        d_.units += units_of(kind);
        break;
      }
      case '}':
        if (!d_.braces.empty()) {
          closed_do_ = d_.braces.back() == BraceKind::do_body;
          d_.units -= units_of(d_.braces.back());
          d_.braces.pop_back();
        }
        break;
      case '?':
        if (label_) ++label_ternary_;
        break;
      case ':':
        if (label_ && d_.paren == 0) {
          if (label_ternary_ > 0) {
            --label_ternary_;
          } else if (last_code_ != ':' && !(in_.lookahead(1) && in_.buffered_begin()[0] == ':')) {
            label_ = false;
            last_code_ = c;
            after_label();
            return;
          }
        }
        break;
      default: break;
    }
    if (c != '}') closed_do_ = false;
    head_closed_ = false;
    last_code_ = c;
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
    wrote_any_ = true;
    // Another label may follow on the line: it is one too ("case 1: case 2:").
    long tabs = d_.units + (d_.paren > 0 ? 1 : 0);
    if (d_.paren == 0 && in_.lookahead(1) && label_follows_at(0)) {
      tabs -= 1;
      label_ = true;
      label_ternary_ = 0;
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
    if (for_paren_ >= 0 && last_code_ == ';' && !next_line_may_open_directive()) {
      // A for head's parts stay on one line.
      if (last_ != ' ') put(' ');
      skip_blanks_ = true;
      skip_line_start_blanks();
      return;
    }
    if (closed_do_ && last_code_ == '}' && next_line_begins("while")) {
      // "} while (...)" ends a do loop on one line.
      if (last_ != ' ') put(' ');
      closed_do_ = false;
      skip_line_start_blanks();
      return;
    }
    put('\n');
    end_line_state();
  }

  void skip_line_start_blanks() {
    while (in_.lookahead(1)) {
      const unsigned char b = in_.buffered_begin()[0];
      if (b != ' ' && b != '\t') break;
      in_.skip(1);
      lexer_.classify(b);
    }
  }

  void end_line_state() {
    body_follows_ = (head_closed_ && last_code_ == ')') || last_word_ended_line_;
    head_closed_ = last_word_ended_line_ = false;
    at_line_start_ = true;
    last_line_opened_ = last_code_ == '{';
    last_code_ = -1;
    label_ = false;
    closed_do_ = false;
  }

  ByteSource& in_;
  ByteSink& out_;
  int last_ = -1;  // the last byte written
  Lexer lexer_;
  TidyDecisions d_;
  ConditionalStack<TidyDecisions> conditionals_;
  bool at_line_start_ = true;
  bool in_directive_ = false;
  bool pending_empty_ = false;
  bool wrote_any_ = false;
  bool last_line_opened_ = false;
  bool skip_blanks_ = false;
  int last_code_ = -1;
  Name word_;
  bool switch_word_ = false;
  bool for_word_ = false;
  bool switch_ready_ = false;
  bool do_ready_ = false;
  bool closed_do_ = false;
  long switch_paren_ = -1;
  // A head of if, for or while: the depth before its "(", and whether its
  // ")" was the last code; the last code was "else" or "do"; so the next
  // line is a body.
  bool head_word_ = false;
  long head_paren_ = -1;
  bool head_closed_ = false;
  bool last_word_ended_line_ = false;
  bool body_follows_ = false;
  long for_paren_ = -1;
  bool label_ = false;
  int label_ternary_ = 0;
};

}  // namespace

void indent_code_tidy_stream(ByteSource& in, ByteSink& out) {
  TidyIndenter indenter(in, out);
  indenter.run();
}

}  // namespace qel
