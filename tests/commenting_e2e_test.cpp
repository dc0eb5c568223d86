// Commenting as the user meets it: the built program, answering yes to the
// comment question.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace qel {
namespace {

using test::expect_no_scratch;
using test::expect_output;
using test::kChoicePrompt;
using test::kCommentQuestion;
using test::kDestPrompt;
using test::kSourcePrompt;
using test::report;
using test::run_tool_binary;
using test::TempDir;
using test::visible;

const std::string kSignatureQuestion = "\n\nWanna feed AUTHOR's SIGNATURE in CODE (y/n) : ";
const std::string kSignaturePrompts =
    "\nEnter Author's Name (Limit: 50 chars): "
    "\nEnter Code's Description (Limit: 180 chars): "
    "\nEnter Date of Creation (Limit: 16 chars): "
    "\nEnter Code's Feature (Limit: 180 chars): ";
const std::string kGrabbed = "\n\nLines GRABBED to CommentGenerator.";
const std::string kWritten = "\n\nWrite Generated Comments.";

// Sources already in the form the three passes give them (one statement or
// brace a line, a blank at each line's end, tabs by depth, no final line
// feed), so the passes hand them on unchanged.
const std::string kLoops =
    "int main() \n"
    "{ \n"
    "\tint i,done=0; \n"
    "\tfor(i=0;i<3;i++) \n"
    "\t{ \n"
    "\t\tx(i); \n"
    "\t} \n"
    "\twhile(!done) \n"
    "\t{ \n"
    "\t\tdone=1; \n"
    "\t} \n"
    "\treturn 0; \n"
    "} ";
// Points on lines 2 (done), 3 (for), 7 (while, then done) and 9 (done).
const std::string kLoopsCommented =
    "int main() \n"
    "{ \n"
    "//LOOP :: do -> \n"
    "\tint i,done=0; \n"
    "//LOOP :: for -> \n"
    "\tfor(i=0;i<3;i++) \n"
    "\t{ \n"
    "\t\tx(i); \n"
    "\t} \n"
    "//LOOP :: while -> \n"
    "\twhile(!done) \n"
    "\t{ \n"
    "//LOOP :: do -> \n"
    "\t\tdone=1; \n"
    "\t} \n"
    "\treturn 0; \n"
    "} ";

const std::string kCountdown =
    "int f(int a) \n"
    "{ \n"
    "\tdo \n"
    "\t{ \n"
    "\t\ta--; \n"
    "\t} \n"
    "\twhile(a>0); \n"
    "\tif(a) \n"
    "\t{ \n"
    "\t\tg(); \n"
    "\t} \n"
    "} ";
const std::string kCountdownCommented =
    "int f(int a) \n"
    "{ \n"
    "//LOOP :: do -> \n"
    "\tdo \n"
    "\t{ \n"
    "\t\ta--; \n"
    "\t} \n"
    "//LOOP :: while -> \n"
    "\twhile(a>0); \n"
    "//CONDITION :: if -> \n"
    "\tif(a) \n"
    "\t{ \n"
    "\t\tg(); \n"
    "\t} \n"
    "} ";

std::string signature_block(const std::string& author, const std::string& description,
                            const std::string& date, const std::string& feature) {
  const std::string stars(79, '*');
  return "/" + stars + "\n :: AUTHOR       :: " + author + "\n :: DESCRIPTION  :: " + description +
         "\n :: DATE CREATED :: " + date + "\n :: CODE FEATURE :: " + feature + "\n" + stars + "/\n\n";
}

// The queue dialogue for one pair, answered "no more files".
std::string one_pair_dialogue() {
  return test::expected_banner() + kSourcePrompt + kDestPrompt + kChoicePrompt;
}

TEST(CommentingEndToEnd, OneFileCommented) {
  struct Case {
    const char* name;
    std::string typed;
    std::string dialogue;     // the signature dialogue on the console
    std::string destination;  // the whole destination file
  } cases[] = {
      {"with a signature", "a.c\nb.c\nn\ny\ny\nAnn Lee\nCounts to */ three\n2026-12-22\nLoops\n",
       kSignatureQuestion + kSignaturePrompts,
       signature_block("Ann Lee", "Counts to *| three", "2026-12-22", "Loops") + kLoopsCommented},
      {"without a signature", "a.c\nb.c\nn\ny\nn\n", kSignatureQuestion, kLoopsCommented},
      {"a capital Y at the signature question asks again", "a.c\nb.c\nn\nY\nY\nn\n",
       kSignatureQuestion + kSignatureQuestion + kSignatureQuestion, kLoopsCommented},
      // End of input: the dialogue ends, nothing waits, the file is still commented.
      {"end of input right after the comment choice", "a.c\nb.c\nn\ny", kSignatureQuestion,
       kLoopsCommented},
      {"end of input at the signature question", "a.c\nb.c\nn\ny\n", kSignatureQuestion,
       kLoopsCommented},
      {"end of input in the description", "a.c\nb.c\nn\ny\ny\nAnn\nCou",
       kSignatureQuestion + kSignaturePrompts, signature_block("Ann", "Cou", "", "") + kLoopsCommented},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    dir.write("a.c", kLoops);
    test::ToolRun run = run_tool_binary(dir.path(), row.typed);
    EXPECT_EQ(run.status, 0);
    expect_output(run.output, one_pair_dialogue() + test::processing_of("a.c", kLoops) + kGrabbed +
                                  row.dialogue + kWritten + report({"b.c"}));
    expect_output(dir.read("b.c"), row.destination);
    EXPECT_EQ(dir.read("a.c"), kLoops);
    expect_no_scratch(dir);
  }
}

TEST(CommentingEndToEnd, TwoFilesCommentedInOneRun) {
  TempDir dir;
  dir.write("loops.c", kLoops);
  dir.write("countdown.c", kCountdown);
  test::ToolRun run = run_tool_binary(
      dir.path(), "loops.c\nout1.c\ny\ncountdown.c\nout2.c\nn\ny\nn\ny\ny\nBo\n\n\n\n");
  EXPECT_EQ(run.status, 0);
  expect_output(run.output, test::expected_banner() + kSourcePrompt + kDestPrompt + kChoicePrompt +
                                kSourcePrompt + kDestPrompt + kChoicePrompt +
                                test::processing_of("loops.c", kLoops) + kGrabbed +
                                kSignatureQuestion + kWritten +
                                test::processing_of("countdown.c", kCountdown) + kGrabbed +
                                kSignatureQuestion + kSignaturePrompts + kWritten +
                                report({"out1.c", "out2.c"}));
  expect_output(dir.read("out1.c"), kLoopsCommented);
  // Only the second file's own points, counted from its first line.
  expect_output(dir.read("out2.c"), signature_block("Bo", "", "", "") + kCountdownCommented);
  expect_no_scratch(dir);
}

// A comment choice answered no after a commented file: its text is copied as
// it stands, without the first file's comment lines.
TEST(CommentingEndToEnd, CommentedThenUncommented) {
  TempDir dir;
  dir.write("loops.c", kLoops);
  dir.write("countdown.c", kCountdown);
  test::ToolRun run =
      run_tool_binary(dir.path(), "loops.c\nout1.c\ny\ncountdown.c\nout2.c\nn\ny\nn\nn\n");
  EXPECT_EQ(run.status, 0);
  expect_output(run.output, test::expected_banner() + kSourcePrompt + kDestPrompt + kChoicePrompt +
                                kSourcePrompt + kDestPrompt + kChoicePrompt +
                                test::processing_of("loops.c", kLoops) + kGrabbed +
                                kSignatureQuestion + kWritten +
                                test::processing_of("countdown.c", kCountdown) +
                                report({"out1.c", "out2.c"}));
  expect_output(dir.read("out1.c"), kLoopsCommented);
  expect_output(dir.read("out2.c"), kCountdown);
  expect_no_scratch(dir);
}

}  // namespace
}  // namespace qel
