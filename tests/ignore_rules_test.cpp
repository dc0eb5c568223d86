// The globs of --exclude and the rules of .qel-format-ignore files, one row
// per case: a pattern or a file's text, a path, and what it decides.
#include "qel/ignore.h"

#include <gtest/gtest.h>

#include <string>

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
  }
}

TEST(IgnoreRules, IgnoreFilesReadAsGitReadsGitignore) {
  using V = IgnoreRules::Verdict;
  struct Row {
    const char* name;
    const char* text;
    const char* path;
    bool folder;
    V verdict;
  };
  const Row rows[] = {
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
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IgnoreRules(row.text).match(row.path, row.folder), row.verdict);
  }
}

}  // namespace
}  // namespace qel
