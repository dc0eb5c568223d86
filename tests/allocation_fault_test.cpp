// qel-format with allocation made to fail in one thread of the run at a time
// (the command's own, each thread of its pool, each thread of the rounds),
// from that thread's first allocation or a later one on: the run ends, says
// which files it could not do, and leaves every file with its old text or
// its whole new one and no temporary file beside it.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "qel/batch.h"
#include "qel/file_system.h"
#include "test_util.h"

namespace {

// The failing thread: threads are numbered in the order of their first
// allocation once armed; from its fail_from-th allocation on, every one fails.
std::atomic<bool> armed{false};
std::atomic<int> generation{0};
std::atomic<int> threads_seen{0};
std::atomic<int> target_thread{-1};
std::atomic<long> fail_from{1};
std::atomic<long> failures{0};
thread_local int my_generation = -1;
thread_local int my_index = -1;
thread_local long my_count = 0;

bool allocation_fails() {
  if (!armed.load(std::memory_order_relaxed)) return false;
  const int g = generation.load();
  if (my_generation != g) {
    my_generation = g;
    my_index = threads_seen++;
    my_count = 0;
  }
  if (my_index != target_thread.load() || ++my_count < fail_from.load()) return false;
  ++failures;
  return true;
}

// Out of line, so that the compiler sees no free() of what new gave.
[[gnu::noinline]] void* take(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }
[[gnu::noinline]] void give_back(void* p) { std::free(p); }

}  // namespace

void* operator new(std::size_t size) {
  if (allocation_fails()) throw std::bad_alloc();
  void* p = take(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return ::operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept { give_back(p); }
void operator delete[](void* p) noexcept { give_back(p); }
void operator delete(void* p, std::size_t) noexcept { give_back(p); }
void operator delete[](void* p, std::size_t) noexcept { give_back(p); }

namespace qel {
namespace {

// Past the size from which a text's rounds run on threads of their own.
std::string big_source() {
  std::string text;
  for (int i = 0; text.size() < (1 << 20) + 4096; ++i) {
    text += "int f" + std::to_string(i) + "(int a){if(a) a++; else a--; return a;}\n";
  }
  return text;
}

const std::map<std::string, std::string>& sources() {
  static const std::map<std::string, std::string> kSources = {
      {"a.c", "int f(int a){if(a) a++; return a;}\n"},
      {"big.c", big_source()},
      {"b.c", "void g(void){while(x) x--;}\n"},
      {"done.c", "x;\n"},
  };
  return kSources;
}

struct Outcome {
  int status = -1;
  std::string err;
  std::map<std::string, std::string> files;
  int threads = 0;  // threads that allocated while armed
  long failures = 0;
};

Outcome run_once(int thread, long from) {
  test::TempDir dir;
  for (const auto& [name, text] : sources()) dir.write(name, text);
  int out = open(dir.file(".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = open(dir.file(".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int in = open("/dev/null", O_RDONLY);
  BatchStreams streams;
  streams.in = in;
  streams.out = out;
  streams.err = err;
  std::vector<std::string> args = {"qel-format", "-j2", "-i", dir.path()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Outcome outcome;
  target_thread = thread;
  fail_from = from;
  failures = 0;
  threads_seen = 0;
  ++generation;
  armed = thread >= 0;
  outcome.status =
      batch_main(static_cast<int>(args.size()), argv.data(), posix_file_system(), streams);
  armed = false;
  outcome.threads = threads_seen;
  outcome.failures = failures;
  ::close(in);
  ::close(out);
  ::close(err);
  outcome.err = dir.read(".err");
  for (std::size_t at; (at = outcome.err.find(dir.path() + "/")) != std::string::npos;) {
    outcome.err.erase(at, dir.path().size() + 1);
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    if (name != ".out" && name != ".err") outcome.files[name] = dir.read(name);
  }
  return outcome;
}

// A message of a run short of memory: one file's, or the whole run's.
bool is_memory_message(const std::string& line) {
  for (const auto& [name, text] : sources()) {
    const std::string head = "qel-format: " + name + ": ";
    if (line == head + "not enough memory to format it; left as it is" ||
        line == head + "cannot be written (Cannot allocate memory); left as it was") {
      return true;
    }
  }
  return line == "qel-format: not enough memory";
}

TEST(AllocationFaults, EveryThreadInTurn) {
  const Outcome good = run_once(-1, 0);
  ASSERT_EQ(good.status, 0) << good.err;
  int runs_with_failures = 0;
  int max_threads = 0;
  for (long from : {1L, 24L}) {
    for (int thread = 0;; ++thread) {
      SCOPED_TRACE("thread " + std::to_string(thread) + " fails from its allocation number " +
                   std::to_string(from));
      const Outcome bad = run_once(thread, from);
      ASSERT_TRUE(bad.status == 0 || bad.status == kBatchFailed) << bad.status;
      runs_with_failures += bad.failures > 0;
      std::istringstream lines(bad.err);
      std::size_t messages = 0;
      for (std::string line; std::getline(lines, line); ++messages) {
        EXPECT_TRUE(is_memory_message(line)) << line;
      }
      EXPECT_EQ(bad.status == 0, messages == 0) << bad.err;
      std::size_t as_before = 0;
      for (const auto& [name, done] : good.files) {
        SCOPED_TRACE(name);
        auto it = bad.files.find(name);
        ASSERT_NE(it, bad.files.end()) << "lost";
        const bool old = it->second == sources().at(name);
        EXPECT_TRUE(it->second == done || old) << "half-written";
        as_before += it->second != done;
      }
      // A file left as it was has its message, unless the whole run has one.
      if (bad.err.find("qel-format: not enough memory\n") == std::string::npos) {
        EXPECT_LE(as_before, messages) << bad.err;
      }
      EXPECT_EQ(bad.files.size(), good.files.size()) << "a temporary file is left";
      if (thread >= bad.threads) break;
      max_threads = std::max(max_threads, bad.threads);
    }
  }
  EXPECT_GT(runs_with_failures, 10) << "too few allocations failed to test anything";
  // The command's thread, its pool's two and the big text's rounds.
  EXPECT_GT(max_threads, 10);
}

}  // namespace
}  // namespace qel
