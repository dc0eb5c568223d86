// Formatting part of a text: the regions its comments keep as written, and
// the lines a caller asks for. Both are taken from the whole text's settled
// form, so what is formatted reads as it would in a whole-file run.
#ifndef QEL_LINE_RANGES_H
#define QEL_LINE_RANGES_H

#include <cstddef>
#include <string_view>
#include <vector>

#include "qel/format.h"

namespace qel {

// Lines first to last of a text, 1-based and inclusive.
struct LineRange {
  std::size_t first = 0;
  std::size_t last = 0;
};

// The regions a text keeps as written: each from the line of a comment
// holding "qel-format off" ("clang-format off", "*INDENT-OFF*") to the line
// of the next comment holding "qel-format on" ("clang-format on",
// "*INDENT-ON*"), or to the last line. A comment on a preprocessor line
// marks nothing. In text order, none overlapping.
std::vector<LineRange> kept_regions(std::string_view source);

// The settled form of source with only the changes that touch ranges (the
// whole text when ranges is empty), lines of a kept region always as the
// source has them, and every other line as it stands. A change is a run of
// changed lines of a line diff between source and the settled form; a change
// that adds one brace of a pair is kept only with the change that adds the
// other. The result passes the check before writing, or is not ok.
FormatResult format_line_ranges(std::string_view source, const FormatOptions& options,
                                const std::vector<LineRange>& ranges);

}  // namespace qel

#endif  // QEL_LINE_RANGES_H
