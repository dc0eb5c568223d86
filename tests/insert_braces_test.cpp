/*
 * Feeds C source text through insert_braces_stream and compares the result with expected text,
 * which shows where a brace pair goes around the body of an if, else, for, while or do. Table rows
 * in marked notation are decoded by text(), run through braces() and compared in visible form,
 * read whole, in pieces, or both. Where no exact output is written down, weaker properties are
 * compared instead: the text without layout and braces, the brace balance, and a statement tree.
 * For the tree, ProgramMaker generates random programs and TreePrinter parses them before and
 * after the pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "qel/phases.h"
#include "test_util.h"

namespace qel {
namespace {

// Rows are written with visible marks: "·" a blank, "→" a tab, "↵" a line feed.
std::string text(std::string_view marked) {
  // Bytes that begin none of the three marks are copied one at a time, so a raw carriage return in
  // a row reaches the pass unchanged.
  std::string out;
  for (std::size_t i = 0; i < marked.size();) {
    // In UTF-8 this mark is two bytes and the other two marks are three bytes each, hence the
    // different lengths and steps. substr clamps at the end of the text, so a short tail just
    // fails to match. For example "a·b" is four bytes and decodes to the three bytes "a b".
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

std::string braces(std::string_view input) { return test::run_stream(insert_braces_stream, input); }

struct Row {
  // Plain C strings, so a row ends at its first zero byte. Input with an embedded zero needs a
  // std::string with an explicit length, as the malformed inputs have.
  const char* name;
  const char* input;
  const char* expected;
};

void check_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    // The trace lasts for one loop turn and names the row in a failure. EXPECT rather than ASSERT
    // lets the remaining rows run after one fails.
    SCOPED_TRACE(row.name);
    const std::string input = text(row.input);
    EXPECT_EQ(test::visible(braces(input)), test::visible(text(row.expected)))
        << "input:\n"
        << test::visible(input);
  }
}

std::string lines(std::initializer_list<const char*> marked_lines) {
  std::string out;
  // The separator goes before each line except the first, so nothing follows the last line: {"a",
  // "b"} gives "a", a line feed and "b". Text that must end in a line feed needs an empty string
  // as its last entry. An empty first entry, as in the worked example, yields a leading line feed.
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
  // An added opening brace is a line feed, "{" and a line feed; an added closing brace is a line
  // feed and "}", and the line feed already in the input ends that line. A brace that was already
  // there only moves to a line of its own: "i++)·{·" becomes "i++)·" and then "{·". Blanks stay
  // where they were, so "continue;·" keeps its blank before the added line feed.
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
  // Nested bodies that end at the same semicolon each add their own line feed and "}". In
  // "if·(a)·if·(b)·x·=·1;·↵" the input's single line feed follows the second "}", giving
  // "x·=·1;·↵}↵}↵". A line feed that already follows do is kept in front of the added one, so
  // "do↵n++;" becomes "do↵↵{↵n++;". An empty body, a lone ";", gets no pair.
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
  // What follows an else decides who owns the next if. After a tab the two words count as one
  // else-if, so only the if's body is wrapped. After a line feed the else has a body of its own,
  // and two pairs close at the same semicolon. "else→idx++;" begins like an if but is an ordinary
  // statement, so the choice cannot be made on the letter i alone.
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
      {"end of file inside a body: the body never closes, so it gets no braces", "if·(a)·x·=·1;",
       "if·(a)·x·=·1;"},
      {"empty input", "", ""},
  });
}

// A literal is one token: its opening quote reaches the trackers, nothing in it does.
TEST(InsertBraces, LiteralsAreOneToken) {
  // The rows are escaped twice, once for C++ and once for the C text under test. '\\\\' here is
  // '\\' in the input, a complete literal holding one backslash. '\\'' here is '\'' in the input,
  // where the middle quote is escaped and the third one closes. If the two were confused, the
  // semicolon after the literal would be read as part of it and the body would not end there.
  check_rows({
      {"an escaped backslash closes the literal", "if·(a)·c·=·'\\\\';·↵z;·↵",
       "if·(a)·↵{↵c·=·'\\\\';·↵}↵z;·↵"},
      {"an escaped quote does not", "if·(a)·c·=·'\\'';·↵z;·↵", "if·(a)·↵{↵c·=·'\\'';·↵}↵z;·↵"},
      {"a body opens before an opening quote", "if·(a)·\"x\";·↵z;·↵", "if·(a)·↵{↵\"x\";·↵}↵z;·↵"},
      {"a semicolon inside a string ends nothing", "if·(a)·s·=·\"x;·y\";·↵z;·↵",
       "if·(a)·↵{↵s·=·\"x;·y\";·↵}↵z;·↵"},
      {"keywords inside a string are text", "s·=·\"if·(a)·b;\";·↵z;·↵", "s·=·\"if·(a)·b;\";·↵z;·↵"},
      {"keywords inside a comment are text", "/*·if·(a)·b;·*/↵z;·↵", "/*·if·(a)·b;·*/↵z;·↵"},
  });
}

// A keyword is a whole word, not the piece of a longer name.
TEST(InsertBraces, KeywordsAreWholeWords) {
  // Underscores, digits and upper-case letters count as parts of a name on either side of the
  // keyword's letters. "my_if(a)" looks like a head from its last two letters on, and "while2(a)"
  // from its first five.
  check_rows({
      {"a name that ends in if", "x·=·my_if(a)·+·1;·↵z;·↵", "x·=·my_if(a)·+·1;·↵z;·↵"},
      {"a name that begins with for", "for_each(v)·f();·↵z;·↵", "for_each(v)·f();·↵z;·↵"},
      {"a keyword followed by upper case", "doX·=·1;·↵z;·↵", "doX·=·1;·↵z;·↵"},
      {"a name that begins with while and a digit", "while2(a)·b;·↵z;·↵", "while2(a)·b;·↵z;·↵"},
  });
}

// Each wrapped body ends where its statement ends, and an else or a while
// stays with the statement it belongs to.
TEST(InsertBraces, BodiesEndWhereTheirStatementEnds) {
  // A loop around an if cannot close at the if's semicolon, because an else may still follow. In
  // "if·(c)·x;·↵else·y;·↵" under a for, the inner pair closes after x, while the for's pair closes
  // only after "else·y;". The last two rows differ by one line feed: with nothing but a blank
  // after the semicolon, neither body counts as closed and neither gets braces; with the line feed
  // both close.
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
      {"a brace closes the bodies inside it", "{·↵if·(a)·x·↵}·↵z;·↵", "{·↵if·(a)·↵{↵x·↵↵}}·↵z;·↵"},
      {"end of input before anything reached the trackers: no body closes, none gets braces",
       "for·(i·=·0;·i·<·n;·i++)·if·(a)·x;·", "for·(i·=·0;·i·<·n;·i++)·if·(a)·x;·"},
      {"end of input after the line feed", "for·(i·=·0;·i·<·n;·i++)·if·(a)·x;·↵",
       "for·(i·=·0;·i·<·n;·i++)·↵{↵if·(a)·↵{↵x;·↵}↵}↵"},
  });
}

// A blank glues a keyword to the word before it ("else if", "do x"), so no
// tracker takes it; the statement it begins still ends where C ends it.
TEST(InsertBraces, UntrackedStatementsKeepTheirEnds) {
  // These rows turn on semicolons that do not end the enclosing body. In
  // "for·(;;)·do·if·(a)·x;·↵else·y;·↵while·(b);" there are three after the head, and the for's
  // pair must close at the third. Closing at either of the first two would cut the do off from its
  // while.
  check_rows({
      {"if and else inside an untracked do", "for·(;;)·do·if·(a)·x;·↵else·y;·↵while·(b);·↵z;·↵",
       "for·(;;)·↵{↵do·if·(a)·x;·↵else·y;·↵while·(b);·↵}↵z;·↵"},
      {"an untracked do after else", "for·(;;)·if·(a)·x;·↵else·do·y;·↵while·(b);·↵z;·↵",
       "for·(;;)·↵{↵if·(a)·↵{↵x;·↵}↵else·do·y;·↵while·(b);·↵}↵z;·↵"},
      {"an untracked do as the branch of an else-if",
       "for·(;;)·if·(a)·x;·↵else·if·(b)·do·y;·↵while·(c);·↵z;·↵",
       "for·(;;)·↵{↵if·(a)·↵{↵x;·↵}↵else·if·(b)·do·y;·↵while·(c);·↵}↵z;·↵"},
      {"an untracked do as the body of an untracked for",
       "for·(;;)·if·(a)·x;·↵else·for·(;;)·do·y;·↵while·(c);·↵z;·↵",
       "for·(;;)·↵{↵if·(a)·↵{↵x;·↵}↵else·for·(;;)·do·y;·↵while·(c);·↵}↵z;·↵"},
      {"a braced then-branch ends a do body, not the loop around it",
       "for·(;;)·do↵if·(a)·{·↵x;·↵}·↵while·(b);·↵z;·↵",
       "for·(;;)·↵{↵do↵↵{↵if·(a)·↵{·↵x;·↵}·↵}↵while·(b);·↵}↵z;·↵"},
  });
}

