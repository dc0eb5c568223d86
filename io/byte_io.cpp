/*
 * Moves bytes through buffers: a source refills when the bytes between cur_ and end_ run out, and
 * a sink gathers bytes and drains them when full or flushed.
 */
#include "qel/byte_io.h"

#include <cstring>

namespace qel {

int ByteSource::refill_and_get() {
  // A fill() that succeeds with an empty chunk also counts as the end.
  if (failed_ || !fill() || cur_ == end_) return kEof;
  return *cur_++;
}

bool ByteSource::extend(std::size_t n) {
  // fill() always points at a fresh chunk, so the bytes still unread are kept
  // aside and the chunks that follow are appended to them.
  std::string gathered(reinterpret_cast<const char*>(cur_), static_cast<std::size_t>(end_ - cur_));
  while (gathered.size() < n && !failed_ && fill()) {
    gathered.append(reinterpret_cast<const char*>(cur_), static_cast<std::size_t>(end_ - cur_));
  }
  // A short string may change address when moved, so the pointers are taken only afterwards.
  carry_ = std::move(gathered);
  cur_ = reinterpret_cast<const unsigned char*>(carry_.data());
  end_ = cur_ + carry_.size();
  return carry_.size() >= n;
}

StringSource::StringSource(std::string_view text) {
  cur_ = reinterpret_cast<const unsigned char*>(text.data());
  end_ = cur_ + text.size();
}

ByteSink::ByteSink(std::size_t capacity)
    : buffer_(new unsigned char[capacity]), cur_(buffer_.get()), end_(buffer_.get() + capacity) {}

void ByteSink::write_spanning(const unsigned char* data, std::size_t size) {
  while (size > 0) {
    if (cur_ == end_) flush();
    std::size_t room = static_cast<std::size_t>(end_ - cur_);
    std::size_t n = size < room ? size : room;
    std::memcpy(cur_, data, n);
    cur_ += n;
    data += n;
    size -= n;
  }
}

bool ByteSink::flush() {
  unsigned char* begin = buffer_.get();
  if (cur_ != begin && !failed_) failed_ = !drain(begin, static_cast<std::size_t>(cur_ - begin));
  // Emptied even after a failure, so that write_spanning() finds room again and ends; the bytes
  // are lost.
  cur_ = begin;
  return !failed_;
}

}  // namespace qel
