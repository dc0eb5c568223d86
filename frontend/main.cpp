// The tool: the library's dialogue on the process's console.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "qel/file_system.h"
#include "qel/phases.h"
#include "qel/session.h"

int main() {
  qel::open_standard_descriptors();
  qel::FileSystem& fs = qel::posix_file_system();
  qel::FileSource in(fs, STDIN_FILENO);
  // Standard output without stdio's buffering: the Console buffers and flushes.
  qel::FileSink out(fs, STDOUT_FILENO);
  qel::Console console(in, out);
  qel::Session session{console, fs, {}, {}};
  int status = qel::run_tool(session);
  if (!out.flush()) {
    // The dialogue's own text is all there is on standard output; the
    // failure to show it is told where it can still be seen.
    std::string line = "qel-beautifier: write error: ";
    line += std::strerror(out.error() != 0 ? out.error() : EIO);
    line += "\n";
    qel::FileSink err(fs, STDERR_FILENO);
    err.write(line);
    err.flush();
    return qel::kFailureStatus;
  }
  return status;
}