// Held text is bounded: past the limit the pending bodies close where due.
TEST(InsertBraces, LongCommentBeforeElseEndsTheHold) {
  // This comment is 5004 bytes long and the short one below is 104, so the limit on held text lies
  // somewhere between. With the long one both pairs close before the comment. With the short one
  // only the if's pair closes there, and the while's pair reaches past the else.
  const std::string comment = "/*" + std::string(5000, 'c') + "*/";
  const std::string input = text("while·(w)·if·(a)·x;·↵") + comment + text("↵else·y;·↵");
  const std::string expected =
      text("while·(w)·↵{↵if·(a)·↵{↵x;·↵}↵}↵") + comment + text("↵else·y;·↵");
  // Compared raw, without test::visible, since these strings contain no marks once text() has
  // decoded the short parts.
  EXPECT_EQ(braces(input), expected);

  const std::string short_comment = "/*" + std::string(100, 'c') + "*/";
  EXPECT_EQ(braces(text("while·(w)·if·(a)·x;·↵") + short_comment + text("↵else·y;·↵z;·↵")),
            text("while·(w)·↵{↵if·(a)·↵{↵x;·↵}↵") + short_comment + text("↵else·y;·↵}↵z;·↵"));
}

// The text after an added brace is held until its pair is certain; a body
// that holds more than a mebibyte keeps no braces, so the held text stays
// bounded, while the bodies inside it keep theirs.
TEST(InsertBraces, AHugeBodyKeepsNoBracesAndTheBodiesInsideItKeepTheirs) {
  // Thirteen bytes once decoded: "if (a) b++; " is twelve and the line feed is one.
  const std::string statement = text("if·(a)·b++;·↵");
  // The division rounds down, so one more statement is added to get past the target. 1,048,576 +
  // 4,096 is 1,052,672; divided by 13 that is 80,974, plus one gives 80,975 statements, or
  // 1,052,675 bytes of input. If the bound changes, this figure must stay above it, or the for
  // below would keep its braces and the expectation would fail.
  const std::size_t count = ((std::size_t{1} << 20) + 4096) / statement.size() + 1;
  std::string block, braced;
  for (std::size_t i = 0; i < count; ++i) {
    block += statement;
    braced += text("if·(a)·↵{↵b++;·↵}↵");
  }
  const std::string input = text("for·(;;)·if·(x)·{↵") + block + text("}↵z;·↵");
  // Only the for loses its pair. The if's own brace was in the input, so it is still moved to its
  // own line, and each small if inside is still wrapped.
  EXPECT_EQ(braces(input), text("for·(;;)·if·(x)·↵{↵") + braced + text("}↵z;·↵"));

  // Just under the bound the outer body keeps its braces.
  const std::string small = text("for·(;;)·if·(x)·{↵") + text("if·(a)·b++;·↵") + text("}↵z;·↵");
  // The same shape with one inner statement in place of the 80,975. Now the for's pair appears as
  // well, which ties its absence above to size and not to the nesting.
  EXPECT_EQ(braces(small), text("for·(;;)·↵{↵if·(x)·↵{↵if·(a)·↵{↵b++;·↵}↵}↵}↵z;·↵"));
}

// Preprocessor lines are copied as they stand and hide nothing from the code.
TEST(InsertBraces, PreprocessorLinesPassThrough) {
  // The text of a directive must neither open a body nor end one. The "#define" between "x;" and
  // its else is passed over while the while's pair stays pending, so that pair still closes after
  // the else branch. Inside a for head the line feeds around a directive have to stay, because a
  // "#" is a directive only at the start of a line.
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
      {"a line feed after a backslash stays in a for head", "for·(i·=·0;·\\↵i·<·n;·i++)·x;·↵",
       "for·(i·=·0;·\\↵i·<·n;·i++)·↵{↵x;·↵}↵"},
      {"a directive inside a for head keeps its line",
       "for·(i·=·0;·↵#ifdef·X↵i·<·n;·↵#endif↵i++)·x;·↵",
       "for·(i·=·0;·↵#ifdef·X↵i·<·n;·↵#endif↵i++)·↵{↵x;·↵}↵"},
  });
}

// Joining a split for head never merges two tokens or opens a comment.
TEST(InsertBraces, JoinedForHeadsKeepTheirTokens) {
  // A line feed goes when a blank or tab stands next to it, or when the characters on its two
  // sides cannot join. Dropping it elsewhere would change the tokens: "int↵i" would become "inti",
  // "+↵+" would become "++", "/↵*" would open a comment, and L before a string would become its
  // prefix.
  check_rows({
      {"line feeds after blanks are dropped", "for·(i·=·0;·↵i·<·n;·↵i++)·x;·↵",
       "for·(i·=·0;·i·<·n;·i++)·↵{↵x;·↵}↵"},
      {"a line feed before blanks is dropped", "for·(i·=·0;↵·i·<·n;↵→i++)·x;·↵",
       "for·(i·=·0;·i·<·n;→i++)·↵{↵x;·↵}↵"},
      {"a line feed between punctuation and a name is dropped", "for·(i·=·0;↵i·<·n;·i++)·x;·↵",
       "for·(i·=·0;i·<·n;·i++)·↵{↵x;·↵}↵"},
      {"two names stay apart", "for·(int↵i·=·0;·i·<·n;·i++)·x;·↵",
       "for·(int↵i·=·0;·i·<·n;·i++)·↵{↵x;·↵}↵"},
      {"a slash and an asterisk stay apart", "for·(i·=·a·/↵*p;·i;·i--)·x;·↵",
       "for·(i·=·a·/↵*p;·i;·i--)·↵{↵x;·↵}↵"},
      {"two operators stay apart", "for·(i·=·a·+↵+b;·i;·i--)·x;·↵",
       "for·(i·=·a·+↵+b;·i;·i--)·↵{↵x;·↵}↵"},
      {"a prefix and a string stay apart", "for·(p·=·L↵\"x\";·*p;·p++)·x;·↵",
       "for·(p·=·L↵\"x\";·*p;·p++)·↵{↵x;·↵}↵"},
  });
  // However far the "#" is indented.
  const std::string indent(100, ' ');
  EXPECT_EQ(braces("for (i = 0;\n" + indent + "#if X\ni < n;\n#endif\ni++) x;\n"),
            "for (i = 0;\n" + indent + "#if X\ni < n;\n#endif\ni++) \n{\nx;\n}\n");
}

// A do followed on its line by its statement wraps that statement.
TEST(InsertBraces, DoFollowedByItsStatement) {
  // The statement after do is wrapped here because "+" is no letter. "do·n++;" in the second
  // worked example stays as it is, since there the blank glues the two words. As an if body, the
  // do's pair closes before its while and the if's pair after it.
  check_rows({
      {"a statement that begins with no letter", "do·++i;·↵while·(--z);·↵w;·↵",
       "do·↵{↵++i;·↵}↵while·(--z);·↵w;·↵"},
      {"an empty body", "do·;·↵while·(x);·↵z;·↵", "do·;·↵while·(x);·↵z;·↵"},
      {"as an if body", "if·(a)·do·++i;·↵while·(--z);·↵w;·↵",
       "if·(a)·↵{↵do·↵{↵++i;·↵}↵while·(--z);·↵}↵w;·↵"},
  });
}

// Each row read whole (when asked) and cut into pieces of every given size,
// as from a pipe.
void check_rows_in_pieces(const std::vector<Row>& rows, std::initializer_list<std::size_t> pieces,
                          bool also_whole = true) {
  for (const Row& row : rows) {
    // Piece sizes count decoded bytes, not marks, because the row is decoded before it is cut.
    const std::string input = text(row.input);
    // Computed once per row: how the input is cut must not show in the output, so one expected
    // text serves all the sizes.
    const std::string expected = test::visible(text(row.expected));
    SCOPED_TRACE(row.name);
    if (also_whole) {
      EXPECT_EQ(test::visible(braces(input)), expected) << "input:\n" << test::visible(input);
    }
    for (std::size_t piece : pieces) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      // A new source and a new sink for each size, so a run starts at the beginning of the input
      // and collects only its own output.
      test::ChunkedSource in(input, piece);
      StringSink out;
      insert_braces_stream(in, out);
      EXPECT_EQ(test::visible(out.text()), expected) << "input:\n" << test::visible(input);
    }
  }
}

