// The brace inserter: wraps the single-statement bodies of if, else, for,
// while and do in braces, moves a brace that follows a head to a line of its
// own, and joins split for heads.
//
// It is one left-to-right scan. Five keyword trackers find heads and bodies
// the way a reader skimming the text would; a small stack of open bodies and
// unmatched braces finds where each wrapped statement really ends, so that
// nested bodies, else branches and do-while loops keep their meaning. When a
// statement end could still be followed by the else or while that belongs to
// an enclosing body, the output is held back (at most kHoldLimit bytes) until
// the next word decides.
#include "brace_ledger.h"
#include "qel/brace_scan.h"
#include "qel/byte_scan.h"
#include "qel/character_pass.h"
#include "qel/conditional.h"
#include "qel/lexer.h"
#include "qel/phases.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// Building with QEL_BRACES_FAST_PATHS=0 leaves every byte to the full scan,
// so that the fast paths can be checked against it byte for byte.
#ifndef QEL_BRACES_FAST_PATHS
#define QEL_BRACES_FAST_PATHS 1
#endif

namespace qel {
namespace {

// Output held while a decision is pending; past this the bodies close.
constexpr std::size_t kHoldLimit = 4096;
// Blanks and tabs looked past after a line feed in a for head, to find a "#";
// a line feed followed by more stays.
constexpr int kDirectivePeek = 32;

using namespace brace_scan;

// How far a line splice has come, as the lexer keeps it; the fast paths
// bring it up to the bytes they copy without the lexer.
using Splice = Lexer::Splice;

enum class Tracker : std::uint8_t { idle, in_head, await_body, body_open };

enum class Keyword : std::uint8_t { if_kw, else_kw, for_kw, while_kw, do_kw, none };

// What an unmatched "{" opened.
enum class BraceKind : std::uint8_t { if_body, do_body, other };

// An unmatched "{", and the parenthesis depth at it: a keyword read at a
// greater depth stands inside parentheses opened after it, as a macro's
// argument does.
struct OpenBrace {
  BraceKind kind = BraceKind::other;
  long paren = 0;
};

// How a character takes part in the scan.
enum class Role : std::uint8_t {
  comment,    // inside a comment, from the second character of its opener
  directive,  // on a preprocessor line
  literal,    // inside a literal after its opening quote, closing quote included
  blank,      // a blank in code
  code,       // everything else: reaches the keyword trackers
};

// A run of lower-case letters; only short runs can be keywords.
struct Word {
  static constexpr std::size_t kCapacity = 8;
  std::array<char, kCapacity> text{};
  std::uint8_t size = 0;
  bool overlong = false;
  // The character before the first letter could not continue a name.
  bool clean_start = true;

  bool empty() const { return size == 0 && !overlong; }
  void clear() {
    size = 0;
    overlong = false;
    clean_start = true;
  }
  void append(char c) {
    if (size == kCapacity) {
      overlong = true;
    } else {
      text[size++] = c;
    }
  }
  bool is(std::string_view keyword) const {
    return !overlong && std::string_view(text.data(), size) == keyword;
  }
};

struct Level {
  long brace = 0;
  long paren = 0;
  bool operator==(const Level&) const = default;
};

enum class EntryKind : std::uint8_t {
  body,          // a body the pass wrapped
  untracked_if,  // an if no tracker took (as in "else if"): its else is still to come
  untracked_do,  // a do no tracker took (as in "do x;"): its while is still to come
};

// One entry of the stack of open bodies. A mark stands for a statement that
// encloses the text after it without a body of the pass's own; the first
// walk that reaches it stops there.
struct OpenEntry {
  Level level;
  EntryKind kind = EntryKind::body;
  Keyword keyword = Keyword::none;
  // Waits for the word that decides whether it closes.
  bool pending = false;
  // The braces added around the body, if any.
  PairId pair = 0;
  // Open conditionals where the body began: it must end among them.
  std::uint16_t conditionals = 0;
};

// Reads the next word past blanks, tabs, line feeds, comments and
// preprocessor lines; a word counts only when whole.
enum class ReadPhase : std::uint8_t { off, skip, slash, word, after_blank };
enum class ReadResult : std::uint8_t { more, word, other };

struct WordReader {
  ReadPhase phase = ReadPhase::off;
  Word word;

  bool active() const { return phase != ReadPhase::off; }
  void start() {
    phase = ReadPhase::skip;
    word.clear();
  }
  void stop() { phase = ReadPhase::off; }

  // before is the character read just before c.
  // spliced: c is the line feed of a line splice.
  ReadResult feed(int c, Role role, int before, bool spliced) {
    switch (phase) {
      case ReadPhase::off:
      case ReadPhase::after_blank: return ReadResult::more;
      case ReadPhase::skip:
        if (role == Role::comment || role == Role::directive || role == Role::blank) {
          return ReadResult::more;
        }
        if (role != Role::code) return ReadResult::other;
        // A backslash or a "?" here can only begin a line splice.
        if (c == '\n' || c == '\t' || c == '\\' || c == '\r' || c == '?') return ReadResult::more;
        if (c == '/') {
          phase = ReadPhase::slash;
          return ReadResult::more;
        }
        if (!is_lower(c) || is_name_char(before)) return ReadResult::other;
        phase = ReadPhase::word;
        word.append(static_cast<char>(c));
        return ReadResult::more;
      case ReadPhase::slash:
        // A comment, or the "/" of "??/" and the rest of its splice.
        if (role == Role::blank || (role == Role::code && (c == '\t' || c == '\r'))) {
          return ReadResult::more;
        }
        if (role != Role::comment && !spliced) return ReadResult::other;
        phase = ReadPhase::skip;
        return ReadResult::more;
      case ReadPhase::word:
        if (role == Role::code && is_lower(c)) {
          word.append(static_cast<char>(c));
          return ReadResult::more;
        }
        return continues_name(c) ? ReadResult::other : ReadResult::word;
    }
    return ReadResult::other;
  }
};

// Finds the statements that no tracker takes because a blank glues their
// keyword to the word before ("else if", "do if", "do x"): an if or a do gets
// a mark at level. After such a do, and after such a head, the first word
// of the statement it holds is read the same way.
//
// At the start of a body it also looks for a label ("again: do ..."): the
// label and the statement it labels are the body, so the reading starts
// again after the label's colon.
enum class LabelPhase : std::uint8_t { off, skip, slash, name, after_name, colon };

struct ChainReader {
  WordReader reader;
  Level level;
  // At the start of a body, "do" counts when a name follows it; elsewhere
  // only a keyword glued to the word before does.
  bool body_start = false;
  // Inside the parentheses of an untracked head (0: awaiting its "(").
  bool in_head = false;
  // A "/" before the head's "(" that may open a comment.
  bool head_slash = false;
  long head_depth = 0;
  LabelPhase label = LabelPhase::off;
  Word label_name;

  bool active() const { return reader.active() || label != LabelPhase::off; }
};

// Bodies at one level waiting for the word after a statement end.
struct Pending {
  bool active = false;
  Keyword awaited = Keyword::none;
  Level level;
  // Output is being held (a character reached the trackers after the end).
  bool holding = false;
};

// A "}" that may end a statement, decided by the next character that
// reaches the trackers (";" makes it part of a longer statement).
struct BraceEnd {
  bool active = false;
  Level level;
  BraceKind kind = BraceKind::other;
};

// Reads a body that begins with a name and a parenthesised list: when the
// ")" is followed by what cannot continue an expression (a name, a number,
// a brace or a preprocessor line), the body is a macro used as a statement
// and ends at that ")", whatever the macro expands to.
enum class MacroPhase : std::uint8_t { off, before_name, name, after_name, args, after_args };

struct MacroReader {
  MacroPhase phase = MacroPhase::off;
  // A "/" that may open a comment where blanks may stand.
  bool slash = false;
  long paren = 0;  // the depth before the list's "("
  Level level;     // the body's
  PairId pair = 0;
  std::array<char, 16> name{};
  std::uint8_t size = 0;

  bool active() const { return phase != MacroPhase::off; }
};

// What a statement end was.
enum class EndKind : std::uint8_t { plain, then_branch, do_branch };

// Everything later decisions depend on, kept apart so that a preprocessor
// conditional can save and restore it in one assignment: each branch is read
// as if the others were absent.
struct Decisions {
  Tracker if_state = Tracker::idle;
  Tracker else_state = Tracker::idle;
  Tracker for_state = Tracker::idle;
  Tracker while_state = Tracker::idle;
  Tracker do_state = Tracker::idle;
  Word word;
  long paren_depth = 0;
  long brace_depth = 0;

  std::vector<OpenEntry> open;
  std::vector<OpenBrace> braces;
  BraceEnd brace_end;

  // Per keyword: the open conditionals where its head began, and whether a
  // conditional line came between the head and its body, which then gets no
  // braces.
  std::array<std::uint16_t, 5> head_conditionals{};
  // Per keyword: the parenthesis depth where its head began.
  std::array<long, 5> head_paren{};
  std::uint8_t crossed = 0;
  // Whether the head of if, for and while has shown its "(" yet.
  std::uint8_t head_opened = 0;
  MacroReader macro;

  Pending pending;
  WordReader decision_reader;
  // Untracked if and do statements at the start of the bodies opened last,
  // and after an else that stayed with its if.
  ChainReader body_chain;
  ChainReader else_chain;
};

// The decisions and what belongs to the text as read and written: the
// look-back characters, the comment and literal scanner, the held output.
struct BraceState : Decisions {
  // Last character read that was neither a blank nor a tab.
  int last_nonblank = kEof;
  // The character read just before the current one.
  int last_raw = kEof;
  // The character written last.
  int last_written = kEof;
  bool at_line_start = true;
  bool in_directive = false;
  // The character after "else i" is to be copied as the "f" of an if.
  bool copy_next = false;
  Lexer lexer;

  // The closes to write before the next character that reaches the trackers.
  std::vector<PairId> due;
  // Bytes written since the output began to be held for a decision.
  std::size_t hold_size = 0;

