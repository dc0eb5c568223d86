// The tool: the library's dialogue on the process's console.
#include <unistd.h>

#include "qel/file_system.h"
#include "qel/phases.h"
#include "qel/session.h"

namespace {

// Standard output without stdio's own buffering; the Console buffers.
class StdoutSink final : public qel::ByteSink {
 protected:
  bool drain(const unsigned char* data, std::size_t size) override {
    return qel::posix_file_system().write(STDOUT_FILENO, data, size);
  }
};

}  // namespace

int main() {
  qel::FileSystem& fs = qel::posix_file_system();
  qel::FileSource in(fs, STDIN_FILENO);
  StdoutSink out;
  qel::Console console(in, out);
  qel::Session session{console, fs, {}, {}};
  return qel::run_tool(session);
}
