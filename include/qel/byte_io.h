// Buffered byte streams: every pass reads a ByteSource and writes a ByteSink,
// so the same scanner runs on strings in tests and on large files in the tool.
#ifndef QEL_BYTE_IO_H
#define QEL_BYTE_IO_H

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace qel {

inline constexpr int kEof = -1;

// Reads bytes from a refillable buffer; only fill() is virtual, once per chunk.
class ByteSource {
 public:
  ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  virtual ~ByteSource() = default;

  // Next byte as 0..255, or kEof at the end of input or after a read error.
  int get() {
    if (cur_ != end_) return *cur_++;
    return refill_and_get();
  }

  // True when get() can answer without asking the underlying input.
  bool buffered() const { return cur_ != end_; }

  // Bulk access for fast paths: the bytes get() would return next without
  // refilling are [buffered_begin(), buffered_end()); skip(n) consumes n of them.
  const unsigned char* buffered_begin() const { return cur_; }
  const unsigned char* buffered_end() const { return end_; }
  void skip(std::size_t n) { cur_ += n; }
  // Makes bytes available when none are buffered; false at the end of input.
  bool refill() { return cur_ != end_ || (!failed_ && fill() && cur_ != end_); }

  // True once a read failed; get() then keeps returning kEof.
  bool failed() const { return failed_; }

  // Makes at least n bytes buffered, refilling as needed, so that a scanner
  // can look ahead without consuming; false when the input ends (or fails)
  // before n bytes. Moves the buffer: pointers from buffered_begin() and
  // buffered_end() taken before the call are no longer valid after it.
  bool lookahead(std::size_t n) { return static_cast<std::size_t>(end_ - cur_) >= n || extend(n); }

 protected:
  // Points [cur_, end_) at the next chunk. Returns false at the end of input;
  // sets failed_ as well when the input could not be read.
  virtual bool fill() = 0;

  const unsigned char* cur_ = nullptr;
  const unsigned char* end_ = nullptr;
  bool failed_ = false;

 private:
  int refill_and_get();
  bool extend(std::size_t n);

  // Holds the bytes gathered by lookahead() across chunks.
  std::string carry_;
};

// A source over text held in memory; the text must outlive the source.
class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string_view text);

 protected:
  bool fill() override { return false; }
};

// Collects bytes in a buffer and hands full buffers to drain().
class ByteSink {
 public:
  explicit ByteSink(std::size_t capacity = 1 << 16);
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;
  virtual ~ByteSink() = default;

  void put(unsigned char c) {
    if (cur_ == end_) flush();
    *cur_++ = c;
  }
  void put(char c) { put(static_cast<unsigned char>(c)); }
  void write(std::string_view text) {
    write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  void write(const unsigned char* data, std::size_t size) {
    // Short runs, the common case in the passes' fast paths, fit the buffer.
    if (size <= static_cast<std::size_t>(end_ - cur_)) {
      if (size != 0) std::memcpy(cur_, data, size);
      cur_ += size;
      return;
    }
    write_spanning(data, size);
  }

  // Hands the buffered bytes on; false when this or an earlier drain failed.
  bool flush();

  // True once a drain failed; later bytes are dropped.
  bool failed() const { return failed_; }

 protected:
  // Delivers [data, data+size); false when the bytes could not be delivered.
  virtual bool drain(const unsigned char* data, std::size_t size) = 0;

 private:
  void write_spanning(const unsigned char* data, std::size_t size);

  std::unique_ptr<unsigned char[]> buffer_;
  unsigned char* cur_;
  unsigned char* end_;
  bool failed_ = false;
};

// A sink that keeps everything written to it, for tests and small texts.
class StringSink final : public ByteSink {
 public:
  // A small capacity makes output cross many drains, as tests of buffer edges want.
  explicit StringSink(std::size_t capacity = 1 << 12) : ByteSink(capacity == 0 ? 1 : capacity) {}
  // Everything written so far.
  const std::string& text() {
    flush();
    return text_;
  }

 protected:
  bool drain(const unsigned char* data, std::size_t size) override {
    text_.append(reinterpret_cast<const char*>(data), size);
    return true;
  }

 private:
  std::string text_;
};

// Writes each drained chunk to two sinks: the indenter's file and its echo.
class TeeSink final : public ByteSink {
 public:
  TeeSink(ByteSink& first, ByteSink& second) : first_(first), second_(second) {}

 protected:
  bool drain(const unsigned char* data, std::size_t size) override {
    first_.write(data, size);
    second_.write(data, size);
    return !first_.failed();
  }

 private:
  ByteSink& first_;
  ByteSink& second_;
};

}  // namespace qel

#endif  // QEL_BYTE_IO_H