  // Characters read ahead and not yet scanned, the next one last.
  std::array<int, kDirectivePeek + 2> replay{};
  int replay_size = 0;
};

// Bodies closed right before a conditional line: an else or a while at the
// start of a branch, or right after the #endif, may yet belong to them.
struct Watch {
  std::vector<PairId> pairs;
  // The conditional watched: the watch ends at the first word read outside it.
  std::size_t group = 0;
  bool awaiting = false;
  WordReader reader;
};

class BraceInserter {
 public:
  BraceInserter(ByteSource& in, ByteSink& out, bool tidy = false)
      : in_(in), out_(out), tidy_(tidy) {}

  void run() {
    for (;;) {
      copy_run();
      const int c = next();
      if (c == kEof) break;
      if (!scan_plain(c)) scan(c);
    }
    // A decision still open at the end: the held closes are written only
    // where a character had reached the trackers after the statement end.
    if (s_.pending.active && s_.pending.holding) resolve_pending({});
    end_watch(false);
    out_.finish();
  }

 private:
  int next() {
    if (s_.replay_size > 0) return s_.replay[--s_.replay_size];
    return in_.get();
  }
  void unread(int c) {
    assert(s_.replay_size < static_cast<int>(s_.replay.size()) && "look-ahead is bounded");
    if (c != kEof) s_.replay[s_.replay_size++] = c;
  }

  void emit(unsigned char c) {
    s_.last_written = c;
    count_held(1);
    out_.put(c);
  }
  void emit(std::string_view text) {
    for (char c : text) emit(static_cast<unsigned char>(c));
  }

  // Output held for a decision stays bounded: past kHoldLimit bytes the
  // bodies close.
  void count_held(std::size_t n) {
    if (!s_.pending.holding) return;
    s_.hold_size += n;
    if (s_.hold_size > kHoldLimit) resolve_pending({});
  }

  // Writes the closes that are due; true when a brace was written.
  bool emit_closes() { return !s_.due.empty() && emit_due_closes(); }
  bool emit_due_closes() {
    bool any = false;
    for (PairId id : s_.due) {
      count_held(2);
      if (out_.close(id)) {
        any = true;
        s_.last_written = '}';
      }
    }
    s_.due.clear();
    return any;
  }

  std::uint16_t open_conditionals() const {
    return static_cast<std::uint16_t>(conditionals_.depth());
  }

  // The tracker of a keyword, in a state that may be const.
  template <class State>
  static auto& tracker_of(State& state, Keyword keyword) {
    switch (keyword) {
      case Keyword::if_kw: return state.if_state;
      case Keyword::else_kw: return state.else_state;
      case Keyword::for_kw: return state.for_state;
      case Keyword::while_kw: return state.while_state;
      case Keyword::do_kw:
      case Keyword::none: break;
    }
    return state.do_state;
  }
  Tracker& tracker(Keyword keyword) { return tracker_of(s_, keyword); }

  // The fast path: while nothing is pending, held or looked ahead, copies the
  // buffered bytes that the full scan would copy unchanged, up to the first
  // one it must see, and leaves the state as the scan would have.
  void copy_run() {
    // After a backslash the scan looks at each byte until the splice is
    // settled, as the lexer does.
    if (!QEL_BRACES_FAST_PATHS || s_.replay_size > 0 || s_.pending.active ||
        s_.body_chain.active() || s_.else_chain.active() || s_.lexer.splice_open() ||
        macro_needs_scan() || watch_.awaiting) {
      return;
    }
    const unsigned char* const begin = in_.buffered_begin();
    const unsigned char* const end = in_.buffered_end();
    const unsigned char* stop = begin;
    const Lexer& lexer = s_.lexer;
    switch (lexer.context) {
      case LexContext::code:
        if (lexer.slash_pending) return;
        while (s_.in_directive ? copy_directive(in_.buffered_begin(), in_.buffered_end())
                               : copy_code(in_.buffered_begin(), in_.buffered_end())) {
        }
        return;
      case LexContext::line_comment: stop = find_first_of(begin, end, '\n', '\\'); break;
      case LexContext::block_comment:
        if (lexer.star_pending) return;
        stop = find_byte(begin, end, '*');
        break;
      case LexContext::string_lit:
      case LexContext::char_lit:
        if (lexer.escape_pending) return;
        stop = literal_run_end(begin, end);
        break;
    }
    commit_run(begin, stop);
  }

  // Copies the run from begin to stop, which the full scan would copy
  // unchanged, and notes its last bytes as the scan would.
  void commit_run(const unsigned char* begin, const unsigned char* stop) {
    if (stop == begin) return;
    const auto size = static_cast<std::size_t>(stop - begin);
    out_.write(begin, size);
    in_.skip(size);
    s_.last_raw = stop[-1];
    s_.last_written = stop[-1];
    const Splice splice_before = s_.lexer.splice;
    s_.lexer.splice = Lexer::splice_after(splice_before, begin, stop);
    // Blanks and tabs leave both as they were; the line feed of a splice
    // begins no line.
    for (const unsigned char* p = stop; p != begin; --p) {
      const unsigned char c = p[-1];
      if (c != ' ' && c != '\t') {
        s_.last_nonblank = c;
        s_.at_line_start =
            c == '\n' && !ends_at_line_feed(Lexer::splice_after(splice_before, begin, p - 1));
        break;
      }
    }
  }

  // Code runs, with the bodies they open and the statements they end, up to
  // a byte the full scan must take. Returns false.
  bool copy_code(const unsigned char* begin, const unsigned char* const end) {
    // A head that ends in a run: its body, when it starts with a name,
    // opens as it would after the full scan took the blanks before it.
    bool after_head = true;
    for (;;) {
      if (after_head) {
        if (open_body_run(begin, end)) {
          begin = in_.buffered_begin();
        } else if (any_tracker(Tracker::await_body)) {
          // The full scan takes what follows the head.
          return false;
        }
      }
      const unsigned char* const stop = copy_code_run(begin, end);
      commit_run(begin, stop);
      begin = in_.buffered_begin();
      after_head = any_tracker(Tracker::await_body);
      if (after_head) continue;
      // A preprocessor line is begun by the full scan, which also applies
      // a conditional's alternatives.
      if (!end_statement_run(stop, end)) return false;
      begin = in_.buffered_begin();
      if (s_.pending.active) return false;
    }
  }

  // A preprocessor line up to what may open a comment or a literal. A line
  // feed after anything but a backslash ends the line and, reaching no
  // tracker, goes with it. Returns true when the line ended.
  bool copy_directive(const unsigned char* const begin, const unsigned char* const end) {
    const unsigned char* stop = directive_run_end(begin, end);
    const bool ends = stop != end && *stop == '\n' && !splice_ends_at(begin, stop);
    if (ends) ++stop;
    commit_run(begin, stop);
    if (ends) s_.in_directive = false;
    return ends;
  }

  // Whether a line feed at stop, after the run from begin, ends a splice.
  bool splice_ends_at(const unsigned char* begin, const unsigned char* stop) const {
    return Lexer::splice_after(s_.lexer.splice, begin, stop) != Splice::none;
  }

  static const unsigned char* find_byte(const unsigned char* begin, const unsigned char* end,
                                        unsigned char c) {
    const void* found = std::memchr(begin, c, static_cast<std::size_t>(end - begin));
    return found != nullptr ? static_cast<const unsigned char*>(found) : end;
  }

  // Past the comment or literal that opens at p, when it ends before end:
  // a line comment with its line feed, a literal with its closing quote.
  // nullptr for anything else, a literal that a line feed ends included,
  // and a literal or line comment that may hold a line splice, which the
  // lexer reads (a block comment ends at "*/" alone).
  static const unsigned char* comment_or_literal_end(const unsigned char* p,
                                                     const unsigned char* end) {
    const unsigned char opener = *p;
    if (opener == '"' || opener == '\'') {
      for (const unsigned char* q = p + 1; q != end; ++q) {
        if (*q == opener) return q + 1;
        // "??/" may begin a splice.
        if (*q == '\n' || *q == '?') return nullptr;
        // A backslash escapes the next byte, unless it may begin a splice.
        if (*q == '\\') {
          if (++q == end || *q == '\n' || *q == ' ' || *q == '\t' || *q == '\r') return nullptr;
        }
      }
      return nullptr;
    }
    if (opener != '/' || end - p < 2) return nullptr;
    if (p[1] == '/') {
      const unsigned char* const line_end = find_first_of(p + 2, end, '\n', '\\', '?');
      return line_end == end || *line_end != '\n' ? nullptr : line_end + 1;
    }
    if (p[1] != '*') return nullptr;
    // The "*" of the opener does not close it.
    for (const unsigned char* q = p + 3; q < end; ++q) {
      q = find_byte(q, end, '/');
      if (q == end) return nullptr;
      if (q[-1] == '*') return q + 1;
    }
    return nullptr;
  }

  // Inside a literal, up to what may end it, escape or begin a "??/" splice.
  static const unsigned char* literal_run_end(const unsigned char* p, const unsigned char* end) {
    return find_first_of(p, end, '"', '\'', '\\', '\n', '?');
  }

  // On a preprocessor line, up to what may open a comment or a literal or end the line.
  static const unsigned char* directive_run_end(const unsigned char* p, const unsigned char* end) {
    return find_first_of(p, end, '/', '"', '\'', '\n');
  }

  // The one head that waits for a body, when the body starts with a name:
  // if, for or while, the others idle or in their bodies.
  Tracker* lone_waiting_head() {
    Tracker* waiting = nullptr;
    for (Tracker* state : {&s_.if_state, &s_.for_state, &s_.while_state}) {
      if (*state == Tracker::await_body) {
        if (waiting != nullptr) return nullptr;
        waiting = state;
      } else if (*state == Tracker::in_head) {
        return nullptr;
      }
    }
    for (Tracker state : {s_.else_state, s_.do_state}) {
      if (state != Tracker::idle && state != Tracker::body_open) return nullptr;
    }
    return waiting;
  }

