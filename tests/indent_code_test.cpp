#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "qel/byte_io.h"
#include "qel/file_system.h"
#include "qel/phases.h"
#include "qel/session.h"
#include "test_util.h"

namespace qel {
namespace {

using test::visible;

std::string indent(std::string_view input) { return test::run_stream(indent_code_stream, input); }

std::string indent_in_chunks(std::string_view input, std::size_t chunk) {
  test::ChunkedSource source(input, chunk);
  StringSink sink;
  indent_code_stream(source, sink);
  return sink.text();
}

struct Row {
  const char* name;
  std::string input;
  std::string expected;
};

void check_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(visible(indent(row.input)), visible(row.expected)) << "input:\n"
                                                                 << visible(row.input);
    for (std::size_t chunk : {1, 2, 3, 5, 8, 13}) {
      SCOPED_TRACE("read " + std::to_string(chunk) + " bytes at a time");
      EXPECT_EQ(visible(indent_in_chunks(row.input, chunk)), visible(row.expected));
    }
  }
}

// The pass may only add tabs and line feeds and drop line feeds: without
// them, output and input are the same text.
std::string without_layout(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\t' && c != '\n') out += c;
  }
  return out;
}

TEST(IndentCode, FirstWorkedExampleLineByLine) {
  const std::string input =
      "main()\n{\nint i;\nfor(i=0;i<3;i++)\n{\nswitch(i)\n{\ncase 0: a=1;\nbreak;\n"
      "case 1:\ncase 2:\na=2;\nbreak;\ndefault:\na=3;\n}\n}\nreturn a;\n}\n";
  struct Line {
    int tabs;
    const char* text;
    const char* after;
  };
  const Line lines[] = {
      {0, "main()", ""},
      {0, "{", ""},
      {1, "int i;", ""},
      {1, "for(i=0;i<3;i++)", ""},
      {1, "{", ""},
      {2, "switch(i)", ""},
      {2, "{", ""},
      {3, "case 0:", " "},
      {4, "a=1;", ""},
      {4, "break;", ""},
      {3, "case 1:", "\t\t\t\t"},
      {4, "case 2:", "\t\t\t\t"},
      {4, "a=2;", ""},
      {4, "break;", ""},
      {3, "default:", "\t\t\t\t"},
      {4, "a=3;", ""},
      {3, "}", ""},
      {1, "}", ""},
      {1, "return a;", ""},
      {0, "}", ""},
  };
  const std::string output = indent(input);
  SCOPED_TRACE(visible(output));
  ASSERT_FALSE(output.empty());
  EXPECT_EQ(output.back(), '\n');

  std::size_t pos = 0;
  int number = 0;
  for (const Line& line : lines) {
    ++number;
    SCOPED_TRACE("line " + std::to_string(number));
    std::size_t end = output.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    std::string expected =
        std::string(static_cast<std::size_t>(line.tabs), '\t') + line.text + line.after;
    EXPECT_EQ(visible(output.substr(pos, end - pos)), visible(expected));
    pos = end + 1;
  }
  EXPECT_EQ(pos, output.size()) << "text after the last line";
}

TEST(IndentCode, SecondWorkedExampleJoinsForHeader) {
  EXPECT_EQ(visible(indent("for(i=0;\ni<n;\ni++)\n{\nx++;\n}\n")),
            visible("for(i=0;i<n;i++)\n{\n\tx++;\n}\n"));
}

