// The three passes and the commenting, one after the other, on any bytes (and
// the passes in qel-format's tidy layout): with
// blanks, tabs, line feeds and braces removed the result equals the source,
// comments and literals come out byte for byte, the added braces pair within
// each branch of each conditional, and commenting adds only its comment lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "qel/phases.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel::fuzz;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t chunk = 1 + size % 11;

  std::string split = run_both_ways("splitter", qel::split_statements_stream, input, chunk);
  std::string braced = run_both_ways("brace inserter", qel::insert_braces_stream, split, chunk);
  std::string indented = run_both_ways("indenter", qel::indent_code_stream, braced, chunk);
  check_preserved("pipeline", input, indented, " \t\n{}", Span::passes);
  std::string unpaired = added_braces_unpaired_in_branches(input, indented);
  if (!unpaired.empty()) fail("pipeline: " + unpaired, input, indented);

  // The tidy layout of qel-format: the same guarantees.
  std::string tidy_split =
      run_both_ways("tidy splitter", qel::split_statements_tidy_stream, input, chunk);
  std::string tidy_braced =
      run_both_ways("tidy brace inserter", qel::insert_braces_tidy_stream, tidy_split, chunk);
  std::string tidy =
      run_both_ways("tidy indenter", qel::indent_code_tidy_stream, tidy_braced, chunk);
  check_preserved("tidy pipeline", input, tidy, " \t\n{}", Span::passes);
  unpaired = added_braces_unpaired_in_branches(input, tidy);
  if (!unpaired.empty()) fail("tidy pipeline: " + unpaired, input, tidy);

  ChunkedSource for_points(indented, chunk);
  std::vector<qel::CommentPoint> points = qel::collect_comment_points_stream(for_points);
  ChunkedSource for_copy(indented, chunk);
  SmallSink commented(chunk);
  qel::write_comments_stream(for_copy, commented, points);
  if (commented.text() != expected_copy(indented, points)) {
    fail("commenting added more than its comment lines", indented, commented.text());
  }
  return 0;
}
