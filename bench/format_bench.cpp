// qel-format's in-memory core on the benchmark corpus: the settled form
// (rounds of passes and trim, then the check), and the check before writing
// alone, so that its share of a run is known. Same corpus as qel_bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "corpus.h"
#include "qel/format.h"

namespace {

// Inputs shared by the benchmarks. load_texts fills them once, before timing starts; the
// benchmarks only read them, so each run sees the same bytes.
struct Texts {
  std::string origin;
  std::string source;
  std::string settled;
  std::string commented;
};

Texts& texts() {
  static Texts t;
  return t;
}

void load_texts() {
  Texts& t = texts();
  const char* path = std::getenv("QEL_BENCH_CORPUS");
#ifdef QEL_BENCH_DEFAULT_CORPUS
  // An empty variable counts as unset, so the build's default path applies to both.
  if (path == nullptr || *path == '\0') path = QEL_BENCH_DEFAULT_CORPUS;
#endif
  // A null path becomes an empty name, which fails to open and leaves the choice to the fallback
  // below. Binary mode keeps CR LF bytes as they are.
  std::ifstream file(path != nullptr ? path : "", std::ios::binary);
  if (file) {
    t.source.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    t.origin = path;
  }
  // Reached when no file opened and also when the file was empty; origin is then overwritten too,
  // so the report names the text really used. The size is 16 * 1048576 = 16777216 bytes.
  if (t.source.empty()) {
    qel::bench::Corpus corpus = qel::bench::build_corpus(16u << 20, "");
    t.source = std::move(corpus.text);
    t.origin = corpus.origin;
  }
  // Both formatted texts are prepared here so that the verify and confirm benchmarks don't time
  // their making.
  t.settled = qel::format_settled(t.source, qel::FormatOptions{}).text;
  qel::FormatOptions comments;
  comments.comments = true;
  t.commented = qel::format_settled(t.source, comments).text;
}

// bytes is the input of one iteration, so it is multiplied by the iteration count for the rate.
// For 16777216 bytes in_MiB shows 16. Passing 0 rounds leaves that counter out.
void report(benchmark::State& state, std::size_t bytes, int rounds) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
  state.counters["in_MiB"] = static_cast<double>(bytes) / (1 << 20);
  if (rounds > 0) state.counters["rounds"] = rounds;
}

void settled(benchmark::State& state, bool comments) {
  qel::FormatOptions options;
  options.comments = comments;
  int rounds = 0;
  for (auto _ : state) {
    qel::FormatResult result = qel::format_settled(texts().source, options);
    // Overwritten in each iteration: the report shows the last one's count.
    rounds = result.rounds;
    benchmark::DoNotOptimize(result.text.data());
  }
  report(state, texts().source.size(), rounds);
}

void BM_format_settled(benchmark::State& state) { settled(state, false); }
void BM_format_settled_commented(benchmark::State& state) { settled(state, true); }

// A formatted text takes one round to confirm: what --check costs on a tree
// that is already formatted.
void BM_format_settled_confirm(benchmark::State& state) {
  int rounds = 0;
  for (auto _ : state) {
    qel::FormatResult result = qel::format_settled(texts().settled, qel::FormatOptions{});
    rounds = result.rounds;
    benchmark::DoNotOptimize(result.text.data());
  }
  report(state, texts().settled.size(), rounds);
}

void BM_verify(benchmark::State& state) {
  for (auto _ : state) {
    qel::Verification v = qel::verify_formatting(texts().source, texts().settled, {});
    benchmark::DoNotOptimize(v.line);
  }
  // The rate counts source bytes alone, although the formatted text is passed in as well.
  report(state, texts().source.size(), 0);
}

void BM_verify_commented(benchmark::State& state) {
  qel::FormatOptions options;
  // Matches the option load_texts used to make the commented text.
  options.comments = true;
  for (auto _ : state) {
    qel::Verification v = qel::verify_formatting(texts().source, texts().commented, options);
    benchmark::DoNotOptimize(v.line);
  }
  report(state, texts().source.size(), 0);
}

void BM_dialogue_bytes(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = qel::format_dialogue(texts().source, qel::FormatOptions{});
    benchmark::DoNotOptimize(text.data());
  }
  report(state, texts().source.size(), 0);
}

}  // namespace

void configure(benchmark::internal::Benchmark* b) {
  // Adds a "min" figure taken across repetitions, beside the library's own aggregates.
  b->Unit(benchmark::kMillisecond)->ComputeStatistics("min", [](const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
  });
}

BENCHMARK(BM_dialogue_bytes)->Apply(configure);
BENCHMARK(BM_format_settled)->Apply(configure);
BENCHMARK(BM_format_settled_commented)->Apply(configure);
BENCHMARK(BM_format_settled_confirm)->Apply(configure);
BENCHMARK(BM_verify)->Apply(configure);
BENCHMARK(BM_verify_commented)->Apply(configure);

int main(int argc, char** argv) {
  // Initialize removes the flags it knows from argv, so whatever remains is reported as
  // unrecognized.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Must come before the context lines and the run, which read texts(); placed after the argument
  // check, a mistyped flag exits without formatting the corpus.
  load_texts();
  benchmark::AddCustomContext("corpus", texts().origin);
  benchmark::AddCustomContext("corpus_bytes", std::to_string(texts().source.size()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
