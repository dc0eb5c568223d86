// Part of a text formatted: the whole text's settled form, then each change
// between source and that form kept or given back. The changes are cut
// where the two texts, read as the check before writing reads them, agree
// at a line start on each side, so that each stands alone; a text whose
// characters cannot be lined up falls back on the hunks of a line diff
// (dtl's), and the check decides.
#include "qel/line_ranges.h"

#include <dtl/dtl.hpp>

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel/lexer.h"
#include "qel/line_ends.h"
#include "qel/phases.h"

namespace qel {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Lines with their line feeds; the last may lack one.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t line_feed = text.find('\n', begin);
    std::size_t end = line_feed == std::string_view::npos ? text.size() : line_feed + 1;
    lines.push_back(text.substr(begin, end - begin));
    begin = end;
  }
  return lines;
}

// The offset where each line begins.
std::vector<std::size_t> line_starts(std::string_view text) {
  std::vector<std::size_t> starts{0};
  for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
    if (i + 1 < text.size()) starts.push_back(i + 1);
  }
  return starts;
}

// The line (0-based) that holds offset at.
std::size_t line_of(const std::vector<std::size_t>& starts, std::size_t at) {
  return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), at) -
                                  starts.begin()) -
         1;
}

// ---- Regions ------------------------------------------------------------------

enum class Marker { none, off, on };

// "qel-format off" and the like at text[at]: the word, blanks, then "off" or
// "on", each a word of its own.
Marker word_marker(std::string_view text, std::size_t at, std::string_view word) {
  if (text.compare(at, word.size(), word) != 0) return Marker::none;
  if (at > 0 && (is_word(text[at - 1]) || text[at - 1] == '-')) return Marker::none;
  std::size_t k = at + word.size();
  const std::size_t after_word = k;
  while (k < text.size() && is_blank(text[k])) ++k;
  if (k == after_word) return Marker::none;
  auto ends_word = [&](std::size_t end) { return end >= text.size() || !is_word(text[end]); };
  if (text.compare(k, 3, "off") == 0 && ends_word(k + 3)) return Marker::off;
  if (text.compare(k, 2, "on") == 0 && ends_word(k + 2)) return Marker::on;
  return Marker::none;
}

struct MarkerAt {
  std::size_t position;
  Marker marker;
};

// The markers in the comment text source[begin, end).
void markers_in(std::string_view source, std::size_t begin, std::size_t end,
                std::vector<MarkerAt>& found) {
  const std::string_view text = source.substr(0, end);
  for (std::size_t i = begin; i < end; ++i) {
    Marker m = Marker::none;
    switch (text[i]) {
      case 'q': m = word_marker(text, i, "qel-format"); break;
      case 'c': m = word_marker(text, i, "clang-format"); break;
      case '*':
        if (text.compare(i, 12, "*INDENT-OFF*") == 0) {
          m = Marker::off;
        } else if (text.compare(i, 11, "*INDENT-ON*") == 0) {
          m = Marker::on;
        }
        break;
      default: break;
    }
    if (m != Marker::none) found.push_back(MarkerAt{i, m});
  }
}

// Whether the text may hold a marker at all: most texts hold none, and then
// nothing is lexed. Each marker is spelt out, as markers_in() reads it.
bool may_hold_markers(std::string_view text) {
  return text.find("qel-format") != std::string_view::npos ||
         text.find("clang-format") != std::string_view::npos ||
         text.find("*INDENT-O") != std::string_view::npos;
}

// Every marker in a comment that no preprocessor line holds, in text order.
std::vector<MarkerAt> find_markers(std::string_view text) {
  std::vector<MarkerAt> found;
  Lexer lexer;
  bool fresh = true;       // only blanks so far on a line that no splice continues
  bool directive = false;  // the line belongs to a preprocessor line
  bool comment_directive = false;
  std::size_t comment_begin = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (fresh && !is_blank(c) && c != '\n') {
      fresh = false;
      if (lexer.context == LexContext::code &&
          (c == '#' || text.compare(i, 2, "%:") == 0 || text.compare(i, 3, "?\?=") == 0)) {
        directive = true;
      }
    }
    const bool was_comment = lexer.in_comment();
    const Lex lex = lexer.classify(static_cast<unsigned char>(c));
    if (lex == Lex::comment_open) {
      comment_begin = i + 1;
      comment_directive = directive;
    } else if (was_comment && !lexer.in_comment() && !comment_directive) {
      markers_in(text, comment_begin, i, found);
    }
    if (c == '\n' && !lexer.spliced) {
      directive = false;
      fresh = true;
    }
  }
  // A comment the text ends in is a comment still.
  if (lexer.in_comment() && !comment_directive) markers_in(text, comment_begin, n, found);
  return found;
}

