// What the fuzz targets share: streams that cut their data into odd chunks,
// the check of what a pass may add or drop, the check that added braces pair
// within each branch of a conditional, and a failure report.
#ifndef QEL_FUZZ_FUZZ_SUPPORT_H
#define QEL_FUZZ_FUZZ_SUPPORT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel/byte_io.h"
#include "qel/conditional.h"
#include "qel/lexer.h"
#include "qel/records.h"

namespace qel::fuzz {

// Prints what went wrong, with whitespace visible, and stops the run so that
// libFuzzer keeps the input.
[[noreturn]] inline void fail(std::string_view what, std::string_view input = {},
                              std::string_view output = {}, std::string_view input_label = "input",
                              std::string_view output_label = "output") {
  auto show = [](std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
      if (c == ' ') {
        out += "\u00b7";
      } else if (c == '\t') {
        out += "\u2192";
      } else if (c == '\n') {
        out += "\u21b5\n";
      } else if (c < 0x20 || c >= 0x7f) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out;
  };
  std::fprintf(stderr, "\n*** property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!input.empty() || !output.empty()) {
    std::string in = show(input);
    std::string out = show(output);
    std::fprintf(stderr, "--- %.*s\n%s\n--- %.*s\n%s\n---\n", static_cast<int>(input_label.size()),
                 input_label.data(), in.c_str(), static_cast<int>(output_label.size()),
                 output_label.data(), out.c_str());
  }
  std::abort();
}

// A source over text in memory that hands it out a few bytes per refill, so
// that every chunk boundary of the real file source is exercised.
class ChunkedSource final : public ByteSource {
 public:
  ChunkedSource(std::string_view text, std::size_t chunk)
      : text_(text), chunk_(chunk == 0 ? 1 : chunk) {}

  // Refills asked for after the text ran out.
  std::size_t reads_after_end() const { return reads_after_end_; }

