// A deterministic benchmark corpus: real C (the gcc C torture tests) when a
// copy of them is at hand, else generated C of the same flavour, repeated to a
// wanted size so that every run of every benchmark sees the same bytes.
#ifndef QEL_BENCH_CORPUS_H
#define QEL_BENCH_CORPUS_H

#include <cstddef>
#include <string>
#include <string_view>

namespace qel::bench {

struct Corpus {
  std::string text;
  std::string origin;  // what the text was made from, for the report
};

// Every *.c file under dir, in byte order of their relative paths, each ending
// in a line feed; empty when dir is empty, missing or holds no C file.
std::string read_seed(const std::string& dir, std::size_t* file_count);

// Generated C: functions full of control statements, comments, literals and
// preprocessor lines, in the layouts a formatter meets.
std::string generated_seed();

// The seed repeated, then cut to exactly size bytes.
std::string repeat_to_size(std::string_view seed, std::size_t size);

// The corpus of size bytes from the C files under seed_dir, or generated.
Corpus build_corpus(std::size_t size, const std::string& seed_dir);

// Parses "16777216", "512K", "20M" (KiB and MiB); 0 when malformed.
std::size_t parse_size(std::string_view text);

}  // namespace qel::bench

#endif  // QEL_BENCH_CORPUS_H
