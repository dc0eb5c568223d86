// qel-format -i and -o with every file operation made to fail in turn (each
// open, read, write, sync, close, temporary file and rename): the run says
// which file failed and why, ends with status 1, still does the other files,
// and leaves every file with its old text or its whole new one, and no
// temporary file beside it.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qel/batch.h"
#include "qel/file_system.h"
#include "test_util.h"

namespace qel {
namespace {

// The values serve as indexes into arrays of kOps.size() counters, so they must run from 0 without
// gaps, and kOps must list each of them once.
enum class Op { open_read, read, open_write, write, sync, close, create_temp, commit };
constexpr std::array<Op, 8> kOps = {Op::open_read, Op::read,  Op::open_write,  Op::write,
                                    Op::sync,      Op::close, Op::create_temp, Op::commit};

const char* name_of(Op op) {
  switch (op) {
    case Op::open_read: return "open for reading";
    case Op::read: return "read";
    case Op::open_write: return "open for writing";
    case Op::write: return "write";
    case Op::sync: return "sync";
    case Op::close: return "close";
    case Op::create_temp: return "temporary creation";
    case Op::commit: return "rename over the file";
  }
  return "?";
}

// The real file system with the nth operation of one kind failing; the
// standard streams' handles are not counted.
class FaultyFileSystem final : public FileSystem {
 public:
  // An empty op makes a run that only counts. Otherwise nth is 1-based, and streams holds the
  // handles whose reads, writes and closes pass through uncounted.
  FaultyFileSystem(std::optional<Op> op, std::size_t nth, std::array<int, 3> streams)
      : op_(op), nth_(nth), streams_(streams) {}

  std::size_t count(Op op) const { return counts_[static_cast<std::size_t>(op)]; }
  bool fired() const { return fired_; }

  int open_read(const std::string& path) override {
    if (fails(Op::open_read)) {
      // The real call is skipped, so errno is set here for the caller to find, as a failing open
      // would leave it.
      errno = EACCES;
      return -1;
    }
    return real_.open_read(path);
  }
  int open_write(const std::string& path) override {
    return fails(Op::open_write) ? -1 : real_.open_write(path);
  }
  long read(int handle, unsigned char* data, std::size_t size) override {
    // The stream test comes first, so reading a standard stream neither advances the count nor
    // uses up the fault.
    if (!is_stream(handle) && fails(Op::read)) {
      errno = EIO;
      return -1;
    }
    return real_.read(handle, data, size);
  }
  bool write(int handle, const unsigned char* data, std::size_t size) override {
    if (!is_stream(handle) && fails(Op::write)) {
      errno = ENOSPC;
      return false;
    }
    return real_.write(handle, data, size);
  }
  bool close(int handle) override {
    // The real close runs first even when a failure will be reported; otherwise each injected
    // fault would leak a descriptor into the test process.
    bool ok = real_.close(handle);
    return (is_stream(handle) || !fails(Op::close)) && ok;
  }
  bool remove(const std::string& path) override { return real_.remove(path); }
  DestKind inspect_destination(const std::string& path, std::string* target) override {
    return real_.inspect_destination(path, target);
  }
  int create_temp_beside(const std::string& target, std::string* temp_path) override {
    // An injected failure returns before anything is created, and temp_path is left untouched.
    return fails(Op::create_temp) ? -1 : real_.create_temp_beside(target, temp_path);
  }
  bool sync(int handle) override { return !fails(Op::sync) && real_.sync(handle); }
  bool commit_replacement(const std::string& temp_path, const std::string& target,
                          bool target_exists) override {
    // Skipping the real rename leaves the temporary file on disk, so the code under test has to
    // remove it; remove itself is passed through and has no injected fault.
    return !fails(Op::commit) && real_.commit_replacement(temp_path, target, target_exists);
  }

 private:
  bool is_stream(int handle) const {
    return handle == streams_[0] || handle == streams_[1] || handle == streams_[2];
  }
  // Counts the call, then fails it only if it is the nth of the chosen kind. With nth = 2 the
  // first call gives n = 1 and passes, the second fails, and the third passes again. An empty op_
  // compares unequal to every kind, so nothing fails.
  bool fails(Op op) {
    std::size_t n = ++counts_[static_cast<std::size_t>(op)];
    if (op_ != op || n != nth_) return false;
    fired_ = true;
    return true;
  }