  // A head's body that starts with blanks or line feeds and a word other
  // than if, for, while and do, all buffered with the byte after the word:
  // opens the body and copies the word. The full scan would copy the blanks,
  // open the body at the first letter and read the word as the first of the
  // body's chain; the byte after it ends the word and, the word being none
  // of those four, stops the chain and does nothing else. So the chain is
  // left stopped here and that byte is scanned as any other.
  bool open_body_run(const unsigned char* const begin, const unsigned char* const end) {
    if (s_.brace_end.active || !s_.due.empty()) return false;
    Tracker* const waiting = lone_waiting_head();
    if (waiting == nullptr) return false;
    // The blanks and line feeds before the word reach no tracker: the
    // waiting head looks past them.
    const unsigned char* first = begin;
    while (first != end && (*first == ' ' || *first == '\n')) ++first;
    const unsigned char* after = first;
    while (after != end && is_lower(*after)) ++after;
    if (after == first || after == end) return false;
    // A name that may be a label is left to the full scan.
    const unsigned char* colon = after;
    while (colon != end && is_name_char(*colon)) ++colon;
    while (colon != end && (*colon == ' ' || *colon == '\t')) ++colon;
    if (colon == end || *colon == ':' || may_precede_colon(*colon)) return false;
    const std::string_view word(reinterpret_cast<const char*>(first),
                                static_cast<std::size_t>(after - first));
    if (word == "if" || word == "for" || word == "while" || word == "do") return false;
    if (!statement_macros_.empty()) {
      const unsigned char* name_end = after;
      while (name_end != end && is_name_char(*name_end)) ++name_end;
      if (name_end == end) return false;
      const std::string_view name(reinterpret_cast<const char*>(first),
                                  static_cast<std::size_t>(name_end - first));
      if (statement_macros_.find(name) != statement_macros_.end()) return false;
    }

    const Level level{s_.brace_depth, s_.paren_depth};
    const Keyword keyword = waiting == &s_.if_state    ? Keyword::if_kw
                            : waiting == &s_.for_state ? Keyword::for_kw
                                                       : Keyword::while_kw;
    out_.write(begin, static_cast<std::size_t>(first - begin));
    const PairId last = out_.last_id();
    const PairId pair = open_pair(keyword);
    out_.write(first, word.size());
    in_.skip(static_cast<std::size_t>(after - begin));
    *waiting = Tracker::body_open;
    s_.open.push_back(OpenEntry{level, EntryKind::body, keyword, false, pair, open_conditionals()});
    // A body begun inside a list that was read as a macro's ends that reading.
    s_.macro = MacroReader{};
    if (list_may_follow(after, end)) start_macro(word, level, last);
    const int before_word = first == begin ? s_.last_raw : first[-1];
    Word& chain_word = s_.body_chain.reader.word;
    start_chain(s_.body_chain, level, true);
    s_.word.clear();
    s_.word.clean_start = !is_name_char(before_word);
    for (char c : word) {
      s_.word.append(c);
      if (!is_name_char(before_word)) chain_word.append(c);
    }
    s_.body_chain.reader.stop();
    s_.body_chain.label = LabelPhase::off;
    s_.last_raw = after[-1];
    s_.lexer.splice = Splice::none;
    s_.last_nonblank = after[-1];
    s_.last_written = after[-1];
    s_.at_line_start = false;
    return true;
  }

  // A ";" that ends a statement on the stack of open bodies, where the run
  // below stops: scanned as the full scan would, which here only copies it
  // and ends the statement, the word before it being no keyword. The closes
  // that come due go before the line feed when only blanks come first, as
  // the single-character steps would place them.
  bool end_statement_run(const unsigned char* const begin, const unsigned char* const end) {
    if (begin == end || *begin != ';' || s_.brace_end.active || !s_.due.empty() ||
        any_tracker(Tracker::await_body) || s_.do_state == Tracker::in_head ||
        s_.else_state == Tracker::in_head || word_may_be_keyword() || head_awaits_paren() ||
        macro_needs_scan() || watch_.awaiting ||
        !ends_open_statement(Level{s_.brace_depth, s_.paren_depth})) {
      return false;
    }
    out_.write(begin, 1);
    in_.skip(1);
    s_.word.clear();
    s_.last_raw = ';';
    s_.last_nonblank = ';';
    s_.last_written = ';';
    s_.lexer.splice = Splice::none;
    s_.at_line_start = false;
    statement_end(Level{s_.brace_depth, s_.paren_depth}, EndKind::plain);
    if (s_.pending.active || s_.due.empty() || any_tracker(Tracker::in_head) || s_.macro.active()) {
      return true;
    }

    const unsigned char* line_feed = begin + 1;
    while (line_feed != end && *line_feed == ' ') ++line_feed;
    if (line_feed == end || *line_feed != '\n') return true;
    out_.write(begin + 1, static_cast<std::size_t>(line_feed - begin - 1));
    emit_closes();
    out_.write(line_feed, 1);
    in_.skip(static_cast<std::size_t>(line_feed + 1 - (begin + 1)));
    s_.last_raw = '\n';
    s_.last_nonblank = '\n';
    s_.last_written = '\n';
    s_.at_line_start = true;
    return true;
  }

  // Whether the keyword test would take the trackers' word at a byte that
  // ends it.
  bool word_may_be_keyword() const {
    const Word& w = s_.word;
    return w.size >= 2 && w.clean_start &&
           (w.is("if") || w.is("else") || w.is("for") || w.is("while") || w.is("do"));
  }

  // Code with no tracker waiting for a body and no statement end to decide:
  // copies up to the first byte that may start or end a head, end an open
  // statement, or change the context. Returns where it stopped.
  // Whether this processor can run shuffled_copy_code_run, which counts
  // parentheses with POPCNT as well.
  static bool can_shuffle() {
#if QEL_BYTE_SHUFFLE
    return processor_has_ssse3() && processor_has_popcnt();
#else
    return false;
#endif
  }

  const unsigned char* copy_code_run(const unsigned char* const begin,
                                     const unsigned char* const end) {
#if QEL_BYTE_SHUFFLE
    if (shuffle_) return shuffled_copy_code_run(begin, end);
#endif
    return copy_code_run<false>(begin, end);
  }

#if QEL_BYTE_SHUFFLE
  // The code run with the shuffle, everything it calls compiled into it.
  __attribute__((target("ssse3,popcnt"), flatten)) const unsigned char* shuffled_copy_code_run(
      const unsigned char* const begin, const unsigned char* const end) {
    return copy_code_run<true>(begin, end);
  }
#endif

  template <bool kShuffle>
  const unsigned char* copy_code_run(const unsigned char* const begin,
                                     const unsigned char* const end) {
    if (s_.brace_end.active || !s_.due.empty() || s_.do_state == Tracker::in_head ||
        s_.else_state == Tracker::in_head || any_tracker(Tracker::await_body) ||
        macro_needs_scan() || head_awaits_paren()) {
      return begin;
    }
    // The classes that need a closer look in this state.
    unsigned look = bit(RunClass::stop) | bit(RunClass::spelled_hash) | bit(RunClass::open_brace) |
                    bit(RunClass::close_brace);
    if (any_tracker(Tracker::in_head) || s_.macro.phase == MacroPhase::args) {
      look |= bit(RunClass::close_paren);
    }
    if (s_.for_state == Tracker::in_head) look |= bit(RunClass::line_feed);
    if (!s_.open.empty()) look |= bit(RunClass::semicolon);

    // The packed word holds the letters up to letters_at; the bytes from
    // there on are shifted in when a byte is looked at, from word_start
    // when a byte in between ended the word.
    std::uint64_t letters = packed_word();
    const unsigned char* letters_at = begin;
    const unsigned char* word_start = begin;
    [[maybe_unused]] bool keyword_before = kKeywords.contains(letters);
    long paren = s_.paren_depth;
    long brace = s_.brace_depth;
    const unsigned char* p = begin;
    const auto shift_in = [&letters](unsigned char c) {
      const WordStep& step = kWordSteps[c];
      letters = ((letters & step.keep) << step.shift) | step.add;
    };
    for (; p != end; ++p) {
      bool may_end_keyword = true;
#if defined(__SSE2__)
      // Sixteen bytes at a time up to the first that the loop below could
      // treat otherwise than by counting parentheses and keeping the word.
      // Right after a keyword's letters and blanks the first byte may end
      // the keyword, so the scan would stop at once: the loop takes it.
      if (end - p >= 16 && !keyword_before) {
#if QEL_BYTE_SHUFFLE
        const QuietBytes quiet = kShuffle ? shuffled_quiet_bytes(p, look, keyword_before)
                                          : quiet_bytes(p, look, keyword_before);
#else
        const QuietBytes quiet = quiet_bytes(p, look, keyword_before);
#endif
        may_end_keyword = quiet.stop_may_end_keyword;
        paren += quiet.paren_change;
        if (quiet.word_cuts != 0) word_start = p + (32 - __builtin_clz(quiet.word_cuts));
        p += quiet.count;
        if (quiet.count == 16) {
          keyword_before = quiet.keyword_may_end;
          --p;
          continue;
        }
      }
#endif
      const unsigned char c = *p;
      const RunClass k = kRunClass[c];
      bool ends_keyword = false;
      // A head's keyword, a blank and a name: the full scan's to judge.
      if (k == RunClass::name && keyword_before && (p == begin ? s_.last_raw : p[-1]) == ' ') {
        break;
      }
      if (k >= RunClass::name && (k == RunClass::name || !may_end_keyword)) {
        // The byte clears the word, which the step shows is no keyword
        // here: the letters before it need not be shifted in.
        letters_at = p;
        word_start = p;
      } else {
        if (word_start > letters_at) {
          letters = 0;
          letters_at = word_start;
        }
        for (; letters_at != p; ++letters_at) shift_in(*letters_at);
        ends_keyword = k >= RunClass::word_end && kKeywords.contains(letters);
      }
      if ((((look >> static_cast<unsigned>(k)) & 1) | ends_keyword) != 0) [[unlikely]] {
        // First on its line it may begin a preprocessor line.
        if (k == RunClass::spelled_hash && first_on_line(begin, p)) break;
        if (ends_keyword && word_starts_clean(begin, p) && !in_brackets(paren)) {
          // The head of an if, for or while whose "(" follows at once opens
          // here as in the keyword test; the rest is left to the full scan.
          if (k != RunClass::open_paren) break;
          Keyword keyword = Keyword::none;
          if (letters == pack_letters("if")) {
            keyword = Keyword::if_kw;
          } else if (letters == pack_letters("for")) {
            keyword = Keyword::for_kw;
            look |= bit(RunClass::line_feed);
          } else if (letters == pack_letters("while")) {
            keyword = Keyword::while_kw;
          } else {
            break;
          }
          start_head(keyword, paren);
          s_.head_opened |= keyword_bit(keyword);
          look |= bit(RunClass::close_paren);
        }
        if (k == RunClass::stop || k == RunClass::line_feed) {
          // A comment or a literal that ends in the buffer reaches no tracker
          // after its first byte, which only ends the word: it goes with the run.
          const unsigned char* const after =
              k == RunClass::stop ? comment_or_literal_end(p, end) : nullptr;
          if (after == nullptr) break;
          letters = 0;
          letters_at = after;
          word_start = after;
          keyword_before = false;
          p = after - 1;
          continue;
        }
        // The ")" that ends a list that may be a macro's is the full scan's.
        if (k == RunClass::close_paren && s_.macro.phase == MacroPhase::args &&
            paren <= s_.macro.paren + 1) {
          break;
        }
        if (k == RunClass::close_paren && heads_end_at(paren - 1)) {
          // The heads end: copied, and the waiting for bodies is the full scan's.
          end_heads(paren - 1);
          --paren;
          letters = 0;
          ++p;
          break;
        }
        if (k == RunClass::semicolon && ends_open_statement(Level{brace, paren})) break;
        if (k == RunClass::open_brace) {
          s_.braces.push_back(OpenBrace{BraceKind::other, paren});
          ++brace;
        } else if (k == RunClass::close_brace) {
          // With no open body, the statement this "}" may end closes nothing.
          if (!s_.open.empty()) break;
          if (!s_.braces.empty()) s_.braces.pop_back();
          --brace;
        }
      }
      shift_in(c);
      letters_at = p + 1;
      keyword_before = k <= RunClass::blank && kKeywords.contains(letters);
      paren += static_cast<long>(k == RunClass::open_paren) -
               static_cast<long>(k == RunClass::close_paren);
    }
    s_.paren_depth = paren;
    s_.brace_depth = brace;
    store_word(begin, p);
    return p;
  }

