// Each pass and the commenting phase alone, over an in-memory corpus, writing
// to a sink that discards: the figure is the scanner's own speed. Beside them,
// each pass into a string (as the in-memory core runs them) and the whole
// settled form of qel-format, rounds and verification included.
//
// The corpus is the file named by QEL_BENCH_CORPUS, else the one the build
// made, else generated text. Each pass reads what the pass before it wrote, as
// in the tool. Every benchmark reports MB/s (10^6 input bytes per second).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "corpus.h"
#include "qel/byte_io.h"
#include "qel/format.h"
#include "qel/phases.h"

namespace {

// Keeps only a count, so that no benchmark measures memory traffic of its output.
class DiscardSink final : public qel::ByteSink {
 public:
  std::size_t bytes() {
    flush();
    return bytes_;
  }

 protected:
  bool drain(const unsigned char*, std::size_t size) override {
    bytes_ += size;
    return true;
  }

 private:
  std::size_t bytes_ = 0;
};

struct Texts {
  std::string origin;
  std::string source;       // the corpus
  std::string split;        // after the statement splitter
  std::string braced;       // after the brace inserter
  std::string indented;     // after the indenter: the commenting phase's input
  std::string tidy_split;   // after the splitter in qel-format's tidy layout
  std::string tidy_braced;  // after the tidy brace inserter
  std::string settled;  // qel-format's text of the source: what --check meets in a formatted tree
  int rounds = 0;       // the rounds that text took
};

Texts& texts() {
  static Texts t;
  return t;
}

template <class Pass>
std::string run_to_string(const std::string& input, Pass pass) {
  qel::StringSource in(input);
  qel::StringSink out;
  pass(in, out);
  return out.text();
}

void load_texts() {
  Texts& t = texts();
  const char* path = std::getenv("QEL_BENCH_CORPUS");
#ifdef QEL_BENCH_DEFAULT_CORPUS
  if (path == nullptr || *path == '\0') path = QEL_BENCH_DEFAULT_CORPUS;
#endif
  std::ifstream file(path != nullptr ? path : "", std::ios::binary);
  if (file) {
    t.source.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    t.origin = path;
    std::ifstream about(std::string(path) + ".about");
    std::string line;
    if (std::getline(about, line)) t.origin += ": " + line;
  }
  if (t.source.empty()) {
    qel::bench::Corpus corpus = qel::bench::build_corpus(16u << 20, "");
    t.source = std::move(corpus.text);
    t.origin = corpus.origin;
  }
  t.split = run_to_string(t.source, [](qel::ByteSource& in, qel::ByteSink& out) {
    qel::split_statements_stream(in, out);
  });
  t.braced = run_to_string(
      t.split, [](qel::ByteSource& in, qel::ByteSink& out) { qel::insert_braces_stream(in, out); });
  t.indented = run_to_string(
      t.braced, [](qel::ByteSource& in, qel::ByteSink& out) { qel::indent_code_stream(in, out); });
  t.tidy_split = run_to_string(t.source, [](qel::ByteSource& in, qel::ByteSink& out) {
    qel::split_statements_tidy_stream(in, out);
  });
  t.tidy_braced = run_to_string(t.tidy_split, [](qel::ByteSource& in, qel::ByteSink& out) {
    qel::insert_braces_tidy_stream(in, out);
  });
  qel::FormatResult settled = qel::format_settled(t.source, qel::FormatOptions{});
  if (settled.status != qel::FormatStatus::ok) {
    std::fprintf(stderr, "qel_bench: the corpus does not settle or fails the verification\n");
    std::exit(1);
  }
  t.settled = std::move(settled.text);
  t.rounds = settled.rounds;
}

// MB/s, read off directly: 10^6 input bytes per second of wall-clock time.
void count_input(benchmark::State& state, std::size_t input_bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input_bytes));
  state.counters["in_MiB"] = static_cast<double>(input_bytes) / (1 << 20);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(input_bytes) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

template <class Pass>
void run_pass(benchmark::State& state, const std::string& input, Pass pass) {
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    qel::StringSource in(input);
    DiscardSink out;
    pass(in, out);
    out_bytes = out.bytes();
    benchmark::DoNotOptimize(out_bytes);
  }
  count_input(state, input.size());
  state.counters["out/in"] = static_cast<double>(out_bytes) / static_cast<double>(input.size());
}

// The floor every pass stands on: one get() and one put() per byte.
void BM_byte_copy(benchmark::State& state) {
  run_pass(state, texts().source, [](qel::ByteSource& in, qel::ByteSink& out) {
    for (int c = in.get(); c != qel::kEof; c = in.get()) out.put(static_cast<unsigned char>(c));
  });
}

