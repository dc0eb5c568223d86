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
    std::string buffer = "old";
    LineRead result = read_console_line(console, buffer, 5 + (row.truncated ? 0 : 100));
    EXPECT_EQ(buffer, row.stored);
    EXPECT_EQ(result.complete, row.complete);
    EXPECT_EQ(result.truncated, row.truncated);
    std::string left;
    for (int c = console.read_char(); c != kEof; c = console.read_char()) left += static_cast<char>(c);
    EXPECT_EQ(left, row.left);
    EXPECT_EQ(out.text(), "");
  }
}

}  // namespace
}  // namespace qel
