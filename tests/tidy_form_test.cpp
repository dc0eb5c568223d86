// The tidy form qel-format writes: its rows read whole, its passes read in
// pieces, its skeleton lines and signature written once, and the classic
// form still the dialogue's bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qel/byte_io.h"
#include "qel/format.h"
#include "qel/phases.h"
#include "test_util.h"

namespace qel {
namespace {

using test::ChunkedSource;
using test::visible;

struct Row {
  const char* source;
  const char* tidy;
};

// Source and tidy form; "\t" is the indentation. A body's rows stand in a
// function of their own.
const Row kRows[] = {
    // Line breaks: one empty line kept, none at the start, one line feed at the end.
    {"#include <stdio.h>\n\nint x;\n", "#include <stdio.h>\n\nint x;\n"},
    {"\n\n#include <stdio.h>\nint x;\n\n\n", "#include <stdio.h>\nint x;\n"},
    {"int a;\n\n\n\nint b;", "int a;\n\nint b;"},
    {"void f(void)\n{\n\n    x = 1;\n\n}\n", "void f(void)\n{\n\tx = 1;\n}\n"},
    // End-of-line comments stay on their line.
    {"void f(void)\n{\n    int a = 1; /* one */\n    a++; // up\n}\n",
     "void f(void)\n{\n\tint a = 1; /* one */\n\ta++; // up\n}\n"},
    {"void f(void)\n{\n    /* c */\n    int x;\n}\n", "void f(void)\n{\n\t/* c */\n\tint x;\n}\n"},
    {"void f(void)\n{\n    x = 1; /* a */ y = 2;\n}\n",
     "void f(void)\n{\n\tx = 1; /* a */\n\ty = 2;\n}\n"},
    // Initializers stay whole.
    {"static const int t[] = {\n    1, 2,\n    3, 4,\n};\n",
     "static const int t[] = {\n\t1, 2,\n\t3, 4,\n};\n"},
    {"struct point p = { 1, 2 };\n", "struct point p = { 1, 2 };\n"},
    {"struct s q[] = { { 1, 2 }, { 3, 4 } }, r;\n", "struct s q[] = { { 1, 2 }, { 3, 4 } }, r;\n"},
    // Keywords end at any white space; braces on lines of their own.
    {"void f(int r)\n{\n    if (r > 10 &&\n        r < 20)\n        r = 0;\n    else\n        r++;\n}\n",
     "void f(int r)\n{\n\tif (r > 10 &&\n\t\tr < 20)\n\t{\n\t\tr = 0;\n\t}\n\telse\n\t{\n\t\tr++;\n\t}\n}"
     "\n"},
    {"void f(void)\n{\n    if (a) x = 1; else r++;\n}\n",
     "void f(void)\n{\n\tif (a)\n\t{\n\t\tx = 1;\n\t}\n\telse\n\t{\n\t\tr++;\n\t}\n}\n"},
    {"void f(void)\n{\n    if (a) x = 1;\n    else if (b) y = 2;\n}\n",
     "void f(void)\n{\n\tif (a)\n\t{\n\t\tx = 1;\n\t}\n\telse if (b)\n\t{\n\t\ty = 2;\n\t}\n}\n"},
    {"void f(void)\n{\n    do a++; while (a < 3);\n}\n",
     "void f(void)\n{\n\tdo\n\t{\n\t\ta++;\n\t} while (a < 3);\n}\n"},
    {"void f(void)\n{\n    done = format(double_it);\n}\n",
     "void f(void)\n{\n\tdone = format(double_it);\n}\n"},
    // Switches: labels one level in, their statements one more.
    {"int f(int a)\n{\n    switch (a) { case 1: return 2; default: return 3; }\n}\n",
     "int f(int a)\n{\n\tswitch (a)\n\t{\n\t\tcase 1:\n\t\t\treturn 2;\n\t\tdefault:\n\t\t\treturn "
     "3;\n\t}\n}\n"},
    {"void f(int a)\n{\n    switch (a) {\n    case 1:\n        x();\n    case 2:\n        y();\n        "
     "break;\n    }\n    z();\n}\n",
     "void f(int a)\n{\n\tswitch (a)\n\t{\n\t\tcase 1:\n\t\t\tx();\n\t\tcase 2:\n\t\t\ty();\n\t\t\tbreak;"
     "\n\t}\n\tz();\n}\n"},
    // File level: a ")" ends its line only before a function's body.
    {"int y = (a) + (b);\n", "int y = (a) + (b);\n"},
    {"int f(void) { return 0; }\n", "int f(void)\n{\n\treturn 0;\n}\n"},
    {"struct s { int a; } x;\n", "struct s\n{\n\tint a;\n} x;\n"},
    // Lines begun inside parentheses get one more tab.
    {"void f(void)\n{\n    g(a,\n      b);\n}\n", "void f(void)\n{\n\tg(a,\n\t\tb);\n}\n"},
    // For heads stay joined.
    {"void f(void)\n{\n    for (i = 0; i < 3; i++) x(i);\n}\n",
     "void f(void)\n{\n\tfor (i = 0; i < 3; i++)\n\t{\n\t\tx(i);\n\t}\n}\n"},
    // Preprocessor lines stay as they are, at the start of their line.
    {"void f(void)\n{\n#ifdef X\n    x();\n#endif\n}\n", "void f(void)\n{\n#ifdef X\n\tx();\n#endif\n}\n"},
    // Labels that share a line: each on a line of its own.
    {"void f(int a)\n{\n    switch (a) {\n    case 3: case 4: case 5:\n        x();\n"
     "    case 6:case 7:break;\n    }\n}\n",
     "void f(int a)\n{\n\tswitch (a)\n\t{\n\t\tcase 3:\n\t\tcase 4:\n\t\tcase 5:\n\t\t\tx();\n"
     "\t\tcase 6:\n\t\tcase 7:\n\t\t\tbreak;\n\t}\n}\n"},
};

std::string settled(std::string_view source, const FormatOptions& options = {}) {
  const FormatResult result = format_settled(source, options);
  EXPECT_EQ(result.status, FormatStatus::ok) << describe(result);
  return result.text;
}

TEST(TidyForm, Rows) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(visible(row.source));
    const std::string tidy = settled(row.source);
    EXPECT_EQ(visible(tidy), visible(row.tidy));
    // Settled: its own tidy form changes nothing.
    EXPECT_EQ(visible(settled(tidy)), visible(tidy));
    // One round makes it: the second gives it back.
    EXPECT_LE(format_settled(row.source, {}).rounds, 2);
  }
}

