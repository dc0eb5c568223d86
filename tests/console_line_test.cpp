/*
 * Checks how one typed line is read from a console into a buffer: what is stored, what is left for
 * the next read, and which flags are reported. The first test covers the default kind of line,
 * with its slash replacement, length limit and end of input; the second compares file names with
 * signature fields and adds NUL bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "qel/phases.h"

namespace qel {
namespace {

TEST(ReadConsoleLine, StoresTheLineWithASlashAfterAnAsteriskAsABar) {
  struct Case {
    std::string typed;
    std::string stored;
    std::string left;  // what the next read gets
    // False when the input ends before a newline; the text read so far is still stored.
    bool complete;
    bool truncated;
  } cases[] = {
      {"a*/b\nnext", "a*|b", "next", true, false},
      {"**/\n", "**|", "", true, false},
      {"*//\n", "*|/", "", true, false},
      {"/*\n", "/*", "", true, false},
      {"* /\n", "* /", "", true, false},
      {"  x\t \n", "  x\t ", "", true, false},
      {"\nrest", "", "rest", true, false},
      {"cut short", "cut short", "", false, false},
      {"abcdefgh\nz", "abcde", "z", true, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.typed);
    StringSource in(row.typed);
    StringSink out;
    Console console(in, out);
    // Old content must be replaced, even by the empty line.
    std::string buffer = "old";
    // The limit is 5 for the truncated row and 105 for the others. "abcdefgh" keeps "abcde", and
    // "fgh" is dropped through the newline, so the next read gets "z".
    LineRead result = read_console_line(console, buffer, 5 + (row.truncated ? 0 : 100));
    EXPECT_EQ(buffer, row.stored);
    EXPECT_EQ(result.complete, row.complete);
    EXPECT_EQ(result.truncated, row.truncated);
    std::string left;
    for (int c = console.read_char(); c != kEof; c = console.read_char()) left += static_cast<char>(c);
    EXPECT_EQ(left, row.left);
    // Reading echoes nothing.
    EXPECT_EQ(out.text(), "");
  }
}

// A file name is stored as typed: "*/" is a folder ending in "*" and then a
// slash. A NUL is stored and reported, so that the caller can refuse the name.
TEST(ReadConsoleLine, FileNamesAreStoredAsTyped) {
  using namespace std::string_literals;
  // The s suffix keeps bytes after a NUL, where a plain literal would be cut. In "a*\0/" the NUL
  // parts the asterisk from the slash, so no bar appears.
  struct Case {
    std::string typed;
    TypedLine kind;
    std::string stored;
    bool nul;
  } cases[] = {
      {"d*/out.c\n", TypedLine::file_name, "d*/out.c", false},
      {"**//x\n", TypedLine::file_name, "**//x", false},
      {"d*/out.c\n", TypedLine::signature_field, "d*|out.c", false},
      {"a\0.c\n"s, TypedLine::file_name, "a\0.c"s, true},
      {"\0\n"s, TypedLine::file_name, "\0"s, true},
      {"a*\0/\n"s, TypedLine::signature_field, "a*\0/"s, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.stored);
    StringSource in(row.typed);
    StringSink out;
    Console console(in, out);
    std::string buffer;
    LineRead result = read_console_line(console, buffer, 127, row.kind);
    EXPECT_EQ(buffer, row.stored);
    EXPECT_TRUE(result.complete);
    EXPECT_FALSE(result.truncated);
    EXPECT_EQ(result.nul, row.nul);
  }
}

}  // namespace
}  // namespace qel
