#include "pipeline.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qel/byte_io.h"
#include "qel/line_ends.h"
#include "qel/phases.h"

namespace qel::proto {
namespace {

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
  ChannelSink(Channel& channel, std::size_t block) : ByteSink(block), channel_(channel) {}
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

class AppendSink final : public ByteSink {
 public:
  explicit AppendSink(std::string& text) : ByteSink(1 << 16), text_(text) {}

 protected:
  bool drain(const unsigned char* data, std::size_t size) override {
    text_.append(reinterpret_cast<const char*>(data), size);
    return true;
  }

 private:
  std::string& text_;
};

// qel::trim_line_ends as a stream, a line at a time: blanks that end what
// the buffer holds of a line are held until the next bytes show whether they
// end the line.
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

// Two rounds at once: first = round(text), second = round(first).
void round_pair(std::string_view text, bool final_line_feed, std::size_t block, std::string& first,
                std::string& second) {
  first.clear();
  second.clear();
  first.reserve(text.size() + text.size() / 8 + 64);
  second.reserve(text.size() + text.size() / 8 + 64);
  Channel c[7];
  std::vector<std::thread> stages;
  // A stage reads channel k-1 (or the text) and writes channel k.
  auto stage = [&](int k, auto pass) {
    stages.emplace_back([&, k, pass] {
      ChannelSink out(c[k], block);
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
  auto split = [](ByteSource& in, ByteSink& out) { split_statements_stream(in, out); };
  auto braces = [](ByteSource& in, ByteSink& out) { insert_braces_stream(in, out); };
  auto indent = [](ByteSource& in, ByteSink& out) { indent_code_stream(in, out); };
  stage(0, split);
  stage(1, braces);
  stage(2, indent);
  // The first round's trim keeps its text and feeds the second round.
  stages.emplace_back([&] {
    ChannelSource in(c[2]);
    AppendSink keep(first);
    ChannelSink next(c[3], block);
    TeeSink both(keep, next);
    trim_stream(in, both, final_line_feed);
    both.flush();
    keep.flush();
    next.close();
  });
  stage(4, split);
  stage(5, braces);
  stage(6, indent);
  {
    ChannelSource in(c[6]);
    AppendSink keep(second);
    trim_stream(in, keep, final_line_feed);
    keep.flush();
  }
  for (std::thread& t : stages) t.join();
}

}  // namespace

namespace {

// Rounds of passes and trim, two at a time, until the text no longer changes;
// false when it still changes after max_rounds. At most three texts are held
// at once: the start (not copied), and the two rounds of a pair. When check
// is given, it runs on the text each pair starts from while the pair runs:
// that text is the answer when the pair's first round confirms it, and then
// *checked is set with its result in *check_result.
bool settle_pairs(std::string_view start, bool final_line_feed, std::size_t block, int max_rounds,
                  int& rounds, std::string& settled,
                  const std::function<Verification(std::string_view)>* check,
                  Verification* check_result, bool* checked) {
  std::string owned, first, second;
  std::string_view text = start;
  if (checked != nullptr) *checked = false;
  for (int done = 0; done < max_rounds;) {
    Verification text_check;
    std::thread checker;
    if (check != nullptr) checker = std::thread([&] { text_check = (*check)(text); });
    round_pair(text, final_line_feed, block, first, second);
    if (checker.joinable()) checker.join();
    ++rounds;
    ++done;
    if (first == text) {
      settled = text.data() == owned.data() ? std::move(owned) : std::string(text);
      if (check != nullptr) {
        *checked = true;
        *check_result = text_check;
      }
      return true;
    }
    if (done == max_rounds) break;
    ++rounds;
    ++done;
    if (second == first) {
      settled = std::move(first);
      return true;
    }
    owned = std::move(second);
    text = owned;
  }
  return false;
}

}  // namespace

FormatResult format_settled_pipelined(std::string_view source, std::size_t block) {
  FormatResult result;
  const int max_rounds = FormatOptions{}.max_rounds;
  // A CR LF text is settled on plain line feeds and goes out CR LF.
  const bool crlf = is_crlf_text(source);
  const std::string plain = crlf ? drop_cr_before_lf(source) : std::string();
  const std::string_view start = crlf ? std::string_view(plain) : source;
  std::string text;
  Verification verification;
  bool checked = false;
  const std::function<Verification(std::string_view)> check = [&](std::string_view t) {
    return verify_formatting(source, t, {});
  };
  bool settled =
      settle_pairs(start, !start.empty() && start.back() == '\n', block, max_rounds, result.rounds,
                   text, crlf ? nullptr : &check, &verification, &checked);
  std::string written;
  if (settled) written = crlf ? lf_to_crlf(text) : std::move(text);
  if (settled && is_crlf_text(written) != crlf) {
    // Read again as a later run reads it, as the core does.
    checked = false;
    const bool again_crlf = is_crlf_text(written);
    const std::string again = again_crlf ? drop_cr_before_lf(written) : written;
    settled = settle_pairs(again, !again.empty() && again.back() == '\n', block, max_rounds,
                           result.rounds, text, nullptr, nullptr, nullptr);
    if (settled) written = again_crlf ? lf_to_crlf(text) : std::move(text);
    settled = settled && is_crlf_text(written) == again_crlf;
  }
  if (!settled) {
    result.status = FormatStatus::unsettled;
    return result;
  }
  if (!checked) {
    verification = written != source ? verify_formatting(source, written, {}) : Verification{};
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

}  // namespace qel::proto