// The rows through the built qel-format: standard input, and a file in place.
TEST(TidyForm, RowsEndToEnd) {
  test::TempDir dir;
  for (const Row& row : kRows) {
    SCOPED_TRACE(visible(row.source));
    test::ProgramRun piped = test::run_program(QEL_FORMAT_PATH, dir.path(), {}, row.source);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(visible(piped.out), visible(row.tidy));
    dir.write("row.c", row.source);
    test::ProgramRun in_place = test::run_program(QEL_FORMAT_PATH, dir.path(), {"-i", "row.c"}, "");
    EXPECT_EQ(in_place.status, 0) << in_place.err;
    EXPECT_EQ(visible(dir.read("row.c")), visible(row.tidy));
  }
}

// Each pass gives the same text however its input is cut.
template <typename Pass>
void expect_same_in_pieces(Pass pass, const std::string& input, const char* name) {
  std::string whole;
  {
    ChunkedSource in(input, input.size() + 1);
    StringSink out;
    pass(in, out);
    whole = out.text();
  }
  for (std::size_t chunk : {1, 2, 3, 5, 7, 16}) {
    SCOPED_TRACE(std::string(name) + " in pieces of " + std::to_string(chunk));
    ChunkedSource in(input, chunk);
    StringSink out(chunk);
    pass(in, out);
    EXPECT_EQ(visible(out.text()), visible(whole));
  }
}

TEST(TidyForm, PassesReadInPieces) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(visible(row.source));
    for (const std::string& input : {std::string(row.source), std::string(row.tidy)}) {
      expect_same_in_pieces(split_statements_tidy_stream, input, "splitter");
      std::string split;
      {
        StringSource in(input);
        StringSink out;
        split_statements_tidy_stream(in, out);
        split = out.text();
      }
      expect_same_in_pieces(insert_braces_stream, split, "brace inserter");
      expect_same_in_pieces(indent_code_tidy_stream, split, "indenter");
    }
  }
}