  // Whether only blanks and tabs stand between the start of p's line and p,
  // in a run that begins at begin.
  bool first_on_line(const unsigned char* begin, const unsigned char* p) const {
    while (p != begin && (p[-1] == ' ' || p[-1] == '\t')) --p;
    return p == begin ? s_.at_line_start : p[-1] == '\n';
  }

  // The trackers' word packed as the fast path keeps it; a long word packs
  // to bytes that no letters can shift into a keyword.
  std::uint64_t packed_word() const {
    const Word& word = s_.word;
    if (word.overlong || word.size > 5) return 0x0202020202020202;
    std::uint64_t packed = 0;
    for (std::size_t i = 0; i < word.size; ++i) {
      packed = packed << 8 | static_cast<unsigned char>(word.text[i]);
    }
    return packed;
  }

  // Whether the word that ends before stop began after a character that
  // cannot continue a name (the keyword test's clean start).
  bool word_starts_clean(const unsigned char* begin, const unsigned char* stop) const {
    const unsigned char* first = stop;
    while (first != begin && kRunClass[first[-1]] <= RunClass::blank) --first;
    // Begun before this run: as the trackers' word began.
    if (first == begin && !s_.word.empty()) return s_.word.clean_start;
    while (*first == ' ') ++first;
    return !is_name_char(first == begin ? s_.last_raw : first[-1]);
  }

  // Brings the trackers' word up to a run copied from begin to stop: the
  // letters after the last byte that ended a word, as the full scan reads them.
  void store_word(const unsigned char* begin, const unsigned char* stop) {
    const unsigned char* from = stop;
    while (from != begin && kRunClass[from[-1]] <= RunClass::blank) --from;
    Word& word = s_.word;
    if (from != begin) word.clear();
    for (const unsigned char* p = from; p != stop; ++p) {
      if (!is_lower(*p)) continue;
      if (word.empty()) word.clean_start = !is_name_char(p == begin ? s_.last_raw : p[-1]);
      word.append(static_cast<char>(*p));
    }
  }

  // Whether a ";" at level would end a statement on the stack of open bodies.
  bool ends_open_statement(Level level) const {
    return std::any_of(s_.open.begin(), s_.open.end(),
                       [level](const OpenEntry& e) { return e.level == level; });
  }

  // The common single characters that start or end nothing, in short:
  // false when the full scan is needed.
  bool scan_plain(int c) {
    if (!QEL_BRACES_FAST_PATHS || s_.lexer.context != LexContext::code || s_.lexer.splice_open() ||
        macro_needs_scan() || watch_.awaiting || head_awaits_paren()) {
      return false;
    }
    if (is_lower(c)) return scan_plain_letter(c);
    if (c == ' ') return scan_plain_blank();
    if (c == '\n') return scan_plain_line_feed();
    return false;
  }

  // A chain reader that a letter only lengthens the word of.
  static bool reads_on(const ChainReader& chain) {
    return (chain.label == LabelPhase::off || chain.label == LabelPhase::name) &&
           (!chain.reader.active() || (!chain.in_head && chain.reader.phase == ReadPhase::word));
  }

  // A letter of a name in code with nothing pending and no tracker waiting
  // for a body.
  bool scan_plain_letter(int c) {
    if (s_.in_directive || s_.brace_end.active || s_.pending.active || !s_.due.empty() ||
        !reads_on(s_.body_chain) || !reads_on(s_.else_chain) || s_.do_state == Tracker::in_head ||
        s_.else_state == Tracker::in_head || any_tracker(Tracker::await_body)) {
      return false;
    }
    s_.lexer.classify(static_cast<unsigned char>(c));
    for (ChainReader* chain : {&s_.else_chain, &s_.body_chain}) {
      if (chain->reader.active()) chain->reader.word.append(static_cast<char>(c));
      if (chain->label == LabelPhase::name) chain->label_name.append(static_cast<char>(c));
    }
    if (s_.word.empty()) s_.word.clean_start = !is_name_char(s_.last_raw);
    s_.word.append(static_cast<char>(c));
    emit(static_cast<unsigned char>(c));
    s_.last_nonblank = c;
    s_.last_raw = c;
    s_.at_line_start = false;
    return true;
  }

  // Readers that a blank leaves as they are: still looking past blanks, or
  // inside a head's parentheses, which see only code.
  static bool skips_blank(const WordReader& reader) {
    return !reader.active() || reader.phase == ReadPhase::skip;
  }
  static bool skips_blank(const ChainReader& chain) {
    return chain.label != LabelPhase::slash && chain.label != LabelPhase::colon &&
           (chain.in_head || skips_blank(chain.reader) ||
            chain.reader.phase == ReadPhase::after_blank);
  }
  // The same for a line feed in code: after "do" and a blank it ends the chain.
  static bool skips_line_feed(const ChainReader& chain) {
    return (chain.label == LabelPhase::off || chain.label == LabelPhase::skip) &&
           (chain.in_head || skips_blank(chain.reader));
  }

  // A blank in code where no reader is inside a word.
  bool scan_plain_blank() {
    if (s_.in_directive || (s_.pending.active && !skips_blank(s_.decision_reader)) ||
        !skips_blank(s_.body_chain) || !skips_blank(s_.else_chain)) {
      return false;
    }
    s_.lexer.slash_pending = false;
    // A name that may be a label waits for its colon past blanks.
    for (ChainReader* chain : {&s_.else_chain, &s_.body_chain}) {
      if (chain->label == LabelPhase::name) chain->label = LabelPhase::after_name;
    }
    emit(' ');
    s_.last_raw = ' ';
    return true;
  }

  // A line feed in code that ends no word and reaches no head or decision:
  // waiting trackers look past it, and the closes due go before it.
  bool scan_plain_line_feed() {
    if (s_.in_directive || !s_.word.empty() || s_.brace_end.active || s_.pending.active ||
        s_.do_state == Tracker::in_head || s_.else_state == Tracker::in_head ||
        s_.for_state == Tracker::in_head ||
        (s_.if_state == Tracker::in_head && s_.else_state == Tracker::await_body) ||
        !skips_line_feed(s_.body_chain) || !skips_line_feed(s_.else_chain)) {
      return false;
    }
    s_.lexer.slash_pending = false;
    emit_closes();
    emit('\n');
    s_.last_nonblank = '\n';
    s_.last_raw = '\n';
    s_.at_line_start = true;
    return true;
  }

  void scan(int c) {
    const Lex lex = s_.lexer.classify(static_cast<unsigned char>(c));
    if (s_.macro.phase == MacroPhase::after_args && !s_.in_directive && lex == Lex::code &&
        s_.at_line_start && opener_rest(c) >= 0) {
      // A preprocessor line after the list: the macro statement ends
      // before the line takes effect.
      end_macro_statement();
    }
    if (!s_.in_directive && lex == Lex::code && s_.at_line_start && begins_directive(c)) {
      s_.in_directive = true;
    }
    bool directive_ends = false;
    Role role;
    if (s_.in_directive) {
      role = Role::directive;
      // A backslash continues the line; a line feed inside a block comment
      // does not end it.
      directive_ends =
          c == '\n' && !s_.lexer.spliced && (lex == Lex::code || lex == Lex::comment_close);
    } else if (lex == Lex::comment_open || lex == Lex::comment_text || lex == Lex::comment_close) {
      role = Role::comment;
    } else if (lex == Lex::literal_text || lex == Lex::literal_close) {
      role = Role::literal;
    } else if (c == ' ') {
      role = Role::blank;
    } else {
      role = Role::code;
    }

    if (s_.macro.active()) feed_macro(c, role);
    if (role == Role::code && s_.brace_end.active) {
      s_.brace_end.active = false;
      if (c != ';') {
        const EndKind kind = s_.brace_end.kind == BraceKind::if_body   ? EndKind::then_branch
                             : s_.brace_end.kind == BraceKind::do_body ? EndKind::do_branch
                                                                       : EndKind::plain;
        statement_end(s_.brace_end.level, kind);
      }
    }
    feed_readers(c, role);

    switch (role) {
      case Role::comment:
      case Role::directive:
      case Role::literal:
      case Role::blank:
        emit(static_cast<unsigned char>(c));
        note_copied(c);
        break;
      case Role::code: scan_code(c); break;
    }

    if (directive_ends) s_.in_directive = false;
    s_.last_raw = c;
    if (c == '\n') {
      // The line feed of a splice begins no line: a "#" after it is none.
      if (!s_.lexer.spliced) s_.at_line_start = true;
    } else if (c != ' ' && c != '\t') {
      s_.at_line_start = false;
    }

    if (s_.copy_next) {
      // The "f" of "else if" found by looking ahead is copied and nothing
      // more: the trackers' word stays "i".
      s_.copy_next = false;
      const int f = next();
      s_.lexer.classify(static_cast<unsigned char>(f));
      if (s_.macro.active()) feed_macro(f, Role::code);
      feed_readers(f, Role::code);
      emit(static_cast<unsigned char>(f));
      note_copied(f);
      s_.last_raw = f;
    }
  }

