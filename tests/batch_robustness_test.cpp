// qel-format when a signal ends it: the temporary files of every thread of
// the pool are removed, and every file keeps its old text or its whole new
// one, whenever the signal comes.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "qel/file_system.h"
#include "test_util.h"

extern char** environ;

namespace qel {
namespace {

using test::TempDir;

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// "f<n>.c" (built by appending: gcc 12 warns wrongly about a chain of +).
std::string numbered(int n) {
  std::string name = "f";
  name += std::to_string(n);
  name += ".c";
  return name;
}

TEST(BatchRobustness, ASignalRemovesTheTemporaryFileOfEveryThread) {
  // SIGABRT as an uncaught exception raises it.
  for (int signal_number : {SIGTERM, SIGINT, SIGPIPE, SIGABRT}) {
    SCOPED_TRACE(signal_number);
    TempDir dir;
    pid_t pid = fork();
    if (pid == 0) {
      FileSystem& fs = posix_file_system();
      constexpr int kThreads = 8;
      std::barrier all_made(kThreads + 1);
      std::vector<std::thread> threads;
      for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
          std::string temp;
          int fd = fs.create_temp_beside(dir.file(numbered(i)), &temp);
          if (fd < 0) _exit(3);
          const unsigned char text[] = "half";
          fs.write(fd, text, 4);
          all_made.arrive_and_wait();
          for (;;) pause();
        });
      }
      all_made.arrive_and_wait();
      if (names_in(dir.path()).size() != kThreads) _exit(4);
      raise(signal_number);
      _exit(5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
  }
}

// A source that takes a while to format and write, so that a signal sent
// soon after the start meets a run at work.
std::string long_source(int salt) {
  std::string text = "int main(void){\n";
  for (int i = 0; text.size() < 400 * 1024; ++i) {
    text += "for (i = 0; i < ";
    text += std::to_string(i + salt);
    text += "; i++) if (i % 2) s += i; else s -= 1;\n";
  }
  return text + "return 0;}\n";
}

TEST(BatchRobustness, FilesAreWholeWheneverASignalEndsAnInPlaceRun) {
  std::map<std::string, std::string> sources;
  for (int i = 0; i < 24; ++i) sources[numbered(100 + i)] = long_source(i);
  test::ProgramRun reference_run;
  std::map<std::string, std::string> formatted;
  {
    TempDir dir;
    for (const auto& [name, text] : sources) dir.write(name, text);
    reference_run = test::run_program(QEL_FORMAT_PATH, dir.path(), {"-i", "."}, "");
    ASSERT_EQ(reference_run.status, 0) << reference_run.err;
    for (const auto& [name, text] : sources) formatted[name] = dir.read(name);
  }
  for (int delay_ms : {5, 20, 60, 150}) {
    SCOPED_TRACE(testing::Message() << "signal after " << delay_ms << " ms");
    TempDir dir;
    for (const auto& [name, text] : sources) dir.write(name, text);
    std::vector<char*> argv = {const_cast<char*>(QEL_FORMAT_PATH), const_cast<char*>("-i"),
                               const_cast<char*>("-j8"), const_cast<char*>("."), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, QEL_FORMAT_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // Whether or not the run was done: nothing half-written, nothing left.
    std::vector<std::string> names = names_in(dir.path());
    EXPECT_EQ(names.size(), sources.size());
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(sources.count(name)) << "left behind";
      std::string text = dir.read(name);
      EXPECT_TRUE(text == sources[name] || text == formatted[name]) << "half-written";
    }
  }
}

}  // namespace
}  // namespace qel