TEST(IndentCode, DepthCommentsAndLineEnds) {
  check_rows({
      {"empty input", "", ""},
      {"no final line feed", "{\nx;", "{\n\tx;"},
      {"surplus close brace goes negative, then recovers", "}\n{\n{\nx;\n}\n}\n",
       "}\n{\n{\n\tx;\n}\n}\n"},
      {"empty line in a block holds the block's tabs", "{\n\nx;\n}\n", "{\n\t\n\tx;\n}\n"},
      {"leading blanks are kept after the tabs", "{\n  x;\n}\n", "{\n\t  x;\n}\n"},
      {"empty block on one line", "{}\nx;\n", "{}\nx;\n"},
      {"line comment hides braces, parens, labels and for", "{\n// a { ( case x: for(;\nx;\n}\n",
       "{\n\t// a { ( case x: for(;\n\tx;\n}\n"},
      {"block comment lines get no tabs of their own", "{\n/* a\nb { */ x;\ny;\n}\n",
       "{\n\t/* a\nb { */ x;\n\ty;\n}\n"},
      {"brace directly before a comment still counts", "{/* c */\nx;\n}\n", "{/* c */\n\tx;\n}\n"},
      {"slash right after the opening star does not close", "/*/ {\nx;\n}\n", "/*/ {\nx;\n}\n"},
      {"slash right after the closing slash opens nothing", "/* a *// {\nx;\n",
       "/* a *// {\n\tx;\n"},
      {"star right after the closing slash opens nothing", "/* a */* { */\nx;\n",
       "/* a */* { */\n\tx;\n"},
      {"unterminated comment runs to the end", "{\n/* {\nx;\n", "{\n\t/* {\nx;\n"},
      {"goto label is ordinary text", "{\nagain: x=1;\n}\n", "{\n\tagain: x=1;\n}\n"},
  });
}

TEST(IndentCode, LabelGroups) {
  check_rows({
      {"default moves its statement one level deeper", "default: x=1;\n", "default: \n\tx=1;\n"},
      {"two labels on one line make three lines", "case 1: case 2: x=1;\n",
       "case 1: \n\tcase 2: \n\tx=1;\n"},
      {"label then brace: the block's close ends the group",
       "switch(i)\n{\ncase 1: {\nx;\n}\nbreak;\n}\n",
       "switch(i)\n{\n\tcase 1: \n\t\t{\n\t\t\tx;\n\t\t}\n\tbreak;\n}\n"},
      {"label then comment: the comment moves to the statement depth", "{\ncase 1: // c\nx;\n}\n",
       "{\n\tcase 1: \n\t\t// c\n\t\tx;\n\t}\n"},
      {"default directly before close brace", "{\nswitch(a)\n{\ndefault:}\nx;\n}\n",
       "{\n\tswitch(a)\n\t{\n\t\tdefault:\n\t\t}\n\tx;\n}\n"},
      {"break outside a group changes no depth", "while(1)\n{\nbreak;\n}\nx;\n",
       "while(1)\n{\n\tbreak;\n}\nx;\n"},
      {"break in a loop ends the group",
       "switch(a)\n{\ncase 1:\nwhile(b)\n{\nbreak;\n}\nx;\nbreak;\n}\n",
       "switch(a)\n{\n\tcase 1:\t\t\n\t\twhile(b)\n\t\t{\n\t\t\tbreak;\n\t}\n\tx;\n\tbreak;\n}\n"},
      {"close of an inner block ends the group",
       "switch(a)\n{\ncase 1:\nif(b)\n{\nx;\n}\ny;\ncase 2:\nz;\n}\n",
       "switch(a)\n{\n\tcase 1:\t\t\n\t\tif(b)\n\t\t{\n\t\t\tx;\n\t\t}\n\ty;\n\tcase 2:\t\t\n"
       "\t\tz;\n\t}\n"},
      {"nested switch shares the single group",
       "switch(a)\n{\ncase 1:\nswitch(b)\n{\ncase 2:\nx;\nbreak;\n}\ny;\nbreak;\n}\n",
       "switch(a)\n{\n\tcase 1:\t\t\n\t\tswitch(b)\n\t\t{\n\t\t\tcase 2:\t\t\t\n\t\t\tx;\n"
       "\t\t\tbreak;\n\t}\n\ty;\n\tbreak;\n}\n"},
      {"my_default starts a group; the next colon breaks the line",
       "{\nmy_default=1;\nx=a?b:c;\ny;\n}\n",
       "{\n\tmy_default=1;\n\tx=a?b:\n\t\tc;\n\t\ty;\n\t}\n"},
      {"break_flag ends the group", "switch(a)\n{\ncase 1:\nbreak_flag=1;\nx;\n}\n",
       "switch(a)\n{\n\tcase 1:\t\t\n\t\tbreak_flag=1;\n\tx;\n}\n"},
      {"capitalised words are no keywords", "{\nBreak;\nDEFAULT: x;\n}\n",
       "{\n\tBreak;\n\tDEFAULT: x;\n}\n"},
      {"label word with no colon", "{\ncase\nx;\n}\n", "{\n\tcase\n\tx;\n}\n"},
      {"longer words that begin with a keyword", "{\ndefaults: x;\nforward(a;\nb);\n}\n",
       "{\n\tdefaults: x;\n\tforward(a;\n\tb);\n}\n"},
      // Read 13 bytes at a time, the first read ends right after the word.
      {"a longer word that ends a read", "{\nx;\ndefaults: y;\n}\n",
       "{\n\tx;\n\tdefaults: y;\n}\n"},
      {"longer words that end in a keyword",
       "{\nbfor(a;\nb);\nccase: x;\nddefault: y;\nabreak;\n}\n",
       "{\n\tbfor(a;\n\tb);\n\tccase: x;\n\tddefault: y;\n\tabreak;\n}\n"},
      {"blanks, tabs and colons after the colon stay on the label's line", "case 1: \t: x;\n",
       "case 1: \t: \n\tx;\n"},
  });
}