  // The byte k places after the one being scanned, or kEof.
  int peek(std::size_t k) {
    const auto held = static_cast<std::size_t>(s_.replay_size);
    if (k < held) return s_.replay[held - 1 - k];
    if (!in_.lookahead(k - held + 1)) return kEof;
    return in_.buffered_begin()[k - held];
  }

  // How many more bytes, past c, spell the opener of a preprocessor line:
  // as the lexer's directive_opener_rest, but reading held bytes first.
  int opener_rest(int c) {
    if (c == '#') return 0;
    if (c == '%') return peek(0) == ':' ? 1 : -1;
    if (c == '?') return peek(0) == '?' && peek(1) == '=' ? 2 : -1;
    return -1;
  }

  // Whether c, first on its line other than blanks and tabs, begins a
  // preprocessor line: "#", or its spellings "%:" and "??=". A conditional
  // line is applied here, before the line is copied.
  bool begins_directive(int c) {
    const int rest = opener_rest(c);
    if (rest < 0) return false;
    const auto spelled = static_cast<std::size_t>(rest);
    // What the line does is told by the bytes after the spelling, read from
    // the source: nothing read ahead is left after a line's first character
    // (should something be, the line is taken as no conditional).
    if (s_.replay_size != 0) return true;
    in_.skip(spelled);
    if (tidy_) note_statement_macro();
    const Conditional kind = may_be_conditional() ? peek_conditional(in_) : Conditional::none;
    for (std::size_t i = spelled; i-- > 0;) unread(i == 0 ? (c == '%' ? ':' : '?') : '=');
    if (kind == Conditional::none) return true;
    if (!conditionals_.applies(kind)) {
      // An ordinary line: an alternative or end with no open "#if", or a
      // conditional nested beyond the stack's bound, which the stack counts
      // so that the deeper ends are told apart. No brace is added across
      // one of the latter.
      if (conditionals_.beyond() > 0 || kind == Conditional::opens) {
        out_.give_up_all();
        end_watch(false);
        s_.crossed = 0x1f;
      }
      conditionals_.apply(kind, static_cast<Decisions&>(s_));
      return true;
    }
    apply_conditional(kind);
    return true;
  }

  // Macros whose replacement holds more than one statement, as the text
  // defines them: a body that begins with one has no certain extent. Read
  // from a "#define" line's bytes as they are buffered after its "#".
  void note_statement_macro() {
    constexpr std::size_t kMaxLine = 8192;
    constexpr std::size_t kMaxMacros = 4096;
    if (statement_macros_.size() >= kMaxMacros) return;
    {
      // Most lines are no "define": told by their first bytes, unless a
      // splice may join them.
      constexpr std::size_t kMaxBlanks = 64;
      std::size_t i = 0;
      while (i < kMaxBlanks && in_.lookahead(i + 1) &&
             (in_.buffered_begin()[i] == ' ' || in_.buffered_begin()[i] == '\t')) {
        ++i;
      }
      if (i < kMaxBlanks && in_.lookahead(i + 6) && in_.buffered_begin()[i] != '\\' &&
          std::memcmp(in_.buffered_begin() + i, "define", 6) != 0) {
        return;
      }
    }
    std::string line;
    // The logical line, splices joined, as far as the bound.
    for (std::size_t i = 0; line.size() < kMaxLine && in_.lookahead(i + 1); ++i) {
      const unsigned char c = in_.buffered_begin()[i];
      if (c == '\\' && in_.lookahead(i + 2) && in_.buffered_begin()[i + 1] == '\n') {
        ++i;
        line.push_back(' ');
        continue;
      }
      if (c == '\n') break;
      line.push_back(static_cast<char>(c));
    }
    std::size_t p = 0;
    auto blanks = [&] {
      while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    };
    blanks();
    if (line.compare(p, 6, "define") != 0) return;
    p += 6;
    if (p < line.size() && is_name_char(static_cast<unsigned char>(line[p]))) return;
    blanks();
    const std::size_t name_begin = p;
    while (p < line.size() && is_name_char(static_cast<unsigned char>(line[p]))) ++p;
    if (p == name_begin) return;
    std::string name = line.substr(name_begin, p - name_begin);
    if (p < line.size() && line[p] == '(') {
      const std::size_t close = line.find(')', p);
      if (close == std::string::npos) return;
      p = close + 1;
    }
    // A ";" outside every bracket, literal and comment of the replacement.
    long depth = 0;
    for (; p < line.size(); ++p) {
      const char c = line[p];
      if (c == '"' || c == '\'') {
        for (++p; p < line.size() && line[p] != c; ++p) p += line[p] == '\\';
      } else if (c == '/' && p + 1 < line.size() && line[p + 1] == '*') {
        const std::size_t end = line.find("*/", p + 2);
        if (end == std::string::npos) return;
        p = end + 1;
      } else if (c == '/' && p + 1 < line.size() && line[p + 1] == '/') {
        return;
      } else if (c == '(' || c == '{' || c == '[') {
        ++depth;
      } else if (c == ')' || c == '}' || c == ']') {
        --depth;
      } else if (c == ';' && depth == 0) {
        statement_macros_.insert(std::move(name));
        return;
      }
    }
  }

  // Whether the name that begins with first (its other bytes read through
  // peek) is one of the macros that hold more than one statement.
  bool begins_statement_macro(int first) {
    if (statement_macros_.empty() || !(is_lower(first) || is_upper(first) || first == '_')) {
      return false;
    }
    std::string name(1, static_cast<char>(first));
    for (std::size_t k = 0; name.size() < 256; ++k) {
      const int c = peek(k);
      if (c == kEof || !is_name_char(c)) break;
      name.push_back(static_cast<char>(c));
    }
    return statement_macros_.find(name) != statement_macros_.end();
  }

  // No added pair crosses a conditional line: a head waiting for its body,
  // or a body begun in a branch the line ends, gets no braces. The closes
  // due go before the line; the bodies a pending decision closes here are
  // watched, since an else or a while may begin a branch or follow the
  // #endif.
  void apply_conditional(Conditional kind) {
    const std::uint16_t depth = open_conditionals();
    const bool had_watch = !watch_.pairs.empty();
    settle();
    if (!watch_.pairs.empty()) {
      const std::size_t group = kind == Conditional::opens ? depth + 1u : depth;
      watch_.group = had_watch ? std::min(watch_.group, group) : group;
    }
    const Keyword keywords[] = {Keyword::if_kw, Keyword::else_kw, Keyword::for_kw,
                                Keyword::while_kw, Keyword::do_kw};
    for (Keyword keyword : keywords) {
      const Tracker state = tracker(keyword);
      const std::size_t i = static_cast<std::size_t>(keyword);
      const bool head_of_paren =
          keyword == Keyword::if_kw || keyword == Keyword::for_kw || keyword == Keyword::while_kw;
      // A head may hold whole conditionals: only a line that ends the
      // conditional it began in separates it from its body.
      if (state == Tracker::await_body ||
          (state == Tracker::in_head &&
           (!head_of_paren || (kind != Conditional::opens && depth <= s_.head_conditionals[i])))) {
        s_.crossed |= keyword_bit(keyword);
      }
    }
    if (kind != Conditional::opens) {
      give_up_bodies([depth](const OpenEntry& e) { return e.conditionals >= depth; });
    }
    // Bodies begun with a comment and no code yet: the line parts them from their start.
    if (s_.macro.phase == MacroPhase::before_name) {
      give_up_bodies([after = s_.macro.pair](const OpenEntry& e) { return e.pair > after; });
    }
    conditionals_.apply(kind, static_cast<Decisions&>(s_));
    if (!watch_.pairs.empty()) {
      watch_.awaiting = true;
      watch_.reader.start();
    }
  }

  // Ends the watch over bodies closed before a conditional line: an else
  // or a while read where it may follow them takes their braces away.
  void end_watch(bool give_up) {
    for (PairId id : watch_.pairs) {
      if (give_up) {
        out_.give_up(id);
      } else {
        out_.confirm(id);
      }
    }
    watch_ = Watch{};
  }

  void feed_watch(int c, Role role) {
    const ReadResult r = watch_.reader.feed(c, role, s_.last_raw, s_.lexer.spliced);
    if (r == ReadResult::more) return;
    watch_.reader.stop();
    watch_.awaiting = false;
    const Word& w = watch_.reader.word;
    if (r == ReadResult::word && (w.is("else") || w.is("while"))) {
      end_watch(true);
    } else if (conditionals_.depth() < watch_.group) {
      end_watch(false);
    }
  }

  // False when the buffered bytes after a line's "#" already show a word
  // that begins no conditional's word (all begin with "i" or "e"), as most
  // preprocessor lines do.
  bool may_be_conditional() const {
    const unsigned char* p = in_.buffered_begin();
    const unsigned char* const end = in_.buffered_end();
    while (p != end && (*p == ' ' || *p == '\t')) ++p;
    return p == end || *p == 'i' || *p == 'e';
  }

  // Before a conditional line: writes what is due, a pending decision
  // settled as if the word after the statement end were neither else nor
  // while. The line stays first on its line.
  void settle() {
    if (s_.pending.active) resolve_pending({}, true);
    if (emit_closes()) emit('\n');
  }

  void note_copied(int c) {
    if (c != ' ' && c != '\t') s_.last_nonblank = c;
  }

