// CR LF line ends: the in-memory functions, and the streaming filters checked
// against them with the text handed over in chunks of every size.
#include "qel/line_ends.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "test_util.h"

namespace qel {
namespace {

using namespace std::string_view_literals;

struct Row {
  const char* name;
  std::string_view text;
  bool crlf;              // is_crlf_text
  std::string_view read;  // what the dropping source gives
};

// Every case the reading side must get right: where the first line feed is,
// carriage returns elsewhere, at the very start and at the very end.
const Row kRows[] = {
    {"empty", "", false, ""},
    {"no line feed", "int a;", false, "int a;"},
    {"a carriage return but no line feed", "a\rb\r", false, "a\rb\r"},
    {"plain lines", "a;\nb;\n", false, "a;\nb;\n"},
    {"plain, later CR LF stays", "a;\nb;\r\nc;\r\n", false, "a;\nb;\r\nc;\r\n"},
    {"CR LF lines", "a;\r\nb;\r\n", true, "a;\nb;\n"},
    {"CR LF, first line empty", "\r\nx\r\n", true, "\nx\n"},
    {"CR LF, later bare line feed", "a\r\nb\nc\r\n", true, "a\nb\nc\n"},
    {"CR LF, lone carriage returns stay", "a\rb\r\n\rc\r\r\n", true, "a\rb\n\rc\r\n"},
    {"CR LF, ends in a carriage return", "a\r\nb\r", true, "a\nb\r"},
    {"CR LF, no final line end", "a\r\nb", true, "a\nb"},
    {"plain, starts with a line feed", "\n\r\n", false, "\n\r\n"},
    {"CR before the first line, then plain", "\ra\nb\r\n", false, "\ra\nb\r\n"},
    {"CR CR LF first", "a\r\r\nb\r\n", true, "a\r\nb\n"},
    {"backslash CR LF splice", "#define M \\\r\n 1\r\n", true, "#define M \\\n 1\n"},
    {"byte 255 and NUL", "\xff\r\n\0\r\n"sv, true, "\xff\n\0\n"sv},
};

TEST(LineEnds, InMemoryFunctions) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(is_crlf_text(row.text), row.crlf);
    if (row.crlf) {
      EXPECT_EQ(drop_cr_before_lf(row.text), row.read)
          << test::visible_cr(drop_cr_before_lf(row.text));
    }
    // Written back, a CR LF text is whole again when it had CR LF everywhere.
    std::string back = lf_to_crlf(drop_cr_before_lf(row.text));
    EXPECT_EQ(drop_cr_before_lf(back), drop_cr_before_lf(row.text));
  }
  EXPECT_EQ(drop_cr_before_lf("a\r\r\nb\rc\n\r"), "a\r\nb\rc\n\r");
  EXPECT_EQ(lf_to_crlf("a\nb\r\n\n\rc"), "a\r\nb\r\r\n\r\n\rc");
  EXPECT_EQ(lf_to_crlf(""), "");
}

std::string read_all(ByteSource& source) {
  std::string out;
  for (int c = source.get(); c != kEof; c = source.get()) out += static_cast<char>(c);
  return out;
}

TEST(LineEnds, DroppingSourceInChunksOfEverySize) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    for (std::size_t chunk = 1; chunk <= row.text.size() + 1; ++chunk) {
      SCOPED_TRACE(chunk);
      test::ChunkedSource inner(row.text, chunk);
      CrlfDroppingSource source(inner);
      std::string read = read_all(source);
      EXPECT_EQ(read, row.read) << test::visible_cr(read);
      EXPECT_EQ(source.crlf(), row.crlf);
      EXPECT_FALSE(source.failed());
    }
  }
}

// Every text of up to eight bytes drawn from "a", CR and LF, in every chunk
// size: the source gives what the in-memory functions give.
TEST(LineEnds, DroppingSourceOnEveryShortText) {
  constexpr char kBytes[] = {'a', '\r', '\n'};
  for (std::size_t length = 0; length <= 8; ++length) {
    std::size_t count = 1;
    for (std::size_t i = 0; i < length; ++i) count *= 3;
    for (std::size_t code = 0; code < count; ++code) {
      std::string text;
      for (std::size_t rest = code, i = 0; i < length; ++i, rest /= 3) text += kBytes[rest % 3];
      const std::string expected = is_crlf_text(text) ? drop_cr_before_lf(text) : text;
      for (std::size_t chunk = 1; chunk <= length + 1; ++chunk) {
        test::ChunkedSource inner(text, chunk);
        CrlfDroppingSource source(inner);
        std::string read = read_all(source);
        ASSERT_EQ(read, expected) << test::visible_cr(text) << " in chunks of " << chunk;
        ASSERT_EQ(source.crlf(), is_crlf_text(text)) << test::visible_cr(text);
      }
    }
  }
}

// The bulk access and the look-ahead that the passes use see the same bytes.
TEST(LineEnds, DroppingSourceBulkAndLookahead) {
  const std::string text = "#if A\r\nx\r\r\n\\\r\n" + std::string(300, 'y') + "\r\n";
  const std::string expected = drop_cr_before_lf(text);
  for (std::size_t chunk = 1; chunk <= text.size(); ++chunk) {
    SCOPED_TRACE(chunk);
    test::ChunkedSource inner(text, chunk);
    CrlfDroppingSource source(inner);
    std::string read;
    ASSERT_TRUE(source.lookahead(5));
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(source.buffered_begin()), 5), "#if A");
    while (source.refill()) {
      std::size_t n = static_cast<std::size_t>(source.buffered_end() - source.buffered_begin());
      read.append(reinterpret_cast<const char*>(source.buffered_begin()), n);
      source.skip(n);
    }
    EXPECT_EQ(read, expected) << test::visible_cr(read);
    EXPECT_TRUE(source.crlf());
  }
}

// A source whose second read fails.
class FailingSource final : public ByteSource {
 protected:
  bool fill() override {
    if (served_) {
      failed_ = true;
      return false;
    }
    served_ = true;
    cur_ = reinterpret_cast<const unsigned char*>(kText);
    end_ = cur_ + 5;
    return true;
  }

 private:
  static constexpr const char* kText = "a\r\nb\r";
  bool served_ = false;
};

TEST(LineEnds, DroppingSourcePassesAReadFailureOn) {
  FailingSource inner;
  CrlfDroppingSource source(inner);
  // The carriage return held at the failed read's edge is not made up into data.
  EXPECT_EQ(read_all(source), "a\nb");
  EXPECT_TRUE(source.failed());
}

TEST(LineEnds, AddingSinkInEveryBufferSize) {
  const std::string_view texts[] = {"", "a", "\n", "a\nb\n\n", "x\r\ny\rz\n", "no end"};
  for (std::string_view text : texts) {
    SCOPED_TRACE(test::visible_cr(text));
    for (std::size_t capacity = 1; capacity <= text.size() + 1; ++capacity) {
      StringSink file(capacity);
      {
        CrlfAddingSink sink(file);
        // Written a byte at a time and whole, so drains fall everywhere.
        for (char c : text) sink.put(c);
        sink.write(text);
        EXPECT_TRUE(sink.flush());
      }
      EXPECT_EQ(file.text(), lf_to_crlf(std::string(text) + std::string(text)));
    }
  }
}

}  // namespace
}  // namespace qel
