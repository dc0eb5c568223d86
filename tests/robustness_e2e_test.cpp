// Real failures of the file system, met by the built tool in a temporary
// folder: a full device, a missing folder, scratch names taken by folders,
// and the destinations that must be replaced whole (links, kept bits).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qel/phases.h"
#include "qel/records.h"
#include "test_util.h"

namespace qel {
namespace {

using test::names_in;

constexpr std::string_view kSource =
    "#include <stdio.h>\nint main(void)\n{\n\tint i;\n\tfor (i = 0; i < 3; i++) if (i) printf(\"%d\\n\", i);\n"
    "\treturn 0;\n}\n";

// What the tool writes for kSource when no comments are asked for.
std::string formatted() { return test::formatted(kSource); }

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string tail_of(const std::string& text) {
  return test::visible(text.size() > 200 ? text.substr(text.size() - 200) : text);
}

// A failing final copy or pass: the message last, status 1.
void expect_failure(const test::ToolRun& run) {
  EXPECT_EQ(run.status, kFailureStatus);
  EXPECT_TRUE(ends_with(run.output, kFileProblem)) << tail_of(run.output);
  EXPECT_EQ(run.output.find("The Processed Output File are:"), std::string::npos);
}

TEST(RobustnessEndToEnd, DestinationOnAFullDevice) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  test::TempDir dir;
  dir.write("a.c", kSource);
  test::ToolRun run = test::run_tool_binary(dir.path(), "a.c\n/dev/full\nn\nn\n");
  expect_failure(run);
  // The device is written directly: no temporary file anywhere near.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.c", kScratch1, kScratch2}));
  EXPECT_EQ(dir.read("a.c"), kSource);
}

TEST(RobustnessEndToEnd, DestinationInAFolderThatDoesNotExist) {
  test::TempDir dir;
  dir.write("a.c", kSource);
  test::ToolRun run = test::run_tool_binary(dir.path(), "a.c\nnowhere/out.c\nn\nn\n");
  expect_failure(run);
  EXPECT_FALSE(dir.exists("nowhere"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.c", kScratch1, kScratch2}));
}

TEST(RobustnessEndToEnd, DestinationThatIsAFolder) {
  test::TempDir dir;
  dir.write("a.c", kSource);
  std::filesystem::create_directory(dir.file("sub"));
  test::ToolRun run = test::run_tool_binary(dir.path(), "a.c\nsub\nn\nn\n");
  expect_failure(run);
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("sub")));
  EXPECT_TRUE(names_in(dir.file("sub")).empty());
}

// When a scratch file cannot be made, the pass that needs it fails at once:
// the first pass right after its start line, the second after LEVEL#1.
TEST(RobustnessEndToEnd, ScratchFileCannotBeCreated) {
  struct Row {
    const char* taken;
    const char* last_progress;
  };
  const Row rows[] = {
      {"~tmpI1", "\nFile Processing Starts : a.c\n"},
      {"~tmpI2", "\n\nC Code Enhanced To LEVEL#1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.taken);
    test::TempDir dir;
    dir.write("a.c", kSource);
    dir.write("out.c", "old\n");
    std::filesystem::create_directory(dir.file(row.taken));
    test::ToolRun run = test::run_tool_binary(dir.path(), "a.c\nout.c\nn\nn\n");
    EXPECT_EQ(run.status, kFailureStatus);
    EXPECT_TRUE(ends_with(run.output, std::string(row.last_progress) + kFileProblem))
        << tail_of(run.output);
    EXPECT_EQ(dir.read("out.c"), "old\n");
    EXPECT_EQ(dir.read("a.c"), kSource);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file(row.taken)));
  }
}

// A link stays a link; the file it points to is what gets the text, also
// when that file does not exist yet. The first queued file, to a plain
// destination, shows the text expected.
TEST(RobustnessEndToEnd, SymbolicLinkDestinationKeepsTheLink) {
  test::TempDir dir;
  dir.write("a.c", kSource);
  std::filesystem::create_directory(dir.file("real"));
  dir.write("real/target.c", "old target\n");
  std::filesystem::create_symlink("real/target.c", dir.file("link.c"));
  std::filesystem::create_symlink("real/later.c", dir.file("dangling.c"));
  test::ToolRun run = test::run_tool_binary(
      dir.path(), "a.c\nplain.c\ny\na.c\nlink.c\ny\na.c\ndangling.c\nn\nn\nn\nn\n");
  ASSERT_EQ(run.status, 0) << tail_of(run.output);
  EXPECT_EQ(dir.read("plain.c"), formatted());
  for (const char* link : {"link.c", "dangling.c"}) {
    SCOPED_TRACE(link);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file(link)));
    EXPECT_EQ(dir.read(link), formatted());
  }
  EXPECT_EQ(std::filesystem::read_symlink(dir.file("link.c")), "real/target.c");
  EXPECT_EQ(std::filesystem::read_symlink(dir.file("dangling.c")), "real/later.c");
  EXPECT_EQ(names_in(dir.file("real")), (std::vector<std::string>{"later.c", "target.c"}));
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"a.c", "dangling.c", "link.c", "plain.c", "real"}));
}