 protected:
  bool fill() override {
    if (pos_ >= text_.size()) {
      ++reads_after_end_;
      return false;
    }
    std::size_t n = text_.size() - pos_ < chunk_ ? text_.size() - pos_ : chunk_;
    cur_ = reinterpret_cast<const unsigned char*>(text_.data()) + pos_;
    end_ = cur_ + n;
    pos_ += n;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
  std::size_t reads_after_end_ = 0;
};

// A sink with a tiny buffer, so that output crosses many drains.
using SmallSink = StringSink;

using Pass = std::function<void(ByteSource&, ByteSink&)>;

// Runs a pass twice, on whole buffers and on odd small chunks, and insists
// that both give the same text: a streaming pass must not depend on where
// its input or output buffers end.
inline std::string run_both_ways(std::string_view name, const Pass& pass, std::string_view input,
                                 std::size_t chunk) {
  StringSource whole(input);
  StringSink whole_out;
  pass(whole, whole_out);
  ChunkedSource pieces(input, chunk);
  SmallSink pieces_out(chunk + 2);
  pass(pieces, pieces_out);
  if (whole_out.text() != pieces_out.text()) {
    fail(std::string(name) + ": output depends on buffer boundaries (input in chunks of " +
             std::to_string(chunk) + " bytes)",
         whole_out.text(), pieces_out.text(), "output from whole buffers", "output from chunks");
  }
  return whole_out.text();
}

// The characters of a text that a pass may not add, drop or move, with their
// place in the text and their class under the shared comment and literal
// rules.
struct Kept {
  std::vector<std::size_t> pos;
  std::vector<Lex> lex;
  std::string chars;
  // The text holds a literal ended by a line feed, which the passes may turn
  // into a blank; the classes after it then need not survive.
  bool stray_literal = false;
};

inline bool is_in(unsigned char c, std::string_view set) {
  return set.find(static_cast<char>(c)) != std::string_view::npos;
}

inline Kept kept_chars(std::string_view text, std::string_view may_change, std::vector<Lex>* all) {
  Kept kept;
  Lexer lexer;
  all->clear();
  all->reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool was_literal = lexer.in_literal();
    Lex lex = lexer.classify(c);
    if (was_literal && lex == Lex::code) kept.stray_literal = true;
    all->push_back(lex);
    if (!is_in(c, may_change)) {
      kept.pos.push_back(i);
      kept.lex.push_back(lex);
      kept.chars.push_back(static_cast<char>(c));
    }
  }
  return kept;
}

// Inside a comment or a literal (after its opening quote) nothing is added
// before a character, and nothing there is dropped.
inline bool is_protected(Lex lex) { return lex != Lex::code && lex != Lex::literal_open; }

// Counts of characters between two kept characters of input and output.
struct Gap {
  std::size_t in_begin, in_end, out_begin, out_end;
};

// Whether output is one pass's work on input, or that of several passes, each
// of which reads the classes of comments and literals in the text before it.
enum class Span { one_pass, passes };

// Checks what every pass promises, with may_change the characters it may add
// or drop: the other characters come out equal and in order, they keep their
// comment and literal classes, and a stretch inside a comment or a literal
// comes out byte for byte. A literal ended by a line feed may become longer
// when that line feed becomes a blank; a later pass then reads other classes,
// so over several passes only the first promise holds for such a text.
// Returns the gaps between kept characters (one more than there are kept
// characters) for checks of the pass's own.
inline std::vector<Gap> check_preserved(std::string_view name, std::string_view input,
                                        std::string_view output, std::string_view may_change,
                                        Span span = Span::one_pass) {
  std::vector<Lex> in_lex, out_lex;
  Kept in = kept_chars(input, may_change, &in_lex);
  Kept out = kept_chars(output, may_change, &out_lex);
  if (in.chars != out.chars) {
    fail(std::string(name) + ": characters other than the ones it may change differ", input,
         output);
  }
  if (!in.stray_literal) {
    for (std::size_t k = 0; k < in.lex.size(); ++k) {
      if (in.lex[k] != out.lex[k]) {
        auto near = [](std::string_view text, std::size_t at) {
          std::size_t from = at > 24 ? at - 24 : 0;
          return std::string(text.substr(from, at - from)) + "[" + text[at] + "]" +
                 std::string(text.substr(at + 1, 24));
        };
        fail(
            std::string(name) +
                ": a character changed from code to comment or literal (or back) at input offset " +
                std::to_string(in.pos[k]),
            near(input, in.pos[k]), near(output, out.pos[k]));
      }
    }
  }
  bool check_guarded = span == Span::one_pass || !in.stray_literal;
  std::vector<Gap> gaps;
  gaps.reserve(in.pos.size() + 1);
  std::size_t in_prev = 0, out_prev = 0;
  for (std::size_t k = 0; k <= in.pos.size(); ++k) {
    std::size_t in_next = k < in.pos.size() ? in.pos[k] : input.size();
    std::size_t out_next = k < out.pos.size() ? out.pos[k] : output.size();
    gaps.push_back(Gap{in_prev, in_next, out_prev, out_next});
    // The stretch is guarded when everything in it, and the kept character
    // that ends it, lies inside a comment or a literal; at the end of the text
    // a nonempty guarded stretch stays guarded (nothing is written after it).
    bool guarded = k < in.pos.size() ? is_protected(in.lex[k]) : in_next > in_prev;
    for (std::size_t i = in_prev; guarded && i < in_next; ++i) guarded = is_protected(in_lex[i]);
    if (check_guarded && guarded &&
        input.substr(in_prev, in_next - in_prev) != output.substr(out_prev, out_next - out_prev)) {
      fail(std::string(name) + ": text inside a comment or literal changed at input offset " +
               std::to_string(in_prev),
           input, output);
    }
    if (k < in.pos.size()) {
      in_prev = in_next + 1;
      out_prev = out_next + 1;
    }
  }
  return gaps;
}

inline std::size_t count(std::string_view text, std::size_t begin, std::size_t end, char c) {
  std::size_t n = 0;
  for (std::size_t i = begin; i < end; ++i) n += text[i] == c;
  return n;
}

// Splits fuzz data at the first byte `separator`: (before, after); without
// one, everything is `before`.
inline std::pair<std::string_view, std::string_view> split_at(std::string_view data,
                                                              char separator) {
  std::size_t at = data.find(separator);
  if (at == std::string_view::npos) return {data, {}};
  return {data.substr(0, at), data.substr(at + 1)};
}

// The text the writer must produce: a copy in which the first due point of
// each line gets its comment line just before the line feed that ends the
// line above it.
inline std::string expected_copy(std::string_view text, const std::vector<CommentPoint>& points) {
  std::string out;
  std::size_t next = 0;
  std::int64_t line_count = 0;
  // The current line's start, and the end of its visible text so far.
  std::size_t line_begin = 0, visible_end = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line_count;
      while (next < points.size() && points[next].line < line_count) ++next;
      if (next < points.size() && points[next].line == line_count) {
        // A line continued by a backslash, or the "??/" that ISO modes read
        // as one (compilers allow white space after it), must stay joined to
        // the next one.
        if (!ends_in_backslash(text.data() + line_begin, text.data() + visible_end)) {
          out.push_back('\n');
          out += points[next].text;
        }
        ++next;
      }
      line_begin = visible_end = i + 1;
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v') {
      visible_end = i + 1;
    }
    out.push_back(c);
  }
  return out;
}

