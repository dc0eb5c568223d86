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

}  // namespace
}  // namespace qel
