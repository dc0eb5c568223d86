#include "qel/format.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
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

// Big texts run each round's passes and trim at once, each on its own thread,
// handing blocks to the next over bounded queues: a round then costs about
// its slowest pass, and no pass's whole text is ever held.
constexpr std::size_t kPipelinedBytes = 1 << 20;
// A WebAssembly build without threads (the web page) cannot start any.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
constexpr bool kCanPipeline = false;
#else
constexpr bool kCanPipeline = true;
#endif
constexpr std::size_t kBlockBytes = 1 << 16;

// A bounded queue of blocks from one thread to the next.
class Channel {
 public:
  void push(std::string block) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return blocks_.size() < kDepth; });
    blocks_.push_back(std::move(block));
    ready_.notify_one();
  }
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    ready_.notify_one();
  }
  // False once the queue is closed and empty.
  bool pop(std::string& block) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return !blocks_.empty() || closed_; });
    if (blocks_.empty()) return false;
    block = std::move(blocks_.front());
    blocks_.pop_front();
    room_.notify_one();
    return true;
  }

 private:
  static constexpr std::size_t kDepth = 8;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<std::string> blocks_;
  bool closed_ = false;
};

class ChannelSink final : public ByteSink {
 public:
  explicit ChannelSink(Channel& channel) : ByteSink(kBlockBytes), channel_(channel) {}
  void close() {
    flush();
    channel_.close();
  }

 protected:
  bool drain(const unsigned char* data, std::size_t size) override {
    channel_.push(std::string(reinterpret_cast<const char*>(data), size));
    return true;
  }

 private:
  Channel& channel_;
};

class ChannelSource final : public ByteSource {
 public:
  explicit ChannelSource(Channel& channel) : channel_(channel) {}

 protected:
  bool fill() override {
    do {
      if (!channel_.pop(block_)) return false;
    } while (block_.empty());
    cur_ = reinterpret_cast<const unsigned char*>(block_.data());
    end_ = cur_ + block_.size();
    return true;
  }

 private:
  Channel& channel_;
  std::string block_;
};

// trim_line_ends() as a stream: blanks that end what the buffer holds of a
// line are held until the next bytes show whether they end the line.
void trim_stream(ByteSource& in, ByteSink& out, bool keep_final_line_feed) {
  std::string blanks;
  bool any = false;
  unsigned char last = 0;
  while (in.refill()) {
    const unsigned char* p = in.buffered_begin();
    const unsigned char* const e = in.buffered_end();
    while (p < e) {
      const auto* line_feed =
          static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)));
      const unsigned char* end = line_feed != nullptr ? line_feed : e;
      const unsigned char* kept = end;
      while (kept > p && (kept[-1] == ' ' || kept[-1] == '\t')) --kept;
      if (kept > p) {
        if (!blanks.empty()) {
          out.write(blanks);
          blanks.clear();
        }
        out.write(p, static_cast<std::size_t>(kept - p));
        any = true;
        last = kept[-1];
      }
      if (line_feed != nullptr) {
        blanks.clear();
        out.put('\n');
        any = true;
        last = '\n';
        p = line_feed + 1;
      } else {
        blanks.append(reinterpret_cast<const char*>(kept), static_cast<std::size_t>(end - kept));
        p = e;
      }
    }
    in.skip(static_cast<std::size_t>(e - in.buffered_begin()));
  }
  if (keep_final_line_feed && any && last != '\n') out.put('\n');
}

// Takes a round's text as it comes, compared with the text the round read:
// nothing is kept while the two agree (the round that confirms a settled
// text copies nothing); from the first difference on, the new text is built.
class CompareSink final : public ByteSink {
 public:
  CompareSink(std::string_view previous, std::string& next)
      : ByteSink(kBlockBytes), previous_(previous), next_(next) {}

  // After flush(): whether the round gave the previous text back.
  bool same() const { return !differs_ && matched_ == previous_.size(); }
  // After flush(), when !same(): the new text is in next.
  void finish() {
    if (!differs_) next_.assign(previous_.substr(0, matched_));
  }

