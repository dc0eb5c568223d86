// Writes a benchmark corpus: qel-bench-corpus SIZE OUTPUT [SEED_DIR], and what it
// was made from to OUTPUT.about.
#include <cstdio>
#include <string>

#include "corpus.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s SIZE OUTPUT [SEED_DIR]\n  SIZE: bytes, or with K or M\n",
                 argv[0]);
    return 2;
  }
  std::size_t size = qel::bench::parse_size(argv[1]);
  if (size == 0) {
    std::fprintf(stderr, "%s: bad size '%s'\n", argv[0], argv[1]);
    return 2;
  }
  qel::bench::Corpus corpus = qel::bench::build_corpus(size, argc == 4 ? argv[3] : "");
  std::FILE* out = std::fopen(argv[2], "wb");
  bool ok = out != nullptr;
  if (ok) ok = std::fwrite(corpus.text.data(), 1, corpus.text.size(), out) == corpus.text.size();
  if (out != nullptr) ok = std::fclose(out) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "%s: cannot write '%s'\n", argv[0], argv[2]);
    return 1;
  }
  // Beside the corpus, what it was made from, for the benchmarks' reports.
  std::FILE* about = std::fopen((std::string(argv[2]) + ".about").c_str(), "w");
  if (about != nullptr) {
    std::fprintf(about, "%s\n", corpus.origin.c_str());
    std::fclose(about);
  }
  std::printf("%s: %zu bytes of %s\n", argv[2], corpus.text.size(), corpus.origin.c_str());
  return 0;
}