// The runs copied in bulk end at a piece's end too: the word, the heads and
// the contexts they leave must read on as if the input were whole.
TEST(InsertBraces, InputInPiecesReadsAsWhole) {
  // Small sizes put a piece's end at different places in the same keyword. In the second row while
  // occupies bytes 19 to 23. Pieces of 4 or 5 end after its w, pieces of 3 or 7 after "wh", pieces
  // of 2 after "whi", and pieces of 6 or 8 right after the whole word. Pieces of 1 end after each
  // letter. A word kept only within one piece would be missed in some of these runs.
  const std::vector<Row> rows = {
      {"a long name, then a keyword", "abcdefghi;·↵if·(a)·b;·↵", "abcdefghi;·↵if·(a)·↵{↵b;·↵}↵"},
      {"a long glued name, then a keyword", "abcdefgh·ijk·=·1;·↵while·(a)·b++;·↵",
       "abcdefgh·ijk·=·1;·↵while·(a)·↵{↵b++;·↵}↵"},
      {"a keyword glued across a blank", "x;·↵i·f·(a)·b;·↵", "x;·↵i·f·(a)·↵{↵b;·↵}↵"},
      {"a name character before the letters", "X·if(a)·b;·↵Xif(a)·b;·↵",
       "X·if(a)·↵{↵b;·↵}↵Xif(a)·b;·↵"},
      {"comments", "/*·a·long·comment·*/·if·(a)·b;·↵//·if·(a)↵c;·↵",
       "/*·a·long·comment·*/·if·(a)·↵{↵b;·↵}↵//·if·(a)↵c;·↵"},
      {"literals with escapes", "s·=·\"a·b\\\"·c\";·if·(a)·t·=·'\\'';·↵",
       "s·=·\"a·b\\\"·c\";·if·(a)·↵{↵t·=·'\\'';·↵}↵"},
      {"braces that close no body", "{·{·x;·}·}·if·(a)·b;·↵", "{·{·x;·}·}·if·(a)·↵{↵b;·↵}↵"},
      {"a for head over three lines", "for·(i·=·0;↵i·<·n;↵i++)·x++;·↵",
       "for·(i·=·0;i·<·n;i++)·↵{↵x++;·↵}↵"},
      {"a keyword on a preprocessor line", "#define·A·if·(x)↵if·(a)·b;·↵",
       "#define·A·if·(x)↵if·(a)·↵{↵b;·↵}↵"},
  };
  check_rows_in_pieces(rows, {1, 2, 3, 4, 5, 6, 7, 8}, /*also_whole=*/false);
}

// Long lines of code, where whole stretches are copied at once: what lies
// inside them still counts byte by byte, however the input is cut.
TEST(InsertBraces, LongLinesReadAsTheirBytes) {
  const std::vector<Row> rows = {
      {"a head after a long statement",
       "unsigned·long·value·=·compute(x,·y)·+·other;·if·(value·>·limit)·value·=·limit;·↵",
       "unsigned·long·value·=·compute(x,·y)·+·other;·if·(value·>·limit)·↵{↵value·=·limit;·↵}↵"},
      {"a keyword where a stretch ends", "abcdefghijk·=·1;if·(a)·b;·↵",
       "abcdefghijk·=·1;if·(a)·↵{↵b;·↵}↵"},
      {"braces and a head inside a comment", "x·=·1;·/*·if·(a)·{·b;·}·*/·y·=·2;·if·(a)·b;·↵",
       "x·=·1;·/*·if·(a)·{·b;·}·*/·y·=·2;·if·(a)·↵{↵b;·↵}↵"},
      {"braces and a semicolon inside a string in a body",
       "if·(a)·puts(\"while·(1)·{·x;·}\");·↵z;·↵", "if·(a)·↵{↵puts(\"while·(1)·{·x;·}\");·↵}↵z;·↵"},
      {"a character literal in a head", "x·=·y;·while·(s[i]·!=·'\\0')·i++;·↵",
       "x·=·y;·while·(s[i]·!=·'\\0')·↵{↵i++;·↵}↵"},
      {"nested parentheses in a head", "if·(check(a,·(b·+·c)·*·d)·&&·ok(e))·run(f);·↵",
       "if·(check(a,·(b·+·c)·*·d)·&&·ok(e))·↵{↵run(f);·↵}↵"},
      {"a line comment in a for head keeps its line feed",
       "for·(i·=·0;·//·start↵i·<·n;·i++)·total·+=·i;·↵",
       "for·(i·=·0;·//·start↵i·<·n;·i++)·↵{↵total·+=·i;·↵}↵"},
      {"the star of an opener closes nothing", "x·=·1;·/*/·if·(a)·b;·*/·y;·if·(a)·c;·↵",
       "x·=·1;·/*/·if·(a)·b;·*/·y;·if·(a)·↵{↵c;·↵}↵"},
      {"escaped quotes inside a string", "s·=·\"say·\\\"if·(x)·y;\\\"\";·if·(a)·b;·↵",
       "s·=·\"say·\\\"if·(x)·y;\\\"\";·if·(a)·↵{↵b;·↵}↵"},
      {"a comment opener opens a body", "count·=·count·+·1;·else/*·x·*/·y;·↵",
       "count·=·count·+·1;·else↵{↵/*·x·*/·y;·↵}↵"},
  };
  // The sizes 15, 16 and 17 move the first cut one byte at a time, and 31 gives longer pieces than
  // the other tables with fixed sizes use.
  check_rows_in_pieces(rows, {1, 2, 3, 7, 15, 16, 17, 31});
}

// A body's first word and the statement end that closes it are taken a
// stretch at a time where the input allows: the word's letters, what may
// follow them and the blanks before the line feed still count one by one,
// however the input is cut.
TEST(InsertBraces, BodiesOpenAndCloseAsTheirBytes) {
  // Only blanks after the semicolon stay inside the pair. In "x;··→↵" the two blanks are kept
  // before the added line feed, the pair closes at the tab, and the tab lands after the "}". "dot"
  // and "abort" must be read past their first letters before they can be told from do or an
  // ordinary name, and in "x·if·(b)" the inner if is glued to x and opens no body.
  const std::vector<Row> rows = {
      {"a body that begins with a name", "if·(a)·abort·();·↵z;·↵", "if·(a)·↵{↵abort·();·↵}↵z;·↵"},
      {"a name that begins with do", "for·(;;)·dot·=·1;·↵z;·↵", "for·(;;)·↵{↵dot·=·1;·↵}↵z;·↵"},
      {"a name with a digit", "while·(a)·b2·=·c;·↵", "while·(a)·↵{↵b2·=·c;·↵}↵"},
      {"a name longer than any keyword", "if·(a)·abcdefghijkl·=·1;·↵",
       "if·(a)·↵{↵abcdefghijkl·=·1;·↵}↵"},
      {"an upper-case letter first", "if·(a)·Xy;·↵", "if·(a)·↵{↵Xy;·↵}↵"},
      {"several blanks before the body", "if·(a)···x;↵z;↵", "if·(a)···↵{↵x;↵}↵z;↵"},
      {"a loop as the body", "if·(a)··while·(b)·y;·↵", "if·(a)··↵{↵while·(b)·↵{↵y;·↵}↵}↵"},
      {"an untracked do as the body", "if·(a)·do·x;·while(b);·↵", "if·(a)·↵{↵do·x;·while(b);·↵}↵"},
      {"a head glued to the body's first word", "if·(a)·x·if·(b)·y;·↵z;·↵",
       "if·(a)·↵{↵x·if·(b)·y;·↵}↵z;·↵"},
      {"more code after the statement end", "if·(a)·x;·y;·↵", "if·(a)·↵{↵x;·↵}y;·↵"},
      {"a tab before the line feed", "if·(a)·x;··→↵z;·↵", "if·(a)·↵{↵x;··↵}→↵z;·↵"},
      {"two bodies end at one semicolon", "while·(a)·for·(;;)·x;·↵z;·↵",
       "while·(a)·↵{↵for·(;;)·↵{↵x;·↵}↵}↵z;·↵"},
      {"an if body inside a loop waits for its else", "for·(;;)·if·(a)·x;·↵else·y;·↵",
       "for·(;;)·↵{↵if·(a)·↵{↵x;·↵}↵else·y;·↵}↵"},
      {"a keyword just before the semicolon", "if·(a)·b·=·else;·↵z;·↵",
       "if·(a)·↵{↵b·=·else↵{↵;·↵}↵}↵z;·↵"},
      {"a body on the next line", "if·(a)·↵abort·();·↵z;·↵", "if·(a)·↵↵{↵abort·();·↵}↵z;·↵"},
      {"blank lines and blanks before the body", "while·(a)·↵↵··x·=·1;·↵",
       "while·(a)·↵↵··↵{↵x·=·1;·↵}↵"},
      {"a label on the next line", "if·(a)·↵again:·x;·↵z;·↵", "if·(a)·↵↵{↵again:·x;·↵}↵z;·↵"},
      {"a head on the next line", "for·(;;)·↵if·(b)·y;·↵z;·↵",
       "for·(;;)·↵↵{↵if·(b)·↵{↵y;·↵}↵}↵z;·↵"},
      {"an upper-case name on the next line", "if·(a)·↵Xy;·↵z;·↵", "if·(a)·↵↵{↵Xy;·↵}↵z;·↵"},
  };
  check_rows_in_pieces(rows, {1, 2, 3, 4, 5, 7, 9, 16});
}

// Preprocessor lines are copied a stretch at a time: where one begins and
// ends still counts byte by byte, however the input is cut.
TEST(InsertBraces, PreprocessorLinesInPiecesReadAsWhole) {
  const std::vector<Row> rows = {
      {"a line continued by a backslash", "#define·A·if·(x)\\↵··y;↵if·(a)·b;·↵",
       "#define·A·if·(x)\\↵··y;↵if·(a)·↵{↵b;·↵}↵"},
      {"two lines in a row", "#if·1↵#endif↵if·(a)·b;·↵", "#if·1↵#endif↵if·(a)·↵{↵b;·↵}↵"},
      {"blanks before the hash", "x;↵··#·define·Q↵if·(a)·b;·↵", "x;↵··#·define·Q↵if·(a)·↵{↵b;·↵}↵"},
      {"a hash inside a line", "a·#·b;↵if·(a)·b;·↵", "a·#·b;↵if·(a)·↵{↵b;·↵}↵"},
      {"a stray quote", "#error·don't↵if·(a)·b;·↵", "#error·don't↵if·(a)·↵{↵b;·↵}↵"},
      {"a comment over two lines", "#x·/*·c↵·*/·y↵if·(a)·b;·↵", "#x·/*·c↵·*/·y↵if·(a)·↵{↵b;·↵}↵"},
      {"a line between a head and its body", "if·(a)↵#if·X↵b;↵#endif↵c;↵",
       "if·(a)↵#if·X↵b;↵#endif↵c;↵"},
      {"a line between a statement and an else", "if·(a)·b;·↵#else↵else·c;↵",
       "if·(a)·↵{↵b;·↵}↵#else↵else·c;↵"},
  };
  check_rows_in_pieces(rows, {1, 2, 3, 5, 8, 16, 17});
}

