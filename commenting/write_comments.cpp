#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "qel/character_pass.h"
#include "qel/phases.h"

namespace qel {
namespace {

constexpr std::string_view kSignatureQuestion = "\n\nWanna feed AUTHOR's SIGNATURE in CODE (y/n) : ";

// One signature answer: its prompt, the longest answer kept, and where it goes.
struct SignatureField {
  std::string_view prompt;
  std::size_t limit;
  std::string AuthorSignature::*field;
};

constexpr SignatureField kSignatureFields[] = {
    {"\nEnter Author's Name (Limit: 50 chars): ", 50, &AuthorSignature::author},
    {"\nEnter Code's Description (Limit: 180 chars): ", 180, &AuthorSignature::description},
    {"\nEnter Date of Creation (Limit: 16 chars): ", 16, &AuthorSignature::date_created},
    {"\nEnter Code's Feature (Limit: 180 chars): ", 180, &AuthorSignature::feature},
};

// Console reads that stop for good once the input has ended: a terminal whose
// user typed the end of input must not be read again and left waiting.
class DialogueInput {
 public:
  explicit DialogueInput(Console& console) : console_(console) {}

  int read_char() {
    if (ended_) return kEof;
    int c = console_.read_char();
    ended_ = c == kEof;
    return c;
  }

  // Fills field with the next line, or leaves it empty once input has ended.
  void read_line(std::string& field, std::size_t limit) {
    field.clear();
    if (ended_) return;
    ended_ = !read_console_line(console_, field, limit).complete;
  }

 private:
  Console& console_;
  bool ended_ = false;
};

// The signature dialogue; true when the user wants the block, with its answers.
bool ask_for_signature(Console& console, AuthorSignature* signature) {
  DialogueInput input(console);
  input.read_char();  // the line feed that ended the comment choice
  int answer = kEof;
  do {
    console.print(kSignatureQuestion);
    answer = input.read_char();
  } while (answer != 'y' && answer != 'n' && answer != kEof);
  input.read_char();  // the line feed after the answer
  if (answer != 'y') return false;
  for (const SignatureField& field : kSignatureFields) {
    console.print(field.prompt);
    input.read_line(signature->*field.field, field.limit);
  }
  return true;
}

}  // namespace

void write_signature_block(const AuthorSignature& signature, ByteSink& out) {
  const std::string stars(79, '*');
  out.put('/');
  out.write(stars);
  out.put('\n');
  out.write(" :: AUTHOR       :: ");
  out.write(signature.author);
  out.put('\n');
  out.write(" :: DESCRIPTION  :: ");
  out.write(signature.description);
  out.put('\n');
  out.write(" :: DATE CREATED :: ");
  out.write(signature.date_created);
  out.put('\n');
  out.write(" :: CODE FEATURE :: ");
  out.write(signature.feature);
  out.put('\n');
  out.write(stars);
  out.write("/\n\n");
}

namespace {

bool is_blank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// The end of the current line as far as a splice is concerned: the three
// bytes up to its last visible one, and the last two bytes copied.
struct LineTail {
  std::array<unsigned char, 3> visible{'\n', '\n', '\n'};
  std::array<unsigned char, 2> copied{'\n', '\n'};

  // A backslash there continues the line, as compilers read it even before
  // trailing blanks; so does the "??/" that ISO modes read as one.
  bool continues() const {
    return visible[2] == '\\' || (visible[0] == '?' && visible[1] == '?' && visible[2] == '/');
  }
};

// Copies a run holding no line feed, which alone decides anything, and keeps
// the line's tail as the byte-by-byte copy would.
void copy_within_line(const unsigned char* begin, const unsigned char* end, ByteSink& out,
                      LineTail& tail) {
  if (begin == end) return;
  out.write(begin, static_cast<std::size_t>(end - begin));
  const unsigned char* p = end;
  while (p != begin && is_blank(p[-1])) --p;
  if (p != begin) {
    // The bytes before the run are the last ones copied.
    for (std::ptrdiff_t k = 0; k < 3; ++k) {
      const std::ptrdiff_t at = (p - begin) - 3 + k;
      tail.visible[static_cast<std::size_t>(k)] =
          at >= 0 ? begin[at] : tail.copied[static_cast<std::size_t>(2 + at)];
    }
  }
  tail.copied = end - begin >= 2 ? std::array<unsigned char, 2>{end[-2], end[-1]}
                                 : std::array<unsigned char, 2>{tail.copied[1], end[-1]};
}

}  // namespace

void write_comments_stream(ByteSource& in, ByteSink& out, const std::vector<CommentPoint>& points) {
  auto current_point = points.begin();
  const auto last = points.end();
  // Only the text's own line feeds count, never those of the added lines.
  std::int64_t line_count = 0;
  LineTail tail;
  while (in.refill()) {
    const unsigned char* begin = in.buffered_begin();
    const unsigned char* end = in.buffered_end();
    const std::size_t size = static_cast<std::size_t>(end - begin);
    const auto* line_feed = static_cast<const unsigned char*>(std::memchr(begin, '\n', size));
    const unsigned char* run_end = line_feed != nullptr ? line_feed : end;
    copy_within_line(begin, run_end, out, tail);
    in.skip(static_cast<std::size_t>(run_end - begin));
    if (line_feed == nullptr) continue;
    in.skip(1);
    ++line_count;
    while (current_point != last && current_point->line < line_count) ++current_point;
    if (current_point != last && current_point->line == line_count) {
      // A comment line after a continued line (a multi-line macro) would
      // become part of it and cut it short; that point is given up.
      if (!tail.continues()) {
        out.put('\n');
        out.write(current_point->text);
      }
      ++current_point;
    }
    out.put('\n');
    tail = LineTail{};
  }
}

int write_comments(Session& session) {
  // Both files are opened before any question, so a failure to open comes first.
  return run_character_pass(session, kScratch1, kScratch2, FailureMessage::print,
                            [&session](ByteSource& in, ByteSink& out) {
                              AuthorSignature signature;
                              if (ask_for_signature(session.console, &signature)) {
                                write_signature_block(signature, out);
                              }
                              write_comments_stream(in, out, session.comment_points);
                            });
}

}  // namespace qel
