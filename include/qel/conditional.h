// Preprocessor conditionals: each branch is formatted as if the others were
// absent, and after "#endif" the text goes on as after the first branch.
#ifndef QEL_CONDITIONAL_H
#define QEL_CONDITIONAL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qel/byte_io.h"

namespace qel {

// What a preprocessor line does to the branches of a conditional.
enum class Conditional : std::uint8_t {
  none,         // not a conditional line
  opens,        // #if, #ifdef, #ifndef
  alternative,  // #elif, #else
  closes,       // #endif
};

// Blanks and tabs looked past between "#" and its word; a longer run makes no
// conditional line (no real code has one, and lookahead stays bounded).
inline constexpr std::size_t kMaxDirectiveBlanks = 4096;

// Classifies the directive whose "#" (or "%:" / "??=") was just read, from
// the bytes that follow it, without consuming them. The caller has checked
// that the "#" is the first character of its line other than blanks and tabs,
// outside comments and literals. Moves in's buffer (see lookahead()).
Conditional peek_conditional(ByteSource& in);

// The conditional bookkeeping of one pass: a copy of the pass's State at each
// open "#if", and the state its first branch left once an alternative began.
template <typename State>
class ConditionalStack {
 public:
  // Applies a conditional line to state. Returns false for "#elif", "#else"
  // or "#endif" without an open "#if": an ordinary line that changes nothing.
  bool apply(Conditional kind, State& state) {
    switch (kind) {
      case Conditional::none:
        return false;
      case Conditional::opens:
        frames_.push_back(Frame{state, State{}, false});
        return true;
      case Conditional::alternative: {
        if (frames_.empty()) return false;
        Frame& frame = frames_.back();
        if (!frame.has_alternative) {
          frame.after_first = state;
          frame.has_alternative = true;
        }
        state = frame.at_open;
        return true;
      }
      case Conditional::closes: {
        if (frames_.empty()) return false;
        Frame& frame = frames_.back();
        if (frame.has_alternative) state = frame.after_first;
        frames_.pop_back();
        return true;
      }
    }
    return false;
  }

  // Open conditionals, innermost last.
  std::size_t depth() const { return frames_.size(); }

 private:
  struct Frame {
    State at_open;
    State after_first;
    bool has_alternative;
  };
  std::vector<Frame> frames_;
};

}  // namespace qel

#endif  // QEL_CONDITIONAL_H
