// CR LF line ends: the passes know only the line feed, so a text written with
// CR LF is read with the CR of each line end dropped and written back with it.
#ifndef QEL_LINE_ENDS_H
#define QEL_LINE_ENDS_H

#include <string>
#include <string_view>

#include "qel/byte_io.h"

namespace qel {

// A text is a CR LF text when its first line feed follows a carriage return;
// a text without line feeds is not one.
bool is_crlf_text(std::string_view text);

// The text with each carriage return directly before a line feed dropped;
// every other carriage return stays data.
std::string drop_cr_before_lf(std::string_view text);

// The text with a carriage return written before every line feed.
std::string lf_to_crlf(std::string_view text);

// Reads another source as the passes want it: when the source is a CR LF
// text, each carriage return directly before a line feed is dropped;
// otherwise every byte comes through as it is. The decision falls at the
// first line feed, so only a carriage return at the end of a chunk is held
// back until the next byte is known.
class CrlfDroppingSource final : public ByteSource {
 public:
  explicit CrlfDroppingSource(ByteSource& inner) : inner_(inner) {}

  // True once the first line feed showed a CR LF text.
  bool crlf() const { return mode_ == Mode::crlf; }

 protected:
  bool fill() override;

 private:
  enum class Mode { undecided, crlf, plain };

  // Appends [begin, end) to buffer_, dropping what the mode drops and holding
  // back a final carriage return.
  void filter(const unsigned char* begin, const unsigned char* end);
  void append(const unsigned char* begin, const unsigned char* end) {
    buffer_.append(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
  }

  ByteSource& inner_;
  Mode mode_ = Mode::undecided;
  // A carriage return that ended the previous chunk, not yet passed on.
  bool held_cr_ = false;
  std::string buffer_;
};

// Writes to another sink with a carriage return before every line feed.
class CrlfAddingSink final : public ByteSink {
 public:
  explicit CrlfAddingSink(ByteSink& inner) : inner_(inner) {}

 protected:
  bool drain(const unsigned char* data, std::size_t size) override;

 private:
  ByteSink& inner_;
};

}  // namespace qel

#endif  // QEL_LINE_ENDS_H
