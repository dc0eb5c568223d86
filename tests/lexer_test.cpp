#include "qel/lexer.h"

#include <gtest/gtest.h>

#include <string>

#include "qel/byte_io.h"
#include "test_util.h"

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
      {"/*/x*/", "cotttx"},  // the opener's "*" does not close
      {"/**/", "cotx"},
      {"/* */", "cottx"},
      {"/*a*//b", "cottxcc"},  // the closing "/" opens nothing
      {"a / *p", "cccccc"},    // a blank breaks a delimiter
      {"//a\nb", "cotxc"},
      {"\"//\"x",
       "qlle"
       "c"},                  // nothing in a literal opens a comment
      {"/*\"*/x", "cottxc"},  // nothing in a comment opens a literal
      {"'\\''x",
       "qlle"
       "c"},  // escaped quote
      {"'\\\\'x",
       "qlle"
       "c"},                     // escaped backslash
      {"\"a\\\nb\"", "qlllle"},  // continued literal
      {"'a\nb", "qlcc"},         // a line feed ends a stray literal
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(classes(row.text), row.expected);
  }
}

// Every form of line splice: a backslash, then blanks, tabs or one carriage
// return, then a line feed. Its line feed ends no comment and no literal, and
// in a literal it changes no escape.
TEST(Lexer, LineSplicesContinueCommentsAndLiterals) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"//a\\\nb\nc", "cottttxc"},
      {"//a\\ \t\nb\nc", "cottttttxc"},  // blanks and tabs before the line feed
      {"//a\\\r\nb\nc", "cotttttxc"},    // a carriage return before it
      {"//a\\ \r\nb\nc", "cottttttxc"},  // blanks, then one carriage return
      {"//a\\\r\r\nb", "cottttxc"},      // two carriage returns: no splice
      {"//a\\\r \nb", "cottttxc"},       // a blank after the carriage return: none
      {"//a\\x\nb", "cotttxc"},          // something else between: none
      {"\"a\\ \nb\"x",
       "qllllle"
       "c"},  // a string continued after a blank
      {"\"a\\\r\nb\"x",
       "qllllle"
       "c"},  // and after a carriage return
      {"'a\\\t\nb'x",
       "qllllle"
       "c"},  // a character literal too
      {"\"\\\\\\\nn\"x",
       "qllllle"
       "c"},                         // "\\ splice n": a backslash and an n
      {"\"\\\\\nx\"x", "qllllec"},   // the last backslash splices: the first escapes x
      {"\"\\\\\n\"x\"", "qllllle"},  // "\ splice ": the quote stays escaped
      {"\"\\\\\\\n\"x",
       "qlllle"
       "c"},                                 // "\\ splice ": the quote closes
      {"/*a\\\n*/x", "cottttxc"},            // a block comment is not affected
      {"//a?\?/\nb\nc", "cottttttxc"},       // "??/" is a backslash to splices
      {"//a?\?/ \r\nb\nc", "cottttttttxc"},  // also before blanks and a carriage return
      {"//a?\?\?/\nb\nc", "cotttttttxc"},    // "???/" ends in one
      {"//a?\?x/\nb", "cotttttxc"},          // something between: none
      {"//a? ?/\nb", "cotttttxc"},           // a blank between: none
      {"\"a?\?/\nb\"x",
       "qllllll"
       "e"
       "c"},  // a string continued by "??/"
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(classes(row.text), row.expected);
  }
}

// Which line feeds end a splice, as the passes ask after each character.
TEST(Lexer, ReportsTheLineFeedOfASplice) {
  struct Case {
    const char* text;
    const char* expected;  // s for the line feed of a splice, . otherwise
  } cases[] = {
      {"a\\\nb\n", "..s.."}, {"a\\ \t\r\nb", ".....s."}, {"a\\ x\n", "....."},
      {"\\\\\n", "..s"},  // a backslash after a backslash still splices
      {"'\\\n'", "..s."},    {"/*\\\n*/", "...s.."},     {"a?\?/\nb", "....s."},
      {"?\?\?/\n", "....s"}, {"?\?/\t\r\n", ".....s"},   {"?\?x/\n", "....."},
      {"?/\n", "..."},       {"?\?/?\n", "....."},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.text);
    Lexer lexer;
    std::string out;
    for (unsigned char c : std::string(row.text)) {
      lexer.classify(c);
      out += lexer.spliced ? 's' : '.';
    }
    EXPECT_EQ(out, row.expected);
  }
}

// A fast path that copies bytes without classify() learns the splice state
// from splice_after(): the same, wherever the copy begins and ends, as moving
// on byte by byte, which classify() does too.
TEST(Lexer, SpliceAfterARunIsTheStateByteByByte) {
  static constexpr char kAlphabet[] = {'?', '?', '/', '\\', ' ', '\t', '\r', '\n', 'a'};
  test::Rng rng(19);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const std::size_t length = rng.below(12);
    for (std::size_t i = 0; i < length; ++i) text += kAlphabet[rng.below(sizeof kAlphabet)];
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t from = rng.below(length + 1);
    const std::size_t to = from + rng.below(length - from + 1);
    Lexer::Splice before = Lexer::Splice::none;
    for (std::size_t i = 0; i < from; ++i) before = Lexer::next_splice(before, bytes[i]);
    Lexer::Splice expected = before;
    for (std::size_t i = from; i < to; ++i) expected = Lexer::next_splice(expected, bytes[i]);
    ASSERT_EQ(Lexer::splice_after(before, bytes + from, bytes + to), expected)
        << test::visible(text) << " from " << from << " to " << to;
    // classify() moves on by the same rule.
    Lexer lexer;
    for (std::size_t i = 0; i < to; ++i) lexer.classify(bytes[i]);
    ASSERT_EQ(lexer.splice, expected) << test::visible(text) << " to " << to;
  }
}

// The spellings of a preprocessor line's "#", told from the bytes after the
// first one without consuming them, wherever a read ends.
TEST(Lexer, TellsTheOpenerOfAPreprocessorLine) {
  struct Case {
    char first;
    const char* after;
    int rest;
  } cases[] = {
      {'#', "if", 0}, {'%', ":if", 1}, {'%', ":", 1},  {'%', "x:", -1},
      {'%', "", -1},  {'?', "?=x", 2}, {'?', "?=", 2}, {'?', "?x", -1},
      {'?', "?", -1}, {'?', "=", -1},  {'a', "", -1},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(std::string(1, row.first) + row.after);
    for (std::size_t chunk = 1; chunk <= 3; ++chunk) {
      test::ChunkedSource in(row.after, chunk);
      EXPECT_EQ(directive_opener_rest(static_cast<unsigned char>(row.first), in), row.rest);
      std::string left;
      for (int c = in.get(); c != kEof; c = in.get()) left += static_cast<char>(c);
      EXPECT_EQ(left, row.after);  // nothing consumed
    }
  }
}

TEST(Lexer, QuotesOfTheOtherKindStayInsideALiteral) { EXPECT_EQ(classes("\"'\"x'\"'"), "qlecqle"); }

}  // namespace
}  // namespace qel
