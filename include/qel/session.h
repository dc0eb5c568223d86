// The console and the state that one run of the tool carries from phase to phase.
#ifndef QEL_SESSION_H
#define QEL_SESSION_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/byte_io.h"
#include "qel/file_system.h"
#include "qel/records.h"

namespace qel {

// The user's side: typed characters in, printed text out.
class Console {
 public:
  Console(ByteSource& in, ByteSink& out) : in_(in), out_(out) {}

  // Next typed character, or kEof; pending output is shown before waiting.
  int read_char() {
    if (!in_.buffered()) out_.flush();
    return in_.get();
  }
  void print(std::string_view text) { out_.write(text); }
  ByteSink& out() { return out_; }

 private:
  ByteSource& in_;
  ByteSink& out_;
};

// Everything one run shares: the console, the files, the queue, the comment points.
struct Session {
  Console& console;
  FileSystem& fs;
  std::vector<FileEntry> queue;
  std::vector<CommentPoint> comment_points;
  // The source being processed is a CR LF text: its destination gets CR LF.
  bool crlf_source = false;
  // The signature block written into the file being processed, if any: the
  // check before writing expects it.
  std::optional<AuthorSignature> signature = std::nullopt;
  // Where a pair whose formatted text the check refuses is reported; none
  // reports nothing.
  ByteSink* errors = nullptr;
  // Pairs whose formatted text the check refused (their source was copied).
  std::size_t refused = 0;
};

}  // namespace qel

#endif  // QEL_SESSION_H