// The physical floor: the same bytes moved in bulk, 64 KiB at a time.
void BM_bulk_copy(benchmark::State& state) {
  const std::string& text = texts().source;
  run_pass(state, text, [&text](qel::ByteSource&, qel::ByteSink& out) { out.write(text); });
}

void BM_split_statements(benchmark::State& state) {
  run_pass(state, texts().source,
           [](qel::ByteSource& in, qel::ByteSink& out) { qel::split_statements_stream(in, out); });
}

void BM_insert_braces(benchmark::State& state) {
  run_pass(state, texts().split,
           [](qel::ByteSource& in, qel::ByteSink& out) { qel::insert_braces_stream(in, out); });
}

void BM_indent_code(benchmark::State& state) {
  run_pass(state, texts().braced,
           [](qel::ByteSource& in, qel::ByteSink& out) { qel::indent_code_stream(in, out); });
}

// The same passes in qel-format's tidy layout, each on what the tidy pass
// before it wrote.
void BM_split_statements_tidy(benchmark::State& state) {
  run_pass(state, texts().source, [](qel::ByteSource& in, qel::ByteSink& out) {
    qel::split_statements_tidy_stream(in, out);
  });
}

void BM_insert_braces_tidy(benchmark::State& state) {
  run_pass(state, texts().tidy_split, [](qel::ByteSource& in, qel::ByteSink& out) {
    qel::insert_braces_tidy_stream(in, out);
  });
}

void BM_indent_code_tidy(benchmark::State& state) {
  run_pass(state, texts().tidy_braced,
           [](qel::ByteSource& in, qel::ByteSink& out) { qel::indent_code_tidy_stream(in, out); });
}

void BM_collect_comment_points(benchmark::State& state) {
  std::size_t points = 0;
  for (auto _ : state) {
    qel::StringSource in(texts().indented);
    std::vector<qel::CommentPoint> found = qel::collect_comment_points_stream(in);
    points = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  count_input(state, texts().indented.size());
  state.counters["points"] = static_cast<double>(points);
}

void BM_write_comments(benchmark::State& state) {
  qel::StringSource scan(texts().indented);
  const std::vector<qel::CommentPoint> points = qel::collect_comment_points_stream(scan);
  run_pass(state, texts().indented, [&points](qel::ByteSource& in, qel::ByteSink& out) {
    qel::write_comments_stream(in, out, points);
  });
}

// Both halves, as the tool runs them: collect over the text, then copy it with comments.
void BM_commenting(benchmark::State& state) {
  run_pass(state, texts().indented, [](qel::ByteSource& in, qel::ByteSink& out) {
    qel::StringSource scan(texts().indented);
    std::vector<qel::CommentPoint> points = qel::collect_comment_points_stream(scan);
    qel::write_comments_stream(in, out, points);
  });
}

// All three passes one after the other, in memory, as one figure per source byte
// (in_MiB is the source).
void BM_three_passes(benchmark::State& state) {
  run_pass(state, texts().source, [](qel::ByteSource& in, qel::ByteSink& out) {
    (void)in;
    DiscardSink split_out, braces_out;
    qel::StringSource a(texts().source);
    qel::split_statements_stream(a, split_out);
    qel::StringSource b(texts().split);
    qel::insert_braces_stream(b, braces_out);
    qel::StringSource c(texts().braced);
    qel::indent_code_stream(c, out);
  });
}

// Each pass into a string, as the in-memory core runs it: the discarding
// benchmarks above plus the cost of keeping the text.
template <class Pass>
void run_pass_to_string(benchmark::State& state, const std::string& input, Pass pass) {
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    qel::StringSource in(input);
    qel::StringSink out(1 << 16);
    pass(in, out);
    out_bytes = out.text().size();
    benchmark::DoNotOptimize(out.text().data());
  }
  count_input(state, input.size());
  state.counters["out/in"] = static_cast<double>(out_bytes) / static_cast<double>(input.size());
}

void BM_split_statements_to_string(benchmark::State& state) {
  run_pass_to_string(state, texts().source, [](qel::ByteSource& in, qel::ByteSink& out) {
    qel::split_statements_stream(in, out);
  });
}

void BM_insert_braces_to_string(benchmark::State& state) {
  run_pass_to_string(state, texts().split, [](qel::ByteSource& in, qel::ByteSink& out) {
    qel::insert_braces_stream(in, out);
  });
}

void BM_indent_code_to_string(benchmark::State& state) {
  run_pass_to_string(state, texts().braced, [](qel::ByteSource& in, qel::ByteSink& out) {
    qel::indent_code_stream(in, out);
  });
}

