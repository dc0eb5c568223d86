#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qel/phases.h"
#include "test_util.h"

namespace qel {
namespace {

// Rows are written with visible marks: "·" a blank, "→" a tab, "↵" a line feed.
std::string text(std::string_view marked) {
  std::string out;
  for (std::size_t i = 0; i < marked.size();) {
    if (marked.substr(i, 2) == "\u00b7") {
      out += ' ';
      i += 2;
    } else if (marked.substr(i, 3) == "\u2192") {
      out += '\t';
      i += 3;
    } else if (marked.substr(i, 3) == "\u21b5") {
      out += '\n';
      i += 3;
    } else {
      out += marked[i++];
    }
  }
  return out;
}

std::string braces(std::string_view input) {
  return test::run_stream(insert_braces_stream, input);
}

struct Row {
  const char* name;
  const char* input;
  const char* expected;
};

void check_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string input = text(row.input);
    EXPECT_EQ(test::visible(braces(input)), test::visible(text(row.expected)))
        << "input:\n"
        << test::visible(input);
  }
}

std::string lines(std::initializer_list<const char*> marked_lines) {
  std::string out;
  bool first = true;
  for (const char* line : marked_lines) {
    if (!first) out += '\n';
    out += text(line);
    first = false;
  }
  return out;
}

TEST(InsertBraces, WorkedExampleOne) {
  const std::string input = lines({
      "",
      "#include·<stdio.h>",
      "·int·main()·",
      "{·",
      "int·i,·n·=·3;·",
      "for·(i·=·0;·i·<·n;·i++)·{·",
      "if·(i·==·1)·continue;·",
      "x(i);·",
      "}·",
      "while·(n·>·0)·n--;·",
      "/*·count·down·*/",
      "·return·0;·",
      "}·",
  });
  const std::string expected = lines({
      "",
      "#include·<stdio.h>",
      "·int·main()·",
      "{·",
      "int·i,·n·=·3;·",
      "for·(i·=·0;·i·<·n;·i++)·",
      "{·",
      "if·(i·==·1)·",
      "{",
      "continue;·",
      "}",
      "x(i);·",
      "}·",
      "while·(n·>·0)·",
      "{",
      "n--;·",
      "}",
      "/*·count·down·*/",
      "·return·0;·",
      "}·",
  });
  EXPECT_EQ(test::visible(braces(input)), test::visible(expected));
}

TEST(InsertBraces, WorkedExampleTwo) {
  check_rows({
      {"single statement after an if head", "if·(a)·x·=·1;·↵y·=·2;·↵",
       "if·(a)·↵{↵x·=·1;·↵}↵y·=·2;·↵"},
      {"braced body on the head's line", "if·(a)·{·↵x·=·1;·↵}·↵", "if·(a)·↵{·↵x·=·1;·↵}·↵"},
      {"braced body on the next line", "if·(a)↵{↵x·=·1;↵}↵", "if·(a)↵{↵x·=·1;↵}↵"},
      {"empty body", "while·(busy());·↵z·=·3;·↵", "while·(busy());·↵z·=·3;·↵"},
      {"else after a blank is not recognised", "if·(a)·x·=·1;·↵else·y·=·2;·↵z·=·3;·↵",
       "if·(a)·↵{↵x·=·1;·↵}↵else·y·=·2;·↵z·=·3;·↵"},
      {"else with a braced body", "else·↵{·↵y·=·2;·↵}·↵", "else·↵{·↵y·=·2;·↵}·↵"},
      {"else before a statement that begins with no letter", "else·++y;·↵z·=·3;·↵",
       "else·↵{↵++y;·↵}↵z·=·3;·↵"},
      {"else if on one line", "else·if·(b)·y·=·2;·↵z·=·3;·↵", "else·if·(b)·y·=·2;·↵z·=·3;·↵"},
      {"for loop", "for·(i·=·0;·i·<·n;·i++)·s·+=·i;·↵z·=·3;·↵",
       "for·(i·=·0;·i·<·n;·i++)·↵{↵s·+=·i;·↵}↵z·=·3;·↵"},
      {"for head split after its semicolons", "for·(i·=·0;·↵i·<·n;·↵i++)·s·+=·i;·↵z·=·3;·↵",
       "for·(i·=·0;·i·<·n;·i++)·↵{↵s·+=·i;·↵}↵z·=·3;·↵"},
      {"while loop", "while·(n·>·0)·n--;·↵z·=·3;·↵", "while·(n·>·0)·↵{↵n--;·↵}↵z·=·3;·↵"},
      {"do and while with a braced body", "do·↵{·↵n++;·↵}·↵while·(n·<·3);·↵z·=·3;·↵",
       "do·↵{·↵n++;·↵}·↵while·(n·<·3);·↵z·=·3;·↵"},
      {"do, a line feed, one statement", "do↵n++;·↵while·(n·<·3);·↵z·=·3;·↵",
       "do↵↵{↵n++;·↵}↵while·(n·<·3);·↵z·=·3;·↵"},
      {"do and its statement on one line", "do·n++;·↵while·(n·<·3);·↵z·=·3;·↵",
       "do·n++;·↵while·(n·<·3);·↵z·=·3;·↵"},
      {"if in the body of a for", "for·(i·=·0;·i·<·n;·i++)·if·(v[i])·k++;·↵z·=·3;·↵",
       "for·(i·=·0;·i·<·n;·i++)·↵{↵if·(v[i])·↵{↵k++;·↵}↵}↵z·=·3;·↵"},
      {"if in the body of an if: both bodies close", "if·(a)·if·(b)·x·=·1;·↵z·=·3;·↵",
       "if·(a)·↵{↵if·(b)·↵{↵x·=·1;·↵}↵}↵z·=·3;·↵"},
  });
}

