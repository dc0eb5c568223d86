#include "qel/format.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "growing_text.h"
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

// The three passes of a layout.
struct Passes {
  void (*split)(ByteSource&, ByteSink&);
  void (*braces)(ByteSource&, ByteSink&);
  void (*indent)(ByteSource&, ByteSink&);
  bool tidy;
};
constexpr Passes kClassicPasses{split_statements_stream, insert_braces_stream, indent_code_stream,
                                false};
constexpr Passes kTidyPasses{split_statements_tidy_stream, insert_braces_tidy_stream,
                             indent_code_tidy_stream, true};

std::string three_passes(std::string_view source, const Passes& passes = kClassicPasses) {
  std::string split = run_pass(passes.split, source);
  std::string braced = run_pass(passes.braces, split);
  split = std::string();
  return run_pass(passes.indent, braced);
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
  // Returned as it is, a plain text is moved, never copied.
  if (read.crlf) return lf_to_crlf(text);
  return text;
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
    room_.wait(lock, [&] { return blocks_.size() < kDepth || failed_; });
    if (failed_) return;
    blocks_.push_back(std::move(block));
    ready_.notify_one();
  }
  // A thread at either end ran out of memory: from now on nothing waits,
  // nothing is handed on, and the reader finds the end.
  void fail() {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    blocks_.clear();
    ready_.notify_all();
    room_.notify_all();
  }
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    ready_.notify_one();
  }
  // False once the queue is closed and empty.
  bool pop(std::string& block) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return !blocks_.empty() || closed_ || failed_; });
    if (blocks_.empty() || failed_) return false;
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
  bool failed_ = false;
};

// Runs the body of a thread of the rounds; when it runs out of memory,
// failed() stops the threads it works with, so that none waits for ever,
// and the thread that started them throws once they have ended.
template <typename Body, typename Failed>
void guarded(Body body, Failed failed) noexcept {
  try {
    body();
  } catch (const std::bad_alloc&) {
    failed();
  }
}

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
void trim_stream(ByteSource& in, ByteSink& out, bool keep_final_line_feed, bool tidy = false) {
  std::string blanks;
  bool any = false;
  unsigned char last = 0;
  // Tidy: line feeds that may end the text are held, so that it ends in one.
  std::size_t held_line_feeds = 0;
  unsigned char tail[3] = {0, 0, 0};  // the last bytes kept before them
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
        for (; held_line_feeds > 0; --held_line_feeds) out.put('\n');
        if (!blanks.empty()) {
          out.write(blanks);
          blanks.clear();
        }
        out.write(p, static_cast<std::size_t>(kept - p));
        any = true;
        last = kept[-1];
        for (const unsigned char* q = std::max(p, kept - 3); q != kept; ++q) {
          tail[0] = tail[1];
          tail[1] = tail[2];
          tail[2] = *q;
        }
      }
      if (line_feed != nullptr) {
        blanks.clear();
        if (tidy) {
          ++held_line_feeds;
        } else {
          out.put('\n');
        }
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
  if (tidy) {
    // The line feeds that end the text are one, but for a line a splice
    // continues, which its own line feed ends.
    const bool spliced = tail[2] == '\\' || (tail[2] == '/' && tail[1] == '?' && tail[0] == '?');
    for (std::size_t i = 0; i < std::min<std::size_t>(held_line_feeds, spliced ? 2 : 1); ++i) {
      out.put('\n');
    }
    if (keep_final_line_feed && any && last != '\n') out.put('\n');
    return;
  }
  if (keep_final_line_feed && any && last != '\n') out.put('\n');
}

std::string trim_all(std::string_view text, bool keep_final_line_feed, bool tidy) {
  // The rule is trim_stream's, so small and pipelined rounds trim alike.
  std::string out;
  out.reserve(text.size() + 1);
  {
    StringSource in(text);
    AppendSink sink(out);
    trim_stream(in, sink, keep_final_line_feed, tidy);
  }
  return out;
}

