#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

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

// Bytes that end a run the collector can pass over in one go inside a comment
// or literal; a run's other bytes change nothing but the line count and the
// previous character.
struct RunStops {
  bool stop[256] = {};
};

constexpr RunStops run_stops(std::string_view bytes) {
  RunStops stops;
  for (char c : bytes) stops.stop[static_cast<unsigned char>(c)] = true;
  return stops;
}

// A line comment ends only at its line feed (or a literal within it at its quote).
constexpr RunStops kLineCommentStops = run_stops("\n");
constexpr RunStops kLineCommentStringStops = run_stops("\n\"");
constexpr RunStops kLineCommentCharStops = run_stops("\n'");
// A block comment ends only at a "*" followed by "/".
constexpr RunStops kBlockCommentStops = run_stops("*");
constexpr RunStops kBlockCommentStringStops = run_stops("*\"");
constexpr RunStops kBlockCommentCharStops = run_stops("*'");
// A literal ends at its quote, but a "/" may still open a comment inside it.
constexpr RunStops kStringStops = run_stops("\"/");
constexpr RunStops kCharStops = run_stops("'/");

// What a byte in code can start: nothing, a word, a word that may be a
// keyword, or a comment or literal.
enum class CodeByte : unsigned char { plain, letter, keyword_initial, opener };

struct CodeBytes {
  CodeByte kind[256] = {};
  constexpr CodeByte operator[](unsigned char c) const { return kind[c]; }
};

constexpr CodeBytes code_bytes() {
  CodeBytes bytes;
  for (int c = 'a'; c <= 'z'; ++c) bytes.kind[c] = CodeByte::letter;
  for (const KeywordRow& row : kKeywordTable) {
    bytes.kind[static_cast<unsigned char>(row.keyword[0])] = CodeByte::keyword_initial;
  }
  for (char c : std::string_view("/\"'")) {
    bytes.kind[static_cast<unsigned char>(c)] = CodeByte::opener;
  }
  return bytes;
}

constexpr CodeBytes kCodeBytes = code_bytes();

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

  // Inside a comment or literal, the stops of a run that may start now, or
  // none when the next byte may complete a two-byte sequence ("//", "/*",
  // "*/") with the previous one.
  const RunStops* run_stops_now() const {
    if (in_line_comment) {
      return in_string ? &kLineCommentStringStops
             : in_char_literal ? &kLineCommentCharStops
                               : &kLineCommentStops;
    }
    if (in_block_comment) {
      if (prev_char == '*') return nullptr;
      return in_string ? &kBlockCommentStringStops
             : in_char_literal ? &kBlockCommentCharStops
                               : &kBlockCommentStops;
    }
    if (prev_char == '/') return nullptr;
    if (in_string) return &kStringStops;
    return &kCharStops;
  }

  // Byte by byte: a library comparison of so few bytes costs a call per word.
  static bool begins_with(const unsigned char* p, std::string_view keyword) {
    for (char k : keyword) {
      if (*p++ != static_cast<unsigned char>(k)) return false;
    }
    return true;
  }

  // In code, passes over bytes that open nothing and over whole words, adding
  // the point of a word that begins with a keyword, as letter() would. Stops
  // at a "/" or a quote, and before a word that may begin with a keyword cut
  // by the end of the buffer; a word still open there can become none.
  const unsigned char* code_run(const unsigned char* p, const unsigned char* end,
                                std::vector<CommentPoint>& points) {
    // A word that may still become its keyword goes on in step().
    if (candidate != nullptr) return p;
    std::int64_t lines = line_count;
    bool in_word = matched != 0;
    const unsigned char* const start = p;
    for (;;) {
      // The bytes up to the next one that may open something or begin a keyword.
      CodeByte kind = CodeByte::plain;
      for (; p != end; ++p) {
        kind = kCodeBytes[*p];
        if (kind == CodeByte::opener || (kind == CodeByte::keyword_initial && !in_word)) break;
        lines += *p == '\n';
        in_word = kind != CodeByte::plain;
      }
      if (p == end || kind == CodeByte::opener) break;
      const KeywordRow* row = keyword_starting(*p);
      if (static_cast<std::size_t>(end - p) < row->keyword.size()) break;
      if (begins_with(p, row->keyword) && lines <= std::numeric_limits<std::int32_t>::max()) {
        (void)add_comment_point(points, static_cast<std::int32_t>(lines), row->keyword);
      }
      in_word = true;
      ++p;
    }
    if (p == start) return p;
    line_count = lines;
    prev_char = p[-1];
    matched = in_word ? 1 : 0;
    return p;
  }

  // Passes over the bytes from p on that cannot matter, as step() would, and
  // returns where the next byte that may matter is.
  const unsigned char* skip_run(const unsigned char* p, const unsigned char* end,
                                std::vector<CommentPoint>& points) {
    if (!in_line_comment && !in_block_comment && !in_string && !in_char_literal) {
      return prev_char == '/' ? p : code_run(p, end, points);
    }
    const RunStops* stops = run_stops_now();
    if (stops == nullptr) return p;
    const unsigned char* start = p;
    std::int64_t line_feeds = 0;
    while (p != end && !stops->stop[*p]) {
      line_feeds += *p == '\n';
      ++p;
    }
    if (p == start) return p;
    line_count += line_feeds;
    prev_char = p[-1];
    return p;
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
  while (in.refill()) {
    const unsigned char* begin = in.buffered_begin();
    const unsigned char* end = in.buffered_end();
    for (const unsigned char* p = begin; p != end;) {
      p = scan.skip_run(p, end, points);
      if (p != end) scan.step(*p++, points);
    }
    in.skip(static_cast<std::size_t>(end - begin));
  }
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