TEST(InsertBraces, EdgeCases) {
  check_rows({
      {"names that contain keywords only inside them", "elsewhere·=·format·+·doit;·↵z·=·3;·↵",
       "elsewhere·=·format·+·doit;·↵z·=·3;·↵"},
      {"do ended by _ is no keyword", "x·=·do_it();·↵y·=·2;·↵z·=·3;·↵",
       "x·=·do_it();·↵y·=·2;·↵z·=·3;·↵"},
      {"else ended by _ is no keyword", "else_count++;·↵z·=·3;·↵", "else_count++;·↵z·=·3;·↵"},
      {"if ended by a digit", "if2·=·f(a);·↵z·=·3;·↵", "if2·=·f(a);·↵z·=·3;·↵"},
      {"upper case is no keyword", "If·(a)·x·=·1;·↵z·=·3;·↵", "If·(a)·x·=·1;·↵z·=·3;·↵"},
      {"else, a line feed, if: both bodies close", "else↵if·(b)·y·=·2;·↵z·=·3;·↵",
       "else↵↵{↵if·(b)·↵{↵y·=·2;·↵}↵}↵z·=·3;·↵"},
      {"else, a tab, if: the look-ahead", "else→if·(b)·y·=·2;·↵z·=·3;·↵",
       "else→if·(b)·↵{↵y·=·2;·↵}↵z·=·3;·↵"},
      {"else, a tab, a word that begins with i", "else→idx++;·↵z·=·3;·↵",
       "else→↵{↵idx++;·↵}↵z·=·3;·↵"},
      {"else directly followed by {", "else{·↵y·=·2;·↵}·↵", "else{·↵y·=·2;·↵}·↵"},
      {"for on a preprocessor line", "#define·LOOP·for↵int·x;·↵", "#define·LOOP·for↵int·x;·↵"},
      {"for loop as the body of an if", "if·(a)·for·(i·=·0;·i·<·n;·i++)·x++;·↵z·=·3;·↵",
       "if·(a)·↵{↵for·(i·=·0;·i·<·n;·i++)·↵{↵x++;·↵}↵}↵z·=·3;·↵"},
      {"while loop as the body of a while", "while·(a)·while·(b)·x++;·↵z·=·3;·↵",
       "while·(a)·↵{↵while·(b)·↵{↵x++;·↵}↵}↵z·=·3;·↵"},
      {"parentheses inside the head", "if·((a)·&&·(b))·x·=·1;·↵z·=·3;·↵",
       "if·((a)·&&·(b))·↵{↵x·=·1;·↵}↵z·=·3;·↵"},
      {"parenthesis in a character literal", "if·(c·==·')')·x·=·1;·↵z·=·3;·↵",
       "if·(c·==·')')·↵{↵x·=·1;·↵}↵z·=·3;·↵"},
      {"; as the last character of a string", "if·(a)·puts(\";\");·↵z·=·3;·↵",
       "if·(a)·↵{↵puts(\";\");·↵}↵z·=·3;·↵"},
      {"two slashes inside a string", "if·(a)·s·=·\"//\";·↵z·=·3;·↵",
       "if·(a)·↵{↵s·=·\"//\";·↵}↵z·=·3;·↵"},
      {"literal right after the ;", "if·(a)·x·=·1;\"s\";·↵z·=·3;·↵",
       "if·(a)·↵{↵x·=·1;↵}\"s\";·↵z·=·3;·↵"},
      {"comment between head and body", "if·(a)·//·c↵·x·=·1;·↵z·=·3;·↵",
       "if·(a)·↵{↵//·c↵·x·=·1;·↵}↵z·=·3;·↵"},
      {"comment after the statement", "if·(a)·x·=·1;·/*·c·*/↵z·=·3;·↵",
       "if·(a)·↵{↵x·=·1;·↵}/*·c·*/↵z·=·3;·↵"},
      {"tab between head and body", "if·(a)→x·=·1;·↵z·=·3;·↵", "if·(a)→↵{↵x·=·1;·↵}↵z·=·3;·↵"},
      {"line feed between head and body", "if·(a)↵·x·=·1;·↵z·=·3;·↵",
       "if·(a)↵·↵{↵x·=·1;·↵}↵z·=·3;·↵"},
      {"two statements on the body's line", "if·(a)·x·=·1;·y·=·2;·↵z·=·3;·↵",
       "if·(a)·↵{↵x·=·1;·↵}y·=·2;·↵z·=·3;·↵"},
      {"end of file inside a body", "if·(a)·x·=·1;", "if·(a)·↵{↵x·=·1;"},
      {"empty input", "", ""},
  });
}