TEST(TidyForm, SkeletonLinesAndSignatureAreWrittenOnce) {
  FormatOptions comments;
  comments.comments = true;
  FormatOptions signed_comments = comments;
  signed_comments.signature = true;
  signed_comments.fields = {"Ada", "Parser", "2027-01-02", "Tables"};
  FormatOptions other_signature = signed_comments;
  other_signature.fields.author = "Grace";
  const std::string source =
      "int f(int a)\n{\n    for (i = 0; i < a; i++) if (i) x(); else y();\n    do a--; while (a);\n"
      "    switch (a) { default: break; }\n    return 0;\n}\n";
  for (const FormatOptions* options : {&comments, &signed_comments}) {
    const std::string once = settled(source, *options);
    EXPECT_EQ(visible(settled(once, *options)), visible(once));
    // Commenting a commented text, even without a signature, changes nothing.
    EXPECT_EQ(visible(settled(once, comments)), visible(once));
  }
  const std::string once = settled(source, signed_comments);
  EXPECT_NE(once.find("//LOOP :: for ->\n"), std::string::npos);
  EXPECT_NE(once.find("//CONDITION :: else ->\n"), std::string::npos);
  EXPECT_NE(once.find("//LOOP :: do ->\n"), std::string::npos);
  // The while that ends the do loop is the do's: no line of its own.
  EXPECT_EQ(once.find("//LOOP :: while"), std::string::npos);
  // A new signature replaces the old one.
  const std::string resigned = settled(once, other_signature);
  EXPECT_NE(resigned.find(":: AUTHOR       :: Grace\n"), std::string::npos);
  EXPECT_EQ(resigned.find("Ada"), std::string::npos);
  EXPECT_EQ(resigned.substr(resigned.find("*/\n")), once.substr(once.find("*/\n")));

  // A skeleton completed by hand after its "->" stays as it is.
  const std::string completed = "void f(void)\n{\n\t//LOOP :: for -> each item\n\tfor (;;)\n\t{\n"
                                "\t\tx();\n\t}\n}\n";
  EXPECT_EQ(visible(settled(completed, comments)), visible(completed));
}

TEST(TidyForm, KeywordsAreWholeWordsOfCode) {
  FormatOptions comments;
  comments.comments = true;
  const std::string source =
      "#ifdef DOIT\nint done, format, double_it;\n#endif\n/* if (x) for */\nchar *s = \"while\";\n";
  EXPECT_EQ(visible(settled(source, comments)), visible(source));
}

TEST(TidyForm, ClassicIsTheDialoguesBytes) {
  const std::vector<std::string> sources = {
      "int main(){int i;for(i=0;i<3;i++) if(i) x(i); else y();\nreturn 0;}\n",
      "#include <stdio.h>\n/* c */ int f(){ do x++; while(x<3); switch(x){case 1: break;} }",
      "int f(){if(a) b();\r\nreturn 0;}\r\n",
  };
  for (const std::string& source : sources) {
    for (bool comments : {false, true}) {
      FormatOptions options;
      options.classic = true;
      options.comments = comments;
      EXPECT_EQ(visible(settled(source, options)), visible(format_dialogue(source, options)));
    }
  }
}

// The fuzz seeds.
std::vector<std::filesystem::path> seed_texts() {
  namespace fs = std::filesystem;
  std::vector<fs::path> texts;
  for (const char* corpus : {"c", "dialogue"}) {
    for (const fs::path& p :
         test::files_in(fs::path(QEL_SOURCE_DIR) / "fuzz" / "corpus" / corpus, nullptr)) {
      texts.push_back(p);
    }
  }
  return texts;
}

// --classic gives the dialogue's bytes for every text it does not refuse
// (a refused text is the dialogue's to copy unchanged).
void expect_classic_is_the_dialogue(const std::vector<std::filesystem::path>& texts) {
  for (const auto& path : texts) {
    const std::string text = test::read_file(path);
    for (bool comments : {false, true}) {
      SCOPED_TRACE(path.string() + (comments ? " (commented)" : ""));
      FormatOptions options;
      options.classic = true;
      options.comments = comments;
      const FormatResult result = format_settled(text, options);
      if (result.status == FormatStatus::ok) {
        EXPECT_TRUE(result.text == format_dialogue(text, options));
      }
    }
  }
}

// The tidy form of its own tidy form is itself, plain and commented.
void expect_settled(const std::vector<std::filesystem::path>& texts) {
  for (const auto& path : texts) {
    const std::string text = test::read_file(path);
    for (bool comments : {false, true}) {
      SCOPED_TRACE(path.string() + (comments ? " (commented)" : ""));
      FormatOptions options;
      options.comments = comments;
      const FormatResult once = format_settled(text, options);
      if (once.status != FormatStatus::ok) continue;
      const FormatResult twice = format_settled(once.text, options);
      ASSERT_EQ(twice.status, FormatStatus::ok) << describe(twice);
      EXPECT_TRUE(twice.text == once.text) << "formatting the tidy form changed it";
    }
  }
}

TEST(TidyForm, ClassicIsTheDialogueOnSeeds) {
  const auto texts = seed_texts();
  ASSERT_GT(texts.size(), 100u);
  expect_classic_is_the_dialogue(texts);
}

TEST(TidyForm, SettledOnSeeds) {
  const auto texts = seed_texts();
  ASSERT_GT(texts.size(), 100u);
  expect_settled(texts);
}

TEST(TidyForm, RealProgramsClassicAndSettled) {
  const auto programs = test::files_in(QEL_TORTURE_SUITE, ".c");
  if (programs.empty()) GTEST_SKIP() << "the torture suite is not extracted at " << QEL_TORTURE_SUITE;
  expect_classic_is_the_dialogue(programs);
  expect_settled(programs);
}

}  // namespace
}  // namespace qel
