// The indenter on any bytes: it may only add tabs and line feeds and drop
// line feeds in a for header, never inside a comment or a literal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "qel/phases.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel::fuzz;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string output = run_both_ways("indenter", qel::indent_code_stream, input, 1 + size % 3);

  std::vector<Gap> gaps = check_preserved("indenter", input, output, "\t\n");

  // Blanks are kept, so between kept characters only tabs and line feeds
  // differ; a tab of the input is never dropped.
  for (const Gap& g : gaps) {
    std::size_t in_tabs = count(input, g.in_begin, g.in_end, '\t');
    std::size_t out_tabs = count(output, g.out_begin, g.out_end, '\t');
    if (out_tabs < in_tabs) fail("indenter dropped a tab", input, output);
  }
  return 0;
}
