// qel-format as a language server: JSON-RPC 2.0 messages with Content-Length
// framing, read and answered one at a time, so that editors format through
// the protocol they already speak.
#ifndef QEL_LSP_H
#define QEL_LSP_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qel/file_system.h"
#include "qel/format.h"
#include "qel/line_ranges.h"

namespace qel {

// A message body longer than this is skipped unread and answered with an
// error, so that no header can make the server hold memory out of proportion.
inline constexpr std::size_t kMaxMessageBytes = 64u << 20;
// A header block longer than this is taken for garbage.
inline constexpr std::size_t kMaxHeaderBytes = 8u << 10;
// Documents longer than this are kept by name only: formatting one is
// answered with an error (no real C file comes near).
inline constexpr std::size_t kMaxDocumentBytes = 16u << 20;

// Splits a byte stream into message bodies. Bytes may come in pieces of any
// size; a malformed header is reported once and skipped up to the next line
// that starts a header.
class MessageReader {
 public:
  explicit MessageReader(std::size_t max_body = kMaxMessageBytes) : max_body_(max_body) {}

  void feed(std::string_view bytes);

  struct Item {
    enum class Kind {
      none,       // more bytes are needed
      message,    // body holds one message
      malformed,  // why says what was wrong with the header
      too_long    // a body over the limit, skipped
    } kind = Kind::none;
    std::string body;
    std::string why;
  };
  Item next();

  // Whether bytes of an unfinished message are held (or being skipped): an
  // end of input now cuts a message short.
  bool mid_message() const;

 private:
  enum class State { header, body, skip, resync };
  std::size_t max_body_;
  State state_ = State::header;
  std::string buffer_;
  std::size_t begin_ = 0;   // bytes of buffer_ already taken
  std::size_t length_ = 0;  // body: its length; skip: bytes still to drop
};

// Adds the Content-Length header to a body.
std::string frame_message(std::string_view body);

// The server's state between messages: the open documents, the options and
// where in its life the session is.
class LanguageServer {
 public:
  // defaults: the options of the command line, before any the client gives.
  explicit LanguageServer(const FormatOptions& defaults = {},
                          std::size_t max_document = kMaxDocumentBytes);
  ~LanguageServer();
  LanguageServer(const LanguageServer&) = delete;
  LanguageServer& operator=(const LanguageServer&) = delete;

  // Answers one message body: the bodies to send, in order (responses and
  // notifications).
  std::vector<std::string> handle(std::string_view body);
  // The answer to a framing fault the reader reported.
  std::vector<std::string> handle(const MessageReader::Item& fault);

  // Whether the exit notification came.
  bool exited() const;
  // The status the process ends with: 0 after shutdown, 1 otherwise.
  int exit_status() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The server on two handles of fs until the exit notification or the end of
// input; returns the process's exit status. A closed output ends it too.
int serve_language(FileSystem& fs, int in, int out, const FormatOptions& defaults);

// The edits that turn before into after, one per group of changed lines of a
// line diff, in document order, positions in lines and code units.
struct TextEdit {
  std::size_t start_line = 0, start_character = 0;
  std::size_t end_line = 0, end_character = 0;
  std::string text;
};
// utf8: positions count bytes; else UTF-16 code units.
std::vector<TextEdit> line_edits(std::string_view before, std::string_view after, bool utf8);

}  // namespace qel

#endif  // QEL_LSP_H