  // A character that reaches the keyword trackers.
  void scan_code(int c) {
    const Level before{s_.brace_depth, s_.paren_depth};
    const bool if_awaits = s_.if_state == Tracker::await_body;

    if (c == '(') {
      ++s_.paren_depth;
    } else if (c == ')') {
      --s_.paren_depth;
    }

    if (is_lower(c)) {
      if (s_.word.empty()) s_.word.clean_start = !is_name_char(s_.last_raw);
      s_.word.append(static_cast<char>(c));
    } else {
      keyword_test(c, before.paren);
    }
    if (head_awaits_paren()) check_head_paren(c);

    // Braces, after the keyword test so that "do{" opens a do body.
    if (c == '{') {
      const bool do_awaits = s_.do_state == Tracker::in_head || s_.do_state == Tracker::await_body;
      s_.braces.push_back(OpenBrace{if_awaits   ? BraceKind::if_body
                                    : do_awaits ? BraceKind::do_body
                                                : BraceKind::other,
                                    s_.paren_depth});
      ++s_.brace_depth;
    } else if (c == '}') {
      close_inside(s_.brace_depth);
      BraceKind kind = BraceKind::other;
      if (!s_.braces.empty()) {
        kind = s_.braces.back().kind;
        s_.braces.pop_back();
      }
      --s_.brace_depth;
      s_.brace_end = BraceEnd{true, Level{s_.brace_depth, s_.paren_depth}, kind};
    }

    // Closing braces that are due go before this character; in the tidy
    // form an end-of-line comment stays with its statement, the braces
    // going after it.
    if (!(tidy_ && c == '/' && (peek(0) == '*' || peek(0) == '/'))) emit_closes();
    if (s_.pending.active && !s_.pending.holding) {
      s_.pending.holding = true;
      out_.reserve_slot();
    }

    // Opening.
    const std::size_t entries_before = s_.open.size();
    const PairId pairs_before = out_.last_id();
    bool then_emptied = false;
    bool do_emptied = false;
    if (any_tracker(Tracker::await_body)) {
      const Keyword order[] = {Keyword::if_kw, Keyword::for_kw, Keyword::while_kw, Keyword::do_kw,
                               Keyword::else_kw};
      for (Keyword keyword : order) {
        Tracker& state = tracker(keyword);
        if (state != Tracker::await_body) continue;
        if (c == '{') {
          if (s_.last_nonblank != '\n') emit('\n');
          state = Tracker::idle;
        } else if (c == ';') {
          state = Tracker::idle;
          if (keyword == Keyword::if_kw) then_emptied = true;
          if (keyword == Keyword::do_kw) do_emptied = true;
        } else if (c != '\n' && c != '\t') {
          // No statement begins with a closing bracket: no body either.
          if (can_begin_statement(c)) {
            open_body(keyword, before, c, pairs_before);
          } else {
            state = Tracker::idle;
          }
        }
      }
    }

    // Head end.
    if (c == ')' && heads_end_at(s_.paren_depth)) end_heads(s_.paren_depth);
    if (s_.do_state == Tracker::in_head) {
      if (c == '\n') {
        s_.do_state = Tracker::await_body;
      } else if (c == '{') {
        s_.do_state = Tracker::idle;
      } else if (c == ';') {
        s_.do_state = Tracker::idle;
        do_emptied = true;
      } else if (c != '\t') {
        if (can_begin_statement(c)) {
          open_body(Keyword::do_kw, before, c, pairs_before);
        } else {
          s_.do_state = Tracker::idle;
        }
      }
    }
    bool took_if = false;
    if (s_.else_state == Tracker::in_head) {
      if (c == '{') {
        s_.else_state = Tracker::idle;
      } else if (c == '\n') {
        s_.else_state = Tracker::await_body;
      } else if (c == 'i') {
        // The byte looked at goes back before the body's reading looks further.
        const int ahead = next();
        unread(ahead);
        if (ahead == 'f') {
          s_.else_state = Tracker::idle;
          start_head(Keyword::if_kw, s_.paren_depth);
          took_if = true;
        } else {
          open_body(Keyword::else_kw, before, c, pairs_before);
        }
      } else if (c != '\t') {
        if (can_begin_statement(c)) {
          open_body(Keyword::else_kw, before, c, pairs_before);
        } else {
          s_.else_state = Tracker::idle;
        }
      }
    }
    if (s_.open.size() > entries_before) {
      start_chain(s_.body_chain, before, true);
      feed_chain(s_.body_chain, c, Role::code);
    }

    // Output.
    if (c == '\n' && s_.for_state == Tracker::in_head && !s_.lexer.spliced && may_join_line()) {
      // A for head is joined into one line.
    } else {
      emit(static_cast<unsigned char>(c));
    }
    note_copied(c);

    if (took_if) {
      s_.copy_next = true;
      return;
    }

    if (c == ';') {
      const EndKind kind = then_emptied ? EndKind::then_branch
                           : do_emptied ? EndKind::do_branch
                                        : EndKind::plain;
      statement_end(Level{s_.brace_depth, s_.paren_depth}, kind);
    }
  }

  bool any_tracker(Tracker state) const {
    return s_.if_state == state || s_.else_state == state || s_.for_state == state ||
           s_.while_state == state || s_.do_state == state;
  }

  // paren is the depth before c.
  void keyword_test(int c, long paren) {
    const Word& w = s_.word;
    // A keyword inside a macro's parentheses is an argument, not a head.
    if (w.size >= 2 && w.clean_start && !continues_name(c) && !in_brackets(paren)) {
      if (w.is("if")) {
        start_head(Keyword::if_kw, paren);
      } else if (w.is("else")) {
        start_head(Keyword::else_kw, paren);
      } else if (w.is("for")) {
        start_head(Keyword::for_kw, paren);
      } else if (w.is("while")) {
        start_head(Keyword::while_kw, paren);
      } else if (w.is("do")) {
        start_head(Keyword::do_kw, paren);
      }
    } else if (continues_name(c) && s_.last_raw == ' ' && w.clean_start && !in_brackets(paren) &&
               (w.is("if") || w.is("for") || w.is("while"))) {
      // The keyword of a head whose condition a macro gives ("if F(7) s;"):
      // no tracker takes it, and the bodies it stands in have no certain end.
      give_up_bodies_here();
    }
    if (s_.if_state == Tracker::in_head &&
        (s_.else_state == Tracker::in_head || s_.else_state == Tracker::await_body)) {
      s_.else_state = Tracker::idle;
    }
    if (!s_.word.empty()) s_.word.clear();
  }

  static constexpr std::uint8_t keyword_bit(Keyword keyword) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(keyword));
  }

  // Whether the innermost open bracket is a "(" rather than a "{".
  bool in_brackets(long paren) const {
    return paren > (s_.braces.empty() ? 0 : s_.braces.back().paren);
  }

  // paren is the depth at the keyword.
  void start_head(Keyword keyword, long paren) {
    tracker(keyword) = Tracker::in_head;
    const auto i = static_cast<std::size_t>(keyword);
    // A head inside a conditional begun within a body: the branches may hold
    // different statements, so where that body ends is not certain.
    const std::uint16_t depth = open_conditionals();
    if (depth > 0) {
      give_up_bodies([depth](const OpenEntry& e) { return e.conditionals < depth; });
    }
    s_.head_conditionals[i] = open_conditionals();
    s_.head_paren[i] = paren;
    s_.crossed &= static_cast<std::uint8_t>(~keyword_bit(keyword));
    s_.head_opened &= static_cast<std::uint8_t>(~keyword_bit(keyword));
  }

  // The heads of if, for and while whose "(" has not come yet.
  std::uint8_t heads_awaiting_paren() const {
    std::uint8_t waiting = 0;
    for (Keyword keyword : {Keyword::if_kw, Keyword::for_kw, Keyword::while_kw}) {
      if (tracker_state(keyword) == Tracker::in_head) waiting |= keyword_bit(keyword);
    }
    return static_cast<std::uint8_t>(waiting & ~s_.head_opened);
  }
  bool head_awaits_paren() const { return heads_awaiting_paren() != 0; }

  // A head's keyword must be followed by its "(": after anything else (a
  // macro that gives the condition) the statement's extent is not certain,
  // nor that of the bodies it stands in.
  void check_head_paren(int c) {
    if (c == '\n' || c == '\t' || c == '/' || c == '\\') return;
    const std::uint8_t waiting = heads_awaiting_paren();
    if (c == '(') {
      s_.head_opened |= waiting;
      return;
    }
    for (Keyword keyword : {Keyword::if_kw, Keyword::for_kw, Keyword::while_kw}) {
      if ((waiting & keyword_bit(keyword)) != 0) tracker(keyword) = Tracker::idle;
    }
    give_up_bodies_here();
  }

  // The added braces of the open bodies that meet the test are left out.
  template <class Test>
  void give_up_bodies(Test test) {
    for (const OpenEntry& e : s_.open) {
      if (e.pair != 0 && test(e)) out_.give_up(e.pair);
    }
  }

  // The bodies that the statement read now stands in.
  void give_up_bodies_here() {
    const Level level{s_.brace_depth, s_.paren_depth};
    give_up_bodies([level](const OpenEntry& e) { return e.level == level; });
  }

  // A head ends at the ")" that brings the parentheses back to where its
  // keyword stood, so that a parenthesis left over in another branch, or
  // the "(" of a statement expression, does not move its end.
  bool heads_end_at(long paren_after) const {
    for (Keyword keyword : {Keyword::if_kw, Keyword::for_kw, Keyword::while_kw}) {
      if (tracker_state(keyword) == Tracker::in_head &&
          paren_after <= s_.head_paren[static_cast<std::size_t>(keyword)]) {
        return true;
      }
    }
    return false;
  }

  // The heads of if, for and while that end at a ")" after which the depth is paren_after.
  void end_heads(long paren_after) {
    for (Keyword keyword : {Keyword::if_kw, Keyword::for_kw, Keyword::while_kw}) {
      Tracker& state = tracker(keyword);
      if (state != Tracker::in_head ||
          paren_after > s_.head_paren[static_cast<std::size_t>(keyword)]) {
        continue;
      }
      state = Tracker::await_body;
      // A head that ends inside a conditional begun after its keyword.
      if (s_.head_conditionals[static_cast<std::size_t>(keyword)] != open_conditionals()) {
        s_.crossed |= keyword_bit(keyword);
      }
    }
  }

  Tracker tracker_state(Keyword keyword) const { return tracker_of(s_, keyword); }