// ---- Where source and formatted text agree ------------------------------------

// A normalised character as the check before writing reads it: blanks and
// line feeds outside literals left out, and the blanks that end a line
// never read at all.
struct Item {
  char c;
  bool code;
  std::size_t at;  // its offset in the text
};

bool is_skeleton_line(std::string_view line) {
  std::size_t begin = 0, end = line.size();
  while (begin < end && is_blank(line[begin])) ++begin;
  while (end > begin && (is_blank(line[end - 1]) || line[end - 1] == '\r')) --end;
  const std::string_view body = line.substr(begin, end - begin);
  if (body.size() < 2 || body[0] != '/' || body[1] != '/') return false;
  for (std::string_view keyword : {"for", "if", "while", "do", "switch", "else"}) {
    std::string_view text = comment_text_for(keyword);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    if (body == text) return true;
  }
  return false;
}

// A text's normalised characters one at a time, from the line at or after
// skip. At each line start it notes *counter in marks, so that a caller
// learns how far it had come there. Skeleton comment lines are left out when
// drop_skeletons is set, as the check leaves them out.
class Items {
 public:
  Items(std::string_view text, std::size_t skip, bool drop_skeletons, const std::size_t* counter)
      : text_(text), drop_(drop_skeletons), counter_(counter) {
    // Whole lines skipped at the start begin before anything is counted.
    while (next_line_ < text.size() && next_line_ < skip) {
      marks.push_back(0);
      const std::size_t line_feed = text.find('\n', next_line_);
      next_line_ = line_feed == std::string_view::npos ? text.size() : line_feed + 1;
    }
  }

  bool next(Item& item) {
    for (;;) {
      if (i_ >= last_ && !start_line()) return false;
      const char c = text_[i_];
      if (drop_ && phase_ == Phase::visible && c == '/' && lexer_.context == LexContext::code &&
          !lexer_.slash_pending && i_ + 1 < last_ && text_[i_ + 1] == '/' &&
          !(after_backslash_ && i_ == first_visible_) &&
          is_skeleton_line(text_.substr(i_, end_ - i_))) {
        // A skeleton that settling joined to a line of code.
        i_ = last_;
        continue;
      }
      const std::size_t at = i_++;
      const Lex lex = lexer_.classify(static_cast<unsigned char>(c));
      if ((is_blank(c) || c == '\n') && lex != Lex::literal_text) continue;
      item = Item{c, lex == Lex::code, at};
      return true;
    }
  }

  // *counter at each line start, and once more at the end of the text.
  std::vector<std::size_t> marks;

 private:
  enum class Phase { none, visible, line_feed };

  // Moves on to the next bytes to read: a line's line feed once its visible
  // text is read (the blanks before it never are), else the next line kept.
  // False at the end of the text.
  bool start_line() {
    for (;;) {
      if (phase_ == Phase::visible) {
        after_backslash_ = ends_in_backslash(text_.data() + first_visible_, text_.data() + last_);
        if (end_ < text_.size()) {
          phase_ = Phase::line_feed;
          i_ = end_;
          last_ = end_ + 1;
          return true;
        }
      }
      phase_ = Phase::none;
      if (next_line_ >= text_.size()) {
        if (!ended_) marks.push_back(*counter_);
        ended_ = true;
        return false;
      }
      const std::size_t begin = next_line_;
      const std::size_t line_feed = text_.find('\n', begin);
      end_ = line_feed == std::string_view::npos ? text_.size() : line_feed;
      next_line_ = line_feed == std::string_view::npos ? text_.size() : line_feed + 1;
      marks.push_back(*counter_);
      if (drop_ && !after_backslash_ && line_feed != std::string_view::npos &&
          is_skeleton_line(text_.substr(begin, end_ - begin))) {
        continue;
      }
      std::size_t last = end_;
      while (last > begin && is_blank(text_[last - 1])) --last;
      first_visible_ = begin;
      while (first_visible_ < last && is_blank(text_[first_visible_])) ++first_visible_;
      i_ = begin;
      last_ = last;
      phase_ = Phase::visible;
      if (i_ < last_) return true;
    }
  }