// A literal is one token: its opening quote reaches the trackers, nothing in it does.
TEST(InsertBraces, LiteralsAreOneToken) {
  check_rows({
      {"an escaped backslash closes the literal", "if·(a)·c·=·'\\\\';·↵z;·↵",
       "if·(a)·↵{↵c·=·'\\\\';·↵}↵z;·↵"},
      {"an escaped quote does not", "if·(a)·c·=·'\\'';·↵z;·↵", "if·(a)·↵{↵c·=·'\\'';·↵}↵z;·↵"},
      {"a body opens before an opening quote", "if·(a)·\"x\";·↵z;·↵",
       "if·(a)·↵{↵\"x\";·↵}↵z;·↵"},
      {"a semicolon inside a string ends nothing", "if·(a)·s·=·\"x;·y\";·↵z;·↵",
       "if·(a)·↵{↵s·=·\"x;·y\";·↵}↵z;·↵"},
      {"keywords inside a string are text", "s·=·\"if·(a)·b;\";·↵z;·↵",
       "s·=·\"if·(a)·b;\";·↵z;·↵"},
      {"keywords inside a comment are text", "/*·if·(a)·b;·*/↵z;·↵", "/*·if·(a)·b;·*/↵z;·↵"},
  });
}

// A keyword is a whole word, not the piece of a longer name.
TEST(InsertBraces, KeywordsAreWholeWords) {
  check_rows({
      {"a name that ends in if", "x·=·my_if(a)·+·1;·↵z;·↵", "x·=·my_if(a)·+·1;·↵z;·↵"},
      {"a name that begins with for", "for_each(v)·f();·↵z;·↵", "for_each(v)·f();·↵z;·↵"},
      {"a keyword followed by upper case", "doX·=·1;·↵z;·↵", "doX·=·1;·↵z;·↵"},
      {"a name that begins with while and a digit", "while2(a)·b;·↵z;·↵",
       "while2(a)·b;·↵z;·↵"},
  });
}