TEST(RobustnessEndToEnd, ReplacedDestinationKeepsItsPermissionBits) {
  for (mode_t mode : {0600, 0640, 0755}) {
    SCOPED_TRACE(mode);
    test::TempDir dir;
    dir.write("a.c", kSource);
    dir.write("out.c", "old\n");
    ASSERT_EQ(chmod(dir.file("out.c").c_str(), mode), 0);
    test::ToolRun run = test::run_tool_binary(dir.path(), "a.c\nout.c\nn\nn\n");
    ASSERT_EQ(run.status, 0) << tail_of(run.output);
    EXPECT_EQ(dir.read("out.c"), formatted());
    struct stat st;
    ASSERT_EQ(stat(dir.file("out.c").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.c", "out.c"}));
  }
}

TEST(RobustnessEndToEnd, DeviceDestinationIsWrittenDirectly) {
  test::TempDir dir;
  dir.write("a.c", kSource);
  test::ToolRun run = test::run_tool_binary(dir.path(), "a.c\n/dev/null\nn\nn\n");
  EXPECT_EQ(run.status, 0) << tail_of(run.output);
  EXPECT_TRUE(ends_with(run.output, "\n/dev/null\n\n########################################"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.c"}));
}

// A later failure leaves the earlier destinations written and the failing
// one untouched.
TEST(RobustnessEndToEnd, SecondDestinationFailsFirstStaysWritten) {
  test::TempDir dir;
  dir.write("a.c", kSource);
  dir.write("two.c", "old two\n");
  test::ToolRun run =
      test::run_tool_binary(dir.path(), "a.c\none.c\ny\na.c\nnowhere/two.c\nn\nn\nn\n");
  expect_failure(run);
  EXPECT_EQ(dir.read("one.c"), formatted());
  EXPECT_EQ(dir.read("two.c"), "old two\n");
}

// Only meaningful for a user whom permission bits stop: as root every file
// may be written, which the fault injection tests cover through the
// interface instead.
TEST(RobustnessEndToEnd, DestinationThatMayNotBeWritten) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  test::TempDir dir;
  dir.write("a.c", kSource);
  dir.write("out.c", "old\n");
  ASSERT_EQ(chmod(dir.file("out.c").c_str(), 0444), 0);
  test::ToolRun run = test::run_tool_binary(dir.path(), "a.c\nout.c\nn\nn\n");
  expect_failure(run);
  EXPECT_EQ(dir.read("out.c"), "old\n");
}

// The names in folder that are temporary files of a final copy.
std::vector<std::string> temporaries_in(const std::string& folder) {
  std::vector<std::string> found;
  for (const std::string& name : names_in(folder)) {
    if (name != "a.c" && name != "out.c" && name != "stdin" && name != kScratch1 &&
        name != kScratch2) {
      found.push_back(name);
    }
  }
  return found;
}

extern "C" char** environ;

// A signal that ends the tool in the middle of a final copy (Ctrl-C, a
// terminal hung up) leaves the destination as it was and no temporary file.
// What one run of the tool stopped by a signal left behind.
struct Struck {
  bool during_copy = false;  // the signal ended the tool while its temporary file existed
  bool clean = false;        // no temporary file left, destination whole
};

// Whether process pid has a file open that has no name yet in folder (an
// O_TMPFILE file shows as "folder/#inode (deleted)").
bool holds_unnamed_file(pid_t pid, const std::string& folder) {
  std::error_code error;
  const std::string prefix = folder + "/#";
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

Struck strike_final_copy(int signal_number, const std::string& source) {
  test::TempDir dir;
  dir.write("a.c", source);
  dir.write("out.c", "old\n");
  dir.write("stdin", "a.c\nout.c\nn\nn\n");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, dir.file("stdin").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  char* argv[] = {const_cast<char*>(QEL_TOOL_PATH), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, QEL_TOOL_PATH, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {};
  // Strike as soon as the temporary file exists (named, or unnamed and
  // open in the folder): the copy is under way.
  bool struck = false;
  int wstatus = 0;
  while (waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (!temporaries_in(dir.path()).empty() || holds_unnamed_file(pid, dir.path())) {
      kill(pid, signal_number);
      struck = true;
      waitpid(pid, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  std::string now = dir.read("out.c");
  Struck result;
  result.during_copy = struck && WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == signal_number;
  // Whole: the old text, or all of the new one (the rename came first).
  bool whole = now == "old\n" || now.size() > source.size();
  result.clean = temporaries_in(dir.path()).empty() && whole &&
                 (result.during_copy || (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0));
  return result;
}

// A signal that ends the tool in the middle of a final copy (Ctrl-C, a
// terminal hung up) leaves the destination as it was and no temporary file.
// A fast build may finish a small copy before the signal lands, so the
// source grows until one does.
TEST(RobustnessEndToEnd, SignalDuringTheFinalCopyLeavesNoTrace) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    std::string source;
    bool landed = false;
    for (std::size_t mib = 2; mib <= 32 && !landed; mib *= 4) {
      while (source.size() < mib * 1024 * 1024) source += kSource;
      Struck run = strike_final_copy(signal_number, source);
      EXPECT_TRUE(run.clean) << mib << " MiB";
      landed = run.during_copy;
    }
    EXPECT_TRUE(landed) << "no signal reached a final copy";
  }
}

}  // namespace
}  // namespace qel