 protected:
  bool drain(const unsigned char* data, std::size_t size) override {
    const char* bytes = reinterpret_cast<const char*>(data);
    if (!differs_) {
      std::size_t n = std::min(size, previous_.size() - matched_);
      std::size_t k = 0;
      if (std::memcmp(bytes, previous_.data() + matched_, n) == 0) {
        k = n;
      } else {
        while (k < n && bytes[k] == previous_[matched_ + k]) ++k;
      }
      matched_ += k;
      if (k == size) return true;
      differs_ = true;
      next_.reserve(previous_.size() + previous_.size() / 8 + 64);
      next_.assign(previous_.substr(0, matched_));
      bytes += k;
      size -= k;
    }
    next_.append(bytes, size);
    return true;
  }

 private:
  std::string_view previous_;
  std::string& next_;
  std::size_t matched_ = 0;
  bool differs_ = false;
};

// One round of a big text; true when it gives text back, else the new text
// is in next.
bool pipelined_round(std::string_view text, bool final_line_feed, std::string& next) {
  Channel c[3];
  std::vector<std::thread> stages;
  auto stage = [&](int k, auto pass) {
    stages.emplace_back([&, k, pass] {
      ChannelSink out(c[k]);
      if (k == 0) {
        StringSource in(text);
        pass(in, out);
      } else {
        ChannelSource in(c[k - 1]);
        pass(in, out);
      }
      out.close();
    });
  };
  stage(0, [](ByteSource& in, ByteSink& out) { split_statements_stream(in, out); });
  stage(1, [](ByteSource& in, ByteSink& out) { insert_braces_stream(in, out); });
  stage(2, [](ByteSource& in, ByteSink& out) { indent_code_stream(in, out); });
  CompareSink compare(text, next);
  {
    ChannelSource in(c[2]);
    trim_stream(in, compare, final_line_feed);
    compare.flush();
  }
  for (std::thread& t : stages) t.join();
  if (compare.same()) return true;
  compare.finish();
  return false;
}

// Passes and trim until the text no longer changes; false when it still
// changes after the last round allowed. The first round reads start (text
// is empty then), later ones text; at most the start, the text a round reads
// and the one it makes are held at once.
bool settle(std::string_view start, std::string& text, bool final_line_feed, int max_rounds,
            int& rounds) {
  bool from_start = true;
  for (int round = 0; round < max_rounds; ++round) {
    ++rounds;
    std::string_view current = from_start ? start : std::string_view(text);
    std::string next;
    bool same;
    if (kCanPipeline && current.size() >= kPipelinedBytes) {
      same = pipelined_round(current, final_line_feed, next);
    } else {
      next = trim_line_ends(three_passes(current), final_line_feed);
      same = next == current;
    }
    if (same) {
      if (from_start) text = std::string(start);
      return true;
    }
    text = std::move(next);
    from_start = false;
  }
  if (from_start) text = std::string(start);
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
  // The rule is trim_stream's, so small and pipelined rounds trim alike.
  std::string out;
  out.reserve(text.size() + 1);
  {
    StringSource in(text);
    AppendSink sink(out);
    trim_stream(in, sink, keep_final_line_feed);
  }
  return out;
}

FormatResult format_settled(std::string_view source, const FormatOptions& options) {
  FormatResult result;
  ReadText read = read_line_ends(source);
  const bool final_line_feed = !read.text().empty() && read.text().back() == '\n';
  std::string text;
  bool settled = settle(read.text(), text, final_line_feed, options.max_rounds, result.rounds);
  if (settled && options.comments) {
    std::string commented = add_comments(text, options);
    text = std::string();
    settled = settle(commented, text, final_line_feed, options.max_rounds, result.rounds);
  }
  if (!settled) {
    result.status = FormatStatus::unsettled;
    return result;
  }
  std::string written = write_line_ends(std::move(text), read);
  if (is_crlf_text(written) != read.crlf) {
    // Lines dropped before the first line feed made it one that follows a
    // CR (or no longer one): a later run reads the text the other way, so
    // it is settled read that way, once.
    ReadText again = read_line_ends(written);
    const bool again_final = !again.text().empty() && again.text().back() == '\n';
    settled = settle(again.text(), text, again_final, options.max_rounds, result.rounds);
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
