#include <cstddef>
#include <cstdint>
#include <limits>

#include "qel/character_pass.h"
#include "qel/phases.h"

namespace qel {
namespace {

struct KeywordRow {
  std::string_view keyword;
  std::string_view text;
};

// The keywords the collector looks for, in the order they are tested.
constexpr KeywordRow kKeywordTable[] = {
    {"for", "//LOOP :: for -> "},   {"if", "//CONDITION :: if -> "},
    {"while", "//LOOP :: while -> "}, {"do", "//LOOP :: do -> "},
    {"switch", "//LOOP :: switch -> "},
};
// Known to the table but never found by the collector: "else" heads no line of its own.
constexpr KeywordRow kElseRow = {"else", "//CONDITION :: else -> "};

// No keyword is longer; a longer run of letters can never become one.
constexpr std::size_t kLongestKeyword = 6;

// The collector's own view of comments and literals. It is deliberately
// cruder than the formatting passes' (openers count inside literals, a
// backslash protects no quote): at worst it misplaces a harmless comment line.
// Quotes inside comments open nothing, so a stray apostrophe in a comment
// cannot hide the code after it.
struct CollectorScan {
  std::int64_t line_count = 0;
  int prev_char = kEof;  // none before the first character
  bool in_line_comment = false;
  bool in_block_comment = false;
  bool in_string = false;
  bool in_char_literal = false;
  // The current run of lower-case letters; only its first letters are kept,
  // and word_length stops counting once the run is too long for any keyword.
  char word[kLongestKeyword] = {};
  std::size_t word_length = 0;

  // The keyword the current run equals, or null.
  const KeywordRow* keyword() const {
    if (word_length > kLongestKeyword) return nullptr;
    std::string_view run(word, word_length);
    for (const KeywordRow& row : kKeywordTable) {
      if (row.keyword == run) return &row;
    }
    return nullptr;
  }

  void step(int c, std::vector<CommentPoint>& points) {
    if (c == '/' && prev_char == '/' && !in_block_comment) in_line_comment = true;
    if (prev_char == '/' && c == '*' && !in_line_comment) in_block_comment = true;
    if (c == '\n') ++line_count;
    if (in_line_comment || in_block_comment || in_string || in_char_literal) {
      if (in_line_comment && c == '\n') in_line_comment = false;
      if (in_block_comment && prev_char == '*' && c == '/') in_block_comment = false;
      if (in_string && c == '"' && !in_char_literal) {
        in_string = false;
      } else if (in_char_literal && c == '\'' && !in_string) {
        in_char_literal = false;
      }
    } else {
      if (c >= 'a' && c <= 'z') {
        if (word_length < kLongestKeyword) word[word_length] = static_cast<char>(c);
        if (word_length <= kLongestKeyword) ++word_length;
        // A keyword counts as soon as the run reaches it: "done" is a "do".
        if (const KeywordRow* row = keyword();
            row != nullptr && line_count <= std::numeric_limits<std::int32_t>::max()) {
          (void)add_comment_point(points, static_cast<std::int32_t>(line_count), row->keyword);
        }
      } else {
        word_length = 0;
        if (c == '"') {
          in_string = true;
        } else if (c == '\'') {
          in_char_literal = true;
        }
      }
    }
    prev_char = c;
  }
};

}  // namespace

std::string_view comment_text_for(std::string_view keyword) {
  for (const KeywordRow& row : kKeywordTable) {
    if (row.keyword == keyword) return row.text;
  }
  if (keyword == kElseRow.keyword) return kElseRow.text;
  return {};
}

int add_comment_point(std::vector<CommentPoint>& points, std::int32_t line, std::string_view keyword) {
  points.push_back(CommentPoint{line, std::string(comment_text_for(keyword))});
  return 0;
}

std::vector<CommentPoint> collect_comment_points_stream(ByteSource& in) {
  std::vector<CommentPoint> points;
  CollectorScan scan;
  for (int c = in.get(); c != kEof; c = in.get()) scan.step(c, points);
  return points;
}

int collect_comment_points(Session& session) {
  session.comment_points.clear();
  int handle = session.fs.open_read(kScratch1);
  if (handle < 0) return fail_pass(session, FailureMessage::print);
  FileSource source(session.fs, handle);
  session.comment_points = collect_comment_points_stream(source);
  bool ok = !source.failed();
  ok = session.fs.close(handle) && ok;
  if (!ok) return fail_pass(session, FailureMessage::print);
  return 0;
}

}  // namespace qel
