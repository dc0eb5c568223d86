// CR LF sources met by the built tool: the destination is what the same text
// with plain line feeds gives, with CR LF line ends; the console shows plain
// line feeds; a plain source keeps every carriage return it holds.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "qel/line_ends.h"
#include "test_util.h"

namespace qel {
namespace {

using test::TempDir;
using test::ToolRun;

// Sources written with line feeds; each test row also runs them with CR LF.
const struct Source {
  const char* name;
  const char* text;
} kSources[] = {
    {"control statements",
     "#include <stdio.h>\n/* counts */\nint main(void)\n{\n  int i, s = 0;\n"
     "  for (i = 0; i < 3; i++) if (i) s += i; else s--;\n  while (s > 9) s--;\n"
     "  printf(\"%d\\n\", s);\n  return 0;\n}\n"},
    {"macro continued by backslash",
     "#include <stdio.h>\n#define TWICE(x) \\\n  ((x) + \\\n   (x))\n"
     "int main(void)\n{\n  if (TWICE(2) == 4) printf(\"%d\\n\", TWICE(3));\n  return 0;\n}\n"},
    {"string continued by backslash",
     "#include <stdio.h>\nint main(void)\n{\n  const char *s = \"ab\\\ncd\";\n"
     "  if (s[2] == 'c') puts(s);\n  return 0;\n}\n"},
    {"no final line feed", "int a; int b;\nint c;"},
};

// The two ways through the comment question, with the rest of the dialogue.
const struct Mode {
  const char* name;
  const char* answers;
} kModes[] = {
    {"plain", "n\n"},
    {"commented", "y\ny\nAda\nLine ends\n2026-12-25\nCR LF\n"},
};

ToolRun run_on(const TempDir& dir, const std::string& text, const Mode& mode) {
  dir.write("a.c", text);
  return test::run_tool_binary(dir.path(), std::string("a.c\nout.c\nn\n") + mode.answers);
}

TEST(LineEndsEndToEnd, CrLfSourceGivesCrLfDestination) {
  for (const Mode& mode : kModes) {
    for (const Source& source : kSources) {
      SCOPED_TRACE(std::string(mode.name) + ": " + source.name);
      TempDir plain_dir;
      TempDir crlf_dir;
      ToolRun plain = run_on(plain_dir, source.text, mode);
      ToolRun crlf = run_on(crlf_dir, lf_to_crlf(source.text), mode);
      ASSERT_EQ(plain.status, 0);
      EXPECT_EQ(crlf.status, 0);
      // The console is the same dialogue, the echo with plain line feeds.
      EXPECT_EQ(crlf.output, plain.output) << test::visible_cr(crlf.output);
      EXPECT_EQ(crlf.output.find('\r'), std::string::npos);
      std::string expected = lf_to_crlf(plain_dir.read("out.c"));
      EXPECT_EQ(crlf_dir.read("out.c"), expected) << test::visible_cr(crlf_dir.read("out.c"));
      EXPECT_EQ(plain_dir.read("out.c").find('\r'), std::string::npos);
      EXPECT_EQ(crlf_dir.read("a.c"), lf_to_crlf(source.text));
      test::expect_no_scratch(crlf_dir);
    }
  }
}

// A source with plain line feeds keeps its other carriage returns as data,
// CR LF pairs after the first line included; one whose first line feed has a
// CR before it keeps lone carriage returns too.
TEST(LineEndsEndToEnd, OtherCarriageReturnsStayData) {
  struct Row {
    const char* name;
    std::string text;
    std::string same_as;  // the plain text whose destination, as is or with CR LF, is expected
    bool crlf;
  } rows[] = {
      {"plain source with CR LF later", "int a;\nint b;\r\nint c;\r\n",
       "int a;\nint b;\r\nint c;\r\n", false},
      {"plain source with a lone CR", "int a;\rint b;\n", "int a;\rint b;\n", false},
      {"CR LF source with a lone CR", "int a;\r\nint\rb;\r\n", "int a;\nint\rb;\n", true},
  };
  for (const Mode& mode : kModes) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(mode.name) + ": " + row.name);
      TempDir dir;
      TempDir reference;
      ToolRun run = run_on(dir, row.text, mode);
      ToolRun expected = run_on(reference, row.same_as, mode);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.output, expected.output) << test::visible_cr(run.output);
      std::string want = reference.read("out.c");
      if (row.crlf) want = lf_to_crlf(want);
      EXPECT_EQ(dir.read("out.c"), want) << test::visible_cr(dir.read("out.c"));
    }
  }
}

// Compiled and run, the formatted CR LF file does what its source does: the
// macro is still continued and the string still has no blank inside.
TEST(LineEndsEndToEnd, FormattedCrLfProgramsBehaveAsTheirSources) {
  if (std::system("cc --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no C compiler here";
  for (const Mode& mode : kModes) {
    for (const Source& source : kSources) {
      if (std::string_view(source.text).find("main") == std::string_view::npos) continue;
      SCOPED_TRACE(std::string(mode.name) + ": " + source.name);
      TempDir dir;
      ASSERT_EQ(run_on(dir, lf_to_crlf(source.text), mode).status, 0);
      std::string build = "cd '" + dir.path() + "' && cc -w -o before a.c && cc -w -o after out.c" +
                          " && ./before >before.txt && ./after >after.txt";
      int status = std::system(build.c_str());
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << test::visible_cr(dir.read("out.c"));
      EXPECT_EQ(dir.read("after.txt"), dir.read("before.txt"));
      EXPECT_FALSE(dir.read("before.txt").empty());
    }
  }
}

}  // namespace
}  // namespace qel
