// Checks that each prototype answers as the code it would replace: on every
// file named (and the texts formatted from it, plain and with comments), and
// on outputs with single bytes changed, added or removed at pseudo-random
// places, so that failures are reported at the same line too.
//   qel_proto_equivalence FILE...
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "pipeline.h"
#include "qel/format.h"
#include "qel/line_ends.h"
#include "verify_stream.h"

namespace {

std::uint64_t state = 0x9e3779b97f4a7c15ULL;
std::uint64_t next_random() {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

int checked = 0, failures = 0, rejected = 0;

void check(const std::string& name, const std::string& source, const std::string& output,
           const qel::FormatOptions& options) {
  const qel::Verification want = qel::verify_formatting(source, output, options);
  const qel::Verification got = qel::proto::verify_formatting_streaming(source, output, options);
  ++checked;
  rejected += want.line != 0;
  if (want.line != got.line || want.why != got.why) {
    ++failures;
    if (failures <= 10) {
      std::fprintf(stderr,
                   "%s: verify_formatting says %zu (%.*s), the streaming check %zu (%.*s)\n",
                   name.c_str(), want.line, static_cast<int>(want.why.size()), want.why.data(),
                   got.line, static_cast<int>(got.why.size()), got.why.data());
    }
  }
}

void check_mutations(const std::string& name, const std::string& source, const std::string& output,
                     const qel::FormatOptions& options, int count) {
  static const char bytes[] = " \t\n{};()\"'/*\\ax0";
  for (int k = 0; k < count && !output.empty(); ++k) {
    std::string changed = output;
    const std::size_t at = next_random() % changed.size();
    const char c = bytes[next_random() % (sizeof bytes - 1)];
    switch (next_random() % 3) {
      case 0: changed[at] = c; break;
      case 1: changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(at), c); break;
      default: changed.erase(at, 1); break;
    }
    check(name + " (mutated)", source, changed, options);
  }
}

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
      qel::FormatOptions plain;
      qel::FormatOptions commented;
      commented.comments = true;
      qel::FormatOptions signed_;
      signed_.comments = true;
      signed_.signature = true;
      signed_.fields.author = "A. Author";
      check_pipeline(argv[a], source);
      for (const qel::FormatOptions* options : {&plain, &commented, &signed_}) {
        const std::string output = qel::format_dialogue(source, *options);
        check(argv[a], source, output, *options);
        check(argv[a], source, source, *options);
        check_mutations(argv[a], source, output, *options, 20);
        const qel::FormatResult settled = qel::format_settled(source, *options);
        if (settled.status == qel::FormatStatus::ok) check(argv[a], source, settled.text, *options);
      }
    }
  }
  std::printf("%d checks, %d rejected by the kept check, %d differences\n", checked, rejected,
              failures);
  std::printf("%d pipelined settled forms, %d differences\n", pipeline_checks, pipeline_failures);
  return failures == 0 && pipeline_failures == 0 ? 0 : 1;
}
