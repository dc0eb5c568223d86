// The order of qel-format -i's file operations, which makes its overlapped
// syncs safe: each new text is written whole, its writeback started and the
// file synced before it is renamed over its file, and it is renamed only once
// (the file keeps its permission bits), with one thread and with several;
// the old file is held open until then.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "qel/batch.h"
#include "qel/file_system.h"
#include "qel/format.h"
#include "test_util.h"

namespace qel {
namespace {

// The real file system, with the operations on each temporary file recorded.
class RecordingFileSystem final : public FileSystem {
 public:
  struct Temp {
    int handle = -1;
    std::string events;  // w: a write, b: writeback started, s: synced, c: closed, r: renamed
  };

  int open_read(const std::string& path) override {
    int handle = real_.open_read(path);
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle >= 0) read_[handle] = path;
    return handle;
  }
  int hold(int handle) override {
    int held = real_.hold(handle);
    std::lock_guard<std::mutex> lock(mutex_);
    if (held >= 0) held_[held] = read_[handle];
    log_.push_back("hold " + read_[handle]);
    return held;
  }
  void release(int held) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      log_.push_back("release " + held_[held]);
      held_.erase(held);
    }
    real_.release(held);
  }
  int open_write(const std::string& path) override { return real_.open_write(path); }
  long read(int handle, unsigned char* data, std::size_t size) override {
    return real_.read(handle, data, size);
  }
  bool write(int handle, const unsigned char* data, std::size_t size) override {
    note(handle, 'w');
    return real_.write(handle, data, size);
  }
  bool close(int handle) override {
    note(handle, 'c');
    return real_.close(handle);
  }
  bool remove(const std::string& path) override { return real_.remove(path); }
  DestKind inspect_destination(const std::string& path, std::string* target) override {
    return real_.inspect_destination(path, target);
  }
  int create_temp_beside(const std::string& target, std::string* temp_path) override {
    int handle = real_.create_temp_beside(target, temp_path);
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle >= 0) {
      temps_[*temp_path] = Temp{handle, ""};
      open_[handle] = *temp_path;
    }
    return handle;
  }
  void start_writeback(int handle) override {
    note(handle, 'b');
    real_.start_writeback(handle);
  }
  bool sync(int handle) override {
    note(handle, 's');
    return real_.sync(handle);
  }
  bool commit_replacement(const std::string& temp_path, const std::string& target,
                          bool target_exists) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      temps_[temp_path].events += 'r';
      log_.push_back("rename " + target);
    }
    return real_.commit_replacement(temp_path, target, target_exists);
  }

  std::map<std::string, Temp> temps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return temps_;
  }
  // "hold P", "rename P" and "release P" in the order they happened.
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  std::size_t still_held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
  }

 private:
  void note(int handle, char event) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(handle);
    if (it == open_.end()) return;
    temps_[it->second].events += event;
    if (event == 'c') open_.erase(it);
  }

  FileSystem& real_ = posix_file_system();
  std::mutex mutex_;
  std::map<std::string, Temp> temps_;
  std::map<int, std::string> open_;  // handles of temporary files still open
  std::map<int, std::string> read_;  // handles opened for reading, and their paths
  std::map<int, std::string> held_;  // holds not yet released
  std::vector<std::string> log_;
};

std::string file_name(int i) {
  std::string name = std::to_string(i);
  name.insert(0, 1, 'f');
  return name.append(".c");
}

constexpr const char* kSource = "int f(int a){if(a) a++; return a;}\n";

TEST(BatchReplaceOrder, EachFileIsWrittenSyncedThenRenamed) {
  for (const char* jobs : {"-j1", "-j4"}) {
    SCOPED_TRACE(jobs);
    test::TempDir dir;
    constexpr int kFiles = 40;
    for (int i = 0; i < kFiles; ++i) {
      std::string name = file_name(i);
      dir.write(name, kSource);
      ::chmod(dir.file(name).c_str(), i % 2 ? 0640 : 0604);
    }
    dir.write("done.c", "x;\n");
    RecordingFileSystem fs;
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open("/dev/null", O_WRONLY);
    BatchStreams streams;
    streams.in = in;
    streams.out = out;
    streams.err = out;
    std::vector<std::string> args = {"qel-format", jobs, "-i", dir.path()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(batch_main(static_cast<int>(args.size()), argv.data(), fs, streams), kBatchOk);
    ::close(in);
    ::close(out);

    const FormatResult settled = format_settled(kSource, {});
    ASSERT_EQ(settled.status, FormatStatus::ok);
    ASSERT_NE(settled.text, kSource);
    std::map<std::string, RecordingFileSystem::Temp> temps = fs.temps();
    // Every changed file, and nothing for the one already formatted.
    EXPECT_EQ(temps.size(), static_cast<std::size_t>(kFiles));
    for (const auto& [path, temp] : temps) {
      SCOPED_TRACE(path);
      // Written (in one or more writes), its writeback started, synced, closed, renamed.
      std::string events = temp.events;
      std::size_t writes = events.find_first_not_of('w');
      ASSERT_NE(writes, 0u) << events;
      EXPECT_EQ(events.substr(writes), "bscr") << events;
    }
    // Each file read is held until its replacement is in place (the
    // formatted one until it is found unchanged), and let go once.
    EXPECT_EQ(fs.still_held(), 0u);
    const std::vector<std::string> log = fs.log();
    auto at = [&](const std::string& entry) {
      EXPECT_EQ(std::count(log.begin(), log.end(), entry), 1) << entry;
      return std::find(log.begin(), log.end(), entry) - log.begin();
    };
    for (int i = 0; i <= kFiles; ++i) {
      std::string path = dir.file(i < kFiles ? file_name(i) : "done.c");
      SCOPED_TRACE(path);
      auto held = at("hold " + path);
      auto released = at("release " + path);
      EXPECT_LT(held, released);
      if (i < kFiles) {
        EXPECT_LT(at("rename " + path), released);
      }
    }
    for (int i = 0; i < kFiles; ++i) {
      std::string name = file_name(i);
      EXPECT_EQ(dir.read(name), settled.text);
      struct stat st;
      ASSERT_EQ(::stat(dir.file(name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(i % 2 ? 0640 : 0604));
    }
  }
}

}  // namespace
}  // namespace qel