  std::string_view text_;
  bool drop_;
  const std::size_t* counter_;
  Lexer lexer_;
  std::size_t next_line_ = 0;
  std::size_t i_ = 0, last_ = 0, end_ = 0, first_visible_ = 0;
  Phase phase_ = Phase::none;
  bool after_backslash_ = false;  // the line before ends in a splice's backslash
  bool ended_ = false;
};

// The byte length of a signature block that heads text, or 0.
std::size_t signature_length(std::string_view text) {
  const std::string head = "/" + std::string(79, '*');
  if (text.substr(0, head.size()) != head) return 0;
  std::size_t close = text.find("*/", 2);
  return close == std::string_view::npos ? 0 : close + 2;
}

// How the two texts' lines line up, read as the check before writing reads
// them: for each line start of source (and its end), the source's
// characters before it; for each line start of the formatted text, the
// source's characters matched before it; and the braces formatting added,
// by formatted line, with the one each pairs with.
struct Alignment {
  bool ok = false;
  std::vector<std::size_t> source_marks, formatted_marks;
  struct Brace {
    std::size_t line;     // 0-based line of the formatted text
    std::size_t partner;  // index of the brace it pairs with
  };
  std::vector<Brace> braces;
};

// Both texts are read with plain line feeds (a CR LF text's CRs left out),
// as the check reads them.
Alignment align(std::string_view source, std::string_view formatted, const FormatOptions& options) {
  Alignment al;
  std::size_t read = 0, matched = 0;
  const std::size_t skip = options.signature ? signature_length(formatted) : 0;
  Items in(source, 0, options.comments, &read);
  Items out(formatted, skip, options.comments, &matched);
  const std::vector<std::size_t> starts = line_starts(formatted);
  Item x{}, y{};
  bool have_x = in.next(x);
  if (have_x) ++read;
  std::vector<std::size_t> open;
  // The greedy reading of the check: a character the source has next is
  // the source's; any other must be a brace formatting added.
  while (out.next(y)) {
    if (have_x && x.c == y.c && x.code == y.code) {
      ++matched;
      have_x = in.next(x);
      if (have_x) ++read;
      continue;
    }
    if (!y.code || (y.c != '{' && y.c != '}')) return al;
    const std::size_t line = line_of(starts, y.at);
    if (y.c == '{') {
      open.push_back(al.braces.size());
      al.braces.push_back({line, 0});
    } else {
      if (open.empty()) return al;
      al.braces[open.back()].partner = al.braces.size();
      al.braces.push_back({line, open.back()});
      open.pop_back();
    }
  }
  if (have_x || !open.empty()) return al;
  al.source_marks = std::move(in.marks);
  al.formatted_marks = std::move(out.marks);
  al.ok = true;
  return al;
}

// ---- Changes --------------------------------------------------------------------

// Lines kept or given back whole: source lines [s0, s1) or formatted lines
// [f0, f1) in their place.
struct Change {
  std::size_t s0, s1, f0, f1;
};

// Ranges in line order, overlapping and adjacent ones joined, empty ones left out.
std::vector<LineRange> joined_ranges(std::vector<LineRange> ranges) {
  std::erase_if(ranges, [](const LineRange& r) { return r.last < r.first; });
  std::sort(ranges.begin(), ranges.end(),
            [](const LineRange& x, const LineRange& y) { return x.first < y.first; });
  std::vector<LineRange> joined;
  for (const LineRange& r : ranges) {
    if (!joined.empty() && r.first <= joined.back().last + 1) {
      joined.back().last = std::max(joined.back().last, r.last);
    } else {
      joined.push_back(r);
    }
  }
  return joined;
}

// The first of ranges (in line order, apart) that ends at or after line.
std::vector<LineRange>::const_iterator ending_from(const std::vector<LineRange>& ranges,
                                                   std::size_t line) {
  return std::lower_bound(ranges.begin(), ranges.end(), line,
                          [](const LineRange& r, std::size_t l) { return r.last < l; });
}

// Whether a change touches one of ranges: a line it replaces lies in one;
// lines it adds after line s0 touch the lines on either side.
bool touches_range(const Change& c, const std::vector<LineRange>& ranges) {
  if (c.s1 > c.s0) {
    auto r = ending_from(ranges, c.s0 + 1);
    return r != ranges.end() && r->first <= c.s1;
  }
  auto r = ending_from(ranges, c.s0);
  return r != ranges.end() && r->first <= c.s0 + 1;
}

