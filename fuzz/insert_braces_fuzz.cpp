// The brace inserter on any bytes: it may only add braces and line feeds and
// drop line feeds; the braces it adds must balance and never land inside a
// comment or a literal. Balance with the source's braces is checked where no
// conditional line stands (each branch of a conditional is read on its own);
// in every text the added braces pair with each other within each branch of
// each conditional, and none is left open at the end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "qel/byte_io.h"
#include "qel/conditional.h"
#include "qel/phases.h"

namespace {

using qel::fuzz::fail;

std::string braces_of(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '{' || c == '}') out.push_back(c);
  }
  return out;
}

// Whether the output braces of one stretch can be read as the input braces
// of that stretch plus added ones, with the added closing braces never
// outnumbering the added opening braces so far (base: the surplus before
// the stretch).
bool stretch_balances(const std::string& in, const std::string& out, long base) {
  const std::size_t rows = out.size() + 1, cols = in.size() + 1;
  // reach[i][j]: out[0..i) consumed with in[0..j) matched, balance kept.
  std::vector<char> reach(rows * cols, 0);
  auto balance = [&](std::size_t i, std::size_t j) {
    long b = base;
    for (std::size_t k = 0; k < i; ++k) b += out[k] == '{' ? 1 : -1;
    for (std::size_t k = 0; k < j; ++k) b -= in[k] == '{' ? 1 : -1;
    return b;
  };
  reach[0] = 1;
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < cols; ++j) {
      if (!reach[i * cols + j] || i == out.size()) continue;
      // out[i] added:
      if (balance(i + 1, j) >= 0) reach[(i + 1) * cols + j] = 1;
      // out[i] is in[j]:
      if (j < in.size() && out[i] == in[j]) reach[(i + 1) * cols + j + 1] = 1;
    }
  }
  return reach[rows * cols - 1] != 0;
}

// Whether a line begins, after blanks and tabs, with "#", "%:" or "??=" and a
// conditional's word. Comments and literals are not told apart: a line that
// only looks like one leaves the balance unchecked.
bool has_conditional_line(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    line.remove_prefix(first);
    std::size_t spelled = 0;
    if (line.starts_with("#")) spelled = 1;
    if (line.starts_with("%:")) spelled = 2;
    if (line.starts_with("?\?=")) spelled = 3;
    if (spelled == 0) continue;
    qel::StringSource rest(line.substr(spelled));
    if (qel::peek_conditional(rest) != qel::Conditional::none) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel::fuzz;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string output =
      run_both_ways("brace inserter", qel::insert_braces_stream, input, 1 + size % 5);

  std::vector<Gap> gaps = check_preserved("brace inserter", input, output, "\n{}");

  // Per stretch between kept characters: no brace dropped, and the added
  // braces, counted from the start, never close more than they opened.
  const bool branches = has_conditional_line(input);
  long surplus = 0;
  for (const Gap& g : gaps) {
    std::string in_braces = braces_of(input.substr(g.in_begin, g.in_end - g.in_begin));
    std::string out_braces =
        braces_of(std::string_view(output).substr(g.out_begin, g.out_end - g.out_begin));
    long added_open = static_cast<long>(count(out_braces, 0, out_braces.size(), '{')) -
                      static_cast<long>(count(in_braces, 0, in_braces.size(), '{'));
    long added_close = static_cast<long>(count(out_braces, 0, out_braces.size(), '}')) -
                       static_cast<long>(count(in_braces, 0, in_braces.size(), '}'));
    if (added_open < 0 || added_close < 0) fail("brace inserter dropped a brace", input, output);
    if (branches) continue;
    if (in_braces.size() * out_braces.size() <= 1u << 16 &&
        !stretch_balances(in_braces, out_braces, surplus)) {
      fail("brace inserter closed a body it did not open", input, output);
    }
    surplus += added_open - added_close;
    if (surplus < 0) fail("brace inserter closed a body it did not open", input, output);
  }

  std::string unpaired = added_braces_unpaired_in_branches(input, output);
  if (!unpaired.empty()) fail("brace inserter: " + unpaired, input, output);

  // Each input character gives at most itself, one moved-brace line feed and
  // its share of added bodies; with no hold-back bigger than a few KiB this
  // stays well within a small factor.
  if (output.size() > 16 * input.size() + 64)
    fail("brace inserter output grows too much", input, output);
  return 0;
}
