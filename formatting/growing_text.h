// The check before writing over a text another thread is still writing, so
// that it can run beside the rounds that make the text.
#ifndef QEL_FORMATTING_GROWING_TEXT_H
#define QEL_FORMATTING_GROWING_TEXT_H

#include <cstddef>
#include <string_view>

#include "qel/format.h"

namespace qel::detail {

// The reading side of a text that grows at its end; bytes once published
// never change.
class TextFeed {
 public:
  virtual ~TextFeed() = default;
  // Blocks until more than have bytes are published or the text is
  // complete; returns all bytes published so far (complete set when no more
  // will come).
  virtual std::string_view wait_beyond(std::size_t have, bool& complete) = 0;
};

// verify_formatting(source, output, {}) with the output read as it grows.
Verification verify_growing(std::string_view source, TextFeed& output);

}  // namespace qel::detail

#endif  // QEL_FORMATTING_GROWING_TEXT_H
