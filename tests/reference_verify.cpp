// The check before writing as it was first written: both texts normalised
// into copies, then compared. The core's streaming check must give the same
// verdicts, reasons and lines (verify_equivalence_test.cpp).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qel/byte_io.h"
#include "qel/format.h"
#include "qel/lexer.h"
#include "qel/line_ends.h"
#include "qel/phases.h"
#include "reference_verify.h"

namespace qel::test {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The characters of a text that formatting may not touch, in order.
struct Normal {
  std::string chars;
  // Per character: 1 when it is code (where a brace may have been added).
  std::vector<unsigned char> code;
  // Per character: 1 when white space or a left-out line came before it.
  std::vector<unsigned char> separated;
  // Per character: its line in the text (1-based).
  std::vector<std::uint32_t> line;
};

// A line that is one of the commenting's skeleton comments and nothing else.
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

// Normalises text[skip, end): line-end blanks dropped, then blanks, tabs and
// line feeds removed outside literals. With drop_comment_lines, skeleton
// comments are left out: whole lines that hold one (but not a line after one
// that a backslash continues: the comment writer adds none there, and one
// there would end a macro early), and one that ends a line of code.
Normal normalize(std::string_view text, std::size_t skip, bool drop_comment_lines) {
  Normal n;
  n.chars.reserve(text.size());
  n.code.reserve(text.size());
  n.separated.reserve(text.size());
  n.line.reserve(text.size());
  Lexer lexer;
  std::uint32_t line = 1;
  for (std::size_t i = 0; i < skip && i < text.size(); ++i) line += text[i] == '\n';
  bool separated = false;
  char last_visible = '\n';
  bool directive = false;  // inside a preprocessor line (continued lines included)
  std::size_t begin = skip;
  while (begin < text.size()) {
    std::size_t line_feed = text.find('\n', begin);
    std::size_t end = line_feed == std::string_view::npos ? text.size() : line_feed;
    std::size_t next = line_feed == std::string_view::npos ? text.size() : line_feed + 1;
    std::string_view whole = text.substr(begin, end - begin);
    if (drop_comment_lines && last_visible != '\\' && line_feed != std::string_view::npos &&
        is_comment_line(whole)) {
      separated = true;
      ++line;
      begin = next;
      continue;
    }
    std::size_t last = end;
    while (last > begin && is_blank(text[last - 1])) --last;
    bool first = true;
    for (std::size_t i = begin; i < next; ++i) {
      if (i == last && i < end) i = end;  // the line's final blanks, as trimmed
      if (i >= next) break;
      char c = text[i];
      // Settling again may join a skeleton comment line to the end of the
      // line above it; there it is still a comment of its own.
      if (drop_comment_lines && c == '/' && i + 1 < end && text[i + 1] == '/' &&
          lexer.context == LexContext::code && !lexer.slash_pending &&
          !(last_visible == '\\' && text.find_first_not_of(" \t", begin) == i) &&
          is_comment_line(text.substr(i, end - i))) {
        separated = true;
        i = end - 1;
        continue;
      }
      if (first && !is_blank(c)) {
        first = false;
        if (c == '#' && lexer.context == LexContext::code && !lexer.slash_pending) directive = true;
      }
      Lex lex = lexer.classify(static_cast<unsigned char>(c));
      // The line feed that ends a preprocessor line is kept: joining that
      // line to the next, or breaking it, changes what it means.
      if (c == '\n' && directive && lex != Lex::literal_text &&
          lexer.context != LexContext::block_comment &&
          !ends_in_backslash(text.data() + begin, text.data() + last)) {
        directive = false;
        n.chars.push_back('\n');
        n.code.push_back(1);
        n.separated.push_back(separated ? 1 : 0);
        n.line.push_back(line);
        separated = true;
        continue;
      }
      bool white = is_blank(c) || c == '\n';
      if (white && lex != Lex::literal_text) {
        separated = true;
        continue;
      }
      n.chars.push_back(c);
      n.code.push_back(lex == Lex::code ? 1 : 0);
      n.separated.push_back(separated ? 1 : 0);
      n.line.push_back(line);
      separated = false;
    }
    // "??/" is a backslash to splices.
    last_visible = last <= begin                                                ? '\n'
                   : ends_in_backslash(text.data() + begin, text.data() + last) ? '\\'
                                                                                : text[last - 1];
    ++line;
    begin = next;
  }
  return n;
}

bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool is_operator(char c) {
  return std::string_view("+-*/%<>=&|^!.:#").find(c) != std::string_view::npos;
}

// Whether two code characters that white space kept apart would read as one
// token once it is gone ("int x", "a - -b", "L \"x\"").
bool would_fuse(char left, char right) {
  if (is_word(left)) return is_word(right) || right == '"' || right == '\'';
  return is_operator(left) && is_operator(right);
}

// The end of the signature block that heads text, or 0 when there is none.
std::size_t signature_end(std::string_view text) {
  const std::string head = "/" + std::string(79, '*');
  if (text.substr(0, head.size()) != head) return 0;
  std::size_t close = text.find("*/", 2);
  return close == std::string_view::npos ? 0 : close + 2;
}

}  // namespace