// qel-format's whole text of one file: every round of passes and trim, and the
// verification, per source byte.
void run_format(benchmark::State& state, const std::string& input,
                const qel::FormatOptions& options) {
  std::size_t out_bytes = 0;
  int rounds = 0;
  for (auto _ : state) {
    qel::FormatResult result = qel::format_settled(input, options);
    if (result.status != qel::FormatStatus::ok) {
      state.SkipWithError("format_settled failed on the corpus");
      return;
    }
    out_bytes = result.text.size();
    rounds = result.rounds;
    benchmark::DoNotOptimize(result.text.data());
  }
  count_input(state, input.size());
  state.counters["out/in"] = static_cast<double>(out_bytes) / static_cast<double>(input.size());
  state.counters["rounds"] = rounds;
}

// An unformatted source: the work of -i on a file that changes.
void BM_format_settled(benchmark::State& state) { run_format(state, texts().source, {}); }

// A source already in the settled form: the work of --check on a formatted tree.
void BM_format_settled_formatted(benchmark::State& state) {
  run_format(state, texts().settled, {});
}

void BM_format_settled_comments(benchmark::State& state) {
  qel::FormatOptions options;
  options.comments = true;
  run_format(state, texts().source, options);
}

// The dialogue tool's bytes, in memory: one round, no trim, no verification.
void BM_format_dialogue(benchmark::State& state) {
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    std::string text = qel::format_dialogue(texts().source, {});
    out_bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  count_input(state, texts().source.size());
  state.counters["out/in"] =
      static_cast<double>(out_bytes) / static_cast<double>(texts().source.size());
}

// The parts of the settled form beside the passes, each alone.
void BM_trim_line_ends(benchmark::State& state) {
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    std::string text = qel::trim_line_ends(texts().indented, true);
    out_bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  count_input(state, texts().indented.size());
  state.counters["out/in"] =
      static_cast<double>(out_bytes) / static_cast<double>(texts().indented.size());
}

// In MB/s of the source; both texts are read.
void BM_verify_formatting(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t line = qel::verify_formatting(texts().source, texts().settled, {}).line;
    if (line != 0) {
      state.SkipWithError("the settled corpus fails the verification");
      return;
    }
    benchmark::DoNotOptimize(line);
  }
  count_input(state, texts().source.size());
}

// The compare that ends each round: the new text against the one before.
void BM_compare_texts(benchmark::State& state) {
  std::string copy = texts().settled;
  for (auto _ : state) {
    bool same = copy == texts().settled;
    benchmark::DoNotOptimize(same);
  }
  count_input(state, texts().settled.size());
}

}  // namespace

// On a shared machine the fastest repetition is the one least disturbed.
void configure(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->ComputeStatistics("min", [](const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
  });
}

BENCHMARK(BM_bulk_copy)->Apply(configure);
BENCHMARK(BM_byte_copy)->Apply(configure);
BENCHMARK(BM_split_statements)->Apply(configure);
BENCHMARK(BM_insert_braces)->Apply(configure);
BENCHMARK(BM_indent_code)->Apply(configure);
BENCHMARK(BM_split_statements_tidy)->Apply(configure);
BENCHMARK(BM_insert_braces_tidy)->Apply(configure);
BENCHMARK(BM_indent_code_tidy)->Apply(configure);
BENCHMARK(BM_collect_comment_points)->Apply(configure);
BENCHMARK(BM_write_comments)->Apply(configure);
BENCHMARK(BM_commenting)->Apply(configure);
BENCHMARK(BM_three_passes)->Apply(configure);
BENCHMARK(BM_split_statements_to_string)->Apply(configure);
BENCHMARK(BM_insert_braces_to_string)->Apply(configure);
BENCHMARK(BM_indent_code_to_string)->Apply(configure);
BENCHMARK(BM_trim_line_ends)->Apply(configure);
BENCHMARK(BM_verify_formatting)->Apply(configure);
BENCHMARK(BM_compare_texts)->Apply(configure);
BENCHMARK(BM_format_dialogue)->Apply(configure);
BENCHMARK(BM_format_settled)->Apply(configure)->UseRealTime();
BENCHMARK(BM_format_settled_formatted)->Apply(configure)->UseRealTime();
BENCHMARK(BM_format_settled_comments)->Apply(configure)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  load_texts();
  benchmark::AddCustomContext("corpus", texts().origin);
  benchmark::AddCustomContext("corpus_bytes", std::to_string(texts().source.size()));
  benchmark::AddCustomContext("settled_rounds", std::to_string(texts().rounds));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
