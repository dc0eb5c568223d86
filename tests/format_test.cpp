// The in-memory core: the dialogue's bytes, the settled form, its trim, the
// check made before writing, the signature fields and the unified diff.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "qel/batch.h"
#include "qel/format.h"
#include "test_util.h"

namespace qel {
namespace {

using test::TempDir;
using test::visible;

TEST(FormatCore, DialogueBytesAreTheToolsBytes) {
  const std::vector<std::string> sources = {
      "",
      "int main(){int i;for(i=0;i<3;i++) if(i) x(i); else y();\nreturn 0;}\n",
      "#include <stdio.h>\n/* c */ int f(){ do x++; while(x<3); switch(x){case 1: break;} }",
      "while (n > 0) n--; ",
      "char *s = \"a;{b}\"; // if (x) y;\n",
      "int f(){if(a) b();\r\nreturn 0;}\r\n",
      "x;\ny;\r\n",
  };
  for (const std::string& source : sources) {
    for (bool comments : {false, true}) {
      SCOPED_TRACE(visible(source) + (comments ? " (commented)" : ""));
      TempDir dir;
      dir.write("in.c", source);
      std::string answers = comments ? "in.c\nout.c\nn\ny\nn\n" : "in.c\nout.c\nn\nn\n";
      test::ToolRun run = test::run_tool_binary(dir.path(), answers);
      ASSERT_EQ(run.status, 0);
      FormatOptions options;
      options.comments = comments;
      EXPECT_EQ(visible(format_dialogue(source, options)), visible(dir.read("out.c")));
    }
  }
}

TEST(FormatCore, DialogueSignatureBlock) {
  TempDir dir;
  const std::string source = "int f(){if(a) b();}\n";
  dir.write("in.c", source);
  test::ToolRun run =
      test::run_tool_binary(dir.path(), "in.c\nout.c\nn\ny\ny\nAda */ x\nParser\n2026\nTables\n");
  ASSERT_EQ(run.status, 0);
  FormatOptions options;
  options.comments = true;
  options.signature = true;
  options.fields = {store_signature_field("Ada */ x"), "Parser", "2026", "Tables"};
  EXPECT_EQ(visible(format_dialogue(source, options)), visible(dir.read("out.c")));
}

TEST(FormatCore, Trim) {
  struct Row {
    const char* in;
    bool keep;
    const char* out;
  };
  // clang-format off
  const Row rows[] = {
      {"", true, ""},
      {"a \t\nb\t \n", true, "a\nb\n"},
      {"a  \n\t\n  \n", true, "a\n\n\n"},
      {"a;  ", true, "a;\n"},
      {"a;  ", false, "a;"},
      {" \t ", true, ""},
      {"\"x  \"  \n", true, "\"x  \"\n"},
      {"  lead\n", false, "  lead\n"},
      {"x\\  \ny\n", true, "x\\\ny\n"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(visible(row.in));
    EXPECT_EQ(visible(trim_line_ends(row.in, row.keep)), visible(row.out));
  }
}

TEST(FormatCore, SettledFormIsItsOwnFixedPoint) {
  const std::vector<std::string> sources = {
      "int main(){int i;for(i=0;i<3;i++) if(i) x(i); else y();\nreturn 0;}\n",
      "int f(){ do x++; while(x<3); switch(x){case 1: break; default: ;} }\n",
      "#define M(a) \\\n  do { a; } while (0)\nint g(){ if (a) { M(b); } }",
      "   \n\n\t\n",
      // The passes drop what comes before a line that ends with CR LF, so
      // the written text reads as a CR LF text: it is settled that way.
      "( }\n\n\r\n",
  };
  for (const std::string& source : sources) {
    for (bool comments : {false, true}) {
      SCOPED_TRACE(visible(source) + (comments ? " (commented)" : ""));
      FormatOptions options;
      options.comments = comments;
      FormatResult first = format_settled(source, options);
      ASSERT_EQ(first.status, FormatStatus::ok) << describe(first);
      FormatResult again = format_settled(first.text, FormatOptions{});
      ASSERT_EQ(again.status, FormatStatus::ok) << describe(again);
      EXPECT_EQ(visible(again.text), visible(first.text));
      EXPECT_EQ(again.rounds, 1) << "a settled text takes one round to confirm";
      EXPECT_EQ(first.text.find(" \n"), std::string::npos);
      EXPECT_EQ(first.text.find("\t\n"), std::string::npos);
      bool source_ends = !source.empty() && source.back() == '\n';
      bool text_ends = !first.text.empty() && first.text.back() == '\n';
      EXPECT_EQ(text_ends, source_ends && !first.text.empty());
    }
  }
}

// Outputs the check must let through, and outputs that would mean something
// else, each with the line it must name.
TEST(FormatCore, VerificationTable) {
  struct Row {
    const char* name;
    const char* source;
    const char* output;
    bool comments;
    std::size_t line;  // 0: accepted
  };
  // clang-format off
  const Row rows[] = {
      {"layout only", "int a;int b;\n", "int a;\nint b;\n", false, 0},
      {"added braces", "if(a) b;\nc;\n", "if(a)\n{\n\tb;\n}\nc;\n", false, 0},
      {"line-end blanks", "a;   \n\"s\"  \n", "a;\n\"s\"\n", false, 0},
      {"a literal's blanks kept", "s=\"a  b\";\n", "s=\"a b\";\n", false, 1},
      {"a blank moved into a literal", "s=\"ab\";\n", "s=\"a b\";\n", false, 1},
      {"a character dropped", "a;\nb;\nc;\n", "a;\nb\nc;\n", false, 2},
      {"a character added", "a;\nb;\n", "a;\nb;;\n", false, 2},
      {"text cut short", "a;\nb;\n", "a;\n", false, 2},
      {"two words joined", "int\nx;\n", "intx;\n", false, 2},
      {"two minus signs joined", "a = - -b;\n", "a = --b;\n", false, 1},
      {"an added brace never closed", "if (a) x;\n", "if (a)\n{\n\tx;\n", false, 1},
      {"an added closing brace first", "a;\nb;\n", "a;\n}\nb;\n{\n", false, 2},
      {"preprocessor lines kept", "#define A 1\nint x;\n#if B\nint y;\n#endif\n",
       "#define A 1\n int x;\n#if B\n int y;\n#endif\n", false, 0},
      {"a continued preprocessor line", "#define A \\\n 1\nx;\n", "#define A \\\n1\nx;\n", false, 0},
      {"a preprocessor line joined to the next", "#define A 1\nint x;\n", "#define A 1 int x;\n", false, 1},
      {"a preprocessor line broken", "#define A { x; }\ny;\n", "#define A {\nx; }\ny;\n", false, 1},
      {"a %: preprocessor line joined to the next", "%:define A 1\nint x;\n", "%:define A 1 int x;\n", false, 1},
      {"a ?\?= preprocessor line joined to the next", "?\?=define A 1\nint x;\n", "?\?=define A 1 int x;\n", false, 1},
      {"a block comment that goes on after a preprocessor line", "#if A /* c\n d */\nx;\n#endif\n",
       "#if A /* c\n d */\nx;\n#endif\n", false, 0},
      {"a brace added inside a comment", "/* a */\n", "/* {a} */\n", false, 1},
      {"a comment turned into code", "/* a */ b;\n", "/* a * / b;\n", false, 1},
      {"skeleton comment lines are left out", "for(;;) x;\n",
       "//LOOP :: for ->\nfor(;;)\n{\n\tx;\n}\n", true, 0},
      {"indented skeleton comment lines too", "{\nif(a) x;\n}\n",
       "{\n\t//CONDITION :: if ->\n\tif(a)\n\t{\n\t\tx;\n\t}\n}\n", true, 0},
      {"a skeleton comment joined to the line above", "V\n;\n", "V //CONDITION :: if ->\n;\n",
       true, 0},
      {"a skeleton comment inside a literal is no comment", "s=\"\";\n",
       "s=\"//LOOP :: for ->\";\n", true, 1},
      {"without comments a skeleton line is a change", "for(;;) x;\n",
       "//LOOP :: for ->\nfor(;;)\n{\n\tx;\n}\n", false, 1},
      {"a comment line of another text is a change", "x;\n", "// LOOP :: for ->\nx;\n", true, 1},
      {"a comment line that a backslash continues is a change", "#define A \\\nx\n",
       "#define A \\\n//LOOP :: for ->\nx\n", true, 2},
      {"so is one that ?\?/ continues", "#define A ?\?/\nx\n", "#define A ?\?/\n//LOOP :: for ->\nx\n",
       true, 2},
      {"a preprocessor line continued by ?\?/", "#define A ?\?/\n 1\nx;\n", "#define A ?\?/\n1\nx;\n",
       false, 0},
      {"a preprocessor line continued by ?\?/ and cut after it", "#define A ?\?/\n 1\nx;\n",
       "#define A ?\?/\n\n1\nx;\n", false, 2},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FormatOptions options;
    options.comments = row.comments;
    Verification v = verify_formatting(row.source, row.output, options);
    EXPECT_EQ(v.line, row.line) << v.why;
    EXPECT_EQ(v.line == 0, v.why.empty());
  }
}

// Added braces pair within one branch of one conditional group, with only
// whole groups between them, so that they pair in every configuration; each
// row also spelled with "%:" and "??=".
TEST(FormatCore, VerificationPerConditionalBranch) {
  constexpr std::string_view kCrossed =
      "a brace added here would pair with one in another branch of a conditional";
  constexpr std::string_view kUnclosed = "a brace added here would never be closed";
  struct Row {
    const char* name;
    const char* source;
    const char* output;
    std::size_t line;  // 0: accepted
    std::string_view why;
  };
  // clang-format off
  const Row rows[] = {
      {"braces added inside one branch",
       "#ifdef A\nif (a) x();\n#endif\ny();\n",
       "#ifdef A\nif (a)\n{\n\tx();\n}\n#endif\ny();\n", 0, ""},
      {"braces added in each branch",
       "#if A\nif (a) x();\n#elif B\nif (b) y();\n#else\nif (c) z();\n#endif\n",
       "#if A\nif (a)\n{\n\tx();\n}\n#elif B\nif (b)\n{\n\ty();\n}\n#else\nif (c)\n{\n\tz();\n}\n#endif\n",
       0, ""},
      {"a whole group between an added pair",
       "if (a)\nwhile (b) {\n#ifdef D\nlog();\n#endif\nb--;\n}\nc();\n",
       "if (a)\n{\n\twhile (b) {\n#ifdef D\n\t\tlog();\n#endif\n\t\tb--;\n\t}\n}\nc();\n", 0, ""},
      {"a whole inner group between a pair in an outer branch",
       "#if A\nif (a)\n#if B\nx();\n#endif\ny();\n#endif\n",
       "#if A\nif (a)\n{\n#if B\n\tx();\n#endif\n\ty();\n}\n#endif\n", 0, ""},
      {"a body that ends before a conditional line",
       "if (a)\nx = 1;\n#ifdef DEBUG\nlog();\n#endif\n",
       "if (a)\n{\n\tx = 1;\n}\n#ifdef DEBUG\nlog();\n#endif\n", 0, ""},
      {"an #endif without its #if is an ordinary line",
       "if (a)\n#endif\nx();\n",
       "if (a)\n{\n#endif\n\tx();\n}\n", 0, ""},
      {"an #else on a line that a directive's backslash continues",
       "#if A\nif (a)\n#define M \\\n#else\nx();\n#endif\n",
       "#if A\nif (a)\n{\n#define M \\\n#else\n\tx();\n}\n#endif\n", 0, ""},
      {"an #else inside a comment",
       "#if A\nif (a)\n/*\n#else\n*/\nx();\n#endif\n",
       "#if A\nif (a)\n{\n/*\n#else\n*/\n\tx();\n}\n#endif\n", 0, ""},
      {"opened in a group, closed after its #endif",
       "if (i)\n#ifdef S\nif (e)\n#endif\nf();\n",
       "if (i)\n{\n#ifdef S\n\tif (e)\n\t{\n#endif\n\t\tf();\n\t}\n}\n", 4, kCrossed},
      {"opened before a group, closed in its first branch",
       "for (;;)\n#if A\nx();\n#else\ny();\n#endif\n",
       "for (;;)\n{\n#if A\n\tx();\n}\n#else\n\ty();\n}\n#endif\n", 2, kCrossed},
      {"each branch opens, one brace closes after #endif",
       "if (x)\n#ifdef A\nfoo(1,\n#else\nfoo(2,\n#endif\n3);\n",
       "if (x)\n#ifdef A\n{\n\tfoo(1,\n#else\n{\n\tfoo(2,\n#endif\n\t3);\n}\n", 5, kCrossed},
      {"an else's brace opened in one group and closed after the next",
       "#ifdef A\nif (a) x();\nelse\n#endif\n#ifdef B\nif (b) y();\n#endif\nz();\n",
       "#ifdef A\nif (a)\n{\n\tx();\n}\nelse\n{\n#endif\n#ifdef B\n\tif (b)\n\t{\n\t\ty();\n\t}\n#endif\n}\nz();\n",
       4, kCrossed},
      {"opened in an inner group, closed in the outer branch",
       "#if A\n#if B\nif (a)\n#endif\nx();\n#endif\n",
       "#if A\n#if B\nif (a)\n{\n#endif\n\tx();\n}\n#endif\n", 4, kCrossed},
      {"a brace left open in an #elif branch",
       "#if A\nx();\n#elif B\nif (b) y();\n#endif\n",
       "#if A\nx();\n#elif B\nif (b)\n{\n\ty();\n#endif\n", 4, kUnclosed},
  };
  // clang-format on
  // The spellings of a preprocessor line's "#".
  auto spelled = [](std::string text, std::string_view hash) {
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (text[at] == '#' && (at == 0 || text[at - 1] == '\n')) {
        text.replace(at, 1, hash);
        at += hash.size() - 1;
      }
    }
    return text;
  };
  for (const Row& row : rows) {
    for (std::string_view hash : {"#", "%:", "?\?="}) {
      for (bool comments : {false, true}) {
        SCOPED_TRACE(std::string(row.name) + ", spelled " + std::string(hash) +
                     (comments ? ", commented" : ""));
        FormatOptions options;
        options.comments = comments;
        const Verification v =
            verify_formatting(spelled(row.source, hash), spelled(row.output, hash), options);
        EXPECT_EQ(v.line, row.line) << v.why;
        EXPECT_EQ(v.why, row.why);
      }
    }
  }
}

TEST(FormatCore, VerificationOfTheSignatureBlock) {
  FormatOptions options;
  options.comments = options.signature = true;
  options.fields = {"Ada", "Parser", "2026", "Tables"};
  std::string block = "/" + std::string(79, '*') +
                      "\n :: AUTHOR       :: Ada\n :: DESCRIPTION  :: Parser\n"
                      " :: DATE CREATED :: 2026\n :: CODE FEATURE :: Tables\n" +
                      std::string(79, '*') + "/\n";
  EXPECT_EQ(verify_formatting("x;\n", block + " x;\n", options).line, 0u);
  EXPECT_EQ(verify_formatting("x;\n", "x;\n", options).line, 1u) << "the block is missing";
  std::string other = block;
  other.replace(other.find("Ada"), 3, "Bob");
  EXPECT_EQ(verify_formatting("x;\n", other + " x;\n", options).line, 1u);
  // A field that would end the block early, given unsafe by a caller.
  options.fields.author = "A */ int evil;";
  FormatResult result = format_settled("x;\n", options);
  EXPECT_EQ(result.status, FormatStatus::verify_failed);
  EXPECT_TRUE(result.text.empty());
}

TEST(FormatCore, ATextThatDoesNotSettleInItsRoundsIsRefused) {
  // This source takes three rounds: the third confirms the second.
  const std::string source = "int main(){int i;for(i=0;i<3;i++) if(i) x(i); else y();\nreturn 0;}\n";
  FormatResult full = format_settled(source, FormatOptions{});
  ASSERT_EQ(full.status, FormatStatus::ok);
  ASSERT_GE(full.rounds, 2);
  FormatOptions short_of_it;
  short_of_it.max_rounds = full.rounds - 1;
  FormatResult cut = format_settled(source, short_of_it);
  EXPECT_EQ(cut.status, FormatStatus::unsettled);
  EXPECT_TRUE(cut.text.empty());
  EXPECT_EQ(cut.rounds, full.rounds - 1);
  EXPECT_EQ(describe(cut), "the text still changes after " + std::to_string(full.rounds - 1) +
                               " rounds of formatting; left as it is");
  FormatOptions just_enough;
  just_enough.max_rounds = full.rounds;
  EXPECT_EQ(format_settled(source, just_enough).text, full.text);
}

TEST(FormatCore, RefusedTextsCarryNoText) {
  // A NUL byte before a "#": the passes would end the preprocessor line elsewhere.
  FormatResult result = format_settled(std::string(1, '\0') + "#define M 1\nint x;\n", {});
  EXPECT_EQ(result.status, FormatStatus::verify_failed);
  EXPECT_EQ(result.line, 2u);
  EXPECT_TRUE(result.text.empty());
  EXPECT_EQ(describe(result), "line 2: a preprocessor line would end elsewhere; left as it is");
}

// A fragment whose body never closes keeps no braces rather than being refused.
TEST(FormatCore, AFragmentThatEndsInABodyKeepsItsBracesOut) {
  FormatResult result = format_settled("if (a) x;", FormatOptions{});
  ASSERT_EQ(result.status, FormatStatus::ok) << describe(result);
  EXPECT_EQ(result.text, "if (a) x;");
}

TEST(FormatCore, SignatureFields) {
  struct Row {
    const char* typed;
    const char* stored;
  };
  // clang-format off
  const Row rows[] = {
      {"", ""}, {"plain", "plain"}, {"*/", "*|"}, {"**/", "**|"}, {"*//", "*|/"},
      {"/*", "/*"}, {"a*/b*/", "a*|b*|"}, {"* /", "* /"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typed);
    EXPECT_EQ(store_signature_field(row.typed), row.stored);
  }
  EXPECT_EQ(check_signature_field("--date", std::string(16, 'x'), kDateLimit), "");
  EXPECT_EQ(check_signature_field("--date", std::string(17, 'x'), kDateLimit),
            "--date is 17 characters long; at most 16 fit");
  EXPECT_EQ(check_signature_field("--author", "a\nb", kAuthorLimit),
            "--author may not hold a line feed");
}

TEST(FormatCore, UnifiedDiff) {
  struct Row {
    const char* name;
    const char* before;
    const char* after;
    const char* diff;
  };
  // clang-format off
  const Row rows[] = {
      {"equal texts", "a\n", "a\n", ""},
      {"one line changed", "a\nb\nc\n", "a\nB\nc\n", "--- f\n+++ f\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
      {"from nothing", "", "a\n", "--- f\n+++ f\n@@ -0,0 +1 @@\n+a\n"},
      {"to nothing", "a\n", "", "--- f\n+++ f\n@@ -1 +0,0 @@\n-a\n"},
      {"two hunks far apart", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", "x\n2\n3\n4\n5\n6\n7\n8\n9\ny\n",
       "--- f\n+++ f\n@@ -1,4 +1,4 @@\n-1\n+x\n 2\n 3\n 4\n@@ -7,4 +7,4 @@\n 7\n 8\n 9\n-10\n+y\n"},
      {"close changes share a hunk", "1\n2\n3\n4\n5\n6\n7\n", "x\n2\n3\n4\n5\n6\ny\n",
       "--- f\n+++ f\n@@ -1,7 +1,7 @@\n-1\n+x\n 2\n 3\n 4\n 5\n 6\n-7\n+y\n"},
      {"a missing final line feed", "a", "a\n",
       "--- f\n+++ f\n@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+a\n"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(unified_diff(row.before, row.after, "f"), row.diff);
  }
}

}  // namespace
}  // namespace qel
