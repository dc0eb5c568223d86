// Lines and positions as the protocol counts them: a line ends at a line
// feed, a carriage return and line feed, or a carriage return alone; a
// character is a UTF-16 code unit, or a byte where UTF-8 was agreed.
#ifndef QEL_LSP_POSITIONS_H
#define QEL_LSP_POSITIONS_H

#include <cstddef>
#include <string_view>
#include <vector>

namespace qel::lsp {

// The lines of text, each with its line end; an unended last line counts,
// an empty text has none.
std::vector<std::string_view> split_lines(std::string_view text);

// The length of s in the position unit.
std::size_t units_of(std::string_view s, bool utf8);

// The byte offset of a position, clamped to the end of its line (its line
// end left out) and to the end of the text.
std::size_t offset_of(std::string_view text, std::size_t line, std::size_t character, bool utf8);

}  // namespace qel::lsp

#endif  // QEL_LSP_POSITIONS_H
