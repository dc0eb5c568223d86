// qel-format: the library's batch command on the process's streams.
#include <sys/ioctl.h>
#include <unistd.h>

#include "qel/batch.h"
#include "qel/file_system.h"

// Gathers what batch_main needs from the process: whether standard error is a terminal, the width
// if that terminal reports one, and the installed git; its result becomes the exit status.
int main(int argc, char** argv) {
  qel::open_standard_descriptors();
  qel::BatchStreams streams;
  streams.err_is_terminal = ::isatty(STDERR_FILENO) == 1;
  winsize size{};
  if (streams.err_is_terminal && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 &&
      size.ws_col > 0) {
    streams.columns = size.ws_col;
  }
  streams.git = &qel::installed_git();
  return qel::batch_main(argc, argv, qel::posix_file_system(), streams);
}