// Each row read whole and in pieces of every size up to its length.
void check_rows_in_every_piece(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    const std::string input = text(row.input);
    const std::string expected = test::visible(text(row.expected));
    SCOPED_TRACE(row.name);
    EXPECT_EQ(test::visible(braces(input)), expected) << "input:\n" << test::visible(input);
    // Sizes run from single bytes up to the whole input in one piece, so a cut falls at each
    // position at least once. A row of n bytes is read n times here, which suits short rows only.
    // Empty input skips this loop and is covered by the whole read above.
    for (std::size_t piece = 1; piece <= input.size(); ++piece) {
      test::ChunkedSource in(input, piece);
      StringSink out;
      insert_braces_stream(in, out);
      // ASSERT returns from this helper at the first size that fails, so one broken row does not
      // repeat its message for each remaining size. The rows after it are not run in that case.
      ASSERT_EQ(test::visible(out.text()), expected) << "pieces of " << piece << ", input:\n"
                                                     << test::visible(input);
    }
  }
}

// Each branch of a conditional is read as if the others were absent; after
// "#endif" the text goes on as after the first branch. No added pair crosses
// a conditional line: where one would, the body keeps no braces, and the
// bodies inside it are judged on their own.
TEST(InsertBraces, ConditionalBranchesAreAlternatives) {
  // A pair is certain only when the head, the body's start and its end are the same whichever
  // branch is taken. "foo(1,·↵#ifdef·A↵2,·↵#else↵3,·↵#endif↵4);" begins and ends outside the
  // conditional, so it keeps its pair. Move the ");" into the branches and the one opening brace
  // would need a close in each, so none is added. Since reading goes on from the first branch's
  // state, "g·(n;" left open there leaves the later if inside parentheses, where it is no head.
  check_rows_in_every_piece({
      {"alternative heads share one body after #endif, which keeps no braces",
       "#if·A↵if·(a·>·b)↵#else↵if·(a·>=·b)↵#endif↵abort·();·↵z;·↵",
       "#if·A↵if·(a·>·b)↵#else↵if·(a·>=·b)↵#endif↵abort·();·↵z;·↵"},
      {"a body begun in a branch after its head keeps no braces",
       "if·(x)·↵#ifdef·A↵foo();·↵#else↵bar();·↵#endif↵z;·↵",
       "if·(x)·↵#ifdef·A↵foo();·↵#else↵bar();·↵#endif↵z;·↵"},
      {"a body still open at #else keeps no braces",
       "if·(x)·↵#ifdef·A↵foo(1,·↵#else↵foo(2,·↵#endif↵3);·↵z;·↵",
       "if·(x)·↵#ifdef·A↵foo(1,·↵#else↵foo(2,·↵#endif↵3);·↵z;·↵"},
      {"a body that holds a whole conditional keeps its braces",
       "if·(x)·foo(1,·↵#ifdef·A↵2,·↵#else↵3,·↵#endif↵4);·↵z;·↵",
       "if·(x)·↵{↵foo(1,·↵#ifdef·A↵2,·↵#else↵3,·↵#endif↵4);·↵}↵z;·↵"},
      {"a body that ends inside a conditional begun in it keeps no braces",
       "if·(x)·foo(1,·↵#ifdef·A↵2);·↵#else↵3);·↵#endif↵z;·↵",
       "if·(x)·foo(1,·↵#ifdef·A↵2);·↵#else↵3);·↵#endif↵z;·↵"},
      {"a body wholly inside one branch keeps its braces",
       "#ifdef·A↵if·(x)·a();·↵#else↵if·(y)·b();·↵#endif↵z;·↵",
       "#ifdef·A↵if·(x)·↵{↵a();·↵}↵#else↵if·(y)·↵{↵b();·↵}↵#endif↵z;·↵"},
      {"a call closed in both branches leaves later heads whole",
       "f(1,·↵#ifdef·X↵2);·↵#else↵3);·↵#endif↵if·((a))·b;·↵",
       "f(1,·↵#ifdef·X↵2);·↵#else↵3);·↵#endif↵if·((a))·↵{↵b;·↵}↵"},
      {"a head begun in both branches",
       "#ifdef·GUNZIP↵if·(!(w·&·1)·||·↵#else↵if·(↵#endif↵((b·<<·8)·+·h)·%·31)·{·↵x;·↵}·↵"
       "if·(f(a))·y;·↵",
       "#ifdef·GUNZIP↵if·(!(w·&·1)·||·↵#else↵if·(↵#endif↵((b·<<·8)·+·h)·%·31)·↵{·↵x;·↵}·↵"
       "if·(f(a))·↵{↵y;·↵}↵"},
      {"#elif begins an alternative too",
       "if·(x)·↵#if·A↵a();·↵#elif·B↵b();·↵#else↵c();·↵#endif↵z;·↵",
       "if·(x)·↵#if·A↵a();·↵#elif·B↵b();·↵#else↵c();·↵#endif↵z;·↵"},
      {"conditionals nest", "if·(x)·↵#if·A↵#if·B↵a();·↵#else↵b();·↵#endif↵#else↵c();·↵#endif↵z;·↵",
       "if·(x)·↵#if·A↵#if·B↵a();·↵#else↵b();·↵#endif↵#else↵c();·↵#endif↵z;·↵"},
      {"a conditional between a head and its body", "if·(a)·↵#ifdef·X↵x;·↵#endif↵y;·↵",
       "if·(a)·↵#ifdef·X↵x;·↵#endif↵y;·↵"},
      {"an if and else-if chain whose links stand in separate groups",
       "#ifdef·A↵if·(a)·{·↵x;·↵}·else↵#endif↵#ifdef·B↵if·(b)·y;·↵#endif↵z;·↵",
       "#ifdef·A↵if·(a)·↵{·↵x;·↵}·else↵#endif↵#ifdef·B↵if·(b)·↵{↵y;·↵}↵#endif↵z;·↵"},
      {"an inner head in a group between the outer head and the body",
       "if·(ioctl(f)·==·-1)↵#ifdef·__sun↵if·(errno·!=·EINVAL)↵#endif↵fatal(\"x\");·↵z;·↵",
       "if·(ioctl(f)·==·-1)↵#ifdef·__sun↵if·(errno·!=·EINVAL)↵#endif↵fatal(\"x\");·↵z;·↵"},
      {"a body that ends before a conditional keeps its braces",
       "if·(a)·↵x·=·1;·↵#ifdef·DEBUG↵log();·↵#endif↵z;·↵",
       "if·(a)·↵↵{↵x·=·1;·↵}↵#ifdef·DEBUG↵log();·↵#endif↵z;·↵"},
      {"an else that may begin a branch takes the outer body's braces away",
       "if·(a)·↵if·(b)·↵r·=·2;·↵#ifdef·B↵else↵r·=·3;·↵#endif↵z;·↵",
       "if·(a)·↵if·(b)·↵↵{↵r·=·2;·↵}↵#ifdef·B↵else↵↵{↵r·=·3;·↵}↵#endif↵z;·↵"},
      {"an else at the start of a later branch",
       "for·(;;)·if·(a)·x;·↵#ifdef·B↵y;·↵#else↵else·z;·↵#endif↵q;·↵",
       "for·(;;)·if·(a)·↵{↵x;·↵}↵#ifdef·B↵y;·↵#else↵else·z;·↵#endif↵q;·↵"},
      {"an else right after the #endif", "while·(w)·if·(a)·x;·↵#ifdef·B↵y();·↵#endif↵else·z;·↵q;·↵",
       "while·(w)·if·(a)·↵{↵x;·↵}↵#ifdef·B↵y();·↵#endif↵else·z;·↵q;·↵"},
      {"a while that may follow a do body in a branch",
       "for·(;;)·do·↵x++;·↵#ifdef·B↵while·(a);·↵#endif↵q;·↵",
       "for·(;;)·do·↵↵{↵x++;·↵}↵#ifdef·B↵while·(a);·↵#endif↵q;·↵"},
      {"no else in any branch: the closes and the pending else come before #else",
       "#if·A↵while·(w)·if·(a)·x;·↵#else↵q;·↵#endif↵z;·↵",
       "#if·A↵while·(w)·↵{↵if·(a)·↵{↵x;·↵}↵}↵#else↵q;·↵#endif↵z;·↵"},
      {"#endif without #if is an ordinary line", "while·(w)·if·(a)·x;·↵#endif↵else·y;·↵z;·↵",
       "while·(w)·↵{↵if·(a)·↵{↵x;·↵}↵#endif↵else·y;·↵}↵z;·↵"},
      {"#else without #if is an ordinary line", "while·(w)·if·(a)·x;·↵#else↵else·y;·↵z;·↵",
       "while·(w)·↵{↵if·(a)·↵{↵x;·↵}↵#else↵else·y;·↵}↵z;·↵"},
      {"blanks and tabs may stand around the hash",
       "if·(x)·↵··#·→·ifdef·A↵foo();·↵#·else↵bar();·↵#endif↵z;·↵",
       "if·(x)·↵··#·→·ifdef·A↵foo();·↵#·else↵bar();·↵#endif↵z;·↵"},
      {"a comment after the hash makes no conditional", "#if·A↵if·(x)·↵#/**/else↵y;·↵#endif↵",
       "#if·A↵if·(x)·↵#/**/else↵↵{↵y;·↵}↵#endif↵"},
      {"a longer word makes no conditional", "if·(x)·↵#ifdefined↵foo();·↵#else↵bar();·↵z;·↵",
       "if·(x)·↵#ifdefined↵↵{↵foo();·↵}↵#else↵bar();·↵z;·↵"},
      {"a conditional in a comment is none", "#if·A↵if·(x)·↵/*↵#else↵*/·a();·↵#endif↵b;·↵",
       "#if·A↵if·(x)·↵↵{↵/*↵#else↵*/·a();·↵}↵#endif↵b;·↵"},
      {"a parenthesis left over in a branch moves no later head's end",
       "#if·DEBUG↵g·(n));↵#endif↵if·(g·(n)·!=·0)·n·=·1;·↵z;·↵",
       "#if·DEBUG↵g·(n));↵#endif↵if·(g·(n)·!=·0)·↵{↵n·=·1;·↵}↵z;·↵"},
      {"a parenthesis left open in a branch", "#if·DEBUG↵g·(n;↵#endif↵if·(a)·n·=·1;·↵z;·↵",
       "#if·DEBUG↵g·(n;↵#endif↵if·(a)·n·=·1;·↵z;·↵"},
      {"a comment, then a conditional line before the body's first name",
       "while·(c)·↵//·note↵#ifdef·B↵F(6)↵#endif↵{·↵c++;·↵}·↵",
       "while·(c)·↵//·note↵#ifdef·B↵F(6)↵#endif↵{·↵c++;·↵}·↵"},
      {"a head inside a conditional within a body: the else may belong to either if",
       "if·(x)·↵for·(i·=·0;·i·<·2;·i++)·↵#ifndef·C↵if·(y)·↵#endif↵n·+=·1;·↵else·↵n·+=·10;·↵",
       "if·(x)·↵for·(i·=·0;·i·<·2;·i++)·↵#ifndef·C↵if·(y)·↵#endif↵n·+=·1;·↵else·↵↵{↵n·+=·10;·↵}↵"},
      {"a whole conditional inside a for head",
       "for·(i·=·0;·↵#if·X↵i·<·n;·↵#else↵i·<·m;·↵#endif↵i++)·x;·↵",
       "for·(i·=·0;·↵#if·X↵i·<·n;·↵#else↵i·<·m;·↵#endif↵i++)·↵{↵x;·↵}↵"},
      {"a head that ends inside a conditional begun in it",
       "while·(a·↵#ifdef·X↵&&·b)·↵#else↵)·↵#endif↵x;·↵z;·↵",
       "while·(a·↵#ifdef·X↵&&·b)·↵#else↵)·↵#endif↵x;·↵z;·↵"},
      {"the text ends in a branch with the body open", "#ifdef·A↵if·(x)·f(1,↵#else↵g();·↵#endif↵",
       "#ifdef·A↵if·(x)·f(1,↵#else↵g();·↵#endif↵"},
  });
}

