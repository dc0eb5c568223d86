// Checks that the pipelined prototype gives the core's settled form, byte for
// byte and with the same verdict, on every file named (as it is and with CR LF
// line ends), at several block sizes.
//   qel_proto_equivalence FILE...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "pipeline.h"
#include "qel/format.h"
#include "qel/line_ends.h"

namespace {

int pipeline_checks = 0, pipeline_failures = 0;

void check_pipeline(const std::string& name, const std::string& source) {
  const qel::FormatResult want = qel::format_settled(source, {});
  for (std::size_t block :
       {std::size_t{1}, std::size_t{7}, std::size_t{61}, std::size_t{4096}, std::size_t{1} << 16}) {
    if (block < 64 && source.size() > 8192) continue;  // a byte a block takes too long
    const qel::FormatResult got = qel::proto::format_settled_pipelined(source, block);
    ++pipeline_checks;
    if (got.status != want.status || got.rounds != want.rounds || got.line != want.line ||
        got.why != want.why || got.text != want.text) {
      ++pipeline_failures;
      if (pipeline_failures <= 10) {
        std::fprintf(stderr, "%s: the pipelined settled form differs (blocks of %zu bytes)\n",
                     name.c_str(), block);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int a = 1; a < argc; ++a) {
    std::ifstream file(argv[a], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    // Each file as it is and with CR LF line ends, which are settled and
    // checked on plain line feeds.
    for (const std::string& source : {text, qel::lf_to_crlf(text)}) {
      check_pipeline(argv[a], source);
    }
  }
  std::printf("%d pipelined settled forms, %d differences\n", pipeline_checks, pipeline_failures);
  return pipeline_failures == 0 ? 0 : 1;
}
