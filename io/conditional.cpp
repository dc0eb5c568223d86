/*
 * Tells which kind of conditional directive the coming word spells by lookahead alone, leaving the
 * bytes unread for the caller.
 */
#include "qel/conditional.h"

#include <string_view>

namespace qel {
namespace {

bool continues_word(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

Conditional peek_conditional(ByteSource& in) {
  std::size_t i = 0;
  auto at = [&](std::size_t k) -> int {
    if (!in.lookahead(k + 1)) return kEof;
    // Fetched anew each time, since lookahead() may move the buffer.
    return in.buffered_begin()[k];
  };
  int c = at(i);
  while ((c == ' ' || c == '\t') && i < kMaxDirectiveBlanks) c = at(++i);
  // The longest word is "ifndef"; one more byte tells whether the word ends.
  char word[7];
  std::size_t length = 0;
  while (c != kEof && continues_word(static_cast<unsigned char>(c))) {
    // An eighth word character would overrun the array; "ifndef2" fits with its seven and then
    // matches no keyword below.
    if (length == sizeof word) return Conditional::none;
    word[length++] = static_cast<char>(c);
    c = at(++i);
  }
  std::string_view w(word, length);
  if (w == "if" || w == "ifdef" || w == "ifndef") return Conditional::opens;
  if (w == "elif" || w == "else") return Conditional::alternative;
  if (w == "endif") return Conditional::closes;
  return Conditional::none;
}

}  // namespace qel