// Saved states stay few: past 256 open conditionals a conditional is an
// ordinary line, with its alternatives and its end.
TEST(InsertBraces, DeeplyNestedConditionalsAreOrdinaryLines) {
  // Builds matching runs of opening and closing lines, in marked form until the end, when both are
  // decoded.
  const auto nested = [](int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
      open += "#if·1↵";
      close += "#endif↵";
    }
    return std::pair{text(open), text(close)};
  };
  const std::string inner = text("#if·A↵if·(x)·↵#else↵y;·↵#endif↵");
  // With 255 conditionals open, the one in inner is number 256 and is still followed. Its head and
  // its body's statement stand in different branches, so nothing is added.
  const auto [open_255, close_255] = nested(255);
  EXPECT_EQ(braces(open_255 + inner + close_255), open_255 + inner + close_255);
  // Here the conditional in inner is number 257. The if appended after the closing lines is
  // wrapped as usual, which shows that the depth is counted back down correctly, including for the
  // conditional that was not followed.
  const auto [open_256, close_256] = nested(256);
  // Read as ordinary lines, they still part a head from its body.
  EXPECT_EQ(braces(open_256 + inner + close_256 + text("if·(a)·b;·↵")),
            open_256 + inner + close_256 + text("if·(a)·↵{↵b;·↵}↵"));
}

// "%:" and "?\?=" first on a line spell "#", conditionals included.
TEST(InsertBraces, SpelledHashesBeginPreprocessorLines) {
  // "\?" in these literals keeps a C++ compiler from replacing the trigraph itself, so the input
  // really holds two question marks and an equals sign. The spelling matters only at the start of
  // a line: the last two rows have "%" and "?" there without the rest of the spelling, and they
  // stay operators.
  check_rows_in_every_piece({
      {"digraph conditionals", "if·(x)·↵%:ifdef·A↵foo();·↵%:else↵bar();·↵%:endif↵z;·↵",
       "if·(x)·↵%:ifdef·A↵foo();·↵%:else↵bar();·↵%:endif↵z;·↵"},
      {"trigraph conditionals", "if·(x)·↵?\?=ifdef·A↵foo();·↵?\?=else↵bar();·↵?\?=endif↵z;·↵",
       "if·(x)·↵?\?=ifdef·A↵foo();·↵?\?=else↵bar();·↵?\?=endif↵z;·↵"},
      {"an indented digraph line reaches no tracker", "if·(x)·↵·%:·include·<a.h>↵y;·↵",
       "if·(x)·↵·%:·include·<a.h>↵↵{↵y;·↵}↵"},
      {"a for head keeps the line feed before a spelled hash",
       "for·(i·=·0;·↵?\?=if·X↵i·<·n;·↵?\?=endif↵%:if·Y↵%:endif↵i++)·x;·↵",
       "for·(i·=·0;·↵?\?=if·X↵i·<·n;·↵?\?=endif↵%:if·Y↵%:endif↵i++)·↵{↵x;·↵}↵"},
      {"elsewhere % and ? are operators", "x·=·a·?·b·:·c·%·d;·↵if·(a·?·b·:·c)·d;·↵z;·↵",
       "x·=·a·?·b·:·c·%·d;·↵if·(a·?·b·:·c)·↵{↵d;·↵}↵z;·↵"},
      {"first on a line but spelling nothing", "x·=·a↵%·b;·↵if·(c)·d;·↵?·:x↵",
       "x·=·a↵%·b;·↵if·(c)·↵{↵d;·↵}↵?·:x↵"},
  });
}

// A backslash, blanks or tabs, at most one carriage return and a line feed
// continue a line: a preprocessor line goes on, a for head keeps the line feed.
TEST(InsertBraces, LineSplicesContinueLines) {
  // Whether the next line is code hangs on this one decision. After a valid splice the
  // "if·(x)·f();" line is still macro text and is copied untouched; with two carriage returns, or
  // a blank after one, the directive has ended and the same line gets a pair. The carriage returns
  // are written as C++ escapes because the notation has no mark for them.
  check_rows_in_every_piece({
      {"a blank before the line feed", "#define·M(x)·\\·↵if·(x)·f();·↵z;·↵",
       "#define·M(x)·\\·↵if·(x)·f();·↵z;·↵"},
      {"a tab before the line feed", "#define·M(x)·\\→↵if·(x)·f();·↵z;·↵",
       "#define·M(x)·\\→↵if·(x)·f();·↵z;·↵"},
      {"a carriage return", "#define·M(x)·\\\r↵if·(x)·f();·↵z;·↵",
       "#define·M(x)·\\\r↵if·(x)·f();·↵z;·↵"},
      {"blanks and a carriage return", "#define·M(x)·\\··\r↵if·(x)·f();·↵z;·↵",
       "#define·M(x)·\\··\r↵if·(x)·f();·↵z;·↵"},
      {"two carriage returns splice nothing", "#define·M(x)·\\\r\r↵if·(x)·f();·↵z;·↵",
       "#define·M(x)·\\\r\r↵if·(x)·↵{↵f();·↵}↵z;·↵"},
      {"a carriage return before a blank splices nothing", "#define·M(x)·\\\r·↵if·(x)·f();·↵",
       "#define·M(x)·\\\r·↵if·(x)·↵{↵f();·↵}↵"},
      {"another character after the backslash", "#define·M·\\x↵if·(a)·b;·↵",
       "#define·M·\\x↵if·(a)·↵{↵b;·↵}↵"},
      {"a for head keeps a splice", "for·(i·=·0;·\\·↵i·<·n;·\\\r↵i++)·x;·↵",
       "for·(i·=·0;·\\·↵i·<·n;·\\\r↵i++)·↵{↵x;·↵}↵"},
      {"a splice in a string in a for head", "for·(s·=·\"a\\·↵\";·*s;·s++)·x;·↵",
       "for·(s·=·\"a\\·↵\";·*s;·s++)·↵{↵x;·↵}↵"},
      {"a line comment goes on after a splice", "if·(a)·//·c·\\↵if·(b)·x;·↵y;·↵",
       "if·(a)·↵{↵//·c·\\↵if·(b)·x;·↵y;·↵}↵"},
      {"a line comment on a preprocessor line goes on after a splice",
       "#define·M·1·//·c·\\·↵if·(x)·f();·↵if·(a)·b;·↵",
       "#define·M·1·//·c·\\·↵if·(x)·f();·↵if·(a)·↵{↵b;·↵}↵"},
  });
}

