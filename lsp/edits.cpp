// Edits from a line diff, and positions in the protocol's units.
#include <dtl/dtl.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lsp/positions.h"
#include "qel/lsp.h"

namespace qel {
namespace lsp {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find_first_of("\r\n", begin);
    if (end == std::string_view::npos) {
      end = text.size();
    } else if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
      end += 2;
    } else {
      end += 1;
    }
    lines.push_back(text.substr(begin, end - begin));
    begin = end;
  }
  return lines;
}

namespace {

// Bytes a UTF-8 sequence takes, from its first byte (a stray continuation
// byte counts as one; the JSON reader lets none through).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xf0) return 4;
  if (lead >= 0xe0) return 3;
  if (lead >= 0xc0) return 2;
  return 1;
}

}  // namespace

std::size_t units_of(std::string_view s, bool utf8) {
  if (utf8) return s.size();
  std::size_t units = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = sequence_length(static_cast<unsigned char>(s[i]));
    // Beyond the basic plane a character is a surrogate pair.
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return units;
}

std::size_t offset_of(std::string_view text, std::size_t line, std::size_t character, bool utf8) {
  std::size_t begin = 0;
  for (std::size_t l = 0; l < line; ++l) {
    std::size_t end = text.find_first_of("\r\n", begin);
    if (end == std::string_view::npos) return text.size();
    begin = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  std::size_t line_end = text.find_first_of("\r\n", begin);
  if (line_end == std::string_view::npos) line_end = text.size();
  std::string_view rest = text.substr(begin, line_end - begin);
  std::size_t i = 0, units = 0;
  while (i < rest.size() && units < character) {
    std::size_t n = sequence_length(static_cast<unsigned char>(rest[i]));
    units += utf8 ? n : (n == 4 ? 2 : 1);
    i += n;
  }
  return begin + std::min(i, rest.size());
}

namespace {

// A group of changed lines: old lines [old_begin, old_end) become added.
struct ChangeGroup {
  std::size_t old_begin = 0, old_end = 0;
  std::vector<std::string_view> added;
};

// One step of an edit script: a line kept, removed (from before) or added
// (from after).
struct Step {
  enum Kind : unsigned char { keep, remove, add } kind;
  std::string_view line;
};

using Lines = std::vector<std::string_view>;

// dtl's shortest script between a[a0, a1) and b[b0, b1).
void shortest_script(const Lines& a, std::size_t a0, std::size_t a1, const Lines& b, std::size_t b0,
                     std::size_t b1, std::vector<Step>& script) {
  if (a0 == a1 || b0 == b1) {
    for (std::size_t i = a0; i < a1; ++i) script.push_back({Step::remove, a[i]});
    for (std::size_t j = b0; j < b1; ++j) script.push_back({Step::add, b[j]});
    return;
  }
  Lines x(a.begin() + static_cast<std::ptrdiff_t>(a0), a.begin() + static_cast<std::ptrdiff_t>(a1));
  Lines y(b.begin() + static_cast<std::ptrdiff_t>(b0), b.begin() + static_cast<std::ptrdiff_t>(b1));
  dtl::Diff<std::string_view, Lines> diff(x, y);
  // dtl's path for large inputs reserves its record of the path once rather
  // than growing it: about twice as fast on a text never formatted.
  diff.onHuge();
  diff.compose();
  for (const auto& [line, info] : diff.getSes().getSequence()) {
    script.push_back({info.type == dtl::SES_COMMON   ? Step::keep
                      : info.type == dtl::SES_DELETE ? Step::remove
                                                     : Step::add,
                      line});
  }
}

// Anchored levels before dtl takes a stretch as it is, so that no text can
// make the recursion deep.
constexpr int kMaxAnchorDepth = 24;

// The edit script from a[a0, a1) to b[b0, b1). dtl's shortest script costs
// time and memory in proportion to the lines times the changes, which a text
// never formatted makes large (a 20 KB file: tens of milliseconds). So, as
// patience diff does, the lines that occur once on each side, in the same
// order, anchor the script, and the stretches between anchors are taken the
// same way, down to those without anchors, where dtl runs on few lines.
void anchored_script(const Lines& a, std::size_t a0, std::size_t a1, const Lines& b, std::size_t b0,
                     std::size_t b1, std::vector<Step>& script, int depth) {
  while (a0 < a1 && b0 < b1 && a[a0] == b[b0]) script.push_back({Step::keep, a[a0++]}), ++b0;
  std::size_t suffix = 0;
  while (a1 > a0 && b1 > b0 && a[a1 - 1] == b[b1 - 1]) --a1, --b1, ++suffix;

  std::vector<std::pair<std::size_t, std::size_t>> anchors;
  if (depth < kMaxAnchorDepth && a0 < a1 && b0 < b1) {
    struct Count {
      std::size_t in_a = 0, in_b = 0, at_b = 0;
    };
    std::unordered_map<std::string_view, Count> counts;
    counts.reserve((a1 - a0) + (b1 - b0));
    for (std::size_t i = a0; i < a1; ++i) ++counts[a[i]].in_a;
    for (std::size_t j = b0; j < b1; ++j) {
      Count& c = counts[b[j]];
      ++c.in_b;
      c.at_b = j;
    }
    // The unique pairs in the order of a; the longest run of them
    // increasing in b (patience sorting) are the anchors.
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t i = a0; i < a1; ++i) {
      const Count& c = counts[a[i]];
      if (c.in_a == 1 && c.in_b == 1) pairs.emplace_back(i, c.at_b);
    }
    std::vector<std::size_t> tails, before(pairs.size());
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      auto at = std::lower_bound(tails.begin(), tails.end(), pairs[k].second,
                                 [&](std::size_t t, std::size_t j) { return pairs[t].second < j; });
      before[k] = at == tails.begin() ? SIZE_MAX : *(at - 1);
      if (at == tails.end()) {
        tails.push_back(k);
      } else {
        *at = k;
      }
    }
    for (std::size_t k = tails.empty() ? SIZE_MAX : tails.back(); k != SIZE_MAX; k = before[k]) {
      anchors.push_back(pairs[k]);
    }
    std::reverse(anchors.begin(), anchors.end());
  }

  if (anchors.empty()) {
    shortest_script(a, a0, a1, b, b0, b1, script);
  } else {
    for (const auto& [i, j] : anchors) {
      anchored_script(a, a0, i, b, b0, j, script, depth + 1);
      script.push_back({Step::keep, a[i]});
      a0 = i + 1;
      b0 = j + 1;
    }
    anchored_script(a, a0, a1, b, b0, b1, script, depth + 1);
  }
  for (std::size_t k = a1; k < a1 + suffix; ++k) script.push_back({Step::keep, a[k]});
}

