// The fuzz targets' check that the braces formatting added pair up within
// each branch of each conditional: its verdicts on small pairs of source and
// output whose answer is known.
#include <gtest/gtest.h>

#include <string>

#include "fuzz_support.h"
#include "test_util.h"

namespace qel {
namespace {

// Feeds a table of source and output pairs to the fuzz targets' brace check and compares each
// verdict with the expected one. A row whose fault is empty holds a pair that must pass; the
// others name the start of the message that must come back. The rows go from plain bodies to
// groups, where an added brace must be closed in the branch that opened it, and then to lines that
// only look like conditionals.
TEST(AddedBracesCheck, TellsPairedFromUnpairedBraces) {
  struct Row {
    const char* what;
    const char* source;
    const char* output;
    const char* fault;  // the start of the verdict; "" when the braces pair
  };
  const Row rows[] = {
      {"a body closed", "if (a) x;\ny;\n", "if (a)\n{\nx;\n}\ny;\n", ""},
      {"a body never closed", "if (a) x;", "if (a)\n{\nx;", "an added brace is never closed"},
      {"the source's braces are not added ones", "while (a) if (b) { x; }\n",
       "while (a)\n{\nif (b) { x; }\n}\n", ""},
      {"braces in comments, literals and comment lines", "if (a) s = \"{\"; /* { */\n",
       "//CONDITION :: if -> \nif (a)\n{\ns = \"{\"; /* { */\n}\n", ""},
      {"a whole group inside the body", "if (a)\n#ifdef A\nx;\n#endif\ny;\n",
       "if (a)\n{\n#ifdef A\nx;\n#endif\ny;\n}\n", ""},
      {"nested groups inside a branch", "#ifdef A\nif (a)\n#ifdef B\nx;\n#endif\ny;\n#endif\n",
       "#ifdef A\nif (a)\n{\n#ifdef B\nx;\n#endif\ny;\n}\n#endif\n", ""},
      {"a body's statement in each branch", "if (a)\n#if A\nx;\n#else\ny;\n#endif\n",
       "if (a)\n#if A\n{\nx;\n}\n#else\n{\ny;\n}\n#endif\n", ""},
      {"opened in a group, closed after it", "if (a)\n#ifdef A\nx;\n#endif\ny;\n",
       "if (a)\n#ifdef A\n{\nx;\n#endif\ny;\n}\n",
       "an added brace is still open at its group's end"},
      {"opened in each branch", "if (x)\n#ifdef A\nf(1,\n#else\nf(2,\n#endif\n3);\n",
       "if (x)\n#ifdef A\n{\nf(1,\n#else\n{\nf(2,\n#endif\n3);\n}\n",
       "an added brace is still open where its branch ends"},
      {"opened before a group, closed in it", "if (a)\n#if A\nx;\n#endif\ny;\n",
       "if (a)\n{\n#if A\nx;\n}\n#endif\ny;\n",
       "an added closing brace has no added opening brace in its branch"},
      {"the other spellings", "if (a)\n%:ifdef A\nx;\n?\?=endif\ny;\n",
       "if (a)\n%:ifdef A\n{\nx;\n?\?=endif\ny;\n}\n",
       "an added brace is still open at its group's end"},
      {"a spliced line is no conditional line", "#if A\nif (a)\n#define M \\\n#else\nx;\n#endif\n",
       "#if A\nif (a)\n{\n#define M \\\n#else\nx;\n}\n#endif\n", ""},
      {"a line spliced by ?\?/ is no conditional line",
       "#if A\nif (a)\n#define M ?\?/\n#else\nx;\n#endif\n",
       "#if A\nif (a)\n{\n#define M ?\?/\n#else\nx;\n}\n#endif\n", ""},
      {"a conditional line in a comment", "if (a)\n/*\n#else\n*/ x;\n",
       "if (a)\n{\n/*\n#else\n*/ x;\n}\n", ""},
      {"a \"#\" moved to a line's start is no conditional line", "if (c) #if x;\n",
       "if (c)\n{\n#if x;\n}\n", ""},
      {"a conditional line joined to the line before", "if (a)\n#ifdef A\nx;\n#endif\n",
       "if (a) #ifdef A\nx;\n#endif\n", "a conditional line of the source is no longer one"},
      {"an output that is not the source with braces added", "if (a) x;\n", "if (a)\n{\ny;\n", ""},
  };
  // The trace names the row in a failure, since the rows share the same expectations.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string verdict = fuzz::added_braces_unpaired_in_branches(row.source, row.output);
    // Only as many characters as the fault has are compared, so a verdict may go on with details.
    // The whole verdict is printed on failure.
    EXPECT_EQ(verdict.substr(0, std::string(row.fault).size()), row.fault) << verdict;
    // An empty fault is a prefix of any verdict, so the comparison above would pass whatever came
    // back. A row that must pass therefore also needs the whole verdict to be empty.
    if (*row.fault == '\0') {
      EXPECT_EQ(verdict, "");
    }
  }
}

}  // namespace
}  // namespace qel