// A labelled statement is one statement; an else-if's do branch is read as
// bodies are, whatever comment stands in its head.
TEST(InsertBraces, LabelsAndElseIfBranchesKeepTheirStatements) {
  // The do after a label is not at the start of the body, yet its inner semicolon must not end
  // that body. In "again:·do·a++;·while·(g++·<·3);" the pair closes after the second semicolon.
  // The name and its colon may be parted by a blank, a comment or a splice, so the label is known
  // only at the colon, and "x·?·y()·:·z();" shows that a colon alone does not make one.
  check_rows_in_every_piece({
      {"a label before a do as an unbraced body", "if·(a)·again:·do·a++;·while·(g++·<·3);·↵z;·↵",
       "if·(a)·↵{↵again:·do·a++;·while·(g++·<·3);·↵}↵z;·↵"},
      {"a label in upper case, a blank before its colon",
       "if·(a)·Out_1·:·do·a++;·while·(g·<·3);·↵z;·↵",
       "if·(a)·↵{↵Out_1·:·do·a++;·while·(g·<·3);·↵}↵z;·↵"},
      {"two labels", "while·(a)·x:·y:·do·a++;·while·(g·<·3);·↵z;·↵",
       "while·(a)·↵{↵x:·y:·do·a++;·while·(g·<·3);·↵}↵z;·↵"},
      {"a comment before the label", "if·(a)·/*·c·*/·lbl:·do·a++;·while·(g·<·3);·↵z;·↵",
       "if·(a)·↵{↵/*·c·*/·lbl:·do·a++;·while·(g·<·3);·↵}↵z;·↵"},
      {"default labels no statement", "if·(a)·default:·do·a++;·while·(g·<·3);·↵z;·↵",
       "if·(a)·↵{↵default:·do·a++;·↵}while·(g·<·3);·↵z;·↵"},
      {"a comment before the colon", "if·(c)·L·/*·c·*/·:·do·j·=·g();·while·(j·<·3);·↵z;·↵",
       "if·(c)·↵{↵L·/*·c·*/·:·do·j·=·g();·while·(j·<·3);·↵}↵z;·↵"},
      {"a splice before the colon", "if·(c)·L·\\↵:·do·j·=·g();·while·(j·<·3);·↵z;·↵",
       "if·(c)·↵{↵L·\\↵:·do·j·=·g();·while·(j·<·3);·↵}↵z;·↵"},
      {"a line comment before the colon", "if·(c)·L·//·c↵:·do·j++;·while·(j·<·3);·↵z;·↵",
       "if·(c)·↵{↵L·//·c↵:·do·j++;·while·(j·<·3);·↵}↵z;·↵"},
      {"a conditional expression is no label", "if·(a)·x·?·y()·:·z();·↵q;·↵",
       "if·(a)·↵{↵x·?·y()·:·z();·↵}↵q;·↵"},
      {"a do branch of an else-if",
       "while·(x--)·if·(b)·z++;·↵else·if·(c)·do·z·+=·2;·while·(g++·<·3);·↵q;·↵",
       "while·(x--)·↵{↵if·(b)·↵{↵z++;·↵}↵else·if·(c)·do·z·+=·2;·while·(g++·<·3);·↵}↵q;·↵"},
      {"a do branch of an else-if with a comment in its head",
       "while·(x--)·if·(b)·z++;·↵else·if·/*·c·*/·(c)·do·z·+=·2;·while·(g++·<·3);·↵q;·↵",
       "while·(x--)·↵{↵if·(b)·↵{↵z++;·↵}↵else·if·/*·c·*/·(c)·do·z·+=·2;·while·(g++·<·3);·↵}↵"
       "q;·↵"},
  });
}

// A body that begins with a name and a parenthesised list followed by what
// cannot continue an expression is a macro used as a statement: it ends at
// the ")" and keeps no braces, whatever the macro expands to.
TEST(InsertBraces, MacroStatementsEndAtTheirList) {
  check_rows_in_every_piece({
      {"a macro block as a body, the next statement after it",
       "if·(i·>·lt)·SWAP(a[i],·a[lt])↵lt++;·↵z;·↵", "if·(i·>·lt)·SWAP(a[i],·a[lt])↵lt++;·↵z;·↵"},
      {"an else after the macro stays with its if", "for·(;;)·if·(i)·SWAP(a,·b)↵else·c++;·↵z;·↵",
       "for·(;;)·↵{↵if·(i)·SWAP(a,·b)↵else·c++;·↵}↵z;·↵"},
      {"a body that holds a macro statement ends at its list",
       "for·(;;)·if·(x)·SWAP(a,·b)·next();·↵", "for·(;;)·↵{↵if·(x)·SWAP(a,·b)·↵}next();·↵"},
      {"a do body", "do·MACRO(x)·while·(c);·↵z;·↵", "do·MACRO(x)·while·(c);·↵z;·↵"},
      {"a brace after the list", "if·(a)·F(x)·/*·c·*/·{·y;·}·↵z;·↵",
       "if·(a)·F(x)·/*·c·*/·{·y;·}·↵z;·↵"},
      {"a preprocessor line after the list", "if·(a)·FOO(x)·↵#ifdef·B↵y;·↵#endif↵z;·↵",
       "if·(a)·FOO(x)·↵#ifdef·B↵y;·↵#endif↵z;·↵"},
      {"a long name", "if·(a)·A_MACRO_WITH_A_LONG_NAME(x)·y;↵z;↵",
       "if·(a)·A_MACRO_WITH_A_LONG_NAME(x)·y;↵z;↵"},
      {"an else's macro statement ends the bodies around its if",
       "if·(a)·if·(b)·n·=·1;·else·F(2)·n·+=·10;·↵z;·↵",
       "if·(a)·↵{↵if·(b)·↵{↵n·=·1;·↵}else·F(2)·↵}n·+=·10;·↵z;·↵"},
      {"a comment before the macro statement", "if·(c)·/*·x·*/·F(6)·else·n++;·↵",
       "if·(c)·/*·x·*/·F(6)·else·n++;·↵"},
      {"a line comment before it", "while·(c)·↵//·note↵F(6)·n·+=·10;·↵",
       "while·(c)·↵//·note↵F(6)·n·+=·10;·↵"},
      {"a comment before a do's macro statement", "do·↵//·note↵F(6)·while·(c);·↵",
       "do·↵//·note↵F(6)·while·(c);·↵"},
      {"a call and its semicolon", "if·(a)·f(x);·↵z;·↵", "if·(a)·↵{↵f(x);·↵}↵z;·↵"},
      {"an operator after the list", "if·(a)·f(x)·+·1;·↵z;·↵", "if·(a)·↵{↵f(x)·+·1;·↵}↵z;·↵"},
      {"a division after the list", "if·(a)·F(x)·/·2;·↵z;·↵", "if·(a)·↵{↵F(x)·/·2;·↵}↵z;·↵"},
      {"a literal after the list", "if·(a)·f(x)·\"s\";·↵z;·↵", "if·(a)·↵{↵f(x)·\"s\";·↵}↵z;·↵"},
      {"a switch is no macro", "if·(a)·switch·(b)·{·↵case·1:·↵f();·↵}·↵z;·↵",
       "if·(a)·↵{↵switch·(b)·{·↵case·1:·↵f();·↵}·↵}↵z;·↵"},
  });
}

// A keyword inside parentheses is a macro's argument; inside braces inside
// parentheses (a statement expression) it is a keyword again.
TEST(InsertBraces, KeywordsInParenthesesStartNoHead) {
  // In "f(for)" and "DEF(else,·…)" a body opened after the word would put a brace into an argument
  // list. In "({·while·(a)·b--;·c;·})" the inner brace starts statements again, so the while is
  // wrapped although a parenthesis is still open around it.
  check_rows_in_every_piece({
      {"if as an argument", "INLINE_FUNC(if,·-4,·x)↵if·(a)·b;·↵",
       "INLINE_FUNC(if,·-4,·x)↵if·(a)·↵{↵b;·↵}↵"},
      {"else as an argument", "DEF(else,·\"else\")↵z;·↵", "DEF(else,·\"else\")↵z;·↵"},
      {"in a table", "t[]·=·{·f(for),·g(while),·h(do)·};↵if·(a)·b;·↵",
       "t[]·=·{·f(for),·g(while),·h(do)·};↵if·(a)·↵{↵b;·↵}↵"},
      {"in a statement expression", "x·=·({·while·(a)·b--;·c;·});↵",
       "x·=·({·while·(a)·↵{↵b--;·↵}c;·});↵"},
  });
}

