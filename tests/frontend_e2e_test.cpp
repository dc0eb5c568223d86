// The console dialogue and the per-file driver, run as the built program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel/phases.h"
#include "test_util.h"

namespace qel {
namespace {

using test::expect_no_scratch;
using test::expect_output;
using test::formatted;
using test::kBadSource;
using test::kChoicePrompt;
using test::kCommentQuestion;
using test::kDestPrompt;
using test::kSourcePrompt;
using test::processing;
using test::report;
using test::run_tool_binary;
using test::TempDir;
using test::visible;

// Runs the built program in a fresh folder with scripted input and checks its exit status, its
// console text and the files it leaves. The dialogue first collects pairs of source and
// destination until the queue question is declined; the files are then handled in queue order,
// each with its own comment question, and a report lists the destinations. Expected console text
// is put together from the prompts in that same order, so a test's input and its expected text
// must be changed together.
const std::string kProgram =
    "#include <stdio.h>\nint main()\n{\n\tint i, n = 3;\n"
    "\tfor (i = 0; i < n; i++) { if (i == 1) continue; x(i); }\n"
    "\twhile (n > 0)   n--;   /* count down */\n\treturn 0;\n}\n";

TEST(FrontendEndToEnd, OneFileFullRun) {
  TempDir dir;
  dir.write("a.c", kProgram);
  // The first "n" closes the queue and the second declines comments for the one file in it.
  test::ToolRun run = run_tool_binary(dir.path(), "a.c\nb.c\nn\nn\n");
  EXPECT_EQ(run.status, 0);
  expect_output(run.output, test::expected_banner() + kSourcePrompt + kDestPrompt + kChoicePrompt +
                                processing("a.c", kProgram) + report({"b.c"}));
  EXPECT_EQ(dir.read("b.c"), formatted(kProgram));
  // With a destination of its own, the source must be left byte for byte as it was.
  EXPECT_EQ(dir.read("a.c"), kProgram);
  expect_no_scratch(dir);
}

TEST(FrontendEndToEnd, TwoQueuedFilesInQueueOrder) {
  TempDir dir;
  dir.write("one.c", "int a;\n");
  dir.write("two.c", "int b; int c;\n");
  // The "y" asks for another pair. The last two "n" answers come after the queue is closed, one
  // for each file's comment question.
  test::ToolRun run = run_tool_binary(dir.path(), "one.c\nout1.c\ny\ntwo.c\nout2.c\nn\nn\nn\n");
  EXPECT_EQ(run.status, 0);
  expect_output(run.output, test::expected_banner() + kSourcePrompt + kDestPrompt + kChoicePrompt +
                                kSourcePrompt + kDestPrompt + kChoicePrompt +
                                processing("one.c", "int a;\n") +
                                processing("two.c", "int b; int c;\n") +
                                report({"out1.c", "out2.c"}));
  EXPECT_EQ(dir.read("out1.c"), formatted("int a;\n"));
  EXPECT_EQ(dir.read("out2.c"), formatted("int b; int c;\n"));
  expect_no_scratch(dir);
}

TEST(FrontendEndToEnd, WrongSourceNameThenRightOne) {
  TempDir dir;
  dir.write("good.c", "int a;\n");
  // Writing a file below it creates the folder, giving a name that exists but cannot serve as a
  // source.
  dir.write("folder/keep", "");
  test::ToolRun run = run_tool_binary(dir.path(), "missing.c\nfolder\ngood.c\nout.c\nn\nn\n");
  EXPECT_EQ(run.status, 0);
  // A refused source name repeats only the source prompt; the destination is not asked for until a
  // source is accepted.
  expect_output(run.output, test::expected_banner() + kSourcePrompt + kBadSource + kSourcePrompt +
                                kBadSource + kSourcePrompt + kDestPrompt + kChoicePrompt +
                                processing("good.c", "int a;\n") + report({"out.c"}));
}

TEST(FrontendEndToEnd, DestinationGivenTwiceIsListedTwiceAndHoldsTheLaterText) {
  TempDir dir;
  dir.write("one.c", "int a;\n");
  dir.write("two.c", "int b;\n");
  test::ToolRun run = run_tool_binary(dir.path(), "one.c\nout.c\ny\ntwo.c\nout.c\nn\nn\nn\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.output.find(report({"out.c", "out.c"})), std::string::npos);
  // Nothing rejects the repeated name. Both files are written to it in queue order, so the second
  // text replaces the first.
  EXPECT_EQ(dir.read("out.c"), formatted("int b;\n"));
}

TEST(FrontendEndToEnd, DestinationEqualToSourceReplacesTheSource) {
  TempDir dir;
  dir.write("a.c", kProgram);
  test::ToolRun run = run_tool_binary(dir.path(), "a.c\na.c\nn\nn\n");
  EXPECT_EQ(run.status, 0);
  // The whole formatted program must come out, so the source has to be read in full before its own
  // name is written.
  EXPECT_EQ(dir.read("a.c"), formatted(kProgram));
  expect_no_scratch(dir);
}

// Word answers: only the first character counts, the second is dropped, and
// the rest of the line reaches the next read.
TEST(FrontendEndToEnd, WordAnswers) {
  struct Case {
    const char* name;
    // In the "yes" row, "y" asks for another pair, "e" is dropped and "s" is read as a source
    // name, with "c.c" as its destination. The remaining "n" lines close the queue and answer for
    // a.c, so the question for s meets the end of input, which counts as no.
    const char* input;
    std::string expected_after_banner;
  } cases[] = {
      // "yes": the next source name is "s".
      {"yes at the queue question", "a.c\nb.c\nyes\nc.c\nn\nn\n",
       kSourcePrompt + kDestPrompt + kChoicePrompt + kSourcePrompt + kDestPrompt + kChoicePrompt +
           processing("a.c", "int a;\n") + processing("s", "int s;\n") + report({"b.c", "c.c"})},
      // "no": the leftover line feed answers the comment question; the next
      // typed character ("x") is dropped.
      {"no at the queue question", "a.c\nb.c\nno\nx\n",
       kSourcePrompt + kDestPrompt + kChoicePrompt + processing("a.c", "int a;\n") + report({"b.c"})},
      // An empty line ends the queue; the first character of the next line is
      // dropped and the rest ("n") answers the comment question.
      {"empty line at the queue question", "a.c\nb.c\n\nzn\n",
       kSourcePrompt + kDestPrompt + kChoicePrompt + processing("a.c", "int a;\n") + report({"b.c"})},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    dir.write("a.c", "int a;\n");
    // Needed by the "yes" row, where the last letter of the answer is taken as a file name.
    dir.write("s", "int s;\n");
    test::ToolRun run = run_tool_binary(dir.path(), row.input);
    EXPECT_EQ(run.status, 0);
    expect_output(run.output, test::expected_banner() + row.expected_after_banner);
    expect_no_scratch(dir);
  }
}

TEST(FrontendEndToEnd, NoAtTheCommentQuestionOfTwoFilesLeavesALineFeedForTheNext) {
  TempDir dir;
  dir.write("a.c", "int a;\n");
  // "no": the "o" is dropped, the line feed is the second file's answer, and
  // the "q" after it is dropped.
  test::ToolRun run = run_tool_binary(dir.path(), "a.c\nb.c\ny\na.c\nc.c\nn\nno\nq");
  EXPECT_EQ(run.status, 0);
  // Both files come out uncommented: a bare line feed at the comment question declines, just as
  // "n" does.
  expect_output(run.output, test::expected_banner() + kSourcePrompt + kDestPrompt + kChoicePrompt +
                                kSourcePrompt + kDestPrompt + kChoicePrompt +
                                processing("a.c", "int a;\n") + processing("a.c", "int a;\n") +
                                report({"b.c", "c.c"}));
}

TEST(FrontendEndToEnd, EndOfInputAtEachPrompt) {
  struct Case {
    const char* name;
    const char* input;
    // The status turns on whether a pair was completed. Input that ends before the first pair is
    // whole gives 1; after that, the end of input closes the queue or declines comments and the
    // run succeeds.
    int status;
    std::string expected_after_banner;
    bool dest_written;
  } cases[] = {
      {"no input at all", "", 1, kSourcePrompt, false},
      {"source name cut short", "a.c", 1, kSourcePrompt, false},
      {"after a wrong source name", "zz.c\n", 1, kSourcePrompt + kBadSource + kSourcePrompt, false},
      {"at the destination prompt", "a.c\n", 1, kSourcePrompt + kDestPrompt, false},
      {"at the queue question", "a.c\nb.c\n", 0,
       kSourcePrompt + kDestPrompt + kChoicePrompt + processing("a.c", "int a;\n") + report({"b.c"}),
       true},
      {"in the second pair", "a.c\nb.c\ny\na.c\n", 0,
       kSourcePrompt + kDestPrompt + kChoicePrompt + kSourcePrompt + kDestPrompt +
           processing("a.c", "int a;\n") + report({"b.c"}),
       true},
      {"at the comment question", "a.c\nb.c\nn\n", 0,
       kSourcePrompt + kDestPrompt + kChoicePrompt + processing("a.c", "int a;\n") + report({"b.c"}),
       true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    dir.write("a.c", "int a;\n");
    test::ToolRun run = run_tool_binary(dir.path(), row.input);
    EXPECT_EQ(run.status, row.status);
    expect_output(run.output, test::expected_banner() + row.expected_after_banner);
    // A run that fails in the dialogue must not create the destination either.
    EXPECT_EQ(dir.exists("b.c"), row.dest_written);
    expect_no_scratch(dir);
  }
}

TEST(FrontendEndToEnd, OverlongNamesAreRefusedNotCut) {
  TempDir dir;
  std::string long_name(128, 'a');
  dir.write("a.c", "int a;\n");
  // This file bears the first 127 characters of the long name. If the program cut the name to that
  // length it would find this file and accept it, and the test would notice.
  dir.write(long_name.substr(0, 127), "int cut;\n");
  std::string input = long_name + "\na.c\n" + long_name + "\nb.c\nn\nn\n";
  test::ToolRun run = run_tool_binary(dir.path(), input);
  EXPECT_EQ(run.status, 0);
  // An overlong source brings the wrong-source message and the prompt again; an overlong
  // destination only brings its prompt again, without a message.
  expect_output(run.output, test::expected_banner() + kSourcePrompt + kBadSource + kSourcePrompt +
                                kDestPrompt + kDestPrompt + kChoicePrompt +
                                processing("a.c", "int a;\n") + report({"b.c"}));
  EXPECT_EQ(dir.read("b.c"), formatted("int a;\n"));
}

TEST(FrontendEndToEnd, FailingDestinationEndsTheRunAndKeepsEarlierOnes) {
  TempDir dir;
  dir.write("a.c", "int a;\n");
  test::ToolRun run =
      run_tool_binary(dir.path(), "a.c\nfirst.c\ny\na.c\nno/such/folder/x.c\nn\nn\nn\n");
  EXPECT_EQ(run.status, 1);
  // The second file is processed before its destination fails, and the failure message then stands
  // in place of the report, which would have listed first.c as well.
  expect_output(run.output, test::expected_banner() + kSourcePrompt + kDestPrompt + kChoicePrompt +
                                kSourcePrompt + kDestPrompt + kChoicePrompt +
                                processing("a.c", "int a;\n") + processing("a.c", "int a;\n") +
                                "\nFile Operation Faced Some Problem.");
  EXPECT_EQ(dir.read("first.c"), formatted("int a;\n"));
}

TEST(FrontendEndToEnd, EmptyDestinationNameFailsAtTheFinalCopy) {
  TempDir dir;
  dir.write("a.c", "int a;\n");
  test::ToolRun run = run_tool_binary(dir.path(), "a.c\n\nn\nn\n");
  EXPECT_EQ(run.status, 1);
  // The message is 35 characters long with its leading line feed, so this compares the end of the
  // output. The number must follow the wording, and an output shorter than that would make the
  // unsigned difference wrap and substr throw.
  EXPECT_EQ(run.output.substr(run.output.size() - 35), "\nFile Operation Faced Some Problem.");
}

// Needs a system that provides /dev/full, such as Linux. Opening it succeeds and the error comes
// only with the bytes, so a program that checked the opening alone would report success.
TEST(FrontendEndToEnd, WriteErrorAtTheDestinationIsAFailure) {
  TempDir dir;
  dir.write("a.c", "int a;\n");
  // A device is written directly; the full device refuses the bytes at the flush.
  test::ToolRun run = run_tool_binary(dir.path(), "a.c\n/dev/full\nn\nn\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output.substr(run.output.size() - 35), "\nFile Operation Faced Some Problem.");
}

}  // namespace
}  // namespace qel