std::vector<Step> edit_script(const Lines& a, const Lines& b) {
  std::vector<Step> script;
  script.reserve(a.size() + b.size());
  anchored_script(a, 0, a.size(), b, 0, b.size(), script, 0);
  return script;
}

std::vector<ChangeGroup> change_groups(const Lines& a, const Lines& b) {
  std::vector<ChangeGroup> groups;
  std::size_t old_line = 0;
  bool open = false;
  for (const Step& step : edit_script(a, b)) {
    if (step.kind == Step::keep) {
      ++old_line;
      open = false;
      continue;
    }
    if (!open) {
      groups.push_back(ChangeGroup{old_line, old_line, {}});
      open = true;
    }
    if (step.kind == Step::remove) {
      groups.back().old_end = ++old_line;
    } else {
      groups.back().added.push_back(step.line);
    }
  }
  return groups;
}

}  // namespace
}  // namespace lsp

std::vector<TextEdit> line_edits(std::string_view before, std::string_view after, bool utf8) {
  std::vector<TextEdit> edits;
  if (before == after) return edits;
  std::vector<std::string_view> a = lsp::split_lines(before);
  std::vector<std::string_view> b = lsp::split_lines(after);
  for (const lsp::ChangeGroup& group : lsp::change_groups(a, b)) {
    TextEdit edit;
    edit.start_line = group.old_begin;
    edit.end_line = group.old_end;
    // An unended last line is replaced up to its end: no line follows it.
    if (group.old_end == a.size() && group.old_end > group.old_begin) {
      std::string_view last = a.back();
      if (last.back() != '\n' && last.back() != '\r') {
        edit.end_line = group.old_end - 1;
        edit.end_character = lsp::units_of(last, utf8);
      }
    }
    for (std::string_view line : group.added) edit.text += line;
    edits.push_back(std::move(edit));
  }
  return edits;
}

}  // namespace qel