TEST(IndentCode, ForHeaders) {
  check_rows({
      {"for(;;) on one line", "{\nfor(;;)\n{\nx;\n}\n}\n", "{\n\tfor(;;)\n\t{\n\t\tx;\n\t}\n}\n"},
      {"break after a comma is kept, without tabs", "{\nfor(i=0,\nj=0;i<n;i++)\nx;\n}\n",
       "{\n\tfor(i=0,\nj=0;i<n;i++)\n\tx;\n}\n"},
      {"surplus open paren keeps the header to the third semicolon",
       "{\nf(;\nfor(i=0;i<n;i++)\n{\nx;\ny;\n}\n}\n",
       "{\n\tf(;\n\tfor(i=0;i<n;i++)\n{\nx;\n\t\ty;\n\t}\n}\n"},
      {"for2 holds the keyword, format does not", "{\nfor2(i;\nj)\nformat(i;\nj)\n}\n",
       "{\n\tfor2(i;j)\n\tformat(i;\n\tj)\n}\n"},
      {"a second for restarts the count", "for(a;\nfor(b;\nc;\nd;\ne)\nx;\n",
       "for(a;for(b;c;d;\ne)\nx;\n"},
      {"nested parens do not end the header", "for(a(b);\nc)\nx;\n", "for(a(b);c)\nx;\n"},
      {"surplus close paren ends a later header early", ")\nfor(a(b);\nc)\nx;\n",
       ")\nfor(a(b);\nc)\nx;\n"},
  });
}

TEST(IndentCode, LiteralsAreOpaque) {
  check_rows({
      {"brace in a character literal", "s='{';\nx;\n", "s='{';\nx;\n"},
      {"brace in a string", "{\ns=\"{\";\nx;\n}\n", "{\n\ts=\"{\";\n\tx;\n}\n"},
      {"colon in a character literal after case", "case ':': x=1;\n", "case ':': \n\tx=1;\n"},
      {"label word in a string", "{\nprintf(\"default: %d\", x);\ny;\n}\n",
       "{\n\tprintf(\"default: %d\", x);\n\ty;\n}\n"},
      {"paren in a string does not open a header",
       "{\ns=\"(\";\nfor(i=0;i<n;i++)\n{\nx;\ny;\n}\n}\n",
       "{\n\ts=\"(\";\n\tfor(i=0;i<n;i++)\n\t{\n\t\tx;\n\t\ty;\n\t}\n}\n"},
      {"two slashes in a string open no comment", "s=\"//\"; {\nx;\n", "s=\"//\"; {\n\tx;\n"},
      {"semicolons in a string in a for header", "for(s=\";;;\";\ni<n;\ni++)\n{\nx;\n}\n",
       "for(s=\";;;\";i<n;i++)\n{\n\tx;\n}\n"},
      {"escaped quote and escaped backslash", "{\na='\\'';b=\"\\\\\";{\nx;\n}\n}\n",
       "{\n\ta='\\'';b=\"\\\\\";{\n\t\tx;\n\t}\n}\n"},
      {"quote takes the rise after a brace", "{'a'\nx;\n", "{'a'\n\tx;\n"},
      {"quote takes the label line break", "case 1: \"s\";\n", "case 1: \n\t\"s\";\n"},
      {"stray quote ends at the line feed, its brace uncounted", "{\nx='{\ny;\n}\n",
       "{\n\tx='{\n\ty;\n}\n"},
      {"continued string gets no tabs inside", "{\ns=\"a\\\nb\";\nx;\n}\n",
       "{\n\ts=\"a\\\nb\";\n\tx;\n}\n"},
  });
}