Verification reference_verify_formatting(std::string_view source, std::string_view output,
                                         const FormatOptions& options) {
  constexpr std::string_view kDiffers = "the formatted text would differ from the source here";
  constexpr std::string_view kDirective = "a preprocessor line would end elsewhere";
  constexpr std::string_view kJoined = "formatting would join two tokens here";
  constexpr std::string_view kUnpaired = "a brace added here would not pair with another";
  constexpr std::string_view kUnclosed = "a brace added here would never be closed";
  constexpr std::string_view kSignature = "the signature block would not come out as given";
  // A CR LF text is compared on plain line feeds, as it was formatted.
  std::string plain_source, plain_output;
  if (is_crlf_text(source)) {
    plain_source = drop_cr_before_lf(source);
    plain_output = drop_cr_before_lf(output);
    source = plain_source;
    output = plain_output;
  }
  const bool comments = options.comments;
  Normal in = normalize(source, 0, comments);
  auto last_line = [&]() -> std::size_t { return in.line.empty() ? 1 : in.line.back(); };

  std::size_t skip = 0;
  if (comments && options.signature) {
    skip = signature_end(output);
    if (skip == 0) return {1, kSignature};
    std::string expected;
    {
      StringSink sink;
      write_signature_block(options.fields, sink);
      expected = sink.text();
    }
    std::size_t expected_end = signature_end(expected);
    Normal want = normalize(std::string_view(expected).substr(0, expected_end), 0, false);
    Normal got = normalize(output.substr(0, skip), 0, false);
    if (want.chars != got.chars) return {1, kSignature};
  }
  Normal out = normalize(output, skip, comments);

  std::size_t i = 0;
  std::size_t open_added = 0;
  std::size_t last_open = 0;
  bool brace_between = false;
  for (std::size_t j = 0; j < out.chars.size(); ++j) {
    char c = out.chars[j];
    if (i < in.chars.size() && c == in.chars[i] && out.code[j] == in.code[i]) {
      if (i > 0 && in.separated[i] && in.code[i] && in.code[i - 1] &&
          would_fuse(in.chars[i - 1], c) && !out.separated[j] && !brace_between) {
        return {in.line[i], kJoined};
      }
      ++i;
      brace_between = false;
      continue;
    }
    std::size_t here = i < in.chars.size() ? in.line[i] : last_line();
    if (c == '\n' || (i < in.chars.size() && in.chars[i] == '\n')) return {here, kDirective};
    if (!out.code[j] || (c != '{' && c != '}')) return {here, kDiffers};
    if (c == '{') {
      ++open_added;
      last_open = here;
    } else if (open_added > 0) {
      --open_added;
    } else {
      return {here, kUnpaired};
    }
    brace_between = true;
  }
  if (i < in.chars.size()) return {in.line[i], in.chars[i] == '\n' ? kDirective : kDiffers};
  if (open_added != 0) return {last_open, kUnclosed};
  return {};
}

}  // namespace qel::test