// A head's keyword must be followed by its "(": otherwise a macro gives the
// condition, and neither that statement nor the bodies around it get braces.
TEST(InsertBraces, HeadsWithoutParenthesesGetNoBraces) {
  // Without a parenthesised condition the end of the head cannot be found: in "if·F(7)·s;" nothing
  // tells whether "F(7)" is the condition or part of the body. Enclosing bodies lose their pairs
  // too, because their end depends on where this statement ends. A comment or a line feed before
  // the "(" is allowed and changes nothing.
  check_rows_in_every_piece({
      {"an if whose condition is a macro", "if·F(7)·s;·else·t;·↵z;·↵", "if·F(7)·s;·else·t;·↵z;·↵"},
      {"inside an unbraced body", "for·(;;)·if·F(7)·s;·else·t;·↵z;·↵",
       "for·(;;)·if·F(7)·s;·else·t;·↵z;·↵"},
      {"a for over a macro", "while·(a)·for·EACH(x)·s;·↵z;·↵", "while·(a)·for·EACH(x)·s;·↵z;·↵"},
      {"after a tab", "for·(;;)·while→C·s;·↵z;·↵", "for·(;;)·while→C·s;·↵z;·↵"},
      {"a keyword with no head after a sign", "if·(a)-while·↵;·if·(x)·y;↵",
       "if·(a)-while·↵;·if·(x)·↵{↵y;↵}↵"},
      {"an if after a comma", "else,if↵;↵", "else,if↵;↵"},
      {"a comment before the parenthesis", "if·/*·c·*/·(a)·b;·↵z;·↵",
       "if·/*·c·*/·(a)·↵{↵b;·↵}↵z;·↵"},
      {"a line feed before the parenthesis", "if↵(a)·b;·↵z;·↵", "if↵(a)·↵{↵b;·↵}↵z;·↵"},
  });
}

// A line splice between a statement and the else or while after it changes
// nothing about where they belong.
TEST(InsertBraces, SplicesBeforeElseAndWhileChangeNothing) {
  // "?\?/" is the trigraph for a backslash. The pair closes before the splice, so the backslash
  // follows the added "}" and still has its line feed behind it. The outer pair has to wait until
  // the word on the next line is known to be an else or a while.
  check_rows_in_every_piece({
      {"an else after a splice stays with the inner if",
       "if·(0)·if·(a)·b·=·1;·\\↵else·b·=·3;·↵z;·↵",
       "if·(0)·↵{↵if·(a)·↵{↵b·=·1;·↵}\\↵else·b·=·3;·↵}↵z;·↵"},
      {"a do's while after a splice", "if·(x)·do·n++;·\\↵while·(n·<·3);·else·n·=·7;·↵",
       "if·(x)·↵{↵do·n++;·\\↵while·(n·<·3);·↵}else·n·=·7;·↵"},
      {"an else after a trigraph splice", "if·(a)·if·(n·>·3)·n·=·1;·?\?/↵else·n·=·2;·↵",
       "if·(a)·↵{↵if·(n·>·3)·↵{↵n·=·1;·↵}?\?/↵else·n·=·2;·↵}↵"},
      {"a do's while after a trigraph splice",
       "if·(a)·do·n·+=·4;·?\?/↵while·(n·<·9);·else·n·=·70;·↵",
       "if·(a)·↵{↵do·n·+=·4;·?\?/↵while·(n·<·9);·↵}else·n·=·70;·↵"},
      {"a splice with blanks", "for·(;;)·if·(a)·b;·\\··↵else·c;·↵z;·↵",
       "for·(;;)·↵{↵if·(a)·↵{↵b;·↵}\\··↵else·c;·↵}↵z;·↵"},
  });
}

// Input and output agree once blanks, tabs, line feeds and braces are dropped.
std::string without_layout(std::string_view text) {
  // Braces are dropped even inside literals, on both sides of a comparison alike. What is left
  // shows lost, doubled, changed or reordered characters, but says nothing about where braces
  // went. Carriage returns are kept and therefore compared.
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '{' && c != '}') out += c;
  }
  return out;
}

TEST(InsertBraces, MalformedInputIsCopiedWithoutHarm) {
  // These end in the middle of a head, a keyword, a comment or a literal, or have unmatched
  // brackets. No exact layout is demanded of them, only that the other characters come through in
  // order and the run finishes.
  const std::string inputs[] = {
      "}}}·if·(a)·x;·↵{{{↵",
      "if·(",
      "if·(a",
      "if·(a)",
      "else",
      "else→i",
      "do",
      "for",
      "for·(;;↵↵↵",
      "while·(a)·while·(b)·while·(c)·",
      "/*·if·(a)·x;",
      "if·(a)·\"x;",
      "if·(a)·'x↵y;·↵",
      "#define·X·\\",
      "if·(a))))·x;·((((↵else·y;·↵",
      "for·(i·=·0;·i·<·n;·i++)·if·(a)·x;·↵else",
      "do·do·do·x;·while·while",
      std::string("if·(a)·\0\xff\x01;·↵else\xff·y;·↵",
                  sizeof("if·(a)·\0\xff\x01;·↵else\xff·y;·↵") - 1),
  };
  for (const std::string& marked : inputs) {
    const std::string input = text(marked);
    SCOPED_TRACE(test::visible(input));
    EXPECT_EQ(without_layout(braces(input)), without_layout(input));
  }
  // The seed is fixed and the standard defines this generator's sequence, so the same 200 inputs
  // come up in each run. Lengths are 0 to 299, and the bytes take any of the 256 values, including
  // zeros and invalid UTF-8.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::string input(static_cast<std::size_t>(random() % 300), '\0');
    for (char& c : input) c = static_cast<char>(random() % 256);
    EXPECT_EQ(without_layout(braces(input)), without_layout(input));
  }
}

// A small model of C statements: generated programs in the layout the first
// pass writes (with some noise), parsed back after the pass; the statement
// tree must not change.
class ProgramMaker {
 public:
  explicit ProgramMaker(unsigned seed) : random_(seed) {}

  // The whole program is one block of one to four statements, because TreePrinter reads a single
  // statement from the top. It is built in marked form and decoded once at the end.
  std::string program() {
    std::string out = "{·↵";
    const int count = 1 + pick(4);
    for (int i = 0; i < count; ++i) statement(out, 0);
    out += "}·↵";
    return text(out);
  }

 private:
  // Gives 0 to n - 1; n must be above zero, as it is the divisor.
  int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
  // Numbers are not reused within one maker, not even across programs, so a statement that moved
  // to another place shows up in the tree by its name.
  std::string name(char prefix) { return prefix + std::to_string(++names_); }

  // What follows a head: usually a blank, sometimes a line feed, a tab, a
  // comment or (after a parenthesis) nothing.
  std::string gap(bool may_be_empty) {
    // Twelve outcomes: one line feed, one tab, one comment, one empty where allowed, and a blank
    // for the rest, so 8 or 9 of 12. After else and do the gap may not be empty, since "else"
    // followed by "s5" would read as the name "elses5".
    const int r = pick(12);
    if (r == 0) return "↵";
    if (r == 1) return "→";
    if (r == 2) return "·/*·c·*/·";
    if (r == 3 && may_be_empty) return "";
    return "·";
  }

  void end_of_statement(std::string& out) {
    out += "·↵";
    // One time in four a comment or directive line follows. It can fall between a statement and
    // its else or while, which is where the pass must hold back its closing braces. The line feed
    // written just before puts the "#" at the start of a line.
    const int r = pick(12);
    if (r == 0) out += "/*·note·*/↵";
    if (r == 1) out += "#define·" + name('M') + "·1↵";
    if (r == 2) out += "//·note↵";
  }

  void statement(std::string& out, int depth) {
    // Below depth 5 the twelve outcomes are two leaves, two for if, one each for for, while, do, a
    // call with a literal and switch, and three for a block. At depth 5 only the two leaves can be
    // picked, which ends the recursion.
    const int r = depth > 4 ? pick(2) : pick(12);
    switch (r) {
      case 0:
        out += name('s') + ";";
        end_of_statement(out);
        break;
      case 1:
        out += ";";
        end_of_statement(out);
        break;
      case 2:
      case 3:
        out += "if·(" + name('c') + ")" + gap(true);
        statement(out, depth + 1);
        // The else may land behind an inner if that has none, as in
        // "if·(c1)·if·(c2)·s3;·else·s4;". It then belongs to the inner if by the rules of C,
        // whichever level wrote it. This does no harm, as the reference tree is parsed from the
        // text and not recorded here.
        if (pick(2) == 0) {
          out += "else" + gap(false);
          statement(out, depth + 1);
        }
        break;
      case 4:
        out += "for·(i·=·0;·i·<·n;·i++)" + gap(true);
        statement(out, depth + 1);
        break;
      case 5:
        out += "while·(" + name('c') + ")" + gap(true);
        statement(out, depth + 1);
        break;
      case 6:
        out += "do" + gap(false);
        statement(out, depth + 1);
        out += "while·(" + name('c') + ");";
        end_of_statement(out);
        break;
      case 7: {
        // Each literal holds characters that would end a body, close a brace or start a comment if
        // they were read as code. The last one also has an escaped quote before its semicolon.
        static const char* const kLiterals[] = {"\"x;·}·{\"", "'}'", "\"//\"", "';'",
                                                "\"a\\\"b;\""};
        out += name('s') + "(" + kLiterals[pick(5)] + ");";
        end_of_statement(out);
        break;
      }
      case 8: {
        out += "switch·(" + name('c') + ")·{·↵";
        const int count = pick(3);
        // Zero to two labels, each with one statement. The body is written with its own braces, so
        // the pass has to carry the inner semicolons past without ending a body that surrounds the
        // switch.
        for (int i = 0; i < count; ++i) {
          out += "case·" + std::to_string(i) + ":·↵";
          statement(out, depth + 1);
        }
        out += "}·↵";
        break;
      }
      default: {
        out += "{·↵";
        const int count = pick(3);
        for (int i = 0; i < count; ++i) statement(out, depth + 1);
        out += "}·↵";
        break;
      }
    }
  }