  // The braces around a body that begins here, unless a conditional line
  // stands between the body and its head.
  PairId open_pair(Keyword keyword) {
    const auto i = static_cast<std::size_t>(keyword);
    const bool crossed =
        (s_.crossed & keyword_bit(keyword)) != 0 || s_.head_conditionals[i] != open_conditionals();
    s_.crossed &= static_cast<std::uint8_t>(~keyword_bit(keyword));
    if (crossed) return 0;
    count_held(3);
    s_.last_written = '\n';
    return out_.open();
  }

  static bool can_begin_statement(int c) { return c != '}' && c != ')' && c != ']'; }

  // before names the last pair opened before this character, so that bodies
  // begun at the same character share the macro reading.
  void open_body(Keyword keyword, Level level, int c, PairId before) {
    PairId pair = open_pair(keyword);
    if (pair != 0 && tidy_ && begins_statement_macro(c)) {
      out_.give_up(pair);
      pair = 0;
    }
    tracker(keyword) = Tracker::body_open;
    s_.open.push_back(OpenEntry{level, EntryKind::body, keyword, false, pair, open_conditionals()});
    s_.macro = MacroReader{};
    if ((is_lower(c) || is_upper(c) || c == '_') &&
        (s_.replay_size != 0 || list_may_follow(in_.buffered_begin(), in_.buffered_end()))) {
      const char name = static_cast<char>(c);
      start_macro(std::string_view(&name, 1), level, before);
    } else if (c == '/') {
      // A comment before the body's first name.
      start_macro({}, level, before);
      s_.macro.phase = MacroPhase::before_name;
    }
  }