TEST(IndentCode, PreprocessorLinesKeepTheirLineFeeds) {
  check_rows({
      {"for in a macro starts no header", "{\n#define LOOP for(i=0;\nx;\n}\n",
       "{\n\t#define LOOP for(i=0;\n\tx;\n}\n"},
      {"case in a macro makes no label", "{\n#define C case x: y\nz;\n}\n",
       "{\n\t#define C case x: y\n\tz;\n}\n"},
      {"line feed after a semicolon in a macro inside a for header",
       "{\nfor(i=0,\n#define N 3;\nj=0)\nx;\n}\n", "{\n\tfor(i=0,\n#define N 3;\nj=0)\n\tx;\n}\n"},
      {"line feed after a backslash in a for header", "{\nfor(i=0;\\\ni<n;i++)\nx;\n}\n",
       "{\n\tfor(i=0;\\\ni<n;i++)\n\tx;\n}\n"},
      {"continued macro lines get no tabs after the splice, keywords inert",
       "{\n#define F(x) \\\nfor(x=0;\\\nx<n;x++)\ny;\n}\n",
       "{\n\t#define F(x) \\\nfor(x=0;\\\nx<n;x++)\n\ty;\n}\n"},
      {"line comment ends the macro line", "#define N 1 // c\ncase 1: x;\n",
       "#define N 1 // c\ncase 1: \n\tx;\n"},
      {"block comment keeps the macro line open", "#define N /* a\n*/ case 1: x;\ny;\n",
       "#define N /* a\n*/ case 1: x;\ny;\n"},
      {"blanks before the hash", "  #define C case 1: x\ny;\n", "  #define C case 1: x\ny;\n"},
      {"a colon in a macro breaks no line and leaves its backslash last",
       "{\nmy_default=1;\n#define T(a) a?1:\\\n2\nx;\n}\n",
       "{\n\tmy_default=1;\n\t#define T(a) a?1:\\\n2\t\t\n\t\tx;\n\t}\n"},
      {"hash inside a line is no directive", "a; # for(i;\nb)\n", "a; # for(i;b)\n"},
      {"stray apostrophe ends with the line", "#error don't {\ncase 1: x;\n",
       "#error don't {\ncase 1: \n\tx;\n"},
  });
}

TEST(IndentCode, DeepNestingOnOneLine) {
  const std::size_t depth = 100000;
  const std::string input = std::string(depth, '{') + "\nx;\n" + std::string(depth, '}') + "\ny;\n";
  std::string expected = std::string(depth, '{') + "\n" + std::string(depth, '\t') + "x;\n" +
                         std::string(depth - 1, '\t') + std::string(depth, '}') + "\ny;\n";
  const std::string output = indent(input);
  EXPECT_EQ(output.size(), expected.size());
  EXPECT_TRUE(output == expected);
}

TEST(IndentCode, ManyNestedLinesIndentEachLevel) {
  // One brace per line: line k stands k levels deep.
  const int depth = 2000;
  std::string input;
  std::string expected;
  for (int k = 0; k < depth; ++k) {
    input += "{\n";
    expected += std::string(static_cast<std::size_t>(k), '\t') + "{\n";
  }
  for (int k = depth - 1; k >= 0; --k) {
    input += "}\n";
    expected += std::string(static_cast<std::size_t>(k), '\t') + "}\n";
  }
  EXPECT_TRUE(indent(input) == expected);
}