  FileSystem& real_ = posix_file_system();
  std::optional<Op> op_;
  std::size_t nth_;
  std::array<int, 3> streams_;
  std::array<std::size_t, kOps.size()> counts_{};
  bool fired_ = false;
};

// A source big enough that its text is read and written in several pieces.
std::string big_source() {
  std::string text = "int main(void){\n";
  for (int i = 0; text.size() < 200 * 1024; ++i) {
    text += "for (i = 0; i < " + std::to_string(i) + "; i++) if (i % 2) s += i; else s -= 1;\n";
  }
  return text + "return 0;}\n";
}

struct Outcome {
  int status = -1;
  std::string err;
  std::map<std::string, std::string> files;  // every file after the run
};

const std::map<std::string, std::string> kSources = {
    {"a.c", "int f(int a){if(a) a++; return a;}\n"},
    {"big.c", big_source()},
    {"done.c", "x;\n"},
};

// Runs batch_main inside this process on a new folder holding kSources, so one run's damage can't
// reach the next. If counts is given, it receives the number of operations of each kind.
Outcome run_once(const std::vector<std::string>& args, std::optional<Op> op, std::size_t nth,
                 std::array<std::size_t, kOps.size()>* counts = nullptr) {
  test::TempDir dir;
  for (const auto& [name, text] : kSources) dir.write(name, text);
  int out = open(dir.file(".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = open(dir.file(".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int in = open("/dev/null", O_RDONLY);
  FaultyFileSystem fs(op, nth, {in, out, err});
  BatchStreams streams;
  streams.in = in;
  streams.out = out;
  streams.err = err;
  // One job keeps the operations in a repeatable order, which "the nth" depends on, and the
  // counters have no locking.
  std::vector<std::string> full = {"qel-format", "-j1"};
  for (const std::string& a : args) full.push_back(a == "*" ? dir.path() : dir.file(a));
  // Options stay options.
  for (std::size_t i = 2; i < full.size(); ++i) {
    // The loop above turned "-i" into a path too; this puts it back. The two fixed entries in
    // front explain the shift: full[2] comes from args[0].
    if (args[i - 2][0] == '-') full[i] = args[i - 2];
  }
  std::vector<char*> argv;
  // argv points into the strings of full, so full must not change from here until batch_main
  // returns.
  for (std::string& a : full) argv.push_back(a.data());
  argv.push_back(nullptr);
  Outcome outcome;
  outcome.status = batch_main(static_cast<int>(full.size()), argv.data(), fs, streams);
  ::close(in);
  ::close(out);
  ::close(err);
  outcome.err = dir.read(".err");
  // Messages name files by their path; the folder's part is left out.
  for (std::size_t at; (at = outcome.err.find(dir.path() + "/")) != std::string::npos;) {
    outcome.err.erase(at, dir.path().size() + 1);
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    // The two capture files belong to the test. Any other name is kept, so a leftover temporary
    // file shows up in the outcome.
    if (name != ".out" && name != ".err") outcome.files[name] = dir.read(name);
  }
  if (counts != nullptr) {
    for (Op o : kOps) (*counts)[static_cast<std::size_t>(o)] = fs.count(o);
  }
  // A fault that never fired would let the checks pass without testing anything.
  EXPECT_TRUE(op == std::nullopt || fs.fired());
  return outcome;
}

// A run without faults gives the expected files and the number of operations of each kind; then
// there is one run per operation. A total of 3 gives runs with nth = 1, 2 and 3, and a total of 0
// gives none.
void check_every_fault(const std::vector<std::string>& args) {
  SCOPED_TRACE(args.front());
  std::array<std::size_t, kOps.size()> counts{};
  const Outcome good = run_once(args, std::nullopt, 0, &counts);
  ASSERT_EQ(good.status, 0) << good.err;
  ASSERT_EQ(good.err, "");
  std::size_t fired_kinds = 0;
  for (Op op : kOps) {
    std::size_t total = counts[static_cast<std::size_t>(op)];
    fired_kinds += total > 0;
    for (std::size_t nth = 1; nth <= total; ++nth) {
      SCOPED_TRACE(std::string(name_of(op)) + " number " + std::to_string(nth) + " of " +
                   std::to_string(total) + " fails");
      const Outcome bad = run_once(args, op, nth);
      EXPECT_EQ(bad.status, kBatchFailed);
      // One message, naming a file and why.
      EXPECT_EQ(bad.err.rfind("qel-format: ", 0), 0u) << bad.err;
      EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
      for (const auto& [name, text] : bad.files) {
        EXPECT_TRUE(good.files.count(name)) << "left behind: " << name;
      }
      std::size_t as_before = 0;
      for (const auto& [name, done] : good.files) {
        SCOPED_TRACE(name);
        bool had = kSources.count(name) > 0;
        auto it = bad.files.find(name);
        if (it == bad.files.end()) {
          // A file that was there before must not vanish, but an output the run was to create may
          // be missing.
          EXPECT_FALSE(had) << "lost";
          ++as_before;
          continue;
        }
        // The test of had guards kSources.at, which throws for a name that is not a source.
        EXPECT_TRUE(it->second == done || (had && it->second == kSources.at(name)))
            << "half-written";
        // A file whose old and new text are equal doesn't count as undone, so the sum can be 0
        // even though a fault fired.
        as_before += it->second != done;
      }
      EXPECT_LE(as_before, 1u) << "the other files are still done";
      // The prefix "qel-format: " is 12 characters long. In "qel-format: big.c: reason" the next
      // ": " is at 17, so 5 characters are taken, "big.c".
      std::string failed = bad.err.substr(12, bad.err.find(": ", 12) - 12);
      EXPECT_TRUE(good.files.count(failed)) << "the message names no file of the run: " << bad.err;
    }
  }
  EXPECT_GE(fired_kinds, 6u) << "the run used too few kinds of operation to test them";
}

TEST(BatchFaultInjection, InPlace) { check_every_fault({"-i", "*"}); }

// out.c is not among the sources, so after a fault it may be absent or complete, while the sources
// must keep their text.
TEST(BatchFaultInjection, Output) { check_every_fault({"-o", "out.c", "big.c"}); }

}  // namespace
}  // namespace qel