  // Each draw shifts the ones after it, so adding or reordering a pick() changes the programs a
  // given seed produces.
  std::mt19937 random_;
  int names_ = 0;
};

// Parses the model's statements and prints their tree; a block of one
// statement prints as that statement, so added braces change nothing.
class TreePrinter {
 public:
  // Reads the first token at once, which sets up the rule the methods keep: token_ is the next
  // token not yet consumed, and it is empty at the end of the text. A parsing method starts on its
  // first token and leaves token_ on the one after its last. The text is only viewed, so it must
  // outlive the printer.
  explicit TreePrinter(std::string_view source) : source_(source) { advance(); }

  // Recursive descent that returns the tree as text. "if (c1) s2;" and "if (c1) { s2; }" both
  // print as "if<c1>(s2)", while a pair placed around the wrong statements gives a different
  // string or a failure.
  std::string statement() {
    if (token_ == "{") {
      advance();
      std::vector<std::string> parts;
      while (!token_.empty() && token_ != "}") parts.push_back(statement());
      expect("}");
      // This is what hides added pairs. Two statements print as "[s1 s2 ]" and an empty block as
      // "[]", so a brace that takes in one statement too many, or loses one, is still seen.
      if (parts.size() == 1) return parts[0];
      std::string out = "[";
      for (const std::string& part : parts) out += part + " ";
      return out + "]";
    }
    if (token_ == "if") {
      advance();
      std::string out = "if" + condition();
      out += "(" + statement() + ")";
      // Taking the else here, in the innermost call still open, binds it to the nearest if. "if
      // (c1) if (c2) s3; else s4;" prints as "if<c1>(if<c2>(s3)else(s4))". Had the pass closed a
      // pair too early, the else would move outward and give "if<c1>(if<c2>(s3))else(s4)".
      if (token_ == "else") {
        advance();
        out += "else(" + statement() + ")";
      }
      return out;
    }
    if (token_ == "for") {
      advance();
      expect("(");
      // The loop steps past the closing parenthesis as well, so it ends on the first token of the
      // body. The head is not printed, which loses nothing because the generator writes the same
      // one for each for. Running out of tokens also ends the loop.
      for (int depth = 1; depth > 0 && !token_.empty(); advance()) {
        if (token_ == "(") ++depth;
        if (token_ == ")") --depth;
      }
      return "for(" + statement() + ")";
    }
    if (token_ == "while") {
      advance();
      std::string out = "while" + condition();
      return out + "(" + statement() + ")";
    }
    if (token_ == "do") {
      advance();
      // Prints as "do(s1)<c2>". If a closing brace were put after the while instead of before it,
      // the expected word would not be found here and the parse would fail.
      std::string out = "do(" + statement() + ")";
      expect("while");
      out += condition();
      expect(";");
      return out;
    }
    if (token_ == ";") {
      advance();
      return ";";
    }
    if (token_ == "switch") {
      advance();
      std::string out = "switch" + condition();
      return out + "(" + statement() + ")";
    }
    // A label counts as an entry of its own in the block, followed by its statement as another
    // entry. "case 0: s1;" therefore adds "case0" and "s1" to the list.
    if (token_ == "case") {
      advance();
      std::string out = "case" + token_;
      advance();
      expect(":");
      return out;
    }
    // A simple statement is a name, or a name with exactly one token in parentheses, as the
    // generator writes them. A whole literal is one token, so the braces and semicolons in it do
    // not disturb the parse.
    std::string out = token_;
    advance();
    if (token_ == "(") {
      advance();
      out += "(" + token_ + ")";
      advance();
      expect(")");
    }
    expect(";");
    return out;
  }

  // Meaningful only after statement() has returned. Tokens left over count as failure too, since a
  // surplus "}" ends the outer block early and leaves the rest unread.
  bool failed() const { return failed_ || !token_.empty(); }

 private:
  std::string condition() {
    expect("(");
    std::string out = "<" + token_ + ">";
    advance();
    expect(")");
    return out;
  }

  void expect(std::string_view token) {
    // A mismatch is recorded and the token skipped anyway, so parsing moves on to the end of the
    // text instead of stopping at the bad token.
    if (token_ != token) failed_ = true;
    advance();
  }

  void advance() {
    token_.clear();
    while (pos_ < source_.size()) {
      const char c = source_[pos_];
      // Blanks, comments and directives are skipped in one loop because they can follow each other
      // in any order. Each turn removes one of them, and the loop stops at the first character of
      // a token.
      if (c == ' ' || c == '\t' || c == '\n') {
        ++pos_;
      } else if (source_.substr(pos_, 2) == "/*") {
        const std::size_t end = source_.find("*/", pos_ + 2);
        pos_ = end == std::string_view::npos ? source_.size() : end + 2;
      } else if (source_.substr(pos_, 2) == "//" ||
                 (c == '#' && (pos_ == 0 || source_[pos_ - 1] == '\n'))) {
        const std::size_t end = source_.find('\n', pos_);
        // Stops on the line feed itself, which the next turn skips as white space.
        pos_ = end == std::string_view::npos ? source_.size() : end;
      } else {
        break;
      }
    }
    if (pos_ >= source_.size()) return;
    const auto is_name = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    if (is_name(source_[pos_])) {
      while (pos_ < source_.size() && is_name(source_[pos_])) token_ += source_[pos_++];
    } else if (source_[pos_] == '"' || source_[pos_] == '\'') {
      const char quote = source_[pos_];
      token_ += source_[pos_++];
      while (pos_ < source_.size() && source_[pos_] != quote) {
        // A backslash is taken together with the character after it, so the quote in "a\"b;" does
        // not end the token. The bounds check covers a backslash at the very end of the text.
        if (source_[pos_] == '\\' && pos_ + 1 < source_.size()) token_ += source_[pos_++];
        token_ += source_[pos_++];
      }
      if (pos_ < source_.size()) token_ += source_[pos_++];
    } else {
      // Other characters are single tokens; the generated statements need no longer operators.
      token_ = source_[pos_++];
    }
  }

  std::string_view source_;
  std::size_t pos_ = 0;
  std::string token_;
  bool failed_ = false;
};

std::string tree(std::string_view source, bool* ok) {
  // failed() is asked after statement() has run, since before that the unread tokens would count
  // as an error.
  TreePrinter printer(source);
  std::string out = printer.statement();
  *ok = !printer.failed();
  return out;
}

long brace_balance(std::string_view text) {
  // Braces in literals are counted too, so the balance need not be zero: a program with one '}'
  // literal and otherwise matched braces gives -1. That is why the caller compares output with
  // input and not with 0.
  long balance = 0;
  for (char c : text) balance += c == '{' ? 1 : c == '}' ? -1 : 0;
  return balance;
}

// QEL_TEST_SEED=n in the environment generates another set of programs.
TEST(InsertBraces, GeneratedProgramsKeepTheirStatements) {
  // Text that is not a number gives seed 0 through atoi, and an unset variable gives 2024.
  const char* seed = std::getenv("QEL_TEST_SEED");
  // One maker serves all 2000 rounds, so a later program depends on the draws of the earlier ones.
  // To get a failing program again, keep the seed and run from round 0.
  ProgramMaker maker(seed ? static_cast<unsigned>(std::atoi(seed)) : 2024u);
  for (int round = 0; round < 2000; ++round) {
    const std::string input = maker.program();
    const std::string output = braces(input);
    SCOPED_TRACE(test::visible(input));
    bool input_ok = false;
    bool output_ok = false;
    const std::string before = tree(input, &input_ok);
    // Checks the model before the pass: if the generator writes something the parser cannot read,
    // comparing trees would mean nothing, so the test stops.
    ASSERT_TRUE(input_ok);
    // This call also sets output_ok, so it has to come before the check below. A pass that adds no
    // braces at all would satisfy these four comparisons; the tables above are what fixes where
    // pairs must appear.
    EXPECT_EQ(tree(output, &output_ok), before) << test::visible(output);
    EXPECT_TRUE(output_ok) << test::visible(output);
    EXPECT_EQ(without_layout(output), without_layout(input));
    EXPECT_EQ(brace_balance(output), brace_balance(input));
    // Stops after the first program that fails, so the report shows one input and its output
    // instead of thousands.
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace qel
