// The protocol's framing: header lines ("Content-Length: N"), a blank line,
// then N bytes of body. Nothing a client sends can make the reader wait for
// bytes that a well-formed stream would not send, or hold more than a body's
// limit.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

#include "qel/lsp.h"

namespace qel {
namespace {

constexpr std::string_view kLengthName = "content-length";

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Where the next header begins, searched from the start of s; npos when
// none does yet (then only the last few bytes may still begin one).
std::size_t find_length_header(std::string_view s) {
  for (std::size_t i = 0; i + kLengthName.size() <= s.size(); ++i) {
    if (same_ignoring_case(s.substr(i, kLengthName.size()), kLengthName)) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string frame_message(std::string_view body) {
  std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

void MessageReader::feed(std::string_view bytes) {
  // A skipped body's bytes need not be kept (older bytes still held go first).
  if (state_ == State::skip && begin_ == buffer_.size()) {
    std::size_t dropped = std::min(length_, bytes.size());
    length_ -= dropped;
    bytes.remove_prefix(dropped);
    if (length_ == 0) state_ = State::header;
  }
  // Taken bytes are dropped once they are half the buffer, so that a long
  // session's reads cost in proportion to what they bring.
  if (begin_ > 0 && begin_ * 2 >= buffer_.size()) {
    buffer_.erase(0, begin_);
    begin_ = 0;
  }
  buffer_ += bytes;
}

bool MessageReader::mid_message() const {
  switch (state_) {
    case State::body:
    case State::skip: return true;
    case State::resync: return false;
    case State::header: break;
  }
  std::string_view rest = std::string_view(buffer_).substr(begin_);
  return rest.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

MessageReader::Item MessageReader::next() {
  Item item;
  for (;;) {
    std::string_view rest = std::string_view(buffer_).substr(begin_);
    switch (state_) {
      case State::skip: {
        std::size_t dropped = std::min(length_, rest.size());
        length_ -= dropped;
        begin_ += dropped;
        if (length_ > 0) return item;
        state_ = State::header;
        continue;
      }
      case State::resync: {
        std::size_t at = find_length_header(rest);
        if (at == std::string_view::npos) {
          // Keep what may be the start of a header cut by the read.
          std::size_t keep = std::min(rest.size(), kLengthName.size() - 1);
          begin_ += rest.size() - keep;
          return item;
        }
        begin_ += at;
        state_ = State::header;
        continue;
      }
      case State::body: {
        if (rest.size() < length_) return item;
        item.kind = Item::Kind::message;
        item.body.assign(rest.substr(0, length_));
        begin_ += length_;
        state_ = State::header;
        return item;
      }
      case State::header: break;
    }

    // Blank lines between messages are passed over.
    std::size_t start = rest.find_first_not_of("\r\n");
    if (start == std::string_view::npos) {
      begin_ += rest.size();
      return item;
    }
    std::string_view block = rest.substr(start);
    // The block ends at an empty line; a bare line feed ends a line as well.
    std::size_t end = std::string_view::npos, line_begin = 0;
    bool have_length = false, bad = false;
    std::size_t length = 0;
    std::string why;
    while (line_begin < block.size()) {
      std::size_t line_feed = block.find('\n', line_begin);
      if (line_feed == std::string_view::npos) break;
      std::string_view line = block.substr(line_begin, line_feed - line_begin);
      line_begin = line_feed + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) {
        end = line_begin;
        break;
      }
      if (bad) continue;
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) {
        bad = true;
        why = "a header line without a colon";
        continue;
      }
      if (!same_ignoring_case(trim(line.substr(0, colon)), kLengthName)) continue;
      std::string_view value = trim(line.substr(colon + 1));
      std::size_t n = 0;
      bool number =
          !value.empty() && value.size() <= 19 &&
          std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
      for (char c : value) n = n * 10 + static_cast<std::size_t>(c - '0');
      if (!number) {
        bad = true;
        why = "Content-Length is not a number";
      } else if (have_length && n != length) {
        bad = true;
        why = "two different Content-Length headers";
      }
      have_length = true;
      length = n;
    }
    if (end == std::string_view::npos) {
      if (block.size() <= kMaxHeaderBytes) return item;
      begin_ += start + block.size();
      state_ = State::resync;
      item.kind = Item::Kind::malformed;
      item.why = "a header longer than " + std::to_string(kMaxHeaderBytes) + " bytes";
      return item;
    }
    begin_ += start + end;
    if (!bad && !have_length) {
      bad = true;
      why = "no Content-Length header";
    }
    if (bad) {
      // The body's length is unknown: its bytes are passed over up to the
      // next header.
      state_ = State::resync;
      item.kind = Item::Kind::malformed;
      item.why = std::move(why);
      return item;
    }
    if (length > max_body_) {
      state_ = State::skip;
      length_ = length;
      item.kind = Item::Kind::too_long;
      item.why = "a message of " + std::to_string(length) + " bytes, more than the " +
                 std::to_string(max_body_) + " taken";
      return item;
    }
    state_ = State::body;
    length_ = length;
  }
}

}  // namespace qel