TEST(IndentCode, MalformedInputOnlyGainsOrLosesLayout) {
  std::string long_line(300000, 'a');
  long_line += "(;{:case default break for";
  const std::vector<std::string> inputs = {
      std::string(5000, '}') + "\nx;\n{\ny;\n",
      "))))\nfor(;\n;\n;\n;\n((((\nfor(;\n;\n;\n;\n",
      "{\n/* never closed {\n{\n",
      "{\ncase\ndefault\nx;\n}\n",
      "switch(a){case 1:case 2:default::::}}}}break;break;\n",
      long_line,
      std::string(70000, ':') + "case" + std::string(70000, ':'),
      std::string("a\0b\xff{\r\n\xff}\r\n", 11),
      "'\n\"\n'\\\n\"\\",
      "#\n#\\\n#define X \\",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(visible(input.substr(0, 60)));
    const std::string output = indent(input);
    EXPECT_EQ(without_layout(output), without_layout(input));
  }
}

TEST(IndentCode, LongRunsOfLettersMatchNoKeyword) {
  const std::string name = std::string(1000, 'x') + "break";
  EXPECT_EQ(indent("case 1:\n" + name + ";\ny;\n"), "case 1:\t\n\t" + name + ";\n\ty;\n");
}

// Rows whose rules look ahead (splices, conditionals, "%:" and "??="): the
// whole text, and the text handed over in reads of every size.
void check_rows_in_every_chunking(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(visible(indent(row.input)), visible(row.expected)) << "input:\n"
                                                                 << visible(row.input);
    for (std::size_t chunk = 1; chunk <= row.input.size(); ++chunk) {
      SCOPED_TRACE("read " + std::to_string(chunk) + " bytes at a time");
      ASSERT_EQ(visible(indent_in_chunks(row.input, chunk)), visible(row.expected));
    }
  }
}

// After the line feed of a line splice nothing is added: the continued line
// keeps its first character where it was, and no label break or dropped line
// feed comes between the backslash and the line feed.
TEST(IndentCode, LineSplices) {
  check_rows_in_every_chunking({
      {"an operator split by a splice stays one", "{\nr = -\\\n-a;\n}\n", "{\n\tr = -\\\n-a;\n}\n"},
      {"a number split by a splice", "{\nx = 12\\\n34;\n}\n", "{\n\tx = 12\\\n34;\n}\n"},
      {"a name split after a backslash and a blank", "{\nint ab\\ \ncd = 1;\n}\n",
       "{\n\tint ab\\ \ncd = 1;\n}\n"},
      {"a macro continued after a tab and a carriage return",
       "{\n#define M(a) \\\t\r\n{ a; }\nx;\n}\n", "{\n\t#define M(a) \\\t\r\n{ a; }\n\tx;\n}\n"},
      {"a splice in a string changes no escape", "{\ns = \"a\\\\\\\nn\";\nt;\n}\n",
       "{\n\ts = \"a\\\\\\\nn\";\n\tt;\n}\n"},
      {"a line comment goes on after a splice: its next line is comment",
       "{\nx; // c \\\nfor(;\ny;\n}\n", "{\n\tx; // c \\\nfor(;\n\ty;\n}\n"},
      {"a label break goes before the backslash", "{\ncase 1: \\\nx;\n}\n",
       "{\n\tcase 1: \n\t\t\\\nx;\n\t}\n"},
      {"a \"#\" after a splice opens no preprocessor line", "{\nx = \\\n#y\ncase 1: z;\n}\n",
       "{\n\tx = \\\n#y\n\tcase 1: \n\t\tz;\n\t}\n"},
      {"a backslash followed by something else is ordinary", "{\na\\b;\nc;\n}\n",
       "{\n\ta\\b;\n\tc;\n}\n"},
      {"an empty continued line gets no tabs, the line after it does",
       "{\nx = 1; \\\n\nif (x) y;\n}\n", "{\n\tx = 1; \\\n\n\tif (x) y;\n}\n"},
  });
}

