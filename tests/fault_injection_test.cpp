// Every read, write, flush, sync, close, temporary creation and rename of a
// run made to fail in turn: the tool must end with its message and status 1,
// keep each destination whole (its old text, or none), and leave no
// temporary file beside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "qel/file_system.h"
#include "qel/phases.h"
#include "qel/records.h"
#include "qel/session.h"
#include "test_util.h"

namespace qel {
namespace {

enum class Op { free_name, create_exclusive, read, write, sync, close, create_temp, commit };
constexpr std::array<Op, 8> kOps = {
    Op::free_name, Op::create_exclusive, Op::read,  Op::write, Op::sync,
    Op::close,     Op::create_temp,      Op::commit};

const char* name_of(Op op) {
  switch (op) {
    case Op::free_name: return "removal of what stands at a scratch name";
    case Op::create_exclusive: return "exclusive creation of a scratch file";
    case Op::read: return "read";
    case Op::write: return "write (a flush of a full or final buffer)";
    case Op::sync: return "sync";
    case Op::close: return "close";
    case Op::create_temp: return "temporary creation";
    case Op::commit: return "rename over the destination";
  }
  return "?";
}

// The real file system, with the nth operation of one kind made to fail.
// Closing a source that the dialogue only opened to prove it readable is not
// counted: its failure changes nothing.
class FaultyFileSystem final : public FileSystem {
 public:
  FaultyFileSystem(std::optional<Op> op, std::size_t nth) : op_(op), nth_(nth) {}

  std::size_t count(Op op) const { return counts_[static_cast<std::size_t>(op)]; }
  bool fired() const { return fired_; }

  int open_read(const std::string& path) override {
    int handle = real_.open_read(path);
    if (handle >= 0 && !processing_) probes_.insert(handle);
    return handle;
  }
  int open_write(const std::string& path) override {
    processing_ = true;
    ++direct_writes;
    return real_.open_write(path);
  }
  long read(int handle, unsigned char* data, std::size_t size) override {
    return fails(Op::read) ? -1 : real_.read(handle, data, size);
  }
  bool write(int handle, const unsigned char* data, std::size_t size) override {
    return !fails(Op::write) && real_.write(handle, data, size);
  }
  bool close(int handle) override {
    bool probe = probes_.erase(handle) > 0;
    bool ok = real_.close(handle);
    return (probe || !fails(Op::close)) && ok;
  }
  bool remove(const std::string& path) override {
    if (is_scratch_name(path) && !locked_) ++scratch_touched_unlocked;
    return !refuse_removal && real_.remove(path);
  }

  // Every removal fails, leaving the file.
  bool refuse_removal = false;
  // The folder lock cannot be taken.
  bool refuse_lock = false;
  // Files opened for writing in place (none but devices should be).
  std::size_t direct_writes = 0;
  // Scratch files made or removed while the folder was not locked.
  std::size_t scratch_touched_unlocked = 0;
  std::size_t locks_taken = 0;
  bool locked() const { return locked_; }

  bool lock_folder() override {
    if (refuse_lock) return false;
    locked_ = real_.lock_folder();
    locks_taken += locked_;
    return locked_;
  }
  void unlock_folder() override {
    real_.unlock_folder();
    locked_ = false;
  }
  bool free_name(const std::string& path) override {
    processing_ = true;
    if (!locked_) ++scratch_touched_unlocked;
    return !fails(Op::free_name) && real_.free_name(path);
  }
  int create_exclusive(const std::string& path) override {
    if (!locked_) ++scratch_touched_unlocked;
    return fails(Op::create_exclusive) ? -1 : real_.create_exclusive(path);
  }
  bool names_scratch_file(const std::string& path) override {
    return real_.names_scratch_file(path);
  }
  DestKind inspect_destination(const std::string& path, std::string* target) override {
    return real_.inspect_destination(path, target);
  }
  int create_temp_beside(const std::string& target, std::string* temp_path) override {
    processing_ = true;
    return fails(Op::create_temp) ? -1 : real_.create_temp_beside(target, temp_path);
  }
  bool sync(int handle) override { return !fails(Op::sync) && real_.sync(handle); }
  bool commit_replacement(const std::string& temp_path, const std::string& target,
                          bool target_exists) override {
    return !fails(Op::commit) && real_.commit_replacement(temp_path, target, target_exists);
  }

