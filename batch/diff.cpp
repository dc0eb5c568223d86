// Unified diffs of a file's text before and after formatting. The edit script
// comes from dtl; this file only groups it into hunks as patch(1) reads them.
#include <dtl/dtl.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "qel/batch.h"

namespace qel {
namespace {

// Lines with their line feeds, so that a last line without one differs from
// the same line with one.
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

struct Edit {
  char mark;  // ' ', '-' or '+'
  std::string_view line;
};

constexpr std::size_t kContext = 3;

void put_range(std::string& out, char side, std::size_t start, std::size_t length) {
  out += side;
  // An empty range names the line before it, as diff -u does.
  out += std::to_string(length == 0 ? start : start + 1);
  if (length != 1) {
    out += ',';
    out += std::to_string(length);
  }
}

}  // namespace

std::string unified_diff(std::string_view before, std::string_view after, const std::string& name) {
  return unified_diff(before, after, name, {}, {});
}

std::string diff_time(long long seconds, long nanoseconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return {};
  char date[64];
  char zone[16];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  std::strftime(zone, sizeof zone, "%z", &local);
  char out[128];
  std::snprintf(out, sizeof out, "%s.%09ld %s", date, nanoseconds, zone);
  return out;
}

std::string unified_diff(std::string_view before, std::string_view after, const std::string& name,
                         std::string_view before_time, std::string_view after_time) {
  if (before == after) return {};
  std::vector<std::string_view> a = lines_of(before);
  std::vector<std::string_view> b = lines_of(after);
  dtl::Diff<std::string_view, std::vector<std::string_view>> diff(a, b);
  // Large inputs: dtl's cheaper path, which still gives a shortest script.
  if (a.size() + b.size() > 20000) diff.onHuge();
  diff.compose();
  std::vector<Edit> edits;
  for (const auto& [line, info] : diff.getSes().getSequence()) {
    char mark = info.type == dtl::SES_ADD ? '+' : info.type == dtl::SES_DELETE ? '-' : ' ';
    edits.push_back(Edit{mark, line});
  }
  // Within each change, removed lines before added ones, as diff -u shows them.
  for (auto run = edits.begin(); run != edits.end();) {
    if (run->mark == ' ') {
      ++run;
      continue;
    }
    auto end = std::find_if(run, edits.end(), [](const Edit& e) { return e.mark == ' '; });
    std::stable_partition(run, end, [](const Edit& e) { return e.mark == '-'; });
    run = end;
  }

  auto header = [&](const char* mark, std::string_view time) {
    std::string line = mark + name;
    if (!time.empty()) {
      line += '\t';
      line += time;
    }
    return line + "\n";
  };
  std::string out = header("--- ", before_time) + header("+++ ", after_time);
  std::size_t i = 0;
  // Lines of each side before edits[i].
  std::size_t old_pos = 0, new_pos = 0;
  auto advance = [&](std::size_t k) {
    if (edits[k].mark != '+') ++old_pos;
    if (edits[k].mark != '-') ++new_pos;
  };
  while (i < edits.size()) {
    if (edits[i].mark == ' ') {
      advance(i++);
      continue;
    }
    // A hunk: kContext lines before the first change, and changes joined
    // while fewer than 2 * kContext + 1 common lines lie between them.
    std::size_t first = i >= kContext ? i - kContext : 0;
    // The lines before i in the hunk are common ones: one line of each side each.
    std::size_t old_start = old_pos - (i - first), new_start = new_pos - (i - first);
    std::size_t last = i;  // one past the last change
    std::size_t k = i;
    while (k < edits.size()) {
      if (edits[k].mark != ' ') {
        last = ++k;
        continue;
      }
      std::size_t run = k;
      while (run < edits.size() && edits[run].mark == ' ') ++run;
      if (run == edits.size() || run - k > 2 * kContext) break;
      k = run;
    }
    std::size_t end = last + kContext < edits.size() ? last + kContext : edits.size();
    std::size_t old_length = 0, new_length = 0;
    for (std::size_t e = first; e < end; ++e) {
      old_length += edits[e].mark != '+';
      new_length += edits[e].mark != '-';
    }
    out += "@@ ";
    put_range(out, '-', old_start, old_length);
    out += ' ';
    put_range(out, '+', new_start, new_length);
    out += " @@\n";
    for (std::size_t e = first; e < end; ++e) {
      out += edits[e].mark;
      out += edits[e].line;
      if (edits[e].line.empty() || edits[e].line.back() != '\n') {
        out += "\n\\ No newline at end of file\n";
      }
    }
    for (std::size_t e = i; e < end; ++e) advance(e);
    i = end;
  }
  return out;
}

}  // namespace qel