// ---- Added braces and conditional branches ---------------------------------------

inline bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A text read for the brace check: each character's class, and the places of
// the characters that formatting keeps (all but white space, braces in code
// and comments, which formatting adds as comment lines).
struct Anchored {
  std::vector<Lex> lex;
  std::vector<std::size_t> anchors;
  // A literal ended by a line feed, after which formatting may read other
  // classes (see Kept).
  bool stray_literal = false;
};

inline Anchored anchored(std::string_view text) {
  Anchored a;
  Lexer lexer;
  a.lex.reserve(text.size());
  for (char c : text) {
    bool was_literal = lexer.in_literal();
    a.lex.push_back(lexer.classify(static_cast<unsigned char>(c)));
    if (was_literal && a.lex.back() == Lex::code) a.stray_literal = true;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    Lex lex = a.lex[i];
    if (lex == Lex::comment_open || lex == Lex::comment_text || lex == Lex::comment_close) continue;
    if (lex == Lex::code && (is_white(text[i]) || text[i] == '{' || text[i] == '}')) continue;
    // The "/" that opens a comment is code to the lexer, but part of the comment.
    if (text[i] == '/' && i + 1 < text.size() && a.lex[i + 1] == Lex::comment_open) continue;
    a.anchors.push_back(i);
  }
  return a;
}

// Whether a line feed at `at` is spliced away: a backslash (or "??/") ends
// its line, perhaps followed by blanks, tabs or a carriage return.
inline bool spliced(std::string_view text, std::size_t at) {
  while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t' || text[at - 1] == '\r')) --at;
  return ends_in_backslash(text.data(), text.data() + at);
}

// Whether `at` starts a line: only blanks and tabs stand between it and the
// text's start or a line feed that no splice takes away.
inline bool starts_line(std::string_view text, std::size_t at) {
  while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t')) --at;
  return at == 0 || (text[at - 1] == '\n' && !spliced(text, at - 1));
}

// The conditional line that starts at `at` (a line's first character), if
// any, and where its "#" (or "%:", "??=") stands.
inline std::pair<Conditional, std::size_t> conditional_at(std::string_view text,
                                                          const std::vector<Lex>& lex,
                                                          std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  if (at >= text.size() || lex[at] != Lex::code) return {Conditional::none, at};
  std::string_view rest = text.substr(at);
  std::size_t spelled = rest.starts_with("#")      ? 1
                        : rest.starts_with("%:")   ? 2
                        : rest.starts_with("?\?=") ? 3
                                                   : 0;
  if (spelled == 0) return {Conditional::none, at};
  std::size_t end = rest.find('\n');
  StringSource word(
      rest.substr(spelled, end == std::string_view::npos ? rest.size() - spelled : end - spelled));
  return {peek_conditional(word), at};
}