 private:
  bool fails(Op op) {
    std::size_t n = ++counts_[static_cast<std::size_t>(op)];
    if (op_ != op || n != nth_) return false;
    fired_ = true;
    return true;
  }

  FileSystem& real_ = posix_file_system();
  std::optional<Op> op_;
  std::size_t nth_;
  std::array<std::size_t, kOps.size()> counts_{};
  bool fired_ = false;
  bool processing_ = false;
  bool locked_ = false;
  std::set<int> probes_;
};

// Makes folder the working folder for the life of the object.
class InFolder {
 public:
  explicit InFolder(const std::string& folder) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(saved_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::filesystem::path saved_;
};

// A source big enough that each pass reads and writes several 64 KiB chunks.
std::string big_source() {
  std::string text = "#include <stdio.h>\n/* a counter */\nint main(void)\n{\n";
  for (int i = 0; text.size() < 130 * 1024; ++i) {
    text += "\tfor (i = 0; i < " + std::to_string(i) + "; i++) if (i % 2) s += i; else s -= \"x;{\"[0];\n";
  }
  return text + "\treturn 0;\n}\n";
}

// Runs the dialogue tool in folder on the typed text, its files through fs;
// returns the status and the console text.
std::pair<int, std::string> run_in(const std::string& folder, FaultyFileSystem& fs,
                                   std::string_view typed_text) {
  InFolder in(folder);
  StringSource typed(typed_text);
  StringSink shown;
  Console console(typed, shown);
  Session session{console, fs, {}, {}};
  int status = run_tool(session);
  return {status, shown.text()};
}

struct Scenario {
  const char* name;
  std::map<std::string, std::string> files;  // in the folder before the run
  std::vector<std::string> folders;          // made before the run
  std::string typed;                         // the console input
  std::vector<std::string> destinations;     // in queue order
};

struct Outcome {
  int status = -1;
  std::string shown;
  std::map<std::string, std::string> files;  // every file after the run, by path
};

Outcome run_once(const Scenario& s, FaultyFileSystem& fs) {
  test::TempDir dir;
  for (const std::string& folder : s.folders) std::filesystem::create_directory(dir.file(folder));
  for (const auto& [name, text] : s.files) dir.write(name, text);
  Outcome outcome;
  std::tie(outcome.status, outcome.shown) = run_in(dir.path(), fs, s.typed);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    std::string rel = std::filesystem::relative(entry.path(), dir.path()).string();
    outcome.files[rel] = dir.read(rel);
  }
  return outcome;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void check_every_fault(const Scenario& s) {
  SCOPED_TRACE(s.name);
  FaultyFileSystem counting(std::nullopt, 0);
  const Outcome good = run_once(s, counting);
  ASSERT_EQ(good.status, 0) << good.shown;
  // Scratch files are made and removed under the folder's lock only, and
  // the lock is given back at the end.
  EXPECT_EQ(counting.locks_taken, 1u);
  EXPECT_EQ(counting.scratch_touched_unlocked, 0u);
  EXPECT_FALSE(counting.locked());
  EXPECT_EQ(counting.direct_writes, 0u);
  for (const std::string& dest : s.destinations) ASSERT_TRUE(good.files.count(dest)) << dest;

  for (Op op : kOps) {
    const std::size_t total = counting.count(op);
    // A run that never did this operation would test nothing for it.
    EXPECT_GT(total, 0u) << name_of(op);
    for (std::size_t nth = 1; nth <= total; ++nth) {
      SCOPED_TRACE(std::string(name_of(op)) + " number " + std::to_string(nth) + " of " +
                   std::to_string(total) + " fails");
      FaultyFileSystem fs(op, nth);
      const Outcome bad = run_once(s, fs);
      ASSERT_TRUE(fs.fired());
      EXPECT_EQ(bad.status, kFailureStatus);
      EXPECT_FALSE(fs.locked());

      // Only the indenter's failure to open is silent; every other failure says so.
      std::size_t braced = bad.shown.rfind("C Code :: Control Statements Optimized");
      std::size_t indented = bad.shown.rfind("C Code Enhanced To LEVEL#2");
      bool in_indenter = braced != std::string::npos && (indented == std::string::npos || indented < braced);
      const std::string tail =
          test::visible(bad.shown.substr(bad.shown.size() > 300 ? bad.shown.size() - 300 : 0));
      bool opening = op == Op::free_name || op == Op::create_exclusive;
      if (in_indenter && opening) {
        EXPECT_FALSE(ends_with(bad.shown, kFileProblem)) << tail;
      } else {
        EXPECT_TRUE(ends_with(bad.shown, kFileProblem)) << tail;
      }
      EXPECT_EQ(bad.shown.find("The Processed Output File are:"), std::string::npos);

      // Files whose processing began are whole: earlier destinations hold the
      // text of the good run, the failing one and later ones their old text.
      const std::size_t started = occurrences(bad.shown, "File Processing Starts : ");
      for (std::size_t i = 0; i < s.destinations.size(); ++i) {
        const std::string& dest = s.destinations[i];
        SCOPED_TRACE("destination " + dest);
        auto now = bad.files.find(dest);
        if (i + 1 < started) {
          ASSERT_NE(now, bad.files.end());
          EXPECT_TRUE(now->second == good.files.at(dest));
        } else if (auto old = s.files.find(dest); old != s.files.end()) {
          ASSERT_NE(now, bad.files.end());
          EXPECT_TRUE(now->second == old->second) << "the old text was not kept";
        } else {
          EXPECT_EQ(now, bad.files.end()) << "a destination that did not exist was made";
        }
      }
      // Nothing else appears but the scratch files, which a failure leaves.
      for (const auto& [path, text] : bad.files) {
        bool known = s.files.count(path) || good.files.count(path) || path == kScratch1 || path == kScratch2;
        EXPECT_TRUE(known) << "left behind: " << path;
      }
    }
  }
}

TEST(FaultInjection, OneFileToANewDestination) {
  check_every_fault({"one file, new destination, no comments",
                     {{"a.c", big_source()}},
                     {},
                     "a.c\nout.c\nn\nn\n",
                     {"out.c"}});
}

TEST(FaultInjection, OneFileCommentedOverAnOldDestination) {
  check_every_fault({"one file over an old destination, commented with a signature",
                     {{"a.c", big_source()}, {"out.c", "old text\n"}},
                     {},
                     "a.c\nout.c\nn\ny\ny\nMe\nA test\n01/02/2009\nLoops\n",
                     {"out.c"}});
}

TEST(FaultInjection, TwoFilesTheSecondInAFolder) {
  check_every_fault({"two files, the second into a folder over an old file",
                     {{"a.c", big_source()}, {"b.c", "int f(void) { if (x) return 1; return 0; }\n"},
                      {"sub/two.c", "old two\n"}},
                     {"sub"},
                     "a.c\none.c\ny\nb.c\nsub/two.c\nn\nn\ny\nn\n",
                     {"one.c", "sub/two.c"}});
}

TEST(FaultInjection, DestinationIsTheSource) {
  // The source is replaced only by a finished text.
  check_every_fault({"destination equal to the source",
                     {{"a.c", big_source()}},
                     {},
                     "a.c\na.c\nn\nn\n",
                     {"a.c"}});
}

// The replacement keeps the old file's permission bits, and a new file gets
// what the umask allows; the interface is what keeps them, whoever runs.
TEST(FaultInjection, ReplacementKeepsPermissionBits) {
  test::TempDir dir;
  dir.write("a.c", "int x;\n");
  dir.write("old.c", "old\n");
  ASSERT_EQ(chmod(dir.file("old.c").c_str(), 0640), 0);
  mode_t saved = umask(022);
  FaultyFileSystem fs(std::nullopt, 0);
  int status = run_in(dir.path(), fs, "a.c\nold.c\ny\na.c\nnew.c\nn\nn\nn\n").first;
  umask(saved);
  EXPECT_EQ(status, 0);
  struct stat st;
  ASSERT_EQ(stat(dir.file("old.c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(stat(dir.file("new.c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(dir.read("old.c"), dir.read("new.c"));
}

// A scratch file that cannot be removed is no failure: the run still
// succeeds and the destination gets its text.
TEST(FaultInjection, FailedRemovalIsIgnored) {
  const Scenario s{"removal fails", {{"a.c", big_source()}}, {}, "a.c\nout.c\nn\nn\n", {"out.c"}};
  FaultyFileSystem plain(std::nullopt, 0);
  const Outcome good = run_once(s, plain);
  FaultyFileSystem fs(std::nullopt, 0);
  fs.refuse_removal = true;
  const Outcome kept = run_once(s, fs);
  EXPECT_EQ(kept.status, 0);
  EXPECT_EQ(kept.shown, good.shown);
  EXPECT_TRUE(kept.files.at("out.c") == good.files.at("out.c"));
  EXPECT_TRUE(kept.files.count(kScratch1) && kept.files.count(kScratch2));
}

// A folder whose file system offers no lock: the run goes on without one and
// gives the same dialogue and files.
TEST(FaultInjection, LockThatCannotBeTakenIsNoFailure) {
  const Scenario s{
      "no lock", {{"a.c", big_source()}, {"out.c", "old\n"}}, {}, "a.c\nout.c\nn\nn\n", {"out.c"}};
  FaultyFileSystem plain(std::nullopt, 0);
  const Outcome good = run_once(s, plain);
  FaultyFileSystem fs(std::nullopt, 0);
  fs.refuse_lock = true;
  const Outcome unlocked = run_once(s, fs);
  EXPECT_EQ(unlocked.status, 0);
  EXPECT_EQ(unlocked.shown, good.shown);
  EXPECT_TRUE(unlocked.files == good.files);
  EXPECT_EQ(fs.locks_taken, 0u);
}

// What stands at a scratch name is removed before the scratch file is made,
// never written through, and a folder there ends the run before any
// destination is touched.
TEST(FaultInjection, ScratchNamesAreClearedAndMadeAfresh) {
  test::TempDir dir;
  dir.write("a.c", "int x;\n");
  dir.write("out.c", "old\n");
  dir.write("victim", "victim text\n");
  ASSERT_EQ(symlink("victim", dir.file(kScratch1).c_str()), 0);
  ASSERT_EQ(link(dir.file("victim").c_str(), dir.file(kScratch2).c_str()), 0);
  FaultyFileSystem fs(std::nullopt, 0);
  int status = run_in(dir.path(), fs, "a.c\nout.c\nn\nn\n").first;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(dir.read("victim"), "victim text\n");
  EXPECT_FALSE(dir.exists(kScratch1));
  EXPECT_FALSE(dir.exists(kScratch2));
  EXPECT_EQ(fs.scratch_touched_unlocked, 0u);
}

// The real exclusive creation refuses anything at the name, links included,
// and makes files for the owner alone.
TEST(FaultInjection, ExclusiveCreationRefusesWhatStandsThere) {
  test::TempDir dir;
  InFolder in(dir.path());
  FileSystem& fs = posix_file_system();
  dir.write("victim", "v\n");
  ASSERT_EQ(symlink("victim", "~tmpI1"), 0);
  ASSERT_EQ(symlink("nowhere", "~tmpI2"), 0);
  EXPECT_EQ(fs.create_exclusive("~tmpI1"), -1);
  EXPECT_EQ(fs.create_exclusive("~tmpI2"), -1);
  EXPECT_FALSE(dir.exists("nowhere"));
  EXPECT_EQ(dir.read("victim"), "v\n");
  ASSERT_TRUE(fs.free_name("~tmpI1"));
  ASSERT_TRUE(fs.free_name("~tmpI2"));
  EXPECT_TRUE(fs.free_name("~tmpI2"));  // nothing there is freedom too
  EXPECT_EQ(dir.read("victim"), "v\n");
  mode_t saved = umask(0);
  int handle = fs.create_exclusive("~tmpI1");
  umask(saved);
  ASSERT_GE(handle, 0);
  EXPECT_TRUE(fs.close(handle));
  struct stat st;
  ASSERT_EQ(lstat("~tmpI1", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::filesystem::create_directory("~tmpI2");
  EXPECT_FALSE(fs.free_name("~tmpI2"));
  EXPECT_TRUE(std::filesystem::is_directory("~tmpI2"));
}

}  // namespace
}  // namespace qel