// "?\?/" is a backslash to splices, as ISO modes read it.
TEST(IndentCode, TrigraphBackslashSplices) {
  check_rows_in_every_chunking({
      {"a number split by it", "{\nx = 12?\?/\n34;\n}\n", "{\n\tx = 12?\?/\n34;\n}\n"},
      {"a line comment goes on: its next line is comment", "{\nx; // c ?\?/\nfor(;\ny;\n}\n",
       "{\n\tx; // c ?\?/\nfor(;\n\ty;\n}\n"},
      {"a block comment's next line gets no tabs", "{\nx; /* c ?\?/\n{ */\ny;\n}\n",
       "{\n\tx; /* c ?\?/\n{ */\n\ty;\n}\n"},
      {"a string goes on", "{\ns = \"a?\?/\n{\";\nt;\n}\n", "{\n\ts = \"a?\?/\n{\";\n\tt;\n}\n"},
      {"an escaped mark before it", "{\ns = \"\\?\?/\nx\";\nt;\n}\n",
       "{\n\ts = \"\\?\?/\nx\";\n\tt;\n}\n"},
      {"a preprocessor line goes on", "{\n#define A ?\?/\ncase 1: x\ny;\n}\n",
       "{\n\t#define A ?\?/\ncase 1: x\n\ty;\n}\n"},
      {"three marks and a slash", "{\nx = 1 ?\?\?/\n+ 2;\n}\n", "{\n\tx = 1 ?\?\?/\n+ 2;\n}\n"},
      {"a mark alone splices nothing", "{\nx = a ? b : c; // ?/\ny;\n}\n",
       "{\n\tx = a ? b : c; // ?/\n\ty;\n}\n"},
  });
}

// The branches of a conditional are alternatives: each begins with the state
// of its "#if", and after "#endif" the text goes on from the first branch.
TEST(IndentCode, ConditionalLines) {
  check_rows_in_every_chunking({
      {"a brace opened in each branch",
       "{\nif (a)\n#ifdef X\n{\nb;\n#else\n{\nc;\n#endif\n}\nd;\n}\n",
       "{\n\tif (a)\n\t#ifdef X\n\t{\n\t\tb;\n\t\t#else\n\t{\n\t\tc;\n\t\t#endif\n\t}\n\td;\n}\n"},
      {"a label group ended in each branch",
       "switch (x)\n{\ncase 1:\n#ifdef A\na();\nbreak;\n#else\nb();\nbreak;\n#endif\ncase "
       "2:\nc();\n}\n",
       "switch (x)\n{\n\tcase 1:\t\t\n\t\t#ifdef A\n\t\ta();\n\t\tbreak;\n\t#else\n\t\tb();\n"
       "\t\tbreak;\n\t#endif\n\tcase 2:\t\t\n\t\tc();\n\t}\n"},
      {"a for header split across the branches keeps its line feeds before them",
       "{\nfor(i=0;\n#ifdef A\ni<n;\n#else\ni<m;\n#endif\ni++)\n{\nx;\n}\n}\n",
       "{\n\tfor(i=0;\n#ifdef A\ni<n;\n#else\ni<m;\n#endif\ni++)\n\t{\n\t\tx;\n\t}\n}\n"},
      {"#elif and nested conditionals",
       "{\n#if A\n{\n#if B\n{\n#endif\n#elif C\n{\n#else\n{\n#endif\nx;\n}\n}\n",
       "{\n\t#if A\n\t{\n\t\t#if B\n\t\t{\n\t\t\t#endif\n\t\t\t#elif C\n\t{\n\t\t#else\n\t{\n"
       "\t\t#endif\n\t\t\tx;\n\t\t}\n\t}\n"},
      {"#else and #endif without #if change nothing", "{\n#else\n{\n#endif\nx;\n}\n}\n",
       "{\n\t#else\n\t{\n\t\t#endif\n\t\tx;\n\t}\n}\n"},
      {"a comment between \"#\" and the word makes no conditional line",
       "{\n#if A\n{\n#/**/else\n{\n#endif\nx;\n}\n}\n}\n",
       "{\n\t#if A\n\t{\n\t\t#/**/else\n\t\t{\n\t\t\t#endif\n\t\t\tx;\n\t\t}\n\t}\n}\n"},
  });
}