// Each wrapped body ends where its statement ends, and an else or a while
// stays with the statement it belongs to.
TEST(InsertBraces, BodiesEndWhereTheirStatementEnds) {
  check_rows({
      {"braced if body inside an unbraced loop",
       "for·(i·=·0;·i·<·n;·i++)·if·(c)·{·↵a;·↵b;·↵}·↵z;·↵",
       "for·(i·=·0;·i·<·n;·i++)·↵{↵if·(c)·↵{·↵a;·↵b;·↵}·↵}↵z;·↵"},
      {"if and else inside an unbraced loop", "for·(i·=·0;·i·<·n;·i++)·if·(c)·x;·↵else·y;·↵z;·↵",
       "for·(i·=·0;·i·<·n;·i++)·↵{↵if·(c)·↵{↵x;·↵}↵else·y;·↵}↵z;·↵"},
      {"else-if chain inside an unbraced loop",
       "for·(i·=·0;·i·<·n;·i++)·if·(a)·x·=·1;·↵else·if·(b)·y·=·2;·↵else·z·=·3;·↵w·=·4;·↵",
       "for·(i·=·0;·i·<·n;·i++)·↵{↵if·(a)·↵{↵x·=·1;·↵}↵else·if·(b)·y·=·2;·↵else·z·=·3;·↵}↵"
       "w·=·4;·↵"},
      {"braced else-if chain inside an unbraced loop",
       "while·(w)·if·(a)·{·↵x;·↵}·↵else·if·(b)·{·↵y;·↵}·↵else·{·↵z;·↵}·↵q;·↵",
       "while·(w)·↵{↵if·(a)·↵{·↵x;·↵}·↵else·if·(b)·{·↵y;·↵}·↵else·{·↵z;·↵}·↵}↵q;·↵"},
      {"else stays with the inner if", "if·(a)·if·(b)·x;·↵else·y;·↵z;·↵",
       "if·(a)·↵{↵if·(b)·↵{↵x;·↵}↵else·y;·↵}↵z;·↵"},
      {"else stays with the outer if", "if·(a)·for·(i·=·0;·i·<·n;·i++)·x;·↵else·y;·↵z;·↵",
       "if·(a)·↵{↵for·(i·=·0;·i·<·n;·i++)·↵{↵x;·↵}↵}↵else·y;·↵z;·↵"},
      {"an empty then-branch keeps its else", "for·(i·=·0;·i·<·n;·i++)·if·(c)·;·↵else·y;·↵z;·↵",
       "for·(i·=·0;·i·<·n;·i++)·↵{↵if·(c)·;·↵else·y;·↵}↵z;·↵"},
      {"a comment between the statement and its else",
       "for·(i·=·0;·i·<·n;·i++)·if·(a)·x;·↵/*·c·*/↵else·y;·↵z;·↵",
       "for·(i·=·0;·i·<·n;·i++)·↵{↵if·(a)·↵{↵x;·↵}↵/*·c·*/↵else·y;·↵}↵z;·↵"},
      {"do-while with a braced body as an if body", "if·(c)·do·↵{·↵x++;·↵}·↵while·(d);·↵z;·↵",
       "if·(c)·↵{↵do·↵{·↵x++;·↵}·↵while·(d);·↵}↵z;·↵"},
      {"do-while with a braced body as a loop body",
       "for·(i·=·0;·i·<·n;·i++)·do·↵{·↵x;·↵}·↵while·(c);·↵z;·↵",
       "for·(i·=·0;·i·<·n;·i++)·↵{↵do·↵{·↵x;·↵}·↵while·(c);·↵}↵z;·↵"},
      {"untracked do statement as an if body", "if·(a)·do·x++;·↵while·(b);·↵else·y;·↵",
       "if·(a)·↵{↵do·x++;·↵while·(b);·↵}↵else·y;·↵"},
      {"empty do body as a loop body", "for·(;;)·do·;·↵while·(x);·↵z;·↵",
       "for·(;;)·↵{↵do·;·↵while·(x);·↵}↵z;·↵"},
      {"a switch as a loop body", "while·(x)·switch·(y)·{·↵case·1:·↵f();·↵}·↵z;·↵",
       "while·(x)·↵{↵switch·(y)·{·↵case·1:·↵f();·↵}·↵}↵z;·↵"},
      {"a compound literal in an unbraced body", "if·(a)·(struct·s){·↵1,·2};·↵z;·↵",
       "if·(a)·↵{↵(struct·s){·↵1,·2};·↵}↵z;·↵"},
      {"a cast after the head", "if·(a)·(void)·f();·↵z;·↵", "if·(a)·↵{↵(void)·f();·↵}↵z;·↵"},
      {"a brace closes the bodies inside it", "{·↵if·(a)·x·↵}·↵z;·↵",
       "{·↵if·(a)·↵{↵x·↵↵}}·↵z;·↵"},
      {"end of input before anything reached the trackers",
       "for·(i·=·0;·i·<·n;·i++)·if·(a)·x;·", "for·(i·=·0;·i·<·n;·i++)·↵{↵if·(a)·↵{↵x;·"},
      {"end of input after the line feed", "for·(i·=·0;·i·<·n;·i++)·if·(a)·x;·↵",
       "for·(i·=·0;·i·<·n;·i++)·↵{↵if·(a)·↵{↵x;·↵}↵}↵"},
  });
}