// How many of the first n bytes of a and b agree.
std::size_t common_prefix(const char* a, const char* b, std::size_t n) {
  if (n == 0 || std::memcmp(a, b, n) == 0) return n;
  std::size_t k = 0;
  while (a[k] == b[k]) ++k;
  return k;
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
      const std::size_t n = std::min(size, previous_.size() - matched_);
      const std::size_t k = common_prefix(bytes, previous_.data() + matched_, n);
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

// Starts a round's three passes, each on a thread of its own handing its
// text to the next over c; the first reads the source open_input() makes,
// the indenter's text comes out of c[2].
template <typename OpenInput, typename Failed>
void start_passes(const Passes& passes, Channel (&c)[3], OpenInput open_input, Failed failed,
                  std::vector<std::thread>& threads) {
  threads.emplace_back([&passes, &c, open_input, failed] {
    guarded(
        [&] {
          auto in = open_input();
          ChannelSink out(c[0]);
          passes.split(in, out);
          out.close();
        },
        failed);
  });
  threads.emplace_back([&passes, &c, failed] {
    guarded(
        [&] {
          ChannelSource in(c[0]);
          ChannelSink out(c[1]);
          passes.braces(in, out);
          out.close();
        },
        failed);
  });
  threads.emplace_back([&passes, &c, failed] {
    guarded(
        [&] {
          ChannelSource in(c[1]);
          ChannelSink out(c[2]);
          passes.indent(in, out);
          out.close();
        },
        failed);
  });
}

// One round of a big text; true when it gives text back, else the new text
// is in next.
bool pipelined_round(const Passes& passes, std::string_view text, bool final_line_feed,
                     std::string& next) {
  Channel c[3];
  std::atomic<bool> out_of_memory{false};
  auto failed = [&c, &out_of_memory] {
    out_of_memory = true;
    for (Channel& channel : c) channel.fail();
  };
  std::vector<std::thread> stages;
  bool same = false;
  try {
    stages.reserve(3);
    start_passes(
        passes, c, [text] { return StringSource(text); }, failed, stages);
    CompareSink compare(text, next);
    {
      ChannelSource in(c[2]);
      trim_stream(in, compare, final_line_feed, passes.tidy);
      compare.flush();
    }
    same = compare.same();
    if (!same) compare.finish();
  } catch (const std::exception&) {
    // Out of memory here, or no thread to be had: the stages stop.
    failed();
  }
  for (std::thread& t : stages) t.join();
  if (out_of_memory) throw std::bad_alloc();
  return same;
}

// Passes and trim until the text no longer changes; false when it still
// changes after the last round allowed. The first round reads start (text
// is empty then), later ones text; at most the start, the text a round reads
// and the one it makes are held at once. With done rounds already run (the
// last of them made text), the rounds go on from text.
bool settle(const Passes& passes, std::string_view start, std::string& text, bool final_line_feed,
            int max_rounds, int& rounds, int done = 0) {
  bool from_start = done == 0;
  for (int round = done; round < max_rounds; ++round) {
    ++rounds;
    std::string_view current = from_start ? start : std::string_view(text);
    std::string next;
    bool same;
    if (kCanPipeline && current.size() >= kPipelinedBytes) {
      same = pipelined_round(passes, current, final_line_feed, next);
    } else {
      next = trim_all(three_passes(current, passes), final_line_feed, passes.tidy);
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

// ---- Fused rounds -----------------------------------------------------------
// A big text's first three rounds run at once: each reads the text the one
// before makes as it is made, and compares what it makes with it as it
// comes; the check before writing reads each round's text beside them. The
// third begins only once the second's text differs from the first's (most
// texts settle in two rounds, and it would only read the first's again). When
// a round gives its text back, the text it read and that text's check are
// the result, as the rounds one after another would have found. A third
// round that differs would be a fourth text held at once: the rounds then go
// on one after another from the second's text.
constexpr int kFusedRounds = 3;

// A round's text as it grows. While the round gives back the text it reads it
// keeps nothing and shows that text's bytes; from its first difference on it
// has its own copy, reserved once so that it never moves (a text that would
// outgrow it stops the fused rounds).
struct RoundText {
  std::mutex mutex;
  std::condition_variable grown;
  const char* data = nullptr;  // [data, data + length) is published and never changes
  std::size_t length = 0;
  bool complete = false;
  bool own = false;          // data is storage: the text differs from the one read
  std::size_t own_from = 0;  // once own: where it first differs
  bool same = false;         // once complete: the round gave the text it read back
  std::string storage;
};

struct FusedRun {
  std::string_view source;
  std::size_t capacity = 0;
  RoundText text[kFusedRounds + 1];  // text[0] is the source
  Channel channels[kFusedRounds + 1][3];
  // Rounds and checks whose outcome no longer matters: they stop reading.
  std::atomic<bool> stop_round[kFusedRounds + 1] = {};
  std::atomic<bool> stop_check[kFusedRounds + 1] = {};
  std::atomic<bool> check_done[kFusedRounds + 1] = {};  // the check's thread reads no more
  std::atomic<bool> overflow{false};       // a text outgrew its reservation: everything stops
  std::atomic<bool> out_of_memory{false};  // a thread ran out of memory: everything stops
  Verification verdict[kFusedRounds + 1];
};

void wake(RoundText& text) {
  { std::lock_guard<std::mutex> lock(text.mutex); }
  text.grown.notify_all();
}

void stop_everything(FusedRun& run) {
  run.overflow = true;
  for (RoundText& text : run.text) wake(text);
}

// What a thread of the fused rounds does when it runs out of memory.
struct FusedFailure {
  FusedRun* run;
  void operator()() const {
    run->out_of_memory = true;
    for (auto& round : run->channels) {
      for (Channel& channel : round) channel.fail();
    }
    stop_everything(*run);
  }
};

void publish(RoundText& text, const char* data, std::size_t length, bool own) {
  {
    std::lock_guard<std::mutex> lock(text.mutex);
    text.data = data;
    text.length = length;
    text.own = own;
  }
  text.grown.notify_all();
}

struct Snapshot {
  const char* data;
  std::size_t length;
  bool complete;
  bool halted;  // the reader was stopped (or everything was)
};

// Waits until text holds more than have bytes, is complete, or the reader is stopped.
Snapshot wait_beyond(FusedRun& run, RoundText& text, std::size_t have,
                     const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(text.mutex);
  text.grown.wait(lock,
                  [&] { return text.length > have || text.complete || stop || run.overflow; });
  return {text.data, text.length, text.complete, stop || run.overflow};
}

// A round's input: the text the round before makes, read as it is published.
class GrowingSource final : public ByteSource {
 public:
  GrowingSource(FusedRun& run, int k) : run_(run), k_(k), text_(run.text[k - 1]) {}

 protected:
  bool fill() override {
    if (k_ == kFusedRounds && !began_) {
      // The last round only confirms a text the round before changed: it
      // begins once that text differs from the one it was made from, and
      // reads nothing when it is given back.
      std::unique_lock<std::mutex> lock(text_.mutex);
      text_.grown.wait(lock, [&] {
        return text_.own || text_.complete || run_.stop_round[k_] || run_.overflow;
      });
      if (!text_.own) return false;
      began_ = true;
    }
    release_read();
    const Snapshot s = wait_beyond(run_, text_, read_, run_.stop_round[k_]);
    if (s.halted || s.length <= read_) return false;
    cur_ = reinterpret_cast<const unsigned char*>(s.data) + read_;
    end_ = reinterpret_cast<const unsigned char*>(s.data) + s.length;
    read_ = s.length;
    return true;
  }

 private:
  // Once this round's text differs from the round before's, that text can
  // no longer be the result: the pages of it this round has read are given
  // back, so that three whole texts are never held at once. Kept are the
  // bytes before either text's first difference (others may read them
  // through the views) and everything while its check may still read it.
  void release_read() {
#if defined(__linux__)
    if (k_ < 2 || !run_.check_done[k_ - 1]) return;
    std::size_t keep;
    {
      RoundText& out = run_.text[k_];
      std::lock_guard<std::mutex> lock(out.mutex);
      if (!out.own) return;
      keep = out.own_from;
    }
    const char* base;
    {
      std::lock_guard<std::mutex> lock(text_.mutex);
      if (!text_.own) return;
      keep = std::max(keep, text_.own_from);
      base = text_.data;
    }
    static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from =
        (reinterpret_cast<std::uintptr_t>(base) + std::max(keep, released_) + page - 1) &
        ~(page - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(base) + read_) & ~(page - 1);
    if (to >= from + (std::uintptr_t{1} << 20)) {
      madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
      released_ = to - reinterpret_cast<std::uintptr_t>(base);
    }
#endif
  }

  FusedRun& run_;
  const int k_;
  RoundText& text_;
  std::size_t read_ = 0;
  bool began_ = false;
#if defined(__linux__)
  std::size_t released_ = 0;  // the pages before it are given back
#endif
};

// The check's view of a round's text once it has its own copy.
class CheckFeed final : public detail::TextFeed {
 public:
  CheckFeed(FusedRun& run, RoundText& text, const std::atomic<bool>& stop)
      : run_(run), text_(text), stop_(stop) {}
  std::string_view wait_beyond(std::size_t have, bool& complete) override {
    const Snapshot s = qel::wait_beyond(run_, text_, have, stop_);
    // A stopped check ends on what there is: its verdict is not used.
    complete = s.complete || s.halted;
    return {s.data, s.length};
  }

 private:
  FusedRun& run_;
  RoundText& text_;
  const std::atomic<bool>& stop_;
};

// The end of round k: its text compared with the text it read as it comes,
// kept only from the first difference on.
class RoundSink final : public ByteSink {
 public:
  RoundSink(FusedRun& run, int k)
      : ByteSink(kBlockBytes), run_(run), k_(k), in_(run.text[k - 1]), out_(run.text[k]) {}

  // After flush(): settles whether the round gave its text back, and completes its text.
  void finish() {
    if (!differs_ && !halted()) {
      const Snapshot s = wait_beyond(run_, in_, matched_, run_.stop_round[k_]);
      if (!s.halted && s.length > matched_) diverge(s.data);
    }
    bool same = !differs_ && !halted();
    {
      std::lock_guard<std::mutex> lock(out_.mutex);
      out_.complete = true;
      out_.same = same;
    }
    out_.grown.notify_all();
  }

 protected:
  bool drain(const unsigned char* data, std::size_t size) override {
    const char* bytes = reinterpret_cast<const char*>(data);
    while (!differs_ && size > 0) {
      const Snapshot s = wait_beyond(run_, in_, matched_, run_.stop_round[k_]);
      if (s.halted) return true;
      const std::size_t n = std::min(size, s.length - matched_);
      const std::size_t k = common_prefix(bytes, s.data + matched_, n);
      matched_ += k;
      bytes += k;
      size -= k;
      if (k < n || n == 0) {
        diverge(s.data);
      } else {
        publish(out_, s.data, matched_, false);
      }
    }
    if (size > 0 && !halted()) append(bytes, size);
    return true;
  }

 private:
  bool halted() const { return run_.stop_round[k_] || run_.overflow; }

  void diverge(const char* read) {
    differs_ = true;
    // The text read is not the result: its check can stop.
    run_.stop_check[k_ - 1] = true;
    wake(in_);
    if (k_ == kFusedRounds) {
      run_.stop_round[k_] = true;
      wake(in_);
      return;
    }
    out_.storage.reserve(run_.capacity);
    if (matched_ > out_.storage.capacity()) {
      stop_everything(run_);
      return;
    }
    if (matched_ != 0) out_.storage.assign(read, matched_);
    out_.own_from = matched_;
    publish(out_, out_.storage.data(), out_.storage.size(), true);
  }

  void append(const char* bytes, std::size_t size) {
    std::string& storage = out_.storage;
    if (size > storage.capacity() - storage.size()) {
      stop_everything(run_);
      return;
    }
    storage.append(bytes, size);
    publish(out_, storage.data(), storage.size(), true);
  }

  FusedRun& run_;
  const int k_;
  RoundText& in_;
  RoundText& out_;
  std::size_t matched_ = 0;
  bool differs_ = false;
};

void start_round(const Passes& passes, FusedRun& run, int k, bool final_line_feed,
                 std::vector<std::thread>& threads) {
  Channel(&c)[3] = run.channels[k];
  start_passes(
      passes, c, [&run, k] { return GrowingSource(run, k); }, FusedFailure{&run}, threads);
  threads.emplace_back([&passes, &run, k, &c, final_line_feed] {
    guarded(
        [&] {
          ChannelSource in(c[2]);
          RoundSink sink(run, k);
          trim_stream(in, sink, final_line_feed, passes.tidy);
          sink.flush();
          sink.finish();
        },
        FusedFailure{&run});
  });
}

// The check before writing of round k's text, read as it grows.
void check_round(FusedRun& run, int k) {
  struct Done {
    std::atomic<bool>& done;
    ~Done() { done = true; }
  } done{run.check_done[k]};
  RoundText& text = run.text[k];
  {
    std::unique_lock<std::mutex> lock(text.mutex);
    text.grown.wait(lock,
                    [&] { return text.own || text.complete || run.stop_check[k] || run.overflow; });
    if (!text.own || run.stop_check[k] || run.overflow) return;
  }
  CheckFeed feed(run, text, run.stop_check[k]);
  run.verdict[k] = detail::verify_growing(run.source, feed);
}

void start_check(FusedRun& run, int k, std::vector<std::thread>& threads) {
  threads.emplace_back([&run, k] { guarded([&] { check_round(run, k); }, FusedFailure{&run}); });
}

enum class FusedOutcome {
  settled,  // text is settled after rounds; verdict is its check
  go_on,    // text is the second round's; the rounds go on from it
  failed    // nothing decided: the rounds run from the start
};

FusedOutcome fused_rounds(const Passes& passes, std::string_view source, bool final_line_feed,
                          std::string& text, int& rounds, Verification& verdict) {
  auto run = std::make_unique<FusedRun>();
  run->source = source;
  // The passes add a little; reserving is not touching, so a generous
  // reservation costs no memory.
  run->capacity = source.size() + source.size() / 2 + (1 << 20);
  run->text[0].data = source.data();
  run->text[0].length = source.size();
  run->text[0].complete = true;
  std::vector<std::thread> threads;
  auto join = [&] {
    for (std::thread& t : threads) t.join();
  };
  try {
    threads.reserve(4 * kFusedRounds + kFusedRounds - 1);
    for (int k = 1; k <= kFusedRounds; ++k) {
      start_round(passes, *run, k, final_line_feed, threads);
    }
    for (int k = 1; k < kFusedRounds; ++k) start_check(*run, k, threads);
  } catch (const std::exception&) {
    // No thread to be had, or no memory to start one.
    FusedFailure{run.get()}();
    join();
    return FusedOutcome::failed;
  }
  int result = -1;  // the round whose text is the result
  for (int k = 1; k <= kFusedRounds && result < 0; ++k) {
    RoundText& t = run->text[k];
    {
      std::unique_lock<std::mutex> lock(t.mutex);
      t.grown.wait(lock, [&] { return t.complete || run->overflow; });
    }
    if (run->overflow) break;
    if (t.same) {
      result = k - 1;
      rounds = k;
    }
  }
  if (result >= 0) {
    // Later rounds and the other texts' checks no longer matter.
    for (int j = 1; j <= kFusedRounds; ++j) {
      if (j > rounds) {
        run->stop_round[j] = true;
        wake(run->text[j - 1]);
      }
      if (j != result) {
        run->stop_check[j] = true;
        wake(run->text[j]);
      }
    }
  }
  if (result >= 1 && !run->overflow) {
    // The result's check may still be reading: the rest is done, and the
    // texts no longer wanted are freed meanwhile.
    const std::size_t check = threads.size() - (kFusedRounds - 1) + (result - 1);
    for (std::size_t i = 0; i < threads.size(); ++i) {
      if (i != check) threads[i].join();
    }
    for (int j = 1; j <= kFusedRounds; ++j) {
      if (j != result) std::string().swap(run->text[j].storage);
    }
    threads[check].join();
  } else {
    join();
  }
  // Short of memory, the rounds run again one after another, which hold
  // fewer texts at once.
  if (run->overflow) return FusedOutcome::failed;
  if (result < 0) {
    text = std::move(run->text[kFusedRounds - 1].storage);
    rounds = kFusedRounds - 1;
    return FusedOutcome::go_on;
  }
  if (result == 0) {
    text = std::string(source);
    verdict = {};
  } else {
    text = std::move(run->text[result].storage);
    verdict = run->verdict[result];
  }
  return FusedOutcome::settled;
}

}  // namespace

std::string format_dialogue(std::string_view source, const FormatOptions& options) {
  ReadText read = read_line_ends(source);
  std::string text = three_passes(read.text());
  if (options.comments) text = add_comments(text, options);
  return write_line_ends(std::move(text), read);
}

std::string tidy_passes(std::string_view text) { return three_passes(text, kTidyPasses); }

std::string trim_line_ends(std::string_view text, bool keep_final_line_feed) {
  return trim_all(text, keep_final_line_feed, false);
}

std::string trim_text(std::string_view text, bool keep_final_line_feed, bool tidy) {
  return trim_all(text, keep_final_line_feed, tidy);
}

std::size_t line_nested_beyond(std::string_view text, std::size_t limit) {
  std::size_t braces = 0, parentheses = 0, conditionals = 0;
  std::size_t line = 1;
  bool line_start = true;  // only blanks and tabs so far on this line
  const std::size_t n = text.size();
  auto word_at = [&](std::size_t i, std::string_view word) {
    if (text.compare(i, word.size(), word) != 0) return false;
    const std::size_t after = i + word.size();
    if (after >= n) return true;
    const unsigned char c = static_cast<unsigned char>(text[after]);
    return !(c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'));
  };
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    switch (c) {
      case '\n':
        ++line;
        line_start = true;
        continue;
      case ' ':
      case '\t':
      case '\r': continue;
      case '{':
        if (++braces > limit) return line;
        break;
      case '}':
        if (braces > 0) --braces;
        break;
      case '(':
        if (++parentheses > limit) return line;
        break;
      case ')':
        if (parentheses > 0) --parentheses;
        break;
      case '#':
        if (line_start) {
          std::size_t w = i + 1;
          while (w < n && (text[w] == ' ' || text[w] == '\t')) ++w;
          if (word_at(w, "if") || word_at(w, "ifdef") || word_at(w, "ifndef")) {
            if (++conditionals > limit) return line;
          } else if (word_at(w, "endif") && conditionals > 0) {
            --conditionals;
          }
        }
        break;
      case '/':
        if (i + 1 < n && text[i + 1] == '*') {
          const std::size_t end = text.find("*/", i + 2);
          const std::size_t stop = end == std::string_view::npos ? n : end + 2;
          for (std::size_t k = i; k < stop; ++k) line += text[k] == '\n';
          i = stop - 1;
        } else if (i + 1 < n && text[i + 1] == '/') {
          // To the line's end, past line splices.
          std::size_t k = i + 2;
          while (k < n && (text[k] != '\n' || text[k - 1] == '\\')) line += text[k++] == '\n';
          i = k - 1;
        }
        break;
      case '"':
      case '\'': {
        // To the closing quote or the line's end, escapes and splices passed.
        std::size_t k = i + 1;
        while (k < n && text[k] != c && text[k] != '\n') {
          if (text[k] == '\\' && k + 1 < n) line += text[++k] == '\n';
          ++k;
        }
        i = k < n && text[k] == '\n' ? k - 1 : k;
        break;
      }
      default: break;
    }
    line_start = false;
  }
  return 0;
}

namespace {
// The dialogue's bytes, checked as the dialogue checks them.
FormatResult classic_result(std::string_view source, const FormatOptions& options) {
  FormatResult result;
  result.rounds = 1;
  std::string text = format_dialogue(source, options);
  const Verification verification = verify_formatting(source, text, options);
  if (verification.line != 0) {
    result.status = FormatStatus::verify_failed;
    result.line = verification.line;
    result.why = verification.why;
    return result;
  }
  result.text = std::move(text);
  return result;
}
}  // namespace

FormatResult format_settled(std::string_view source, const FormatOptions& options) {
  FormatResult result;
  // A text nested this deep is refused whole before any round: formatting it
  // would take memory out of proportion to its size.
  if (std::size_t line = line_nested_beyond(source, kMaxTextNesting); line != 0) {
    result.status = FormatStatus::too_deep;
    result.line = line;
    result.why = "nested too deep";
    return result;
  }
  if (options.classic) return classic_result(source, options);
  const Passes& passes = kTidyPasses;
  ReadText read = read_line_ends(source);
  const bool final_line_feed = !read.text().empty() && read.text().back() == '\n';
  std::string text;
  bool settled = false;
  bool fused = false;  // the fused rounds settled text and checked it
  Verification fused_verdict;
  int done = 0;
  if (kCanPipeline && !read.crlf && !options.comments && !options.signature &&
      options.max_rounds >= kFusedRounds && source.size() >= kPipelinedBytes) {
    switch (fused_rounds(passes, source, final_line_feed, text, done, fused_verdict)) {
      case FusedOutcome::settled:
        settled = fused = true;
        result.rounds = done;
        break;
      case FusedOutcome::go_on:
        result.rounds = done;
        settled = settle(passes, read.text(), text, final_line_feed, options.max_rounds,
                         result.rounds, done);
        break;
      case FusedOutcome::failed: done = 0; break;
    }
  }
  if (done == 0) {
    settled = settle(passes, read.text(), text, final_line_feed, options.max_rounds, result.rounds);
  }
  if (settled && options.comments) {
    // Settling may move a line away from the skeleton put above it; the
    // skeletons are put again until they stand where they belong.
    constexpr int kCommentingRounds = 4;
    for (int round = 0;; ++round) {
      std::string commented = add_tidy_comments(text, options);
      // (The trim takes the blank off an empty signature field.)
      if (round > 0 && trim_all(commented, final_line_feed, true) == text) break;
      // (A text where they never do is left to the check as it stands.)
      if (round == kCommentingRounds) break;
      text = std::string();
      settled = settle(passes, commented, text, final_line_feed, options.max_rounds, result.rounds);
      if (!settled) break;
    }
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
    fused = false;
    ReadText again = read_line_ends(written);
    const bool again_final = !again.text().empty() && again.text().back() == '\n';
    settled = settle(passes, again.text(), text, again_final, options.max_rounds, result.rounds);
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
  // The fused rounds' check already read the whole text (a text equal to
  // its source passes there as here).
  if (fused) {
    verification = fused_verdict;
  } else if (written != source) {
    // A signature block the options replace is a comment that goes.
    const std::size_t replaced =
        options.comments && options.signature ? heading_signature_length(source) : 0;
    verification = verify_formatting(source.substr(replaced), written, options);
    // Lines are told as the source has them.
    if (verification.line != 0 && replaced != 0) {
      verification.line += static_cast<std::size_t>(
          std::count(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(replaced), '\n'));
    }
  }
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
    case FormatStatus::too_deep:
      return "line " + std::to_string(result.line) + ": nested too deep (more than " +
             std::to_string(kMaxTextNesting) +
             " levels of braces, parentheses or conditionals); left as it is";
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
