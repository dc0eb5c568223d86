/*
 * Reads one typed line, character by character, into the caller's buffer and reports whether a
 * line feed ended it, whether it was cut and whether it held a NUL.
 */
#include "qel/phases.h"

namespace qel {

LineRead read_console_line(Console& console, std::string& buffer, std::size_t capacity,
                           TypedLine kind) {
  LineRead result;
  buffer.clear();
  int prev = kEof;
  for (;;) {
    int c = console.read_char();
    if (c == kEof) return result;
    if (c == '\n') {
      result.complete = true;
      return result;
    }
    // Keeps a typed "*/" from closing the comment that holds the signature.
    bool bar = kind == TypedLine::signature_field && prev == '*' && c == '/';
    char stored = bar ? '|' : static_cast<char>(c);
    if (c == '\0') result.nul = true;
    if (buffer.size() < capacity) {
      buffer.push_back(stored);
    } else {
      // The rest of an overlong line is still consumed, so it cannot answer the next prompt.
      result.truncated = true;
    }
    prev = c;
  }
}

}  // namespace qel
