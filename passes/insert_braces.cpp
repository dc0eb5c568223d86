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
#include "qel/character_pass.h"
#include "qel/lexer.h"
#include "qel/phases.h"

#include <algorithm>
#include <cassert>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace qel {
namespace {

// Output held while a decision is pending; past this the bodies close.
constexpr std::size_t kHoldLimit = 4096;
// Blanks and tabs looked past after a line feed in a for head, to find a "#".
constexpr int kDirectivePeek = 32;

bool is_lower(int c) { return c >= 'a' && c <= 'z'; }
bool is_upper(int c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_name_char(int c) { return is_lower(c) || is_upper(c) || is_digit(c) || c == '_'; }
// A run of lower-case letters ended by one of these is part of a longer name.
bool continues_name(int c) { return is_upper(c) || is_digit(c) || c == '_'; }

enum class Tracker : std::uint8_t { idle, in_head, await_body, body_open };

enum class Keyword : std::uint8_t { if_kw, else_kw, for_kw, while_kw, do_kw, none };

// What an unmatched "{" opened.
enum class BraceKind : std::uint8_t { if_body, do_body, other };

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

// An open body that the pass wrapped, or (keyword none) a mark standing for
// the untracked "if" of an else-if chain whose then-branch has no body.
struct OpenEntry {
  Level level;
  Keyword keyword = Keyword::none;
  // The body's first word is a do statement no tracker took: the first walk
  // that reaches the body stops there, since its while is still to come.
  bool holds_do = false;
  // Waits for the word that decides whether it closes.
  bool pending = false;
  std::uint32_t id = 0;
};

// Reads the next word past blanks, tabs, line feeds, comments and
// preprocessor lines.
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
  ReadResult feed(int c, Role role, int before) {
    switch (phase) {
      case ReadPhase::off:
      case ReadPhase::after_blank:
        return ReadResult::more;
      case ReadPhase::skip:
        if (role == Role::comment || role == Role::directive || role == Role::blank) {
          return ReadResult::more;
        }
        if (role != Role::code) return ReadResult::other;
        if (c == '\n' || c == '\t') return ReadResult::more;
        if (c == '/') {
          phase = ReadPhase::slash;
          return ReadResult::more;
        }
        if (!is_lower(c) || is_name_char(before)) return ReadResult::other;
        phase = ReadPhase::word;
        word.append(static_cast<char>(c));
        return ReadResult::more;
      case ReadPhase::slash:
        if (role != Role::comment) return ReadResult::other;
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

// What a statement end was.
enum class EndKind : std::uint8_t { plain, then_branch, do_branch };

struct BraceState {
  Tracker if_state = Tracker::idle;
  Tracker else_state = Tracker::idle;
  Tracker for_state = Tracker::idle;
  Tracker while_state = Tracker::idle;
  Tracker do_state = Tracker::idle;
  // Last character read that was not a blank (nor, outside comments, a tab
  // or line feed).
  int prev_char = kEof;
  // Last character read that was neither a blank nor a tab.
  int last_nonblank = kEof;
  // The character read just before the current one.
  int last_raw = kEof;
  Word word;
  long paren_depth = 0;
  long brace_depth = 0;
  bool at_line_start = true;
  bool in_directive = false;
  // The character after "else i" is to be copied as the "f" of an if.
  bool copy_next = false;
  Lexer lexer;

  std::vector<OpenEntry> open;
  std::vector<BraceKind> braces;
  std::uint32_t next_id = 0;
  // "\n}" to write before the next character that reaches the trackers.
  int due_closes = 0;
  BraceEnd brace_end;

  Pending pending;
  WordReader decision_reader;
  // After an awaited else: is the next word an if that no tracker takes?
  WordReader else_if_reader;
  Level else_if_level;
  // The first word of the bodies opened last (ids first..last): a do?
  WordReader first_word_reader;
  std::uint32_t first_word_from = 0;
  std::uint32_t first_word_to = 0;

  std::array<unsigned char, kHoldLimit> hold{};
  std::size_t hold_size = 0;

  // Characters read ahead and not yet scanned, the next one last.
  std::array<int, kDirectivePeek + 2> replay{};
  int replay_size = 0;
};

class BraceInserter {
 public:
  BraceInserter(ByteSource& in, ByteSink& out) : in_(in), out_(out) {}

  void run() {
    for (int c = next(); c != kEof; c = next()) scan(c);
    // A decision still open at the end: the held closes are written only
    // where a character had reached the trackers after the statement end.
    if (s_.pending.active && s_.pending.holding) resolve_pending(true);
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
    if (s_.pending.holding) {
      if (s_.hold_size < kHoldLimit) {
        s_.hold[s_.hold_size++] = c;
        return;
      }
      resolve_pending(true);
    }
    out_.put(c);
  }
  void emit(std::string_view text) {
    for (char c : text) emit(static_cast<unsigned char>(c));
  }

  Tracker& tracker(Keyword keyword) {
    switch (keyword) {
      case Keyword::if_kw: return s_.if_state;
      case Keyword::else_kw: return s_.else_state;
      case Keyword::for_kw: return s_.for_state;
      case Keyword::while_kw: return s_.while_state;
      case Keyword::do_kw:
      case Keyword::none: break;
    }
    return s_.do_state;
  }

  void scan(int c) {
    const Lex lex = s_.lexer.classify(static_cast<unsigned char>(c));
    if (!s_.in_directive && lex == Lex::code && c == '#' && s_.at_line_start) {
      s_.in_directive = true;
    }
    bool directive_ends = false;
    Role role;
    if (s_.in_directive) {
      role = Role::directive;
      // A backslash continues the line; a line feed inside a block comment
      // does not end it.
      directive_ends = c == '\n' && s_.last_raw != '\\' &&
                       (lex == Lex::code || lex == Lex::comment_close);
    } else if (lex == Lex::comment_open || lex == Lex::comment_text ||
               lex == Lex::comment_close) {
      role = Role::comment;
    } else if (lex == Lex::literal_text || lex == Lex::literal_close) {
      role = Role::literal;
    } else if (c == ' ') {
      role = Role::blank;
    } else {
      role = Role::code;
    }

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
        emit(static_cast<unsigned char>(c));
        if (c != ' ') s_.prev_char = c;
        if (c != ' ' && c != '\t') s_.last_nonblank = c;
        break;
      case Role::directive:
      case Role::literal:
      case Role::blank:
        emit(static_cast<unsigned char>(c));
        note_copied(c);
        break;
      case Role::code:
        scan_code(c);
        break;
    }

    if (directive_ends) s_.in_directive = false;
    s_.last_raw = c;
    if (c == '\n') {
      s_.at_line_start = true;
    } else if (c != ' ' && c != '\t') {
      s_.at_line_start = false;
    }

    if (s_.copy_next) {
      // The "f" of "else if" found by looking ahead is copied and nothing
      // more: the trackers' word stays "i".
      s_.copy_next = false;
      const int f = next();
      s_.lexer.classify(static_cast<unsigned char>(f));
      feed_readers(f, Role::code);
      emit(static_cast<unsigned char>(f));
      note_copied(f);
      s_.last_raw = f;
    }
  }

  void note_copied(int c) {
    if (c != ' ' && c != '\t' && c != '\n') s_.prev_char = c;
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
      keyword_test(c);
    }

    // Braces, after the keyword test so that "do{" opens a do body.
    if (c == '{') {
      const bool do_awaits =
          s_.do_state == Tracker::in_head || s_.do_state == Tracker::await_body;
      s_.braces.push_back(if_awaits   ? BraceKind::if_body
                          : do_awaits ? BraceKind::do_body
                                      : BraceKind::other);
      ++s_.brace_depth;
    } else if (c == '}') {
      close_inside(s_.brace_depth);
      BraceKind kind = BraceKind::other;
      if (!s_.braces.empty()) {
        kind = s_.braces.back();
        s_.braces.pop_back();
      }
      --s_.brace_depth;
      s_.brace_end = BraceEnd{true, Level{s_.brace_depth, s_.paren_depth}, kind};
    }

    // Closing braces that are due go before this character.
    for (; s_.due_closes > 0; --s_.due_closes) emit("\n}");
    if (s_.pending.active && !s_.pending.holding) s_.pending.holding = true;

    // Opening.
    const std::uint32_t first_new = s_.next_id;
    bool then_emptied = false;
    bool do_emptied = false;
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
        open_body(keyword, before);
      }
    }

    // Head end.
    if (c == ')' && s_.paren_depth < 1) {
      for (Tracker* state : {&s_.if_state, &s_.for_state, &s_.while_state}) {
        if (*state == Tracker::in_head) *state = Tracker::await_body;
      }
    }
    if (s_.do_state == Tracker::in_head) {
      if (c == '\n') {
        s_.do_state = Tracker::await_body;
      } else if (c == '{') {
        s_.do_state = Tracker::idle;
      } else if (c == ';') {
        s_.do_state = Tracker::idle;
        do_emptied = true;
      } else if (c != '\t') {
        open_body(Keyword::do_kw, before);
      }
    }
    bool took_if = false;
    if (s_.else_state == Tracker::in_head) {
      if (c == '{') {
        s_.else_state = Tracker::idle;
      } else if (c == '\n') {
        s_.else_state = Tracker::await_body;
      } else if (c == 'i') {
        const int ahead = next();
        if (ahead == 'f') {
          s_.else_state = Tracker::idle;
          s_.if_state = Tracker::in_head;
          took_if = true;
        } else {
          open_body(Keyword::else_kw, before);
        }
        unread(ahead);
      } else if (c != '\t') {
        open_body(Keyword::else_kw, before);
      }
    }
    if (s_.next_id != first_new) {
      s_.first_word_reader.start();
      s_.first_word_from = first_new;
      s_.first_word_to = s_.next_id;
      feed_first_word(c, Role::code);
    }

    // Output.
    if (c == '\n' && s_.for_state == Tracker::in_head && s_.last_raw != '\\' &&
        !directive_follows()) {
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

  void keyword_test(int c) {
    const Word& w = s_.word;
    if (w.clean_start && !continues_name(c)) {
      if (w.is("if")) {
        s_.if_state = Tracker::in_head;
      } else if (w.is("else")) {
        s_.else_state = Tracker::in_head;
      } else if (w.is("for")) {
        s_.for_state = Tracker::in_head;
      } else if (w.is("while")) {
        s_.while_state = Tracker::in_head;
      } else if (w.is("do")) {
        s_.do_state = Tracker::in_head;
      }
    }
    if (s_.if_state == Tracker::in_head &&
        (s_.else_state == Tracker::in_head || s_.else_state == Tracker::await_body)) {
      s_.else_state = Tracker::idle;
    }
    s_.word.clear();
  }

  void open_body(Keyword keyword, Level level) {
    emit("\n{\n");
    tracker(keyword) = Tracker::body_open;
    OpenEntry entry;
    entry.level = level;
    entry.keyword = keyword;
    entry.id = s_.next_id++;
    s_.open.push_back(entry);
  }

  // True when the line after a line feed is a preprocessor line; the
  // characters looked at are scanned afterwards as usual.
  bool directive_follows() {
    std::array<int, kDirectivePeek + 1> ahead{};
    int count = 0;
    int c = next();
    while (count < kDirectivePeek && (c == ' ' || c == '\t')) {
      ahead[count++] = c;
      c = next();
    }
    const bool directive = c == '#';
    unread(c);
    while (count > 0) unread(ahead[--count]);
    return directive;
  }

  // A "}" closes every body opened inside the braces it ends.
  void close_inside(long depth) {
    auto inside = [depth](const OpenEntry& e) { return e.level.brace >= depth; };
    for (const OpenEntry& e : s_.open) {
      if (inside(e) && e.keyword != Keyword::none) {
        close_body(e);
        ++s_.due_closes;
      }
    }
    std::erase_if(s_.open, inside);
  }

  // The body's "\n}" is the caller's to place.
  void close_body(const OpenEntry& entry) {
    Tracker& state = tracker(entry.keyword);
    if (state == Tracker::body_open) state = Tracker::idle;
  }

  void statement_end(Level level, EndKind kind) {
    // Only malformed text can end a statement while a decision is open.
    if (s_.pending.active) resolve_pending(true);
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
      if (e.keyword == Keyword::none) {
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
        mark_pending(level, Keyword::else_kw, i);
        return;
      }
      if (e.holds_do) {
        e.holds_do = false;
        mark_pending(level, Keyword::while_kw, i + 1);
        return;
      }
      const Keyword keyword = e.keyword;
      close_body(e);
      ++s_.due_closes;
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
      if (e.level == level && e.keyword != Keyword::none) {
        e.pending = true;
        any = true;
      }
    }
    if (!any) return;
    s_.pending = Pending{true, awaited, level, false};
    s_.decision_reader.start();
  }

  // Ends a pending decision: the bodies close, or stay open for their else
  // or while.
  void resolve_pending(bool close) {
    Pending pending = s_.pending;
    s_.pending = Pending{};
    s_.decision_reader.stop();
    auto& open = s_.open;
    if (close) {
      // Marks above the closed bodies stand for ifs that are finished too.
      auto first = std::find_if(open.begin(), open.end(),
                                [](const OpenEntry& e) { return e.pending; });
      int closes = 0;
      for (auto it = first; it != open.end(); ++it) {
        if (it->pending) {
          close_body(*it);
          ++closes;
        }
      }
      open.erase(std::remove_if(first, open.end(),
                                [&](const OpenEntry& e) {
                                  return e.pending ||
                                         (e.keyword == Keyword::none && e.level == pending.level);
                                }),
                 open.end());
      if (pending.holding) {
        for (int i = 0; i < closes; ++i) out_.write("\n}");
      } else {
        s_.due_closes += closes;
      }
    } else {
      for (OpenEntry& e : open) e.pending = false;
    }
    if (pending.holding) {
      out_.write(s_.hold.data(), s_.hold_size);
      s_.hold_size = 0;
    }
    if (!close && pending.awaited == Keyword::else_kw) {
      s_.else_if_reader.start();
      s_.else_if_level = pending.level;
    }
  }

  void feed_readers(int c, Role role) {
    const int before = s_.last_raw;
    if (s_.else_if_reader.active()) {
      const ReadResult r = s_.else_if_reader.feed(c, role, before);
      if (r != ReadResult::more) {
        s_.else_if_reader.stop();
        // "else if" with a blank between builds one word for the trackers:
        // that if is untracked, and its then-branch has no body of its own.
        if (r == ReadResult::word && s_.else_if_reader.word.is("if") && s_.word.is("elseif")) {
          OpenEntry mark;
          mark.level = s_.else_if_level;
          mark.id = s_.next_id++;
          s_.open.push_back(mark);
        }
      }
    }
    if (s_.pending.active) {
      const ReadResult r = s_.decision_reader.feed(c, role, before);
      if (r != ReadResult::more) {
        const bool awaited =
            r == ReadResult::word &&
            s_.decision_reader.word.is(s_.pending.awaited == Keyword::else_kw ? "else" : "while");
        const bool starts_else_if = awaited && s_.pending.awaited == Keyword::else_kw;
        resolve_pending(!awaited);
        if (starts_else_if) s_.else_if_reader.feed(c, role, before);
      }
    }
    feed_first_word(c, role);
  }

  void feed_first_word(int c, Role role) {
    WordReader& reader = s_.first_word_reader;
    if (!reader.active()) return;
    if (reader.phase == ReadPhase::after_blank) {
      // "do" then blanks: the tracker takes it unless a name follows.
      if (role == Role::blank) return;
      reader.stop();
      if (is_name_char(c)) mark_holds_do();
      return;
    }
    const ReadResult r = reader.feed(c, role, s_.last_raw);
    if (r == ReadResult::more) return;
    if (r == ReadResult::word && reader.word.is("do") && c == ' ') {
      reader.phase = ReadPhase::after_blank;
      return;
    }
    reader.stop();
  }

  void mark_holds_do() {
    for (OpenEntry& e : s_.open) {
      if (e.keyword != Keyword::none && e.id >= s_.first_word_from && e.id < s_.first_word_to) {
        e.holds_do = true;
      }
    }
  }

  ByteSource& in_;
  ByteSink& out_;
  BraceState s_;
};

}  // namespace

void insert_braces_stream(ByteSource& in, ByteSink& out) {
  // The state holds the hold buffer: keep it off the stack.
  auto inserter = std::make_unique<BraceInserter>(in, out);
  inserter->run();
}

int insert_braces(Session& session) {
  return run_character_pass(session, kScratch1, kScratch2, FailureMessage::print,
                            [](ByteSource& in, ByteSink& out) { insert_braces_stream(in, out); });
}

}  // namespace qel
