#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "qel/phases.h"
#include "test_util.h"

namespace qel {
namespace {

// Texts below are written with the marks of the formatting rules: "·" for a
// blank, "→" for a tab, "↵" for a line feed; every other character stands for
// itself (backslashes are doubled only as C++ needs).
std::string marked(std::string_view text) {
  static constexpr std::string_view kBlank = "\u00b7";
  static constexpr std::string_view kTab = "\u2192";
  static constexpr std::string_view kLineFeed = "\u21b5";
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::string_view rest = text.substr(i);
    if (rest.starts_with(kBlank)) {
      out += ' ';
      i += kBlank.size();
    } else if (rest.starts_with(kTab)) {
      out += '\t';
      i += kTab.size();
    } else if (rest.starts_with(kLineFeed)) {
      out += '\n';
      i += kLineFeed.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string split(std::string_view source) {
  return test::run_stream(split_statements_stream, source);
}

struct Row {
  const char* name;
  const char* source;    // marked
  const char* expected;  // marked, the whole output
};

void expect_rows(const Row* begin, const Row* end) {
  for (const Row* row = begin; row != end; ++row) {
    SCOPED_TRACE(row->name);
    const std::string source = marked(row->source);
    const std::string expected = marked(row->expected);
    const std::string actual = split(source);
    EXPECT_EQ(actual, expected) << "source:\n"
                                << test::visible(source) << "\nactual:\n"
                                << test::visible(actual) << "\nexpected:\n"
                                << test::visible(expected);
  }
}

template <std::size_t N>
void expect_rows(const Row (&rows)[N]) {
  expect_rows(rows, rows + N);
}

TEST(SplitStatements, WorkedExample) {
  // clang-format off
  const Row rows[] = {
      {"small program",
       "#include·<stdio.h>↵"
       "int·main()↵"
       "{↵"
       "→int·i,·n·=·3;↵"
       "→for·(i·=·0;·i·<·n;·i++)·{·if·(i·==·1)·continue;·x(i);·}↵"
       "→while·(n·>·0)···n--;···/*·count·down·*/↵"
       "→return·0;↵"
       "}↵",
       "↵"
       "#include·<stdio.h>↵"
       "·int·main()·↵"
       "{·↵"
       "int·i,·n·=·3;·↵"
       "for·(i·=·0;·i·<·n;·i++)·{·↵"
       "if·(i·==·1)·continue;·↵"
       "x(i);·↵"
       "}·↵"
       "while·(n·>·0)·n--;·↵"
       "/*·count·down·*/↵"
       "·return·0;·↵"
       "}·"},
  };
  // clang-format on
  expect_rows(rows);
}

// The documented edge cases, whole source and whole output per row.
TEST(SplitStatements, EdgeCaseTable) {
  // clang-format off
  const Row rows[] = {
      {"a file that starts with a preprocessor line",
       "#include·<stdio.h>↵int·x;↵",
       "↵#include·<stdio.h>↵·int·x;·"},
      {"two preprocessor lines in a row",
       "#include·<a.h>↵#include·<b.h>↵",
       "↵#include·<a.h>↵·↵#include·<b.h>↵·"},
      {"a \">\" inside a directive ends nothing",
       "#define·GT(a,b)·((a)>(b))↵int·x;↵",
       "↵#define·GT(a,b)·((a)>(b))↵·↵int·x;·"},
      {"a directive ends with the line feed of its line comment",
       "#define·N·10·//·size↵int·a[N];↵int·b;↵",
       "↵#define·N·10·//·size↵int·a[N];·↵int·b;·"},
      {"a directive continued by a backslash goes on to the next line",
       "#define·X·a·\\↵··b;·c↵int·y;↵",
       "↵#define·X·a·\\↵·b;·c↵·int·y;·"},
      {"a for header inside a block",
       "{↵→for(;;)·g();↵}↵",
       "↵{·↵for(;;)·g();·↵}·"},
      {"a string argument directly after \"(\", then a for header, which stays whole",
       "{↵→g(\"x\");↵→for·(i·=·0;·i·<·n;·i++)·h();↵}↵",
       "↵{·↵g(\"x\");·↵for·(i·=·0;·i·<·n;·i++)·h();·↵}·"},
      {"if and else at file level",
       "if·(a)·b;·else·c;↵",
       "if·(a)·↵b;·↵else·c;·"},
      {"if and else inside a block",
       "{↵→if·(a)·b;·else·{·c;·}↵}↵",
       "↵{·↵if·(a)·b;·↵else·↵{·↵c;·↵}·↵}·"},
      {"a function on one line at file level",
       "int·main(void)·{·return·0;·}↵",
       "int·main(void)·↵{·↵return·0;·↵}·"},
      {"an old-style parameter declaration: \";\" then \"{\" gives two line feeds",
       "int·f(a)↵int·a;↵{↵→return·a;↵}↵",
       "int·f(a)·↵int·a;·↵↵{·↵return·a;·↵}·"},
      {"a structure: \"};\" stays together",
       "struct·s·{·int·a;·};↵",
       "struct·s·↵{·↵int·a;·↵};·"},
      {"an initializer: no line feed before \"}\"",
       "int·a[]·=·{1,·2};↵",
       "int·a[]·=·↵{↵1,·2};·"},
      {"nested braces with no blanks",
       "{{x;}}",
       "↵{↵↵{↵x;↵}↵}"},
      {"a string whose last character is a brace is copied as it is",
       "{↵→s·=·\"{·a;·b;·}\";↵→t·=·1;↵}↵",
       "↵{·↵s·=·\"{·a;·b;·}\";·↵t·=·1;·↵}·"},
      {"semicolons inside a string break nothing",
       "{↵→s·=·\"a;·b\";↵→t·=·1;↵}↵",
       "↵{·↵s·=·\"a;·b\";·↵t·=·1;·↵}·"},
      {"blanks and tabs inside a string are kept",
       "{↵→s·=·\"a···b→c\";↵}↵",
       "↵{·↵s·=·\"a···b→c\";·↵}·"},
      {"an escaped single quote in a character literal",
       "{↵→a·=·'\\'';↵→b·=·2;↵}↵",
       "↵{·↵a·=·'\\'';·↵b·=·2;·↵}·"},
      {"an escaped backslash closes its literal at the next quote",
       "{↵→a·=·'\\\\';↵→b·=·2;↵→c·=·'x';↵→d·=·3;↵}↵",
       "↵{·↵a·=·'\\\\';·↵b·=·2;·↵c·=·'x';·↵d·=·3;·↵}·"},
      {"a brace in a character literal counts for nothing",
       "{↵→x·=·'{';↵→y·=·1;↵}↵",
       "↵{·↵x·=·'{';·↵y·=·1;·↵}·"},
      {"a line comment at the end of a line moves to a line of its own",
       "{↵→x·=·1;·//·one↵→y·=·2;↵}↵",
       "↵{·↵x·=·1;·↵//·one↵·y·=·2;·↵}·"},
      {"a block comment at the end of a line",
       "{↵→y·=·2;·/*·two·*/↵→z·=·3;↵}↵",
       "↵{·↵y·=·2;·↵/*·two·*/↵·z·=·3;·↵}·"},
      {"two slashes while a block comment is just closed open a line comment",
       "/*·a·*/·x;·//·b;··c↵y;↵",
       "/*·a·*/·x;·↵//·b;··c↵y;·"},
      {"the same line comment without the block comment before it",
       "x;·//·b;··c↵y;↵",
       "x;·↵//·b;··c↵y;·"},
      {"a slash, a blank and an asterisk are a division",
       "{↵→x·=·a·/·*p;↵→y·=·1;↵}↵",
       "↵{·↵x·=·a·/·*p;·↵y·=·1;·↵}·"},
      {"an asterisk, blanks and a slash close nothing; the first \"*/\" does",
       "/*·a·*·/·b·*/·x;↵",
       "/*·a·*·/·b·*/·x;↵↵"},
      {"slash, asterisk, slash opens a comment that runs to the next \"*/\"",
       "/*/·x;·*/·y;↵",
       "/*/·x;·*/·y;↵↵"},
      {"a file holding only white space",
       "···↵→↵",
       "·"},
      {"an empty file", "", ""},
  };
  // clang-format on
  expect_rows(rows);
}

TEST(SplitStatements, LiteralsAreCopiedVerbatim) {
  // clang-format off
  const Row rows[] = {
      {"tabs and runs of blanks in a string",
       "{↵→s·=·\"a→→b····c·\";↵→t·=·1;↵}↵",
       "↵{·↵s·=·\"a→→b····c·\";·↵t·=·1;·↵}·"},
      {"blanks in a character literal",
       "c·=·'··';↵",
       "c·=·'··';·"},
      {"a string continued by a backslash keeps its line feed and tab",
       "{↵→s·=·\"a\\↵→b\";↵→t·=·1;↵}↵",
       "↵{·↵s·=·\"a\\↵→b\";·↵t·=·1;·↵}·"},
      {"comment openers inside a string open nothing",
       "{↵→s·=·\"/*\";·t·=·\"//\";·u·=·1;↵}↵",
       "↵{·↵s·=·\"/*\";·↵t·=·\"//\";·↵u·=·1;·↵}·"},
      {"an escaped backslash closes a string at its last quote",
       "{↵→s·=·\"a\\\\\";·t·=·1;↵}↵",
       "↵{·↵s·=·\"a\\\\\";·↵t·=·1;·↵}·"},
      {"an escaped quote does not close a string",
       "{↵→s·=·\"a\\\"{;\";·t·=·1;↵}↵",
       "↵{·↵s·=·\"a\\\"{;\";·↵t·=·1;·↵}·"},
      {"quotes of the other kind inside a literal",
       "{↵→s·=·\"'\";·c·=·'\"';·t·=·1;↵}↵",
       "↵{·↵s·=·\"'\";·↵c·=·'\"';·↵t·=·1;·↵}·"},
      {"brackets in a string are never counted",
       "{↵→f(a,\")\");↵→for·(;;)·g();↵}↵",
       "↵{·↵f(a,\")\");·↵for·(;;)·g();·↵}·"},
  };
  // clang-format on
  expect_rows(rows);
}

TEST(SplitStatements, CommentsAreCopiedVerbatimAndOpenNoLiteral) {
  // clang-format off
  const Row rows[] = {
      {"quotes in a block comment",
       "x;·/*·it's·\"q·*/·y;↵z;↵",
       "x;·↵/*·it's·\"q·*/·y;↵↵z;·"},
      {"an apostrophe in a line comment",
       "{↵→x;·//·don't↵→y;↵}↵",
       "↵{·↵x;·↵//·don't↵·y;·↵}·"},
      {"white space inside a comment is kept",
       "/*→a···b↵↵c*/x;↵",
       "/*→a···b↵↵c*/x;↵↵"},
      {"the closing slash opens no new comment",
       "/*a*//b;↵",
       "/*a*//b;↵↵"},
      {"a division followed later by a real comment",
       "{↵→x·=·a·/·*p;·/*·c·*/↵→y;↵}↵",
       "↵{·↵x·=·a·/·*p;·↵/*·c·*/↵·y;·↵}·"},
  };
  // clang-format on
  expect_rows(rows);
}

// After a block comment the first tab or line feed outside comments becomes a
// line feed, unless another comment opens first.
TEST(SplitStatements, LineFeedAfterBlockComment) {
  // clang-format off
  const Row rows[] = {
      {"a tab right after the comment", "/*c*/→x", "/*c*/↵x"},
      {"blanks do not end the wait", "/*c*/···↵x", "/*c*/·↵x"},
      {"code does not end the wait", "/*c*/·x·y↵z", "/*c*/·x·y↵z"},
      {"only the first line feed", "/*c*/↵↵x", "/*c*/↵·x"},
      {"a line comment ends the wait", "/*a*/·//b↵→x", "/*a*/·//b↵·x"},
      {"a new block comment waits afresh", "/*a*/·/*b*/→x", "/*a*/·/*b*/↵x"},
      {"a tab inside a string leaves the wait on", "/*a*/·\"→\"→x", "/*a*/·\"→\"↵x"},
      {"a line feed after a backslash ends the wait", "/*a*/\\↵→x", "/*a*/\\↵·x"},
      {"a preprocessor line is not cut", "#define·X·/*a*/→Y↵", "↵#define·X·/*a*/·Y↵·"},
      {"a comment that ends a preprocessor line", "#define·X·/*a*/↵y;",
       "↵#define·X·/*a*/↵↵y;"},
  };
  // clang-format on
  expect_rows(rows);
}

TEST(SplitStatements, PreprocessorLines) {
  // clang-format off
  const Row rows[] = {
      {"the very first character opens a line, after a line feed", "#x", "↵#x"},
      {"after a statement on the same line: one line feed", "a;·#x↵b;", "a;·↵#x↵·b;"},
      {"after \")\"", "f()·#x↵", "f()·↵#x↵·"},
      {"inside parentheses",
       "f(a,↵#ifdef·X↵b↵#endif↵);↵",
       "f(a,·↵#ifdef·X↵·b·↵#endif↵·);·"},
      {"directly after a block comment", "/*·c·*/#x↵", "/*·c·*/↵#x↵↵"},
      {"a \"#\" inside the line opens nothing", "#define·S(x)·#x·a##b↵", "↵#define·S(x)·#x·a##b↵·"},
      {"\"#\" in a string, a character literal or a comment",
       "s·=·\"#x\";·c·=·'#';·/*·#x·*/·//·#y↵",
       "s·=·\"#x\";·↵c·=·'#';·↵/*·#x·*/·//·#y↵"},
      {"a \">\" keeps the line going", "#if·A·>·B·&&·C↵x;↵", "↵#if·A·>·B·&&·C↵·x;·"},
      {"braces and semicolons inside break nothing",
       "#define·F·{·a;·}·b;↵c;↵",
       "↵#define·F·{·a;·}·b;↵·↵c;·"},
      {"a continued macro with braces and semicolons stays whole",
       "#define·SWAP(a,b)·do·{·\\↵··int·t·=·a;·a·=·b;·b·=·t;·\\↵}·while·(0)↵int·x;↵",
       "↵#define·SWAP(a,b)·do·{·\\↵·int·t·=·a;·a·=·b;·b·=·t;·\\↵}·while·(0)↵·↵int·x;·"},
      {"a backslash continues a line comment in a directive: its line feed ends both",
       "#define·A·1·//·x·\\↵#define·B·2↵int·y;↵",
       "↵#define·A·1·//·x·\\↵#define·B·2↵int·y;·"},
      {"a block comment spanning lines inside a directive",
       "#define·A·1·/*·x↵y·*/·+·2↵int·z;↵",
       "↵#define·A·1·/*·x↵y·*/·+·2↵↵int·z;·"},
      {"a stray apostrophe ends at its line feed",
       "#error·don't↵int·x;↵{↵y;↵}↵",
       "↵#error·don't↵·int·x;·↵↵{·↵y;·↵}·"},
      {"a stray quote in code ends at its line feed",
       "{↵a·=·\"x;↵b;↵}↵",
       "↵{·↵a·=·\"x;·b;·↵}·"},
      {"a blank before the backslash still continues", "#define·A·\\↵B↵c;", "↵#define·A·\\↵B↵·c;"},
      {"a blank after the backslash continues too", "#define·A·\\·↵B;↵", "↵#define·A·\\·↵B;↵·"},
  };
  // clang-format on
  expect_rows(rows);
}

TEST(SplitStatements, MalformedInputRunsToTheEnd) {
  // clang-format off
  const Row rows[] = {
      {"an unterminated block comment", "x;·/*·a↵→b", "x;·↵/*·a↵→b"},
      {"an unterminated line comment", "x;·//·a", "x;·↵//·a"},
      {"an unterminated string", "{s·=·\"a··b", "↵{↵s·=·\"a··b"},
      {"an unterminated character literal", "c·=·'a", "c·=·'a"},
      {"no final line feed", "x;↵y;", "x;·↵y;"},
      {"a lone slash", "/", "/"},
      {"a lone opener", "/*", "/*"},
      {"a lone quote", "\"", "\""},
      {"a lone hash", "#", "↵#"},
      {"a lone backslash", "\\", "\\"},
      {"a backslash and a line feed", "\\↵", "\\↵"},
      {"unbalanced closers", ")))}};x;", ")))↵}↵};↵x;"},
  };
  // clang-format on
  expect_rows(rows);
}

TEST(SplitStatements, UnusualBytesAreOrdinaryCharacters) {
  struct Raw {
    const char* name;
    std::string source;
    std::string expected;
  };
  const Raw rows[] = {
      {"carriage returns", "x;\r\ny;\r\n", "x;\n\r y;\n\r "},
      {"NUL and 255", std::string("a\0b;\xff{", 6), std::string("a\0b;\n\xff\n{", 8)},
      {"255 inside a string", std::string("s = \"\xff\t\";", 9), std::string("s = \"\xff\t\";", 9)},
  };
  for (const Raw& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string actual = split(row.source);
    EXPECT_EQ(actual, row.expected) << test::visible(actual);
  }
}

// Drains after every byte.
class TrickleSink final : public ByteSink {
 public:
  TrickleSink() : ByteSink(1) {}
  std::string text;

 protected:
  bool drain(const unsigned char* data, std::size_t size) override {
    text.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
};

std::string split_in_chunks(std::string_view source, std::size_t chunk) {
  test::ChunkedSource in(source, chunk);
  TrickleSink out;
  split_statements_stream(in, out);
  out.flush();
  return out.text;
}

// Rows whose rules look ahead (splices, "%:" and "??=", conditionals): the
// whole text, and the text handed over in reads of every size.
void expect_rows_in_every_chunking(const Row* begin, const Row* end) {
  expect_rows(begin, end);
  for (const Row* row = begin; row != end; ++row) {
    SCOPED_TRACE(row->name);
    const std::string source = marked(row->source);
    const std::string expected = marked(row->expected);
    for (std::size_t chunk = 1; chunk <= source.size(); ++chunk) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      const std::string actual = split_in_chunks(source, chunk);
      ASSERT_EQ(actual, expected) << test::visible(actual);
    }
  }
}

// A line splice (a backslash, then blanks, tabs or one carriage return, then
// a line feed) is copied as it stands: nothing goes between the backslash and
// the line feed or right after the line feed, and a preprocessor line goes on.
TEST(SplitStatements, LineSplices) {
  // clang-format off
  const Row rows[] = {
      {"a continued line keeps its first character where it was",
       "{↵r·=·-\\↵-a;↵}↵", "↵{·↵r·=·-\\↵-a;·↵}·"},
      {"a name split by a splice", "{↵int·ab\\↵cd·=·1;↵}", "↵{·↵int·ab\\↵cd·=·1;·↵}"},
      {"a backslash, a blank and a line feed continue a macro",
       "#define·M(a)·{·\\·↵a;·}↵x;↵", "↵#define·M(a)·{·\\·↵a;·}↵·↵x;·"},
      {"tabs and a carriage return are copied as they stand",
       "#define·M·\\→\r↵1↵x;", "↵#define·M·\\→\r↵1↵·x;"},
      {"no line feed right after a splice, even before \"{\"",
       "x·=·\\↵{1};", "x·=·\\↵{↵1};"},
      {"what a decision adds goes before the backslash",
       "f(a)\\↵{·x;·}", "f(a)↵\\↵{·↵x;·↵}"},
      {"after \";\"", "x;\\↵··y;", "x;↵\\↵·y;"},
      {"a number split by a splice", "{↵x·=·12\\↵34;↵}", "↵{·↵x·=·12\\↵34;·↵}"},
      {"a string continued by a backslash and a carriage return gets no blank",
       "s·=·\"a\\\r↵b\";↵t;", "s·=·\"a\\\r↵b\";·↵t;"},
      {"a splice in a string is copied", "s·=·\"a\\·↵b\";↵t;", "s·=·\"a\\·↵b\";·↵t;"},
      {"a splice in a string changes no escape",
       "s·=·\"\\\\\\↵n\";↵t;", "s·=·\"\\\\\\↵n\";·↵t;"},
      {"a line comment goes on after a splice", "x;·//·a·\\↵b;·c↵y;", "x;·↵//·a·\\↵b;·c↵y;"},
      {"a line comment in a macro goes on after a blank and a carriage return",
       "#define·X·1·//·a·\\·\r↵b↵c;", "↵#define·X·1·//·a·\\·\r↵b↵c;"},
      {"a backslash followed by something else is ordinary", "a\\b;↵c;", "a\\b;·↵c;"},
      {"two carriage returns make no splice", "#define·X·\\\r\r↵y;", "↵#define·X·\\\r\r↵·y;"},
      {"a backslash at the end of the text", "x;\\", "x;↵\\"},
      {"a backslash and blanks at the end of the text", "x;\\··", "x;↵\\·"},
  };
  // clang-format on
  expect_rows_in_every_chunking(std::begin(rows), std::end(rows));
}

// A bracket is counted when read, also when a literal follows it directly;
// the opening quote still decides no line break.
TEST(SplitStatements, BracketsBeforeLiteralsAreCounted) {
  // clang-format off
  const Row rows[] = {
      {"\")\" then a string in an initializer: the statements after it keep their lines",
       "int·a[]·=·{·F(a)·\"·\"·F(b),·2·};↵int·f(void)·{·return·1;·}↵",
       "int·a[]·=·↵{·↵F(a)·\"·\"·F(b),·2·};·↵int·f(void)·↵{·↵return·1;·↵}·"},
      {"\")\" then a character literal, with no blank",
       "{↵x·=·F(a)'b';↵for·(i·=·0;·i·<·n;·i++)·g();↵}",
       "↵{·↵x·=·F(a)'b';·↵for·(i·=·0;·i·<·n;·i++)·g();·↵}"},
      {"\"(\" then a string: the for header's semicolons break nothing",
       "{↵f(\"a\",·b);↵for·(;·i·<·n;·i++)·g();↵}",
       "↵{·↵f(\"a\",·b);·↵for·(;·i·<·n;·i++)·g();·↵}"},
      {"\"{\" then a string: the block's depth holds for a head after it",
       "{↵s·=·{\"a\"};↵if·(x)·y;↵}",
       "↵{·↵s·=·↵{\"a\"};·↵if·(x)·y;·↵}"},
      {"\"}\" then a string: a function after it is at file level again",
       "int·a·=·{·1·}\"s\";↵int·f(void)·{·return·1;·}",
       "int·a·=·↵{·↵1·}\"s\";·↵int·f(void)·↵{·↵return·1;·↵}"},
      {"a bracket inside a literal still counts for nothing",
       "{↵f(\")\"·\"(\");↵if·(x)·y;↵}",
       "↵{·↵f(\")\"·\"(\");·↵if·(x)·y;·↵}"},
  };
  // clang-format on
  expect_rows_in_every_chunking(std::begin(rows), std::end(rows));
}

// "?\?/" is a backslash to splices, as ISO modes read it: the line it ends
// goes on, and nothing is added at the line feed or right after it.
TEST(SplitStatements, TrigraphBackslashSplices) {
  // clang-format off
  const Row rows[] = {
      {"a line comment goes on", "//·note·?\?/↵x;↵y;", "//·note·?\?/↵x;↵y;"},
      {"without the slash it ends", "//·note·?\?↵x;↵y;", "//·note·?\?↵x;·↵y;"},
      {"three question marks", "//·a·?\?\?/↵b;↵c;", "//·a·?\?\?/↵b;↵c;"},
      {"blanks, a tab and a carriage return before the line feed",
       "//·a·?\?/·→\r↵b;↵c;", "//·a·?\?/·→\r↵b;↵c;"},
      {"something between the marks and the slash", "//·a·?\?x/↵b;↵c;", "//·a·?\?x/↵b;·↵c;"},
      {"a preprocessor line goes on", "#define·A·1·?\?/↵+·2↵int·x;", "↵#define·A·1·?\?/↵+·2↵·int·x;"},
      {"a string goes on", "s·=·\"a?\?/↵b\";↵t;", "s·=·\"a?\?/↵b\";·↵t;"},
      {"code: a decision goes before the marks, none after the line feed",
       "{↵x;?\?/↵{y;}↵}", "↵{·↵x;↵?\?/↵{↵y;↵}·↵}"},
  };
  // clang-format on
  expect_rows_in_every_chunking(std::begin(rows), std::end(rows));
}

// What a splice leaves alone is its line feed and the one character after it:
// the rules apply again from the second.
TEST(SplitStatements, AfterASplice) {
  // clang-format off
  const Row rows[] = {
      {"an empty continued line ends a preprocessor line with its own line feed alone",
       "#define·T·\\↵↵int·x;↵", "↵#define·T·\\↵↵int·x;·"},
      {"the blanks after it go with it", "#define·T·\\↵↵··int·x;", "↵#define·T·\\↵↵int·x;"},
      {"the same after ?\?/", "#define·T·?\?/↵↵int·x;", "↵#define·T·?\?/↵↵int·x;"},
      {"an empty continued line in code keeps its line feed",
       "{↵x·=·1;·\\↵↵if·(x)·y;↵}", "↵{·↵x·=·1;·↵\\↵↵if·(x)·y;·↵}"},
      {"a name before the empty line stays apart from the next",
       "{↵int\\↵↵x;↵}", "↵{·↵int\\↵↵x;·↵}"},
      {"a \"{\" after a blank gets its line feed", "x·=·\\↵·{1};", "x·=·\\↵·↵{↵1};"},
      {"a \"#\" after a blank gets its line feed", "x;·\\↵··#define·A↵", "x;·↵\\↵·↵#define·A↵·"},
      {"a \"{\" after a comment gets its line feed", "x·=·\\↵/**/{1};", "x·=·\\↵/**/↵{↵1};"},
      {"a \"{\" right after it does not", "x·=·\\↵{1};", "x·=·\\↵{↵1};"},
  };
  // clang-format on
  expect_rows_in_every_chunking(std::begin(rows), std::end(rows));
}

// The branches of a conditional are alternatives: each begins with the depths
// of its "#if", and after "#endif" the text goes on from the first branch.
TEST(SplitStatements, ConditionalLines) {
  // clang-format off
  const Row rows[] = {
      {"a control head split across #ifdef and #else",
       "{↵if·(a·&&↵#ifdef·G↵b)↵#else↵c)↵#endif↵x;↵for·(i·=·0;·i·<·n;·i++)·y;↵}↵",
       "↵{·↵if·(a·&&·↵#ifdef·G↵·b)·↵#else↵·c)·↵#endif↵·x;·↵for·(i·=·0;·i·<·n;·i++)·y;·↵}·"},
      {"a call whose \");\" stands in both branches",
       "{↵f(1,↵#ifdef·X↵2);↵#else↵3);↵#endif↵for·(i·=·0;·i·<·n;·i++)·g();↵}↵",
       "↵{·↵f(1,·↵#ifdef·X↵·2);·↵#else↵·3);·↵#endif↵·for·(i·=·0;·i·<·n;·i++)·g();·↵}·"},
      {"#elif and #else both begin from the #if",
       "{↵f(1,↵#if·A↵2);↵#elif·B↵3);↵#else↵4);↵#endif↵for·(i·=·0;·i·<·n;·i++)·g();↵}↵",
       "↵{·↵f(1,·↵#if·A↵·2);·↵#elif·B↵·3);·↵#else↵·4);·↵#endif↵·for·(i·=·0;·i·<·n;·i++)·g();·↵}·"},
      {"nested conditionals",
       "{↵f(1,↵#if·A↵#if·B↵2);↵#else↵3);↵#endif↵#else↵4);↵#endif↵for·(i·=·0;·i·<·n;·i++)·g();↵}↵",
       "↵{·↵f(1,·↵#if·A↵·↵#if·B↵·2);·↵#else↵·3);·↵#endif↵·↵#else↵·4);·↵#endif↵"
       "·for·(i·=·0;·i·<·n;·i++)·g();·↵}·"},
      {"#endif without #else goes on from the current state",
       "{↵f(1,↵#ifdef·X↵2);↵#endif↵for·(i·=·0;·i·<·n;·i++)·g();↵}↵",
       "↵{·↵f(1,·↵#ifdef·X↵·2);·↵#endif↵·for·(i·=·0;·i·<·n;·i++)·g();·↵}·"},
      {"#else and #endif without #if change nothing",
       "{↵#else↵f(1,↵#endif↵2);↵for·(i·=·0;·i·<·n;·i++)·g();↵}↵",
       "↵{·↵#else↵·f(1,·↵#endif↵·2);·↵for·(i·=·0;·i·<·n;·i++)·g();·↵}·"},
      {"a comment between \"#\" and the word makes no conditional line",
       "{↵f(1,↵#ifdef·X↵2);↵#/**/else↵3);↵#endif↵for·(i·=·0;·i·<·n;·i++)·g();↵}↵",
       "↵{·↵f(1,·↵#ifdef·X↵·2);·↵#/**/else↵↵3);·↵#endif↵·for·(i·=·0;·↵i·<·n;·↵i++)·g();·↵}·"},
      {"a \"#\" after code on its line makes no conditional line",
       "{↵f(1,↵#ifdef·X↵2);·#else↵3);↵#endif↵for·(i·=·0;·i·<·n;·i++)·g();↵}↵",
       "↵{·↵f(1,·↵#ifdef·X↵·2);·↵#else↵·3);·↵#endif↵·for·(i·=·0;·↵i·<·n;·↵i++)·g();·↵}·"},
      {"\"%:\" and \"?\?=\" after blanks and tabs, blanks before the word",
       "{↵f(1,↵··%:ifdef·X↵2);↵→?\?=else↵3);↵%:··endif↵for·(i·=·0;·i·<·n;·i++)·g();↵}↵",
       "↵{·↵f(1,·↵%:ifdef·X↵·2);·↵?\?=else↵·3);·↵%:·endif↵·for·(i·=·0;·i·<·n;·i++)·g();·↵}·"},
      {"alternative function bodies at file level",
       "int·f()↵#ifdef·X↵{·return·1;·}↵#else↵{·return·2;·}↵#endif↵int·g(void)·{·return·0;·}↵",
       "int·f()·↵#ifdef·X↵·↵{·↵return·1;·↵}·↵#else↵·↵{·↵return·2;·↵}·↵#endif↵"
       "·int·g(void)·↵{·↵return·0;·↵}·"},
  };
  // clang-format on
  expect_rows_in_every_chunking(std::begin(rows), std::end(rows));
}

// "%:" and "??=" as a line's first characters other than blanks open a
// preprocessor line as "#" does; elsewhere they are ordinary text.
TEST(SplitStatements, DigraphAndTrigraphDirectives) {
  // clang-format off
  const Row rows[] = {
      {"%:include", "x;↵%:include·<a.h>↵y;↵", "x;·↵%:include·<a.h>↵·y;·"},
      {"?\?=define with braces inside", "?\?=define·X·{·1;·}↵z;↵", "↵?\?=define·X·{·1;·}↵·↵z;·"},
      {"at the very start", "%:x↵", "↵%:x↵·"},
      {"in the middle of a line", "a·%:·b;·c·?\?=·d;↵e;", "a·%:·b;·↵c·?\?=·d;·↵e;"},
      {"a lone \"%\" or \"?\" at a line's start", "x;↵%·y;↵?·z;↵?\?·w;", "x;·↵%·y;·↵?·z;·↵?\?·w;"},
      {"in a continued string", "s·=·\"a\\↵%:x\";", "s·=·\"a\\↵%:x\";"},
      {"after a splice", "x·\\↵%:y;", "x·\\↵%:y;"},
  };
  // clang-format on
  expect_rows_in_every_chunking(std::begin(rows), std::end(rows));
}

// The fast paths take many bytes at a time; whatever the text, the output is
// that of the rules taken one byte at a time (reads of one byte leave the
// fast paths nothing to take at once).
TEST(SplitStatements, FastPathsMatchTheRulesByteByByte) {
  static constexpr char kAlphabet[] = {'a',  'i',  'f',  'e', 'l', 's', 'n', 'd', ' ', '\t',
                                       '\n', '\r', '\\', '#', '%', ':', '?', '=', '"', '\'',
                                       '/',  '*',  '(',  ')', '{', '}', ';', '>'};
  std::uint32_t seed = 4242;
  for (int round = 0; round < 4000; ++round) {
    std::string source;
    seed = seed * 1664525u + 1013904223u;
    const std::size_t length = (seed >> 16) % 96;
    for (std::size_t i = 0; i < length; ++i) {
      seed = seed * 1664525u + 1013904223u;
      source += kAlphabet[(seed >> 16) % sizeof kAlphabet];
    }
    ASSERT_EQ(split_in_chunks(source, 1), split(source)) << test::visible(source);
  }
}

// The scan keeps its whole state between characters, so how the input is cut
// into chunks changes nothing, also for input far larger than one chunk.
TEST(SplitStatements, OutputDoesNotDependOnChunking) {
  std::string source;
  for (int i = 0; i < 3000; ++i) {
    source += marked(
        "#define·M(a)·do·{·\\↵→f(a);·}·while·(0)↵"
        "int·g(int·a)↵{↵→/*·c·*/→if·(a)·{·s·=·\"}→;\";·}·//·x↵→return·'{';↵}↵");
  }
  test::ChunkedSource in(source);
  TrickleSink out;
  split_statements_stream(in, out);
  out.flush();
  EXPECT_EQ(out.text, split(source));
}

// Long stretches of plain code, of blanks, of comment and of literal text are
// taken many bytes at a time; wherever a chunk ends inside one, the output is
// the same.
TEST(SplitStatements, LongRunsCutAnywhere) {
  // clang-format off
  const Row rows[] = {
      {"long words and single blanks",
       "int·abcdefghijklmnopqrstuvwxyz·=·identifier_long_enough_for_blocks·+·another_one,·x;",
       "int·abcdefghijklmnopqrstuvwxyz·=·identifier_long_enough_for_blocks·+·another_one,·x;"},
      {"many blanks between words",
       "a··b···c····d·····e→f↵↵g→·→h·i··j·k·······························l",
       "a·b·c·d·e·f·g·h·i·j·k·l"},
      {"long indentation after brackets",
       "{↵····················x·=·1;····················↵→→→→→→→→→→→→→→→→→→→→y·=·2;↵}"
       "····················→→→→→→→→→→→→→→→→→→→→else····················z(a,·b);",
       "↵{·↵x·=·1;·↵y·=·2;·↵}·↵else·z(a,·b);"},
      {"brackets next to each other and to words",
       "x;{y;}z;·if·(a)·{·b;·}·else·{·c;·}·while·(d)·e();",
       "x;↵↵{↵y;↵}↵z;·↵if·(a)·↵{·↵b;·↵}·↵else·↵{·↵c;·↵}·↵while·(d)·↵e();"},
      {"long blanks in a preprocessor line and after a block comment",
       "#define·X····················1→→→→→→→→→→→→→→→→→→→→2↵int·y;↵"
       "/*·c·*/→→→→→→→→→→→→→→→→→→→→····················x;",
       "↵#define·X·1·2↵·int·y;·↵/*·c·*/↵·x;"},
      {"long comment and literal text",
       "//·a·comment·that·is·longer·than·sixteen·bytes↵a;·s·=·\"a·literal·longer·than·sixteen·bytes\";"
       "·c·=·'long·enough·for·a·block';",
       "//·a·comment·that·is·longer·than·sixteen·bytes↵a;·↵s·=·\"a·literal·longer·than·sixteen·bytes\";"
       "·↵c·=·'long·enough·for·a·block';"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string source = marked(row.source);
    const std::string expected = marked(row.expected);
    for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{15}, std::size_t{16},
                              std::size_t{17}, source.size()}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      test::ChunkedSource in(source, chunk);
      TrickleSink out;
      split_statements_stream(in, out);
      out.flush();
      EXPECT_EQ(out.text, expected) << "actual:\n"
                                    << test::visible(out.text) << "\nexpected:\n"
                                    << test::visible(expected);
    }
  }
}

// What the pass may change: only white space outside comments and literals,
// collapsed or turned into line feeds, plus added line feeds. Everything else
// comes out in order, for any input.
TEST(SplitStatements, KeepsEveryOtherCharacterInOrder) {
  static constexpr char kAlphabet[] = {'a',  ';',  '{', '}',  '(',  ')', '#',  '/',  '*',   '"',
                                       '\'', '\\', ' ', '\t', '\n', '>', '\r', '\0', '\xff'};
  auto strip = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c != ' ' && c != '\t' && c != '\n') out += c;
    }
    return out;
  };
  std::uint32_t seed = 12345;
  for (int round = 0; round < 3000; ++round) {
    std::string source;
    seed = seed * 1664525u + 1013904223u;
    const std::size_t length = (seed >> 16) % 48;
    for (std::size_t i = 0; i < length; ++i) {
      seed = seed * 1664525u + 1013904223u;
      source += kAlphabet[(seed >> 16) % sizeof kAlphabet];
    }
    const std::string output = split(source);
    ASSERT_EQ(strip(output), strip(source)) << test::visible(source);
  }
}

}  // namespace
}  // namespace qel
