// Runs one pass, or all three, from standard input to standard output, so
// that a script can measure time and memory of each on huge inputs. A second
// argument sets how many bytes each read asks for, so that a script can cut
// the input as a pipe or a slow device would.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qel/file_system.h"
#include "qel/phases.h"

int main(int argc, char** argv) {
  const long read_size = argc == 3 ? std::atol(argv[2]) : 1 << 16;
  if ((argc != 2 && argc != 3) || read_size <= 0) {
    std::fprintf(stderr,
                 "usage: qel_pass_filter "
                 "split|split-tidy|braces|braces-tidy|indent|indent-tidy|comment [read size]\n");
    return 2;
  }
  qel::FileSystem& fs = qel::posix_file_system();
  qel::FileSource in(fs, STDIN_FILENO, static_cast<std::size_t>(read_size));
  qel::FileSink out(fs, STDOUT_FILENO);
  const char* pass = argv[1];
  if (std::strcmp(pass, "split") == 0) {
    qel::split_statements_stream(in, out);
  } else if (std::strcmp(pass, "split-tidy") == 0) {
    qel::split_statements_tidy_stream(in, out);
  } else if (std::strcmp(pass, "braces") == 0) {
    qel::insert_braces_stream(in, out);
  } else if (std::strcmp(pass, "braces-tidy") == 0) {
    qel::insert_braces_tidy_stream(in, out);
  } else if (std::strcmp(pass, "indent-tidy") == 0) {
    qel::indent_code_tidy_stream(in, out);
  } else if (std::strcmp(pass, "indent") == 0) {
    qel::indent_code_stream(in, out);
  } else if (std::strcmp(pass, "comment") == 0) {
    // Points only: their number goes to standard output.
    std::printf("%zu\n", qel::collect_comment_points_stream(in).size());
    return 0;
  } else {
    std::fprintf(stderr, "unknown pass %s\n", pass);
    return 2;
  }
  return out.flush() && !in.failed() ? 0 : 1;
}
