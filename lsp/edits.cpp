// Edits from a line diff, positions in the protocol's units, and the range
// of lines a range formatting keeps.
#include <dtl/dtl.hpp>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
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

std::vector<ChangeGroup> change_groups(const std::vector<std::string_view>& a,
                                       const std::vector<std::string_view>& b) {
  dtl::Diff<std::string_view, std::vector<std::string_view>> diff(a, b);
  // Large inputs: dtl's cheaper path, which still gives a shortest script.
  if (a.size() + b.size() > 20000) diff.onHuge();
  diff.compose();
  std::vector<ChangeGroup> groups;
  std::size_t old_line = 0;
  bool open = false;
  for (const auto& [line, info] : diff.getSes().getSequence()) {
    if (info.type == dtl::SES_COMMON) {
      ++old_line;
      open = false;
      continue;
    }
    if (!open) {
      groups.push_back(ChangeGroup{old_line, old_line, {}});
      open = true;
    }
    if (info.type == dtl::SES_DELETE) {
      groups.back().old_end = ++old_line;
    } else {
      groups.back().added.push_back(line);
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

FormatResult format_line_range(std::string_view source, const FormatOptions& options,
                               LineRange range) {
  FormatResult result = format_settled(source, options);
  if (result.status != FormatStatus::ok || result.text == source) return result;
  std::vector<std::string_view> a = lsp::split_lines(source);
  std::vector<std::string_view> b = lsp::split_lines(result.text);
  // 0-based, inclusive.
  std::size_t first = range.first == 0 ? 0 : range.first - 1;
  std::size_t last = range.last == 0 ? 0 : range.last - 1;
  std::string kept;
  kept.reserve(source.size());
  std::size_t line = 0;
  for (const lsp::ChangeGroup& group : lsp::change_groups(a, b)) {
    for (; line < group.old_begin; ++line) kept += a[line];
    // A group that only adds lines touches the lines on both sides of it.
    bool overlaps = group.old_end > group.old_begin
                        ? group.old_begin <= last && group.old_end > first
                        : group.old_begin >= first && group.old_begin <= last + 1;
    if (overlaps) {
      for (std::string_view added : group.added) kept += added;
    } else {
      for (std::size_t l = group.old_begin; l < group.old_end; ++l) kept += a[l];
    }
    line = group.old_end;
  }
  for (; line < a.size(); ++line) kept += a[line];
  Verification check = verify_formatting(source, kept, options);
  if (check.line != 0) {
    result.status = FormatStatus::verify_failed;
    result.line = check.line;
    result.why = check.why;
    result.text.clear();
    return result;
  }
  result.text = std::move(kept);
  return result;
}

}  // namespace qel
