// The comment point collector and the comment writer on any bytes: points
// come in text order with a text of the keyword table, the writer adds only
// whole comment lines above the lines of points (never after a line that a
// backslash or "??/" continues) and the signature block, which no answer can
// close early.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "qel/phases.h"

namespace {

using qel::CommentPoint;
using qel::fuzz::fail;

bool is_table_text(std::string_view text) {
  for (const char* keyword : {"for", "if", "while", "do", "switch"}) {
    if (text == qel::comment_text_for(keyword)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel::fuzz;
  std::string_view all(reinterpret_cast<const char*>(data), size);
  // Bytes after the first NUL are typed at the signature prompts.
  auto [text, typed] = split_at(all, '\0');

  ChunkedSource source(text, 1 + size % 4);
  std::vector<CommentPoint> points = qel::collect_comment_points_stream(source);
  std::int64_t line_feeds = static_cast<std::int64_t>(count(text, 0, text.size(), '\n'));
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!is_table_text(points[i].text)) fail("collector made a point with a foreign text", text);
    if (points[i].line < 0 || points[i].line > line_feeds) fail("collector point beyond the text", text);
    if (i > 0 && points[i].line < points[i - 1].line) fail("collector points out of order", text);
  }
  // Each point needs a keyword's letters of its own.
  if (points.size() > text.size() / 2) fail("collector made more points than keywords fit", text);

  {
    qel::StringSource in(text);
    qel::StringSink out;
    qel::write_comments_stream(in, out, points);
    std::string expected = expected_copy(text, points);
    if (out.text() != expected) fail("comment writer added more than the due comment lines", expected, out.text());
  }

  // The four answers as the console reader stores them.
  qel::StringSource typed_source(typed);
  qel::StringSink echo;
  qel::Console console(typed_source, echo);
  qel::AuthorSignature signature;
  (void)qel::read_console_line(console, signature.author, 50);
  (void)qel::read_console_line(console, signature.description, 180);
  (void)qel::read_console_line(console, signature.date_created, 16);
  (void)qel::read_console_line(console, signature.feature, 180);
  qel::StringSink block;
  qel::write_signature_block(signature, block);
  const std::string& b = block.text();
  std::string head = "/" + std::string(79, '*') + "\n";
  std::string tail = std::string(79, '*') + "/\n\n";
  if (b.size() < head.size() + tail.size() || b.compare(0, head.size(), head) != 0 ||
      b.compare(b.size() - tail.size(), tail.size(), tail) != 0) {
    fail("signature block lacks its frame", typed, b);
  }
  // The block is one comment: its only "*/" is the last one.
  if (b.find("*/") != b.size() - 4) fail("a signature answer closes the block comment", typed, b);
  std::size_t lines = count(b, 0, b.size(), '\n');
  if (lines != 7) fail("signature block is not seven lines", typed, b);
  return 0;
}
