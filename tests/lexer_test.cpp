#include "qel/lexer.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

// One letter per character: c code, o comment opener, t comment text,
// x comment close, q literal open, l literal text, e literal close.
std::string classes(const std::string& text) {
  Lexer lexer;
  std::string out;
  for (unsigned char c : text) {
    switch (lexer.classify(c)) {
      case Lex::code: out += 'c'; break;
      case Lex::comment_open: out += 'o'; break;
      case Lex::comment_text: out += 't'; break;
      case Lex::comment_close: out += 'x'; break;
      case Lex::literal_open: out += 'q'; break;
      case Lex::literal_text: out += 'l'; break;
      case Lex::literal_close: out += 'e'; break;
    }
  }
  return out;
}

TEST(Lexer, ClassifiesCommentsAndLiterals) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"a/*b*/c", "ccottxc"},
      {"/*/x*/", "cotttx"},           // the opener's "*" does not close
      {"/**/", "cotx"},
      {"/* */", "cottx"},
      {"/*a*//b", "cottxcc"},         // the closing "/" opens nothing
      {"a / *p", "cccccc"},           // a blank breaks a delimiter
      {"//a\nb", "cotxc"},
      {"\"//\"x", "qlle" "c"},        // nothing in a literal opens a comment
      {"/*\"*/x", "cottxc"},          // nothing in a comment opens a literal
      {"'\\''x", "qlle" "c"},          // escaped quote
      {"'\\\\'x", "qlle" "c"},         // escaped backslash
      {"\"a\\\nb\"", "qlllle"},       // continued literal
      {"'a\nb", "qlcc"},              // a line feed ends a stray literal
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(classes(row.text), row.expected);
  }
}

TEST(Lexer, QuotesOfTheOtherKindStayInsideALiteral) {
  EXPECT_EQ(classes("\"'\"x'\"'"), "qlecqle");
}

}  // namespace
}  // namespace qel