// Held text is bounded: past the limit the pending bodies close where due.
TEST(InsertBraces, LongCommentBeforeElseEndsTheHold) {
  const std::string comment = "/*" + std::string(5000, 'c') + "*/";
  const std::string input = text("while·(w)·if·(a)·x;·↵") + comment + text("↵else·y;·↵");
  const std::string expected =
      text("while·(w)·↵{↵if·(a)·↵{↵x;·↵}↵}↵") + comment + text("↵else·y;·↵");
  EXPECT_EQ(braces(input), expected);

  const std::string short_comment = "/*" + std::string(100, 'c') + "*/";
  EXPECT_EQ(braces(text("while·(w)·if·(a)·x;·↵") + short_comment + text("↵else·y;·↵z;·↵")),
            text("while·(w)·↵{↵if·(a)·↵{↵x;·↵}↵") + short_comment + text("↵else·y;·↵}↵z;·↵"));
}

// Preprocessor lines are copied as they stand and hide nothing from the code.
TEST(InsertBraces, PreprocessorLinesPassThrough) {
  check_rows({
      {"a macro holding an if", "#define·CHECK(x)·if·(x)·f();↵int·y;·↵",
       "#define·CHECK(x)·if·(x)·f();↵int·y;·↵"},
      {"#if and #else are no keywords", "#if·X↵int·a;·↵#else↵int·b;·↵#endif↵z;·↵",
       "#if·X↵int·a;·↵#else↵int·b;·↵#endif↵z;·↵"},
      {"a continued macro", "#define·M(x)·do·{·\\↵if·(x)·f();·\\↵}·while·(0)↵M(1);·↵",
       "#define·M(x)·do·{·\\↵if·(x)·f();·\\↵}·while·(0)↵M(1);·↵"},
      {"an indented directive", "·→#else↵a;·↵", "·→#else↵a;·↵"},
      {"a directive between a statement and its else",
       "while·(w)·if·(a)·x;·↵#define·Q·1↵else·y;·↵z;·↵",
       "while·(w)·↵{↵if·(a)·↵{↵x;·↵}↵#define·Q·1↵else·y;·↵}↵z;·↵"},
      {"a line feed after a backslash stays in a for head",
       "for·(i·=·0;·\\↵i·<·n;·i++)·x;·↵", "for·(i·=·0;·\\↵i·<·n;·i++)·↵{↵x;·↵}↵"},
      {"a directive inside a for head keeps its line",
       "for·(i·=·0;·↵#ifdef·X↵i·<·n;·↵#endif↵i++)·x;·↵",
       "for·(i·=·0;·↵#ifdef·X↵i·<·n;·↵#endif↵i++)·↵{↵x;·↵}↵"},
  });
}

// A do followed on its line by its statement wraps that statement.
TEST(InsertBraces, DoFollowedByItsStatement) {
  check_rows({
      {"a statement that begins with no letter", "do·++i;·↵while·(--z);·↵w;·↵",
       "do·↵{↵++i;·↵}↵while·(--z);·↵w;·↵"},
      {"an empty body", "do·;·↵while·(x);·↵z;·↵", "do·;·↵while·(x);·↵z;·↵"},
      {"as an if body", "if·(a)·do·++i;·↵while·(--z);·↵w;·↵",
       "if·(a)·↵{↵do·↵{↵++i;·↵}↵while·(--z);·↵}↵w;·↵"},
  });
}

}  // namespace
}  // namespace qel
