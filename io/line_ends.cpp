#include "qel/line_ends.h"

#include <cstring>

namespace qel {

bool is_crlf_text(std::string_view text) {
  std::string_view::size_type lf = text.find('\n');
  return lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r';
}

std::string drop_cr_before_lf(std::string_view text) {
  // Copied a run at a time between line feeds, not a byte at a time.
  std::string out;
  out.reserve(text.size());
  std::string_view::size_type from = 0;
  for (std::string_view::size_type lf; (lf = text.find('\n', from)) != std::string_view::npos;
       from = lf + 1) {
    std::string_view::size_type run_end = lf > from && text[lf - 1] == '\r' ? lf - 1 : lf;
    out.append(text, from, run_end - from);
    out += '\n';
  }
  out.append(text, from);
  return out;
}

std::string lf_to_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  std::string_view::size_type from = 0;
  for (std::string_view::size_type lf; (lf = text.find('\n', from)) != std::string_view::npos;
       from = lf + 1) {
    out.append(text, from, lf - from);
    out += "\r\n";
  }
  out.append(text, from);
  return out;
}

void CrlfDroppingSource::filter(const unsigned char* p, const unsigned char* end) {
  if (held_cr_ && p != end) {
    held_cr_ = false;
    if (*p == '\n') {
      // The held carriage return ends a line: dropped, and if this is the
      // first line feed, the text is a CR LF text.
      if (mode_ == Mode::undecided) mode_ = Mode::crlf;
    } else {
      buffer_ += '\r';
    }
  }
  if (mode_ == Mode::undecided) {
    const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (found == nullptr) {
      // No line feed yet: a final carriage return may still precede one.
      if (p != end && end[-1] == '\r') {
        append(p, end - 1);
        held_cr_ = true;
      } else {
        append(p, end);
      }
      return;
    }
    const unsigned char* lf = static_cast<const unsigned char*>(found);
    if (lf == p || lf[-1] != '\r') {
      // The first line feed follows no carriage return (a held one that
      // preceded a line feed was settled above), so nothing is ever dropped.
      mode_ = Mode::plain;
      append(p, end);
      return;
    }
    mode_ = Mode::crlf;
    append(p, lf - 1);
    p = lf;
  }
  // CR LF text: drop the carriage return of every CR LF pair.
  while (p != end) {
    const void* found = std::memchr(p, '\r', static_cast<std::size_t>(end - p));
    if (found == nullptr) {
      append(p, end);
      return;
    }
    const unsigned char* cr = static_cast<const unsigned char*>(found);
    append(p, cr);
    if (cr + 1 == end) {
      held_cr_ = true;
      return;
    }
    if (cr[1] != '\n') buffer_ += '\r';
    p = cr + 1;
  }
}

bool CrlfDroppingSource::fill() {
  for (;;) {
    if (!inner_.refill()) {
      failed_ = inner_.failed();
      if (held_cr_ && !failed_) {
        // The text ended right after a carriage return: it is data.
        held_cr_ = false;
        buffer_.assign(1, '\r');
        break;
      }
      cur_ = end_ = nullptr;
      return false;
    }
    const unsigned char* begin = inner_.buffered_begin();
    const unsigned char* end = inner_.buffered_end();
    inner_.skip(static_cast<std::size_t>(end - begin));
    if (mode_ == Mode::plain) {
      // Nothing to drop any more: the inner chunk is handed on as it is.
      cur_ = begin;
      end_ = end;
      return true;
    }
    buffer_.clear();
    filter(begin, end);
    if (!buffer_.empty()) break;
  }
  cur_ = reinterpret_cast<const unsigned char*>(buffer_.data());
  end_ = cur_ + buffer_.size();
  return true;
}

bool CrlfAddingSink::drain(const unsigned char* data, std::size_t size) {
  static constexpr unsigned char kCrLf[] = {'\r', '\n'};
  const unsigned char* end = data + size;
  while (data != end) {
    const void* found = std::memchr(data, '\n', static_cast<std::size_t>(end - data));
    if (found == nullptr) {
      inner_.write(data, static_cast<std::size_t>(end - data));
      break;
    }
    const unsigned char* lf = static_cast<const unsigned char*>(found);
    inner_.write(data, static_cast<std::size_t>(lf - data));
    inner_.write(kCrLf, 2);
    data = lf + 1;
  }
  return !inner_.failed();
}

}  // namespace qel