// "%:" and "??=" first on a line (after blanks and tabs) open a preprocessor
// line as "#" does: keywords in it are inert, and it may be a conditional.
TEST(IndentCode, DigraphAndTrigraphDirectives) {
  check_rows_in_every_chunking({
      {"keywords are inert in them", "{\n%:define F for(;\n?\?=define G case 1: x\ny;\n}\n",
       "{\n\t%:define F for(;\n\t?\?=define G case 1: x\n\ty;\n}\n"},
      {"conditionals spelt so", "{\n  %:if A\n{\n%:else\n{\n?\?=endif\nx;\n}\n}\n",
       "{\n\t  %:if A\n\t{\n\t\t%:else\n\t{\n\t\t?\?=endif\n\t\tx;\n\t}\n}\n"},
      {"elsewhere they are text", "{\nx = a %: case 1: y;\n}\n",
       "{\n\tx = a %: case 1: \n\t\ty;\n\t}\n"},
      {"the colon of \"%:\" is no label's colon: the label's own is",
       "switch (x)\n{\ncase\n%:if A\n1\n%:else\n2\n%:endif\n: y();\nbreak;\n}\n",
       "switch (x)\n{\n\tcase\n\t%:if A\n\t1\n\t%:else\n\t2\n\t%:endif\n\t: \n\t\ty();\n\t\tbreak;\n}"
       "\n"},
      {"nor after a name that holds a label word", "{\nint my_default;\n%:define X 1\nz;\n}\n",
       "{\n\tint my_default;\n\t%:define X 1\n\tz;\n}\n"},
      {"nor inside a line", "switch (x)\n{\ncase 1 %: 2: y();\n}\n",
       "switch (x)\n{\n\tcase 1 %: 2: \n\t\ty();\n\t}\n"},
  });
}

// The fast paths take many bytes at a time; whatever the text, the output is
// that of the rules taken one byte at a time (reads of one byte leave the
// fast paths nothing to take at once).
TEST(IndentCode, FastPathsMatchTheRulesByteByByte) {
  static constexpr char kAlphabet[] = {'a',  'f',  'o',  'r', 'c', 's', 'e', 'i', ' ', '\t',
                                       '\n', '\r', '\\', '#', '%', ':', '?', '=', '"', '\'',
                                       '/',  '*',  '(',  ')', '{', '}', ';', 'd', 'l', 'n'};
  std::uint32_t seed = 777;
  for (int round = 0; round < 4000; ++round) {
    std::string input;
    seed = seed * 1664525u + 1013904223u;
    const std::size_t length = (seed >> 16) % 96;
    for (std::size_t i = 0; i < length; ++i) {
      seed = seed * 1664525u + 1013904223u;
      input += kAlphabet[(seed >> 16) % sizeof kAlphabet];
    }
    ASSERT_EQ(visible(indent_in_chunks(input, 1)), visible(indent(input))) << visible(input);
  }
}