  // Whether the rest of a name that goes on at p may be a macro statement,
  // as far as the buffered bytes tell: most names show at once that no list
  // follows them, or that an operator or a ";" follows their list.
  static bool list_may_follow(const unsigned char* p, const unsigned char* end) {
    while (p != end && is_name_char(*p)) ++p;
    while (p != end && (*p == ' ' || *p == '\t')) ++p;
    if (p == end || *p != '(') {
      return p == end || *p == '/' || *p == '\\' || *p == '\n' || *p == '\r';
    }
    // The list, when it holds nothing the lexer must read: comments,
    // splices, line ends, character literals.
    long depth = 0;
    for (; p != end; ++p) {
      const unsigned char c = *p;
      if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth == 0) break;
      } else if (c == '"') {
        for (++p; p != end && *p != '"'; ++p) {
          if (*p == '\\' || *p == '\n') return true;
        }
        if (p == end) return true;
      } else if (c == '/' || c == '\\' || c == '\n' || c == '\'' || c == '\r') {
        return true;
      }
    }
    if (p == end) return true;
    for (++p; p != end && (*p == ' ' || *p == '\t'); ++p) {
    }
    // What continues an expression ends the reading here, "/" aside.
    return p == end || is_name_char(*p) || *p == '{' || *p == '}' || *p == '/' || *p == '\\' ||
           *p == '\n' || *p == '\r' || *p == '#';
  }

  // Names that a parenthesised list follows in statements that are no macros.
  static bool is_statement_keyword(std::string_view name) {
    static constexpr std::string_view kKeywords[] = {"if",
                                                     "for",
                                                     "while",
                                                     "do",
                                                     "else",
                                                     "switch",
                                                     "sizeof",
                                                     "return",
                                                     "_Generic",
                                                     "_Alignof",
                                                     "alignof",
                                                     "typeof",
                                                     "__typeof__",
                                                     "__typeof",
                                                     "asm",
                                                     "__asm__",
                                                     "__asm",
                                                     "goto",
                                                     "_Static_assert",
                                                     "static_assert",
                                                     "case",
                                                     "__extension__",
                                                     "__attribute__",
                                                     "__builtin_expect",
                                                     "default"};
    return std::find(std::begin(kKeywords), std::end(kKeywords), name) != std::end(kKeywords);
  }

  // A macro reading needs each byte, but for the list's own bytes up to the ")".
  bool macro_needs_scan() const { return s_.macro.active() && s_.macro.phase != MacroPhase::args; }

  void start_macro(std::string_view name, Level level, PairId before) {
    MacroReader& m = s_.macro;
    m = MacroReader{};
    m.phase = MacroPhase::name;
    m.level = level;
    m.pair = before;
    for (char c : name) append_macro_name(c);
  }
  void append_macro_name(char c) {
    MacroReader& m = s_.macro;
    if (m.size < m.name.size()) {
      m.name[m.size] = c;
    }
    if (m.size < 255) ++m.size;
  }

  // Follows the body's first name, its list and what comes after it.
  void feed_macro(int c, Role role) {
    MacroReader& m = s_.macro;
    const bool code = role == Role::code;
    const bool blank = role == Role::blank || (code && (c == '\t' || c == '\n' || c == '\r'));
    if (m.slash) {
      // A "/" opened a comment, or was an operator.
      m.slash = false;
      if (role != Role::comment) {
        m = MacroReader{};
        return;
      }
    }
    switch (m.phase) {
      case MacroPhase::off: return;
      case MacroPhase::before_name:
        // Comments, blanks and splices before the statement's first name.
        if (blank || role == Role::comment || (code && (c == '\\' || c == '?' || c == '/'))) return;
        if (code && (is_lower(c) || is_upper(c) || c == '_')) {
          m.phase = MacroPhase::name;
          append_macro_name(static_cast<char>(c));
          return;
        }
        m = MacroReader{};
        return;
      case MacroPhase::name:
        if (code && is_name_char(c)) {
          append_macro_name(static_cast<char>(c));
          return;
        }
        m.phase = MacroPhase::after_name;
        [[fallthrough]];
      case MacroPhase::after_name:
        if (blank || role == Role::comment || (code && c == '\\')) return;
        if (code && c == '/') {
          m.slash = true;
          return;
        }
        if (code && c == '(' &&
            (m.size > m.name.size() ||
             !is_statement_keyword(std::string_view(m.name.data(), m.size)))) {
          m.phase = MacroPhase::args;
          m.paren = s_.paren_depth;
          return;
        }
        m = MacroReader{};
        return;
      case MacroPhase::args:
        if (code && c == ')' && s_.paren_depth <= m.paren + 1) m.phase = MacroPhase::after_args;
        return;
      case MacroPhase::after_args:
        if (blank || role == Role::comment || (code && c == '\\')) return;
        if (code && c == '/') {
          m.slash = true;
          return;
        }
        if (role == Role::directive || (code && (is_name_char(c) || c == '{' || c == '}'))) {
          end_macro_statement();
        } else {
          m = MacroReader{};
        }
        return;
    }
  }

  // A macro used as a statement: the body ends at the list's ")" and keeps
  // no braces, nor do the bodies begun with it.
  void end_macro_statement() {
    const MacroReader m = s_.macro;
    s_.macro = MacroReader{};
    give_up_bodies([after = m.pair](const OpenEntry& e) { return e.pair > after; });
    statement_end(m.level, EndKind::plain);
  }

  // Whether the line feed just read can be dropped: not before a
  // preprocessor line, and not between two characters that would then read
  // as one token or open a comment. The characters looked at are scanned
  // afterwards as usual.
  bool may_join_line() {
    std::array<int, kDirectivePeek + 1> ahead{};
    int count = 0;
    int c = next();
    while (count < kDirectivePeek && (c == ' ' || c == '\t')) {
      ahead[count++] = c;
      c = next();
    }
    const int before = s_.last_written;
    const bool separated = count > 0 || before == ' ' || before == '\t';
    // Past the look-ahead a "#" may still follow: the line feed stays. The
    // bytes after c are the source's own, nothing else being read ahead.
    const bool ok =
        opener_rest(c) < 0 && c != ' ' && c != '\t' && (separated || !tokens_join(before, c));
    unread(c);
    while (count > 0) unread(ahead[--count]);
    return ok;
  }

  static bool tokens_join(int a, int b) {
    static constexpr std::string_view kOperators = "+-*/%<>=!&|^.:#";
    const auto is_operator = [](int c) {
      return c > 0 && kOperators.find(static_cast<char>(c)) != std::string_view::npos;
    };
    if (is_name_char(a)) return is_name_char(b) || b == '"' || b == '\'';
    return (is_operator(a) && is_operator(b)) || (a == '.' && is_digit(b));
  }

  // A "}" closes every body opened inside the braces it ends.
  void close_inside(long depth) {
    auto inside = [depth](const OpenEntry& e) { return e.level.brace >= depth; };
    for (const OpenEntry& e : s_.open) {
      if (inside(e) && e.kind == EntryKind::body) {
        if (const PairId pair = close_body(e)) s_.due.push_back(pair);
      }
    }
    std::erase_if(s_.open, inside);
  }

  // The body's "\n}" is the caller's to place: returns the pair to close,
  // or 0 when the body has none. A body that ends in another branch than
  // the one it began in keeps none.
  PairId close_body(const OpenEntry& entry) {
    Tracker& state = tracker(entry.keyword);
    if (state == Tracker::body_open) state = Tracker::idle;
    if (entry.pair == 0) return 0;
    if (entry.conditionals != open_conditionals()) {
      out_.give_up(entry.pair);
      return 0;
    }
    return entry.pair;
  }

  void statement_end(Level level, EndKind kind) {
    // Only malformed text can end a statement while a decision is open.
    if (s_.pending.active) resolve_pending({});
    auto& open = s_.open;
    if (kind == EndKind::then_branch) {
      mark_pending(level, Keyword::else_kw, open.size());
      return;
    }
    if (kind == EndKind::do_branch) {
      mark_pending(level, Keyword::while_kw, open.size());
      return;
    }
    for (std::size_t i = open.size(); i-- > 0;) {
      OpenEntry& e = open[i];
      if (!(e.level == level)) continue;
      if (e.kind != EntryKind::body) {
        const Keyword awaited =
            e.kind == EntryKind::untracked_if ? Keyword::else_kw : Keyword::while_kw;
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
        mark_pending(level, awaited, i);
        return;
      }
      const Keyword keyword = e.keyword;
      if (const PairId pair = close_body(e)) s_.due.push_back(pair);
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
      if (keyword == Keyword::if_kw) {
        mark_pending(level, Keyword::else_kw, i);
        return;
      }
      if (keyword == Keyword::do_kw) {
        mark_pending(level, Keyword::while_kw, i);
        return;
      }
    }
  }

  // The bodies at level below index end wait for the awaited word.
  void mark_pending(Level level, Keyword awaited, std::size_t end) {
    bool any = false;
    for (std::size_t i = 0; i < end; ++i) {
      OpenEntry& e = s_.open[i];
      if (e.level == level && e.kind == EntryKind::body) {
        e.pending = true;
        any = true;
      }
    }
    if (!any) return;
    s_.pending = Pending{true, awaited, level, false};
    s_.decision_reader.start();
  }

  // Ends a pending decision with the word read after the statement end
  // (empty when there was none). The awaited word keeps the bodies open;
  // any other word ends the statement they wait on, and the walk goes on
  // outward as at a statement end, stopping where that word is awaited.
  // Returns true when an else stayed with its if.
  bool resolve_pending(std::string_view word, bool watched = false) {
    const Pending pending = s_.pending;
    s_.pending = Pending{};
    s_.decision_reader.stop();
    auto& open = s_.open;
    Keyword stays = keyword_named(word) == pending.awaited ? pending.awaited : Keyword::none;
    std::vector<PairId> closes;
    for (std::size_t i = open.size(); stays == Keyword::none && i-- > 0;) {
      const OpenEntry e = open[i];
      if (!(e.level == pending.level) || (e.kind == EntryKind::body && !e.pending)) continue;
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
      Keyword awaited = Keyword::none;
      if (e.kind == EntryKind::untracked_if) {
        awaited = Keyword::else_kw;
      } else if (e.kind == EntryKind::untracked_do) {
        awaited = Keyword::while_kw;
      } else {
        if (const PairId pair = close_body(e)) closes.push_back(pair);
        if (e.keyword == Keyword::if_kw) awaited = Keyword::else_kw;
        if (e.keyword == Keyword::do_kw) awaited = Keyword::while_kw;
      }
      if (awaited != Keyword::none && keyword_named(word) == awaited) stays = awaited;
    }
    for (OpenEntry& e : open) e.pending = false;
    if (watched) {
      for (PairId id : closes) {
        out_.watch(id);
        watch_.pairs.push_back(id);
      }
    }
    if (pending.holding) {
      out_.fill_slot(closes);
      s_.hold_size = 0;
    } else {
      s_.due.insert(s_.due.end(), closes.begin(), closes.end());
    }
    if (stays == Keyword::else_kw) {
      start_chain(s_.else_chain, pending.level, false);
      // The else's statement may be a macro's, which then ends the bodies
      // around its if.
      s_.macro = MacroReader{};
      s_.macro.phase = MacroPhase::before_name;
      s_.macro.level = pending.level;
      s_.macro.pair = out_.last_id();
    }
    return stays == Keyword::else_kw;
  }

  static Keyword keyword_named(std::string_view word) {
    if (word == "else") return Keyword::else_kw;
    if (word == "while") return Keyword::while_kw;
    return Keyword::none;
  }

  void feed_readers(int c, Role role) {
    if (watch_.awaiting) feed_watch(c, role);
    if (s_.else_chain.active()) feed_chain(s_.else_chain, c, role);
    if (s_.pending.active) {
      const ReadResult r = s_.decision_reader.feed(c, role, s_.last_raw, s_.lexer.spliced);
      if (r != ReadResult::more) {
        const Word& w = s_.decision_reader.word;
        const std::string_view word = r == ReadResult::word && !w.overlong
                                          ? std::string_view(w.text.data(), w.size)
                                          : std::string_view();
        if (resolve_pending(word)) feed_chain(s_.else_chain, c, role);
      }
    }
    if (s_.body_chain.active()) feed_chain(s_.body_chain, c, role);
  }

  void start_chain(ChainReader& chain, Level level, bool body_start) {
    chain.reader.start();
    chain.level = level;
    chain.body_start = body_start;
    chain.in_head = false;
    chain.head_slash = false;
    chain.label = body_start ? LabelPhase::skip : LabelPhase::off;
  }

  // Reads a body's first name as a possible label; true at the character
  // after a label's colon ("case" and "default" label no statement).
  bool feed_label(ChainReader& chain, int c, Role role) {
    const bool code = role == Role::code;
    switch (chain.label) {
      case LabelPhase::off: return false;
      case LabelPhase::skip:
        if (role == Role::comment || role == Role::directive || role == Role::blank ||
            (code && (c == '\n' || c == '\t'))) {
          return false;
        }
        if (code && c == '/') {
          chain.label = LabelPhase::slash;
        } else if (code && (is_lower(c) || is_upper(c) || c == '_') && !is_name_char(s_.last_raw) &&
                   may_be_label()) {
          chain.label = LabelPhase::name;
          chain.label_name.clear();
          chain.label_name.append(static_cast<char>(c));
        } else {
          chain.label = LabelPhase::off;
        }
        return false;
      case LabelPhase::slash:
        chain.label = role == Role::comment ? LabelPhase::skip : LabelPhase::off;
        return false;
      case LabelPhase::name:
        if (code && is_name_char(c)) {
          chain.label_name.append(static_cast<char>(c));
          return false;
        }
        [[fallthrough]];
      case LabelPhase::after_name:
        // Comments and line splices may stand before the colon.
        if (role == Role::blank || role == Role::comment || (code && may_precede_colon(c))) {
          chain.label = LabelPhase::after_name;
        } else if (code && c == ':') {
          chain.label = LabelPhase::colon;
        } else {
          chain.label = LabelPhase::off;
        }
        return false;
      case LabelPhase::colon:
        chain.label = LabelPhase::off;
        return !(code && c == ':') && !chain.label_name.is("default") &&
               !chain.label_name.is("case");
    }
    return false;
  }

  // Whether the name that begins with the character just read may end in a
  // label's colon, as far as the buffered bytes tell: most names show at
  // once that they are none, and the reading then stops here.
  bool may_be_label() const {
    if (s_.replay_size != 0) return true;
    const unsigned char* p = in_.buffered_begin();
    const unsigned char* const end = in_.buffered_end();
    while (p != end && is_name_char(*p)) ++p;
    while (p != end && (*p == ' ' || *p == '\t')) ++p;
    return p == end || *p == ':' || may_precede_colon(*p);
  }

  // What may stand between a label's name and its colon besides blanks:
  // the start of a comment, a line splice.
  static bool may_precede_colon(int c) {
    return c == '\t' || c == '/' || c == '\\' || c == '\r' || c == '\n';
  }

  void feed_chain(ChainReader& chain, int c, Role role) {
    // After a label the statement it labels is read as the body's first.
    if (feed_label(chain, c, role)) start_chain(chain, chain.level, true);
    WordReader& reader = chain.reader;
    if (!reader.active()) return;
    if (chain.in_head) {
      feed_head(chain, c, role);
      return;
    }
    if (reader.phase == ReadPhase::after_blank) {
      // "do" and blanks: no tracker takes it when a name follows, and that
      // name begins the next word of the chain.
      if (role == Role::blank) return;
      if (!is_name_char(c)) {
        reader.stop();
        return;
      }
      push_mark(EntryKind::untracked_do, chain.level);
      start_chain(chain, chain.level, true);
    }
    const ReadResult r = reader.feed(c, role, s_.last_raw, s_.lexer.spliced);
    if (r == ReadResult::more) return;
    reader.stop();
    if (r != ReadResult::word) return;
    // The trackers' word still holds the letters read so far: longer than
    // this word, it glues the word to the one before, and no tracker takes it.
    const Word& word = reader.word;
    const Word& theirs = s_.word;
    const bool glued =
        theirs.overlong ||
        (theirs.size > word.size && std::string_view(theirs.text.data(), theirs.size)
                                        .ends_with(std::string_view(word.text.data(), word.size)));
    if (word.is("if") || word.is("for") || word.is("while")) {
      if (!glued) return;
      if (word.is("if")) push_mark(EntryKind::untracked_if, chain.level);
      reader.start();
      chain.in_head = true;
      chain.head_depth = 0;
      feed_head(chain, c, role);
    } else if (word.is("do")) {
      if (glued) {
        push_mark(EntryKind::untracked_do, chain.level);
        start_chain(chain, chain.level, true);
        if (reader.feed(c, role, s_.last_raw, s_.lexer.spliced) != ReadResult::more) reader.stop();
      } else if (chain.body_start && c == ' ') {
        reader.phase = ReadPhase::after_blank;
      }
    }
  }

  // The parenthesized head of an untracked if, for or while; its body's first
  // word is read next.
  void feed_head(ChainReader& chain, int c, Role role) {
    if (chain.head_slash) {
      // A comment between the keyword and its "(" is looked past.
      chain.head_slash = false;
      if (role != Role::comment) chain.reader.stop();
      return;
    }
    if (role != Role::code) return;
    if (c == '/' && chain.head_depth == 0) {
      chain.head_slash = true;
      return;
    }
    if (c == '(') {
      ++chain.head_depth;
    } else if (c == ')' && chain.head_depth > 0) {
      if (--chain.head_depth == 0) start_chain(chain, chain.level, true);
    } else if (chain.head_depth == 0 && c != '\n' && c != '\t') {
      chain.reader.stop();
    }
  }

  void push_mark(EntryKind kind, Level level) {
    s_.open.push_back(OpenEntry{level, kind, Keyword::none, false});
  }

  ByteSource& in_;
  BraceLedger out_;
  Watch watch_;
  // Whether the fast paths take SSSE3's shuffle.
  const bool shuffle_ = can_shuffle();
  BraceState s_;
  ConditionalStack<Decisions> conditionals_;
  // qel-format's tidy form: bodies that begin with a macro the text
  // defines as more than one statement get no braces. Looked up at every
  // body, by the name as read.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };
  const bool tidy_;
  std::unordered_set<std::string, NameHash, std::equal_to<>> statement_macros_;
};

}  // namespace

void insert_braces_stream(ByteSource& in, ByteSink& out) {
  // The state holds the hold buffer: keep it off the stack.
  auto inserter = std::make_unique<BraceInserter>(in, out);
  inserter->run();
}

void insert_braces_tidy_stream(ByteSource& in, ByteSink& out) {
  auto inserter = std::make_unique<BraceInserter>(in, out, true);
  inserter->run();
}

int insert_braces(Session& session) {
  return run_character_pass(session, kScratch1, kScratch2, FailureMessage::print,
                            [](ByteSource& in, ByteSink& out) { insert_braces_stream(in, out); });
}

}  // namespace qel
