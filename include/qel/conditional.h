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

// Conditionals nested deeper than this are read as ordinary lines, and so are
// their alternatives and ends: the saved states (two per conditional) stay
// few whatever the input, so a pass's memory does not grow with it.
inline constexpr std::size_t kMaxConditionalNesting = 256;

// The conditional bookkeeping of one pass: a copy of the pass's State at each
// open "#if", and the state its first branch left once an alternative began.
template <typename State>
class ConditionalStack {
 public:
  // Applies a conditional line to state. Returns false for a line read as an
  // ordinary one, which changes nothing: "#elif", "#else" or "#endif"
  // without an open "#if", and any conditional line nested beyond
  // kMaxConditionalNesting.
  bool apply(Conditional kind, State& state) {
    if (beyond_ > 0 || (kind == Conditional::opens && frames_.size() == kMaxConditionalNesting)) {
      // Counted, so that its end is told from the ends of the ones below.
      if (kind == Conditional::opens) ++beyond_;
      if (kind == Conditional::closes) --beyond_;
      return false;
    }
    switch (kind) {
      case Conditional::none: return false;
      case Conditional::opens: frames_.push_back(Frame{state, State{}, false}); return true;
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

  // Whether apply(kind, ...) would change the state (a pass may have work to
  // finish first); false for the lines apply() reads as ordinary ones.
  bool applies(Conditional kind) const {
    if (kind == Conditional::none || beyond_ > 0) return false;
    if (kind == Conditional::opens) return frames_.size() < kMaxConditionalNesting;
    return !frames_.empty();
  }

  // Open conditionals with saved states (at most kMaxConditionalNesting).
  std::size_t depth() const { return frames_.size(); }
  // Open conditionals beyond those, read as ordinary lines.
  std::size_t beyond() const { return beyond_; }

 private:
  struct Frame {
    State at_open;
    State after_first;
    bool has_alternative;
  };
  std::vector<Frame> frames_;
  std::size_t beyond_ = 0;
};

}  // namespace qel

#endif  // QEL_CONDITIONAL_H