TEST(IndentCode, RowsWithTheirLinesMovedByEveryOffset) {
  // A line's bytes are scanned in blocks of sixteen from its start: a lead of
  // k bytes moves what follows it to every place in those blocks.
  struct Shifted {
    const char* name;
    std::string (*input)(const std::string& lead);
    std::string (*expected)(const std::string& lead);
  };
  const Shifted rows[] = {
      {"statements", [](const std::string& l) { return "{\n" + l + "x = 1;\n" + l + "y;\n}\n"; },
       [](const std::string& l) { return "{\n\t" + l + "x = 1;\n\t" + l + "y;\n}\n"; }},
      {"label and break",
       [](const std::string& l) { return "switch(a)\n{\n" + l + "case 1: y;\nbreak;\n}\n"; },
       [](const std::string& l) {
         return "switch(a)\n{\n\t" + l + "case 1: \n\t\ty;\n\t\tbreak;\n}\n";
       }},
      {"for header",
       [](const std::string& l) { return "{\n" + l + "for(i=0;\ni<n;\ni++)\nx;\n}\n"; },
       [](const std::string& l) { return "{\n\t" + l + "for(i=0;i<n;i++)\n\tx;\n}\n"; }},
      {"words that begin with a keyword",
       [](const std::string& l) {
         return "{\n" + l + "formats, breaks, cases, defaults;\nx;\n}\n";
       },
       [](const std::string& l) {
         return "{\n\t" + l + "formats, breaks, cases, defaults;\n\tx;\n}\n";
       }},
      {"my_default",
       [](const std::string& l) { return "{\n" + l + "my_default=1;\nx=a?b:c;\ny;\n}\n"; },
       [](const std::string& l) {
         return "{\n\t" + l + "my_default=1;\n\tx=a?b:\n\t\tc;\n\t\ty;\n\t}\n";
       }},
      {"braces inside a line",
       [](const std::string& l) { return "{\n" + l + "if (a) { b; } else { c; }\nx;\n}\n"; },
       [](const std::string& l) { return "{\n\t" + l + "if (a) { b; } else { c; }\n\tx;\n}\n"; }},
      {"close brace after a long line",
       [](const std::string& l) { return "{\n{\n" + l + "x;\n}\ny;\n}\n"; },
       [](const std::string& l) { return "{\n\t{\n\t\t" + l + "x;\n\t}\n\ty;\n}\n"; }},
      {"literals and comments",
       [](const std::string& l) { return "{\n" + l + "s = \"{\"; /* { */ t = '{'; // {\nx;\n}\n"; },
       [](const std::string& l) {
         return "{\n\t" + l + "s = \"{\"; /* { */ t = '{'; // {\n\tx;\n}\n";
       }},
  };
  for (const Shifted& row : rows) {
    SCOPED_TRACE(row.name);
    for (std::size_t k = 0; k <= 40; ++k) {
      // Ends in a comma and a blank, so that a word begins after it.
      const std::string lead = std::string(k, 'v') + "=0, ";
      const std::string input = row.input(lead);
      const std::string expected = row.expected(lead);
      SCOPED_TRACE("lead of " + std::to_string(k) + " letters");
      EXPECT_EQ(visible(indent(input)), visible(expected));
      for (std::size_t chunk : {1, 16, 17, 31, 64}) {
        SCOPED_TRACE("read " + std::to_string(chunk) + " bytes at a time");
        EXPECT_EQ(visible(indent_in_chunks(input, chunk)), visible(expected));
      }
    }
  }
}

// Runs the pass through its file frame inside a fresh folder.
class IndentCodeFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    char* cwd = getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    old_dir_ = cwd;
    free(cwd);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(old_dir_.c_str()), 0); }

  int run(std::string* console_text) {
    StringSource console_in("");
    StringSink console_out;
    Console console(console_in, console_out);
    Session session{console, posix_file_system(), {}, {}};
    int status = indent_code(session);
    *console_text = console_out.text();
    return status;
  }

  test::TempDir dir_;
  std::string old_dir_;
};

TEST_F(IndentCodeFrame, EchoEqualsTheWrittenFile) {
  std::string input;
  for (int k = 0; k < 4000; ++k) {
    input += "{\nswitch(k)\n{\ncase 1: x=\"}{\";\nbreak;\ndefault:\ny;\n}\n}\n";
  }
  dir_.write("~tmpI2", input);
  std::string console;
  EXPECT_EQ(run(&console), 0);
  const std::string written = dir_.read("~tmpI1");
  EXPECT_GT(written.size(), std::size_t{1} << 17);  // spans several buffer chunks
  EXPECT_TRUE(console == written);
  EXPECT_TRUE(written == indent(input));
}

TEST_F(IndentCodeFrame, MissingInputFailsSilently) {
  dir_.write("~tmpI1", "old text");
  std::string console;
  EXPECT_EQ(run(&console), 1);
  EXPECT_EQ(console, "");
  EXPECT_TRUE(dir_.exists("~tmpI1"));
  EXPECT_EQ(dir_.read("~tmpI1"), "");
}

}  // namespace
}  // namespace qel