// Whether a change touches one of regions: a line it replaces lies in one,
// or the lines it adds fall between two lines of one (added before or after
// a region, they do not touch it).
bool touches_region(const Change& c, const std::vector<LineRange>& regions) {
  if (c.s1 > c.s0) {
    auto r = ending_from(regions, c.s0 + 1);
    return r != regions.end() && r->first <= c.s1;
  }
  auto r = ending_from(regions, c.s0 + 1);
  return r != regions.end() && r->first <= c.s0;
}

struct Sets {
  std::vector<std::size_t> parent;
  explicit Sets(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
  std::size_t find(std::size_t k) {
    while (parent[k] != k) k = parent[k] = parent[parent[k]];
    return k;
  }
  void join(std::size_t a, std::size_t b) { parent[find(a)] = find(b); }
};

// Tries of the check before a text whose parts will not pass it is refused.
constexpr int kMaxTries = 64;

// The changes where the texts part, cut wherever they agree again at a line
// start on each side (the same number of the source's characters before
// both): between two such cuts the lines of one side hold exactly what the
// other side's lines hold, so either may stand in the text. A formatted
// line that holds nothing of the source (an added brace, a skeleton) is a
// change of its own, and so is a source line that holds nothing the check
// reads. Lines alike on both sides are no change.
std::vector<Change> cut_changes(const Alignment& al, const std::vector<std::string_view>& a,
                                const std::vector<std::string_view>& b) {
  const std::vector<std::size_t>& ns = al.source_marks;
  const std::vector<std::size_t>& nf = al.formatted_marks;
  const std::size_t s_end = a.size(), f_end = b.size();
  std::vector<Change> cut;
  std::size_t s = 0, f = 0;
  while (s < s_end || f < f_end) {
    std::size_t s2 = s, f2 = f;
    const bool empty_s = s < s_end && ns[s + 1] == ns[s];
    const bool empty_f = f < f_end && nf[f + 1] == nf[f];
    if (empty_s && empty_f && a[s] == b[f]) {
      // A line alike on both sides, blank, say, stays a line of both.
      ++s2;
      ++f2;
    } else if (f < f_end && nf[f + 1] == ns[s]) {
      ++f2;
    } else if (s < s_end && ns[s + 1] == nf[f]) {
      ++s2;
    } else {
      s2 = std::min(s + 1, s_end);
      f2 = std::min(f + 1, f_end);
      while (!(s2 == s_end && f2 == f_end) && ns[s2] != nf[f2]) {
        if ((ns[s2] < nf[f2] && s2 < s_end) || f2 == f_end) {
          ++s2;
        } else {
          ++f2;
        }
      }
    }
    const bool alike = s2 - s == f2 - f && std::equal(a.begin() + static_cast<std::ptrdiff_t>(s),
                                                      a.begin() + static_cast<std::ptrdiff_t>(s2),
                                                      b.begin() + static_cast<std::ptrdiff_t>(f));
    if (!alike) cut.push_back(Change{s, s2, f, f2});
    s = s2;
    f = f2;
  }
  return cut;
}

// The changes of a line diff (dtl's), for texts whose characters could not
// be lined up: each is given back or kept whole, and the check decides.
std::vector<Change> diff_changes(const std::vector<std::string_view>& a,
                                 const std::vector<std::string_view>& b) {
  dtl::Diff<std::string_view, std::vector<std::string_view>> diff(a, b);
  if (a.size() + b.size() > 20000) diff.onHuge();
  diff.compose();
  std::vector<Change> changes;
  std::size_t s = 0, f = 0;
  bool in_change = false;
  for (const auto& [line, info] : diff.getSes().getSequence()) {
    (void)line;
    if (info.type == dtl::SES_COMMON) {
      in_change = false;
      ++s;
      ++f;
      continue;
    }
    if (!in_change) changes.push_back(Change{s, s, f, f});
    in_change = true;
    if (info.type == dtl::SES_DELETE) {
      changes.back().s1 = ++s;
    } else {
      changes.back().f1 = ++f;
    }
  }
  return changes;
}

}  // namespace

std::vector<LineRange> kept_regions(std::string_view source) {
  std::vector<LineRange> regions;
  if (!may_hold_markers(source)) return regions;
  const std::vector<MarkerAt> markers = find_markers(source);
  if (markers.empty()) return regions;
  const std::vector<std::size_t> starts = line_starts(source);
  bool open = false;
  std::size_t first = 0;
  auto add = [&](std::size_t last) {
    if (!regions.empty() && first <= regions.back().last) {
      regions.back().last = std::max(regions.back().last, last);
    } else {
      regions.push_back(LineRange{first, last});
    }
  };
  for (const MarkerAt& m : markers) {
    const std::size_t line = line_of(starts, m.position) + 1;
    if (!open && m.marker == Marker::off) {
      open = true;
      first = line;
    } else if (open && m.marker == Marker::on) {
      open = false;
      add(line);
    }
  }
  if (open) add(starts.size());
  return regions;
}

