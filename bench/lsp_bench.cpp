// The language server's costs as an editor meets them: a 20 KB document
// changed and formatted through the whole server (framing, JSON, the settled
// form, the diff, the edits' JSON), and the memory it holds over 10,000
// edits. Run with --benchmark_repetitions=N for the median.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "corpus.h"
#include "qel/format.h"
#include "qel/lsp.h"

namespace {

using json = nlohmann::json;

constexpr std::size_t kDocumentBytes = 20 * 1024;
const std::string kUri = "file:///bench/document.c";

// Generated C (or the C file QEL_BENCH_LSP_FILE names) cut at the end of a
// function near 20 KB, so that it is a text the formatter takes.
const std::string& document() {
  static const std::string text = [] {
    std::string all;
    if (const char* path = std::getenv("QEL_BENCH_LSP_FILE")) {
      std::ifstream in(path, std::ios::binary);
      all.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
      all = qel::bench::repeat_to_size(qel::bench::generated_seed(), 2 * kDocumentBytes);
    }
    std::size_t end = all.rfind("\n}\n", kDocumentBytes);
    std::string cut = all.substr(0, end == std::string::npos ? kDocumentBytes : end + 3);
    if (qel::format_settled(cut, {}).status != qel::FormatStatus::ok) {
      std::fprintf(stderr, "the benchmark document is refused by the formatter\n");
      std::exit(1);
    }
    return cut;
  }();
  return text;
}

std::string framed(const json& message) { return qel::frame_message(message.dump()); }

// A client's side in memory: bytes in through the reader, the answers' bytes
// counted.
class Session {
 public:
  Session() {
    send(framed({{"jsonrpc", "2.0"},
                 {"id", 0},
                 {"method", "initialize"},
                 {"params", {{"capabilities", json::object()}}}}));
    send(
        framed({{"jsonrpc", "2.0"},
                {"method", "textDocument/didOpen"},
                {"params",
                 {{"textDocument",
                   {{"uri", kUri}, {"languageId", "c"}, {"version", 0}, {"text", document()}}}}}}));
  }
  std::size_t send(const std::string& bytes) {
    reader_.feed(bytes);
    std::size_t out = 0;
    for (auto item = reader_.next(); item.kind != qel::MessageReader::Item::Kind::none;
         item = reader_.next()) {
      for (const std::string& body : server_.handle(item.body))
        out += qel::frame_message(body).size();
    }
    return out;
  }

 private:
  qel::LanguageServer server_;
  qel::MessageReader reader_;
};

std::string change(int version, const std::string& text) {
  return framed({{"jsonrpc", "2.0"},
                 {"method", "textDocument/didChange"},
                 {"params",
                  {{"textDocument", {{"uri", kUri}, {"version", version}}},
                   {"contentChanges", {{{"text", text}}}}}}});
}

std::string formatting(int id) {
  return framed({{"jsonrpc", "2.0"},
                 {"id", id},
                 {"method", "textDocument/formatting"},
                 {"params",
                  {{"textDocument", {{"uri", kUri}}},
                   {"options", {{"tabSize", 8}, {"insertSpaces", false}}}}}});
}

// The editor's save: the text sent whole, then formatted, every edit's JSON
// written.
void run_format(benchmark::State& state, const std::string& text) {
  Session session;
  const std::string request = change(1, text) + formatting(1);
  std::size_t answered = 0;
  for (auto _ : state) answered += session.send(request);
  benchmark::DoNotOptimize(answered);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["document_bytes"] = static_cast<double>(text.size());
}

void BM_lsp_format_20k(benchmark::State& state) { run_format(state, document()); }

// A document already in the settled form: no edits, the common save.
void BM_lsp_format_20k_settled(benchmark::State& state) {
  run_format(state, qel::format_settled(document(), {}).text);
}

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// 10,000 edits as a typist makes them (a line typed, changed, removed), sent
// as the editor sends them, a formatting every 100 edits; the resident size
// after the first 1,000 and after all of them.
void BM_lsp_memory_10000_edits(benchmark::State& state) {
  for (auto _ : state) {
    Session session;
    long after_1000 = 0;
    const std::string& text = document();
    for (int edit = 1; edit <= 10000; ++edit) {
      // A different line each time, at a different place.
      std::size_t at = text.find('\n', (static_cast<std::size_t>(edit) * 7919) % text.size());
      std::string changed = text;
      changed.insert(
          at == std::string::npos ? text.size() : at + 1,
          "int typed_" + std::to_string(edit) + " = " + std::to_string(edit % 97) + ";\n");
      session.send(change(edit, changed));
      if (edit % 100 == 0) session.send(formatting(edit));
      if (edit == 1000) after_1000 = resident_kib();
    }
    long after_10000 = resident_kib();
    state.counters["rss_kib_after_1000"] = static_cast<double>(after_1000);
    state.counters["rss_kib_after_10000"] = static_cast<double>(after_10000);
    state.counters["rss_kib_growth"] = static_cast<double>(after_10000 - after_1000);
  }
}

}  // namespace

BENCHMARK(BM_lsp_format_20k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lsp_format_20k_settled)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lsp_memory_10000_edits)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
