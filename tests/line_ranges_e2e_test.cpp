// The built qel-format with --lines and kept regions, end to end: every
// mode, the option's errors, files compared byte for byte. The formatted
// texts expected are the built command's own whole-file texts of the pieces.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace qel {
namespace {

using test::TempDir;
using test::visible;

// Runs the formatter binary as a child process in temporary directories and compares its output,
// exit status and files with expected text. Expected results are pieced together: untouched pieces
// stay as raw source, and formatted pieces come from running the same binary on them alone. A
// formatting style change therefore needs no edits here, but a wrong style would not be noticed
// either. The mode checks share one directory and run in a fixed order, since the in-place run
// overwrites the input that the earlier ones read.
const std::string kFormat = QEL_FORMAT_PATH;
const std::string kHint = "Try 'qel-format --help' for more information.\n";

// Each function sits on a single line, so one line number selects a whole function.
const std::string kF = "int f(int a){if(a) a++; return a;}\n";
const std::string kG = "int g(int b){while(b) b--; return b;}\n";
const std::string kRegion =
    "/* qel-format off */\nint   t[] = { 1,  2,\n   3 };\n/* qel-format on */\n";

// The whole-file text qel-format writes for text.
std::string whole(const std::string& text) {
  // The text goes in on standard input and the directory stays empty. A failed run is recorded
  // without stopping the test, so the caller still gets whatever was printed.
  TempDir dir;
  test::ProgramRun run = test::run_program(kFormat, dir.path(), {}, text);
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

TEST(LineRangesEndToEnd, EveryMode) {
  const std::string source = kF + kG + kRegion + kF;  // lines 1, 2, 3-6, 7
  const std::string expected = kF + whole(kG) + kRegion + kF;
  TempDir dir;
  dir.write("a.c", source);

  test::ProgramRun run = test::run_program(kFormat, dir.path(), {"--lines=2:2", "a.c"}, "");
  EXPECT_EQ(visible(run.out), visible(expected));
  EXPECT_EQ(run.status, 0);
  // This also covers the option with its value as a separate argument.
  run = test::run_program(kFormat, dir.path(), {"--lines", "2:2"}, source);
  EXPECT_EQ(visible(run.out), visible(expected)) << "standard input";

  run = test::run_program(kFormat, dir.path(), {"--check", "--lines=2:2", "a.c"}, "");
  // Check mode prints the name of a file that would change and exits with 1, not the formatted
  // text.
  EXPECT_EQ(run.out, "a.c\n");
  EXPECT_EQ(run.status, 1);
  // Lines of the region, or past the end: nothing would change.
  for (const char* range : {"--lines=3:6", "--lines=8:9"}) {
    run = test::run_program(kFormat, dir.path(), {"--check", range, "a.c"}, "");
    EXPECT_EQ(run.out, "") << range;
    EXPECT_EQ(run.status, 0) << range;
  }

  // The diff applies to give what -i writes.
  run = test::run_program(kFormat, dir.path(), {"--diff", "--lines=2:2", "a.c"}, "");
  // Unlike --check, a diff that holds changes still exits with 0.
  EXPECT_EQ(run.status, 0);
  dir.write("changes.patch", run.out);
  EXPECT_EQ(dir.read("a.c"), source) << "--diff wrote the file";
  // With -o the patched text goes to another file, so a.c is still the original when -i runs next.
  run = test::run_program("/usr/bin/patch", dir.path(),
                          {"-s", "-o", "patched.c", "a.c", "changes.patch"}, "");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  run = test::run_program(kFormat, dir.path(), {"-i", "--lines=2:2", "a.c"}, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(visible(dir.read("a.c")), visible(expected));
  EXPECT_EQ(dir.read("patched.c"), expected);

  // Without --lines the region is kept all the same.
  run = test::run_program(kFormat, dir.path(), {"a.c"}, "");
  EXPECT_EQ(visible(run.out), visible(whole(kF + kG) + kRegion + whole(kF)));
}

TEST(LineRangesEndToEnd, UsageErrors) {
  struct Row {
    std::vector<std::string> args;
    // Holds the first line only; the hint that follows every usage error is added in the
    // comparison.
    std::string err;
  };
  // clang-format off
  const Row rows[] = {
      {{"--lines=0:2"}, "qel-format: invalid line range: '0:2' (FIRST:LAST, 1 <= FIRST <= LAST)\n"},
      {{"--lines=3:2"}, "qel-format: invalid line range: '3:2' (FIRST:LAST, 1 <= FIRST <= LAST)\n"},
      {{"--lines=3"}, "qel-format: invalid line range: '3' (FIRST:LAST, 1 <= FIRST <= LAST)\n"},
      {{"--lines=:3"}, "qel-format: invalid line range: ':3' (FIRST:LAST, 1 <= FIRST <= LAST)\n"},
      {{"--lines=1:2:3"}, "qel-format: invalid line range: '1:2:3' (FIRST:LAST, 1 <= FIRST <= LAST)\n"},
      {{"--lines=-1:2"}, "qel-format: invalid line range: '-1:2' (FIRST:LAST, 1 <= FIRST <= LAST)\n"},
      {{"--lines=1: 2"}, "qel-format: invalid line range: '1: 2' (FIRST:LAST, 1 <= FIRST <= LAST)\n"},
      {{"--lines=1:99999999999999999999999"},
       "qel-format: invalid line range: '1:99999999999999999999999' (FIRST:LAST, 1 <= FIRST <= LAST)\n"},
      {{"--lines"}, "qel-format: option '--lines' requires an argument\n"},
      {{"--lines=1:2", "a.c", "b.c"}, "qel-format: --lines takes exactly one input\n"},
      {{"--lines=1:2", "d"}, "qel-format: --lines takes exactly one input\n"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0]);
    TempDir dir;
    dir.write("a.c", kF);
    dir.write("b.c", kF);
    // One argument can still mean several inputs: d holds two sources, and the last row expects it
    // to be refused just like two named files.
    std::filesystem::create_directories(dir.file("d"));
    dir.write("d/x.c", kF);
    dir.write("d/y.c", kF);
    test::ProgramRun run = test::run_program(kFormat, dir.path(), row.args, "");
    EXPECT_EQ(run.err, row.err + kHint);
    EXPECT_EQ(run.out, "");
    // Status 2 keeps a usage error apart from the 1 that --check gives for a file needing changes.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(dir.read("a.c"), kF);
  }
}

}  // namespace
}  // namespace qel
