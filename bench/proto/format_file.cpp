// Runs the pipelined prototype of the settled form on one file and writes the
// text to standard output, so that its time and peak memory can be set beside
// qel-format's on the same file.
//   qel_proto_format FILE
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "pipeline.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qel_proto_format FILE\n");
    return 2;
  }
  int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::string source(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < source.size()) {
    ssize_t n = ::read(fd, source.data() + got, source.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  source.resize(got);
  ::close(fd);
  qel::FormatResult result = qel::proto::format_settled_pipelined(source);
  if (result.status != qel::FormatStatus::ok) {
    std::fprintf(stderr, "%s: %s\n", argv[1], qel::describe(result).c_str());
    return 1;
  }
  std::fwrite(result.text.data(), 1, result.text.size(), stdout);
  return 0;
}
