// Globs over paths and the rules of ignore files. Each name is matched by
// the C library's fnmatch; only "**", which no fnmatch knows, is matched here.
#include "qel/ignore.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qel {
namespace {

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  for (;;) {
    std::size_t slash = text.find('/', begin);
    parts.emplace_back(text.substr(begin, slash - begin));
    if (slash == std::string_view::npos) return parts;
    begin = slash + 1;
  }
}

// Whether the pattern's parts match the path's names, as a table over both
// (matches[p][n]: parts p.. match names n..), so that no pattern of many
// "**" takes time out of proportion to the path.
bool parts_match(std::vector<std::string> pattern, const std::vector<std::string>& names) {
  // "**/**" is one "**".
  pattern.erase(std::unique(pattern.begin(), pattern.end(),
                            [](const std::string& a, const std::string& b) {
                              return a == "**" && b == "**";
                            }),
                pattern.end());
  const std::size_t parts = pattern.size();
  const std::size_t count = names.size();
  std::vector<std::vector<char>> matches(parts + 1, std::vector<char>(count + 1, 0));
  matches[parts][count] = 1;
  for (std::size_t p = parts; p-- > 0;) {
    for (std::size_t n = count + 1; n-- > 0;) {
      if (pattern[p] == "**") {
        // A final "/**" stands for what is inside: one name at least.
        matches[p][n] =
            p + 1 == parts ? n < count : matches[p + 1][n] || (n < count && matches[p][n + 1]);
      } else {
        matches[p][n] = n < count && matches[p + 1][n + 1] &&
                        ::fnmatch(pattern[p].c_str(), names[n].c_str(), 0) == 0;
      }
    }
  }
  return matches[0][0] != 0;
}

// A line without its unescaped blanks at the end; false when it ends in a
// lone backslash, which escapes nothing (git's rule then never matches).
bool trim_line(std::string_view& line) {
  std::size_t keep = 0;
  for (std::size_t k = 0; k < line.size(); ++k) {
    if (line[k] == '\\') {
      if (++k == line.size()) return false;
      keep = k + 1;
    } else if (line[k] != ' ') {
      keep = k + 1;
    }
  }
  line = line.substr(0, keep);
  return true;
}

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view path) {
  return parts_match(split(pattern), split(path));
}

IgnoreRules::IgnoreRules(std::string_view text) {
  // A byte order mark is no part of the first pattern.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // A file saved with CR LF line ends means the same.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#' || !trim_line(line)) continue;
    Rule rule;
    if (line[0] == '!') {
      rule.negated = true;
      line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
      rule.folders_only = true;
      line.remove_suffix(1);
    }
    if (!line.empty() && line[0] == '/') {
      rule.anchored = true;
      line.remove_prefix(1);
    } else if (line.find('/') != std::string_view::npos) {
      rule.anchored = true;
    }
    if (line.empty()) continue;
    rule.pattern.assign(line);
    rules_.push_back(std::move(rule));
  }
}

IgnoreRules::Verdict IgnoreRules::match(std::string_view path, bool is_folder) const {
  std::string name;
  for (std::size_t k = rules_.size(); k-- > 0;) {
    const Rule& rule = rules_[k];
    if (rule.folders_only && !is_folder) continue;
    bool matched;
    if (rule.anchored) {
      matched = glob_matches(rule.pattern, path);
    } else {
      if (name.empty()) {
        std::size_t slash = path.rfind('/');
        name.assign(slash == std::string_view::npos ? path : path.substr(slash + 1));
      }
      matched = ::fnmatch(rule.pattern.c_str(), name.c_str(), 0) == 0;
    }
    if (matched) return rule.negated ? Verdict::kept : Verdict::ignored;
  }
  return Verdict::none;
}

}  // namespace qel
