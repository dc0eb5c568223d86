// Which files a folder walk leaves out: globs as --exclude gives them, and
// the rules of an ignore file, written in the syntax of .gitignore.
#ifndef QEL_IGNORE_H
#define QEL_IGNORE_H

#include <string>
#include <string_view>
#include <vector>

namespace qel {

// The name of the ignore file that applies to everything under its folder.
inline constexpr const char* kIgnoreFileName = ".qel-format-ignore";

// Whether path (names joined by "/") matches pattern as fnmatch(3) with
// FNM_PATHNAME matches it ("*", "?" and brackets never match a "/", a
// backslash escapes), where a "**" that stands alone between slashes
// matches any number of folders, and a final "/**" at least one name.
bool glob_matches(std::string_view pattern, std::string_view path);

// The rules of one ignore file, as git reads a .gitignore: "#" starts a
// comment, "!" keeps what an earlier rule left out, a "/" at the end
// matches folders only, a "/" at the start or inside anchors the pattern to
// the file's folder (else it matches a name at any depth), a backslash
// escapes, unescaped blanks at the end of a line are dropped.
class IgnoreRules {
 public:
  IgnoreRules() = default;
  explicit IgnoreRules(std::string_view text);

  enum class Verdict { none, ignored, kept };
  // The last rule that matches path (relative to the file's folder) decides.
  Verdict match(std::string_view path, bool is_folder) const;

  bool empty() const { return rules_.empty(); }

 private:
  struct Rule {
    std::string pattern;  // anchored: the whole path; else one name
    bool negated = false;
    bool folders_only = false;
    bool anchored = false;
  };
  std::vector<Rule> rules_;
};

}  // namespace qel

#endif  // QEL_IGNORE_H
