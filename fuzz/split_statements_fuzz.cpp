// The statement splitter on any bytes: it may only add line feeds and change
// the white space between code, never touch comments or literals.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "qel/phases.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel::fuzz;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string output = run_both_ways("splitter", qel::split_statements_stream, input, 1 + size % 7);

  check_preserved("splitter", input, output, " \t\n");

  // Every input character gives at most itself and the line feeds written
  // before it (the end of a preprocessor line, one before "{" or "#", one
  // after a statement).
  if (output.size() > 3 * input.size()) fail("splitter output grows too much", input, output);

  // Outside comments and literals every run of blanks, tabs and line feeds
  // becomes one blank or line feeds: no tab and no two blanks stay in code,
  // but for the blanks and tabs of a line splice, which are copied as they stand.
  std::vector<qel::Lex> in_lex, out_lex;
  Kept in = kept_chars(input, " \t\n", &in_lex);
  kept_chars(output, " \t\n", &out_lex);
  if (!in.stray_literal) {
    for (std::size_t i = 0; i < output.size(); ++i) {
      if (out_lex[i] != qel::Lex::code) continue;
      // A backslash, spelt "\\" or "??/", may begin a splice.
      if (qel::ends_in_backslash(output.data(), output.data() + i + 1)) {
        std::size_t j = i + 1;
        while (j < output.size() && (output[j] == ' ' || output[j] == '\t')) ++j;
        if (j < output.size() && output[j] == '\r') ++j;
        if (j < output.size() && output[j] == '\n') i = j;
        continue;
      }
      if (output[i] == '\t') fail("splitter left a tab in code", input, output);
      if (output[i] == ' ' && i + 1 < output.size() && output[i + 1] == ' ' &&
          out_lex[i + 1] == qel::Lex::code) {
        fail("splitter left two blanks in code", input, output);
      }
    }
  }
  return 0;
}
