#include "qel/format.h"

#include <string>
#include <utility>
#include <vector>

#include "qel/byte_io.h"
#include "qel/line_ends.h"
#include "qel/phases.h"

namespace qel {
namespace {

// A sink that appends to a caller's string, so a pass's text is never copied.
class AppendSink final : public ByteSink {
 public:
  explicit AppendSink(std::string& text) : ByteSink(1 << 16), text_(text) {}
  ~AppendSink() override { flush(); }

 protected:
  bool drain(const unsigned char* data, std::size_t size) override {
    text_.append(reinterpret_cast<const char*>(data), size);
    return true;
  }

 private:
  std::string& text_;
};

template <typename Pass>
std::string run_pass(Pass pass, std::string_view input) {
  std::string out;
  // The passes add a little: tabs, line feeds, braces.
  out.reserve(input.size() + input.size() / 4 + 64);
  {
    StringSource in(input);
    AppendSink sink(out);
    pass(in, sink);
  }
  return out;
}

std::string three_passes(std::string_view source) {
  std::string split = run_pass(split_statements_stream, source);
  std::string braced = run_pass(insert_braces_stream, split);
  split = std::string();
  return run_pass(indent_code_stream, braced);
}

// The commenting phases as the dialogue runs them on an indented text.
std::string add_comments(std::string_view indented, const FormatOptions& options) {
  std::vector<CommentPoint> points;
  {
    StringSource in(indented);
    points = collect_comment_points_stream(in);
  }
  std::string out;
  out.reserve(indented.size() + 32 * points.size() + 1024);
  {
    StringSource in(indented);
    AppendSink sink(out);
    if (options.signature) write_signature_block(options.fields, sink);
    write_comments_stream(in, sink, points);
  }
  return out;
}

// Line ends as the dialogue tool reads and writes them: a CR LF text is
// formatted, trimmed and checked on plain line feeds, and goes out CR LF.
struct ReadText {
  std::string_view source;
  bool crlf = false;
  std::string plain;  // a CR LF source without its CRs
  std::string_view text() const { return crlf ? std::string_view(plain) : source; }
};

ReadText read_line_ends(std::string_view source) {
  ReadText read;
  read.source = source;
  read.crlf = is_crlf_text(source);
  if (read.crlf) read.plain = drop_cr_before_lf(source);
  return read;
}

std::string write_line_ends(std::string text, const ReadText& read) {
  return read.crlf ? lf_to_crlf(text) : text;
}

// Passes and trim until the text no longer changes; false when it still
// changes after the last round allowed.
bool settle(std::string& text, bool final_line_feed, int max_rounds, int& rounds) {
  for (int round = 0; round < max_rounds; ++round) {
    ++rounds;
    std::string next = trim_line_ends(three_passes(text), final_line_feed);
    if (next == text) return true;
    text = std::move(next);
  }
  return false;
}

}  // namespace

std::string format_dialogue(std::string_view source, const FormatOptions& options) {
  ReadText read = read_line_ends(source);
  std::string text = three_passes(read.text());
  if (options.comments) text = add_comments(text, options);
  return write_line_ends(std::move(text), read);
}

std::string trim_line_ends(std::string_view text, bool keep_final_line_feed) {
  std::string out;
  out.reserve(text.size() + 1);
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t line_feed = text.find('\n', begin);
    std::size_t end = line_feed == std::string_view::npos ? text.size() : line_feed;
    std::size_t last = end;
    while (last > begin && (text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
    out.append(text.data() + begin, last - begin);
    if (line_feed == std::string_view::npos) break;
    out.push_back('\n');
    begin = line_feed + 1;
  }
  if (keep_final_line_feed && !out.empty() && out.back() != '\n') out.push_back('\n');
  return out;
}

FormatResult format_settled(std::string_view source, const FormatOptions& options) {
  FormatResult result;
  ReadText read = read_line_ends(source);
  const bool final_line_feed = !read.text().empty() && read.text().back() == '\n';
  std::string text(read.text());
  bool settled = settle(text, final_line_feed, options.max_rounds, result.rounds);
  if (settled && options.comments) {
    text = add_comments(text, options);
    settled = settle(text, final_line_feed, options.max_rounds, result.rounds);
  }
  if (!settled) {
    result.status = FormatStatus::unsettled;
    return result;
  }
  std::string written = write_line_ends(std::move(text), read);
  if (settled && is_crlf_text(written) != read.crlf) {
    // Lines dropped before the first line feed made it one that follows a
    // CR (or no longer one): a later run reads the text the other way, so
    // it is settled read that way, once.
    ReadText again = read_line_ends(written);
    text = std::string(again.text());
    const bool again_final = !text.empty() && text.back() == '\n';
    settled = settle(text, again_final, options.max_rounds, result.rounds);
    written = write_line_ends(std::move(text), again);
    settled = settled && is_crlf_text(written) == again.crlf;
  }
  if (!settled) {
    result.status = FormatStatus::unsettled;
    return result;
  }
  // The check reads the bytes to be written against the bytes read; a text
  // that comes back as it was means what it meant.
  Verification verification;
  if (written != source) verification = verify_formatting(source, written, options);
  result.line = verification.line;
  result.why = verification.why;
  if (result.line != 0) {
    result.status = FormatStatus::verify_failed;
    return result;
  }
  result.text = std::move(written);
  return result;
}

std::string describe(const FormatResult& result) {
  switch (result.status) {
    case FormatStatus::ok: return {};
    case FormatStatus::unsettled:
      return "the text still changes after " + std::to_string(result.rounds) +
             " rounds of formatting; left as it is";
    case FormatStatus::verify_failed:
      return "line " + std::to_string(result.line) + ": " + std::string(result.why) +
             "; left as it is";
  }
  return {};
}

std::string store_signature_field(std::string_view typed) {
  std::string stored(typed);
  // As the dialogue reads a typed line: the previous character typed decides.
  for (std::size_t i = 1; i < typed.size(); ++i) {
    if (typed[i - 1] == '*' && typed[i] == '/') stored[i] = '|';
  }
  return stored;
}

std::string check_signature_field(std::string_view name, std::string_view value,
                                  std::size_t limit) {
  if (value.find('\n') != std::string_view::npos) {
    return std::string(name) + " may not hold a line feed";
  }
  if (value.size() > limit) {
    return std::string(name) + " is " + std::to_string(value.size()) +
           " characters long; at most " + std::to_string(limit) + " fit";
  }
  return {};
}

}  // namespace qel