FormatResult format_line_ranges(std::string_view source, const FormatOptions& options,
                                const std::vector<LineRange>& ranges) {
  FormatResult whole = format_settled(source, options);
  if (whole.status != FormatStatus::ok || whole.text == source) return whole;
  const std::vector<LineRange> regions = kept_regions(source);
  if (ranges.empty() && regions.empty()) return whole;

  const std::vector<std::string_view> a = lines_of(source);
  const std::vector<std::string_view> b = lines_of(whole.text);
  Alignment al;
  if (is_crlf_text(source)) {
    al = align(drop_cr_before_lf(source), drop_cr_before_lf(whole.text), options);
  } else {
    al = align(source, whole.text, options);
  }
  const std::vector<Change> changes = al.ok ? cut_changes(al, a, b) : diff_changes(a, b);

  // Each formatted line's change, and the changes tied by the braces they add.
  std::vector<std::size_t> change_of_line(b.size(), changes.size());
  for (std::size_t k = 0; k < changes.size(); ++k) {
    for (std::size_t f = changes[k].f0; f < changes[k].f1; ++f) change_of_line[f] = k;
  }
  Sets tied(changes.size() + 1);
  if (al.ok) {
    for (const Alignment::Brace& brace : al.braces) {
      tied.join(change_of_line[brace.line], change_of_line[al.braces[brace.partner].line]);
    }
  }
  // A brace on a common line would be one no change can give back: then
  // nothing is tied to anything kept apart from it.
  const std::size_t none = changes.size();

  const std::vector<LineRange> asked = joined_ranges(ranges);
  std::vector<bool> set_kept(changes.size() + 1, true);
  set_kept[tied.find(none)] = false;
  for (std::size_t k = 0; k < changes.size(); ++k) {
    const bool wanted = (ranges.empty() || touches_range(changes[k], asked)) &&
                        !touches_region(changes[k], regions);
    if (!wanted) set_kept[tied.find(k)] = false;
  }
  std::vector<bool> kept(changes.size());
  for (std::size_t k = 0; k < changes.size(); ++k) kept[k] = set_kept[tied.find(k)];

  const std::size_t signature = options.signature ? signature_length(whole.text) : 0;
  // Each try gives back at least one more change, until the result passes
  // (the source itself would).
  for (int tries = 0;; ++tries) {
    std::string text;
    text.reserve(whole.text.size());
    std::size_t s = 0;
    for (std::size_t k = 0; k <= changes.size(); ++k) {
      // The common lines before each change.
      const std::size_t stop = k < changes.size() ? changes[k].s0 : a.size();
      for (; s < stop; ++s) text += a[s];
      if (k == changes.size()) break;
      if (kept[k]) {
        for (std::size_t f = changes[k].f0; f < changes[k].f1; ++f) text += b[f];
      } else {
        for (; s < changes[k].s1; ++s) text += a[s];
      }
      s = changes[k].s1;
    }
    FormatOptions check = options;
    check.signature = signature != 0 && text.compare(0, signature, whole.text, 0, signature) == 0;
    const Verification v = text == source ? Verification{} : verify_formatting(source, text, check);
    if (v.line == 0) {
      whole.text = std::move(text);
      return whole;
    }
    // The kept change nearest the line where the check fails goes back.
    std::size_t nearest = changes.size(), distance = 0;
    for (std::size_t k = 0; k < changes.size(); ++k) {
      if (!kept[k]) continue;
      const std::size_t first = changes[k].s0 + 1, last = std::max(changes[k].s1, first);
      const std::size_t d = v.line < first ? first - v.line : v.line > last ? v.line - last : 0;
      if (nearest == changes.size() || d < distance) {
        nearest = k;
        distance = d;
      }
    }
    if (nearest == changes.size() || tries == kMaxTries) {
      FormatResult failed = whole;
      failed.status = FormatStatus::verify_failed;
      failed.text.clear();
      failed.line = v.line;
      failed.why = v.why;
      return failed;
    }
    const std::size_t set = tied.find(nearest);
    for (std::size_t k = 0; k < changes.size(); ++k) {
      if (tied.find(k) == set) kept[k] = false;
    }
  }
}

}  // namespace qel
