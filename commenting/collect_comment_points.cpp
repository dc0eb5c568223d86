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
static_assert(kKeywordTable[0].keyword[0] == 'f' && kKeywordTable[1].keyword[0] == 'i' &&
                  kKeywordTable[2].keyword[0] == 'w' && kKeywordTable[3].keyword[0] == 'd' &&
                  kKeywordTable[4].keyword[0] == 's',
              "keyword_starting() must follow the table");
// Known to the table but never found by the collector: "else" heads no line of its own.
constexpr KeywordRow kElseRow = {"else", "//CONDITION :: else -> "};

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
  // The current run of lower-case letters is kept only as far as it can still
  // become a keyword: the keyword it began like, and how many letters matched.
  const KeywordRow* candidate = nullptr;
  std::size_t matched = 0;

  // Which keyword a run beginning with c can become.
  static const KeywordRow* keyword_starting(int c) {
    switch (c) {
      case 'f': return &kKeywordTable[0];
      case 'i': return &kKeywordTable[1];
      case 'w': return &kKeywordTable[2];
      case 'd': return &kKeywordTable[3];
      case 's': return &kKeywordTable[4];
      default: return nullptr;
    }
  }

  void letter(int c, std::vector<CommentPoint>& points) {
    if (matched == 0) {
      candidate = keyword_starting(c);
    } else if (candidate != nullptr && candidate->keyword[matched] != c) {
      candidate = nullptr;
    }
    ++matched;
    if (candidate == nullptr || matched != candidate->keyword.size()) return;
    // A keyword counts as soon as the run reaches it ("done" is a "do"); no
    // keyword begins another, so the rest of the run yields nothing.
    if (line_count <= std::numeric_limits<std::int32_t>::max()) {
      (void)add_comment_point(points, static_cast<std::int32_t>(line_count), candidate->keyword);
    }
    candidate = nullptr;
  }

  void step(int c, std::vector<CommentPoint>& points) {
    if (c == '/') {
      if (prev_char == '/' && !in_block_comment) in_line_comment = true;
    } else if (c == '*') {
      if (prev_char == '/' && !in_line_comment) in_block_comment = true;
    } else if (c == '\n') {
      ++line_count;
    }
    if (in_line_comment || in_block_comment || in_string || in_char_literal) {
      if (in_line_comment && c == '\n') in_line_comment = false;
      if (in_block_comment && prev_char == '*' && c == '/') in_block_comment = false;
      if (in_string && c == '"' && !in_char_literal) {
        in_string = false;
      } else if (in_char_literal && c == '\'' && !in_string) {
        in_char_literal = false;
      }
    } else if (c >= 'a' && c <= 'z') {
      letter(c, points);
    } else {
      matched = 0;
      candidate = nullptr;
      if (c == '"') {
        in_string = true;
      } else if (c == '\'') {
        in_char_literal = true;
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
  points.push_back(CommentPoint{line, comment_text_for(keyword)});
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