// Checks that the braces formatting added to source (those of output that
// the source lacks between the same kept characters) pair up within each
// branch of each conditional of the source: an added brace and its partner
// stand in the same branch, with only whole groups between them, and none is
// left open at the end; and that each conditional line of the source is
// still one. Returns what is wrong, or "" when all holds, or when output is
// not the source with braces, white space and comments added (other checks
// report that).
inline std::string added_braces_unpaired_in_branches(std::string_view source,
                                                     std::string_view output) {
  Anchored in = anchored(source);
  Anchored out = anchored(output);
  if (in.stray_literal || out.stray_literal || in.anchors.size() != out.anchors.size()) return "";
  for (std::size_t k = 0; k < in.anchors.size(); ++k) {
    if (source[in.anchors[k]] != output[out.anchors[k]]) return "";
  }
  // Per stretch between kept characters, the source's braces matched to the
  // output's first braces that fit; the others were added.
  std::vector<bool> added(output.size(), false);
  std::size_t in_at = 0, out_at = 0;
  for (std::size_t k = 0; k <= in.anchors.size(); ++k) {
    std::size_t in_end = k < in.anchors.size() ? in.anchors[k] : source.size();
    std::size_t out_end = k < out.anchors.size() ? out.anchors[k] : output.size();
    std::size_t i = in_at;
    for (std::size_t o = out_at; o < out_end; ++o) {
      if (out.lex[o] != Lex::code || (output[o] != '{' && output[o] != '}')) continue;
      while (i < in_end && (in.lex[i] != Lex::code || (source[i] != '{' && source[i] != '}'))) ++i;
      if (i < in_end && source[i] == output[o]) {
        ++i;
      } else {
        added[o] = true;
      }
    }
    while (i < in_end && (in.lex[i] != Lex::code || (source[i] != '{' && source[i] != '}'))) ++i;
    if (i < in_end) return "";  // a brace of the source was dropped
    in_at = in_end + 1;
    out_at = out_end + 1;
  }

  // The source's conditional lines, at the output's place of their "#" (a
  // kept character); a "#" that formatting moves to a line's start makes no
  // branch.
  std::vector<Conditional> conditional(output.size(), Conditional::none);
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (i > 0 && (source[i - 1] != '\n' || spliced(source, i - 1))) continue;
    auto [kind, hash] = conditional_at(source, in.lex, i);
    if (kind == Conditional::none) continue;
    std::size_t k = static_cast<std::size_t>(
        std::lower_bound(in.anchors.begin(), in.anchors.end(), hash) - in.anchors.begin());
    conditional[out.anchors[k]] = kind;
  }

  // A "#" that the source has inside a line and the output first on one (a
  // documented limit of the splitter: "k(#)" starts a preprocessor line) is
  // a conditional line the passes follow and the source has not: no verdict.
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (i > 0 && (output[i - 1] != '\n' || spliced(output, i - 1))) continue;
    auto [kind, hash] = conditional_at(output, out.lex, i);
    if (kind != Conditional::none && conditional[hash] == Conditional::none) return "";
  }

  // Open added braces per branch of the open conditionals, outermost first;
  // conditionals nested deeper than the passes follow are ordinary lines.
  constexpr std::size_t kMaxNesting = 256;
  std::vector<long> open(1, 0);
  std::size_t beyond = 0, line = 1;
  auto where = [&] { return " (output line " + std::to_string(line) + ")"; };
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (conditional[i] != Conditional::none) {
      if (!starts_line(output, i)) {
        return "a conditional line of the source is no longer one" + where();
      }
      switch (conditional[i]) {
        case Conditional::none: break;
        case Conditional::opens:
          if (beyond > 0 || open.size() > kMaxNesting) {
            ++beyond;
          } else {
            open.push_back(0);
          }
          break;
        case Conditional::alternative:
          if (beyond > 0 || open.size() == 1) break;
          if (open.back() != 0)
            return "an added brace is still open where its branch ends" + where();
          break;
        case Conditional::closes:
          if (beyond > 0) {
            --beyond;
            break;
          }
          if (open.size() == 1) break;
          if (open.back() != 0) return "an added brace is still open at its group's end" + where();
          open.pop_back();
          break;
      }
    }
    if (output[i] == '\n') ++line;
    if (!added[i]) continue;
    if (output[i] == '{') {
      ++open.back();
    } else if (open.back() == 0) {
      return "an added closing brace has no added opening brace in its branch" + where();
    } else {
      --open.back();
    }
  }
  for (long n : open) {
    if (n != 0) return "an added brace is never closed";
  }
  return "";
}

}  // namespace qel::fuzz

#endif  // QEL_FUZZ_FUZZ_SUPPORT_H
