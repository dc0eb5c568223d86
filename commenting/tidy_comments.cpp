// Skeleton comment lines and the signature block in qel-format's tidy form:
// keywords are whole words of code, and what a text already has is kept, so
// that commenting a commented text changes nothing.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "qel/brace_scan.h"
#include "qel/format.h"
#include "qel/lexer.h"
#include "qel/phases.h"

namespace qel {
namespace {

using brace_scan::is_name_char;

// The keyword a whole word of code is, as the comment table knows it; empty
// for any other word.
std::string_view keyword_of(std::string_view word) {
  for (std::string_view k : {"for", "if", "while", "do", "switch", "else"}) {
    if (word == k) return k;
  }
  return {};
}

// One point per line at most (as the dialogue writes them), 0-based lines.
struct TidyPoint {
  std::size_t line;
  std::string_view text;
};

// The points of a text: per line, its first keyword of code, outside
// comments, literals and preprocessor lines. An "else" followed on its
// line by "if" is that if's; the "while" that ends a do loop after its "}"
// is the do's.
std::vector<TidyPoint> tidy_points(std::string_view text) {
  std::vector<TidyPoint> points;
  Lexer lexer;
  std::size_t line = 0;
  bool line_start = true;
  bool in_directive = false;
  bool continued = false;     // the line began after a splice
  bool closing_line = false;  // the line's code began with "}"
  std::string_view pending;   // the line's keyword so far
  bool taken = false;
  std::size_t word_begin = std::string_view::npos;
  auto end_word = [&](std::size_t end) {
    if (word_begin == std::string_view::npos) return;
    const std::string_view word = keyword_of(text.substr(word_begin, end - word_begin));
    word_begin = std::string_view::npos;
    if (word.empty() || taken || in_directive) return;
    if (word == "while" && closing_line) {
      taken = true;
      return;
    }
    if (pending == "else" && word == "if") {
      pending = word;
      taken = true;
      return;
    }
    if (!pending.empty()) {
      taken = true;
      return;
    }
    pending = word;
    if (word != "else") taken = true;
  };
  auto end_line = [&] {
    if (!pending.empty() && !continued) points.push_back(TidyPoint{line, comment_text_for(pending)});
    pending = {};
    taken = false;
    closing_line = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const Lex lex = lexer.classify(c);
    if (lex != Lex::code || !is_name_char(c)) end_word(i);
    if (c == '\n') {
      end_line();
      ++line;
      if (lexer.spliced || lex == Lex::comment_text || lex == Lex::literal_text) {
        // A line a splice continues, or that begins inside a comment: a
        // comment line above it would land inside what it continues.
        continued = true;
        line_start = false;
      } else {
        continued = false;
        line_start = true;
        in_directive = false;
      }
      continue;
    }
    if (lex != Lex::code) {
      line_start = false;
      continue;
    }
    if (c == ' ' || c == '\t') continue;
    if (line_start) {
      line_start = false;
      if (c == '#' || c == '%' || c == '?') {
        const std::string_view rest = text.substr(i);
        in_directive = c == '#' || rest.starts_with("%:") || rest.starts_with("?\?=");
      }
      closing_line = c == '}';
    }
    if (is_name_char(c) && word_begin == std::string_view::npos &&
        (i == 0 || !is_name_char(static_cast<unsigned char>(text[i - 1])))) {
      word_begin = i;
    }
  }
  end_word(text.size());
  end_line();
  return points;
}

std::string_view without_blanks(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\n' ||
                           line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return line;
}

// Whether a line is the skeleton line text, as written or completed after its "->".
bool is_skeleton_line(std::string_view line, std::string_view text) {
  line = without_blanks(line);
  const std::string_view bare = without_blanks(text);
  return line == bare || line.starts_with(text);
}

}  // namespace

std::size_t heading_signature_length(std::string_view text) {
  const std::string stars(79, '*');
  std::size_t at = 0;
  // A CR LF text's lines end in CR LF, the block's own first.
  const bool crlf = text.starts_with("/" + stars + "\r\n");
  // The next line, without its line feed (and the CR before it, in a CR LF text).
  auto next_line = [&](std::string_view& line) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return false;
    line = text.substr(at, end - at);
    if (crlf && line.ends_with('\r')) line.remove_suffix(1);
    at = end + 1;
    return true;
  };
  std::string_view line;
  if (!next_line(line) || line != "/" + stars) return 0;
  for (int field = 0; field < 4; ++field) {
    if (!next_line(line) || !line.starts_with(" :: ")) return 0;
  }
  if (!next_line(line) || line != stars + "/") return 0;
  // The empty lines after it go with it.
  for (;;) {
    const std::size_t before = at;
    if (!next_line(line) || !line.empty()) {
      at = before;
      break;
    }
  }
  return at;
}

std::string add_tidy_comments(std::string_view text, const FormatOptions& options) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 1024);
  const std::size_t old_signature = heading_signature_length(text);
  if (options.signature) {
    StringSink sink;
    write_signature_block(options.fields, sink);
    out.append(sink.text());
  } else {
    out.append(text.substr(0, old_signature));
  }
  text.remove_prefix(old_signature);

  const std::vector<TidyPoint> points = tidy_points(text);
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      if (at < text.size()) lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at + 1));
    at = end + 1;
  }
  auto point = points.begin();
  for (std::size_t n = 0; n < lines.size(); ++n) {
    if (point != points.end() && point->line == n) {
      // The lines of skeletons right above this one (or one that ends the
      // line above, where a for head's parts were joined around it).
      bool present = n > 0 && without_blanks(lines[n - 1]).ends_with(without_blanks(point->text));
      for (std::size_t k = n; k > 0 && !present; --k) {
        const std::string_view above = without_blanks(lines[k - 1]);
        if (!above.starts_with("//LOOP :: ") && !above.starts_with("//CONDITION :: ")) break;
        if (is_skeleton_line(lines[k - 1], point->text)) present = true;
      }
      if (!present) {
        out.append(point->text);
        out.push_back('\n');
      }
      ++point;
    }
    out.append(lines[n]);
  }
  return out;
}

}  // namespace qel
