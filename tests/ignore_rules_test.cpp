// The globs of --exclude and the rules of .qel-format-ignore files, one row
// per case: a pattern or a file's text, a path, and what it decides.
#include "qel/ignore.h"

#include <fnmatch.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace qel {
namespace {

TEST(IgnoreRules, GlobsMatchAsFnmatchWithPathnameAndDoubleStars) {
  struct Row {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const Row rows[] = {
      {"*.c", "a.c", true},
      {"*.c", "src/a.c", false},  // "*" never crosses a "/"
      {"src/*.c", "src/a.c", true},
      {"src/*", "src/sub/a.c", false},
      {"src/*", "src/sub", true},
      {"?.c", "a.c", true},
      {"?.c", "ab.c", false},
      {"[a-c].h", "b.h", true},
      {"[!a-c].h", "b.h", false},
      {"*.[ch]", "x.h", true},
      {"\\*.c", "*.c", true},  // a backslash escapes
      {"\\*.c", "a.c", false},
      {".*", ".hidden.c", true},  // no special case for a leading dot
      {"**/*.c", "a.c", true},    // "**/" may stand for no folder
      {"**/*.c", "x/y/a.c", true},
      {"**/gen/*.c", "gen/a.c", true},
      {"**/gen/*.c", "x/gen/y/a.c", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/x/c", false},
      {"a/**/**/b", "a/b", true},
      {"src/**", "src/a/b.c", true},
      {"src/**", "src", false},  // a final "/**" is what is inside
      {"**", "a/b", true},
      {"**/a/**/a/**/a/**/b", "x/a/y/a/a/z/b", true},
      {"**/a/**/a/**/a/**/b", "a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/c", false},
      {"a**b", "axyb", true},  // not alone between slashes: a plain "*"
      {"a**b", "ax/yb", false},
      {"src", "src/a.c", false},  // a whole path, not a start of one
      {"", "a", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.pattern) + " on " + row.path);
    EXPECT_EQ(glob_matches(row.pattern, row.path), row.matches);
    // Without "**" it is the C library's own verdict.
    if (std::string(row.pattern).find("**") == std::string::npos) {
      EXPECT_EQ(::fnmatch(row.pattern, row.path, FNM_PATHNAME) == 0, row.matches);
    }
  }
}

using V = IgnoreRules::Verdict;

// An ignore file's text, a path below its folder and what the rules decide.
struct RuleRow {
  const char* name;
  const char* text;
  const char* path;
  bool folder;
  V verdict;
};
const RuleRow kRuleRows[] = {
    {"a name at any depth", "*.o\n", "x/y/a.o", false, V::ignored},
    {"a name matches folders too", "gen\n", "src/gen", true, V::ignored},
    {"no rule, no say", "*.o\n", "a.c", false, V::none},
    {"a final / matches a folder", "build/\n", "src/build", true, V::ignored},
    {"a final / matches no file", "build/\n", "build", false, V::none},
    {"a leading / anchors", "/top.c\n", "top.c", false, V::ignored},
    {"anchored: not deeper", "/top.c\n", "sub/top.c", false, V::none},
    {"a / inside anchors", "doc/gen.c\n", "x/doc/gen.c", false, V::none},
    {"a / inside: from the folder", "doc/gen.c\n", "doc/gen.c", false, V::ignored},
    {"** for any folders", "**/gen/*.c\n", "a/b/gen/x.c", false, V::ignored},
    {"/** for all inside", "lib/**\n", "lib/x/a.c", false, V::ignored},
    {"/** not the folder", "lib/**\n", "lib", true, V::none},
    {"! keeps", "*.c\n!keep.c\n", "x/keep.c", false, V::kept},
    {"the last rule decides", "!keep.c\n*.c\n", "keep.c", false, V::ignored},
    {"a comment", "# note.c\n", "# note.c", false, V::none},
    {"an escaped #", "\\#hash.c\n", "#hash.c", false, V::ignored},
    {"an escaped !", "\\!bang.c\n", "!bang.c", false, V::ignored},
    {"blanks at the end dropped", "trail.c  \n", "trail.c", false, V::ignored},
    {"a tab at the end kept", "tab.c\t\n", "tab.c", false, V::none},
    {"an escaped blank kept", "space\\ \n", "space ", false, V::ignored},
    {"an escaped blank: not without it", "space\\ \n", "space", false, V::none},
    {"blank lines", "\n\n*.o\n\n", "a.o", false, V::ignored},
    {"no final line feed", "a.c", "a.c", false, V::ignored},
    {"CR LF line ends", "a.c\r\nb.c\r\n", "b.c", false, V::ignored},
    {"a byte order mark",
     "\xEF\xBB\xBF"
     "a.c\n",
     "a.c", false, V::ignored},
    {"a lone backslash at the end matches nothing", "back\\\n", "back", false, V::none},
    {"a lone ! is no rule", "!\n", "!", false, V::none},
    {"a bracket", "gen_[0-9].c\n", "gen_7.c", false, V::ignored},
    {"a bracket that negates", "[!a].c\n", "a.c", false, V::none},
    {"* matches a leading dot", "*.c\n", ".hidden.c", false, V::ignored},
    {"**/ at the start: the top too", "**/gen.c\n", "gen.c", false, V::ignored},
    {"a folder rule with **", "gen/**/tmp/\n", "gen/a/tmp", true, V::ignored},
};

TEST(IgnoreRules, IgnoreFilesReadAsGitReadsGitignore) {
  for (const RuleRow& row : kRuleRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IgnoreRules(row.text).match(row.path, row.folder), row.verdict);
  }
}

// Each row's text as a real .gitignore, its path made on disk, and git's own
// verdict read from `git check-ignore`: the rows are git's reading, not ours.
TEST(IgnoreRules, GitReadsEveryRowTheSame) {
  const std::string git = "/usr/bin/git";
  if (access(git.c_str(), X_OK) != 0) GTEST_SKIP() << "no git at " << git;
  test::TempDir dir;
  const std::vector<std::string> env = {
      "HOME=" + dir.path(), "XDG_CONFIG_HOME=" + dir.file(".config"), "GIT_CONFIG_NOSYSTEM=1"};
  ASSERT_EQ(test::run_program(git, dir.path(), {"init", "-q"}, "", env).status, 0);
  std::string paths;
  std::size_t k = 0;
  for (const RuleRow& row : kRuleRows) {
    // One folder per row, so that no row's rules reach another's path.
    const std::string folder = "row" + std::to_string(k++);
    const std::filesystem::path path = dir.file(folder + "/" + row.path);
    std::filesystem::create_directories(row.folder ? path : path.parent_path());
    if (!row.folder) dir.write(folder + "/" + row.path, "");
    dir.write(folder + "/.gitignore", row.text);
    paths += folder + "/" + row.path + std::string(1, '\0');
  }
  test::ProgramRun run = test::run_program(
      git, dir.path(), {"check-ignore", "--no-index", "-v", "-n", "-z", "--stdin"}, paths, env);
  ASSERT_EQ(run.status, 0) << run.err;
  // Four fields a path: the rules' file (empty when none matched), the
  // line, the pattern as written, the path.
  std::vector<std::string> fields;
  for (std::size_t begin = 0; begin < run.out.size();) {
    std::size_t end = run.out.find('\0', begin);
    fields.push_back(run.out.substr(begin, end - begin));
    begin = end + 1;
  }
  ASSERT_EQ(fields.size(), 4 * k);
  for (std::size_t row = 0; row < k; ++row) {
    SCOPED_TRACE(kRuleRows[row].name);
    const std::string& source = fields[4 * row];
    const std::string& pattern = fields[4 * row + 2];
    V verdict = source.empty() ? V::none : pattern[0] == '!' ? V::kept : V::ignored;
    EXPECT_EQ(verdict, kRuleRows[row].verdict) << "git: " << source << " " << pattern;
  }
}

}  // namespace
}  // namespace qel
