// The tool: the library's dialogue on the process's console.
#include <unistd.h>

#include "qel/file_system.h"
#include "qel/phases.h"
#include "qel/session.h"

int main() {
  qel::FileSystem& fs = qel::posix_file_system();
  qel::FileSource in(fs, STDIN_FILENO);
  // Standard output without stdio's buffering: the Console buffers and flushes.
  qel::FileSink out(fs, STDOUT_FILENO);
  qel::Console console(in, out);
  qel::FileSink errors(fs, STDERR_FILENO);
  qel::Session session{console, fs, {}, {}};
  session.errors = &errors;
  return qel::run_tool(session);
}
