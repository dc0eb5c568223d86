// qel-format where a hostile user meets it: pipes and devices given as files,
// closed standard streams, links out of the tree, folders it cannot search,
// texts nested without end, files changed while they are formatted, a
// SIGKILL in a tree, names with blanks through patch, a terminal shared by
// the progress line and the output, and output that cannot be written. Each
// case checks the status, the messages and every file left.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "proxy_file_system.h"
#include "qel/batch.h"
#include "qel/file_system.h"
#include "qel/phases.h"
#include "qel/session.h"
#include "test_util.h"

namespace qel {
namespace {

using test::TempDir;
using test::visible;

const std::string kFormat = QEL_FORMAT_PATH;
const std::string kTool = QEL_TOOL_PATH;
const std::string kRaw = "int f(int a){if(a) a++; return a;}\n";
const std::string kFormatted = "int f(int a)\n{\n\tif(a)\n\t{\n\t\ta++;\n\t}\n\treturn a;\n}\n";

// Every file under folder (links as links), by path relative to it.
std::map<std::string, std::string> tree_of(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::string name = entry.path().lexically_relative(folder).string();
    if (entry.is_symlink()) {
      files[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[name] = test::read_file(entry.path());
    } else if (!entry.is_directory()) {
      files[name] = "(special)";
    }
  }
  return files;
}

// Runs a shell command line with the built tools as $F and $T, in folder.
test::ProgramRun shell(const std::string& folder, const std::string& script,
                       std::string_view input = "") {
  return test::run_program("/bin/sh", folder, {"-c", script, "sh"}, input,
                           {"F=" + kFormat, "T=" + kTool});
}

TEST(BatchHostile, OnlyRegularFilesAreRewritten) {
  const std::vector<std::vector<std::string>> commands = {
      {"-i", "p.c"}, {"--check", "p.c"}, {"--diff", "p.c"}, {"-o", "out.c", "p.c"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args.front());
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("p.c").c_str(), 0644), 0);
    dir.write("a.c", kRaw);
    std::vector<std::string> all = args;
    all.push_back("a.c");
    if (args.front() == "-o") all.pop_back();
    // A run that opened the pipe would wait on it for ever: a writer that
    // comes and goes ends such a wait, and shows it.
    test::ProgramRun run = test::run_program(kFormat, dir.path(), all, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("qel-format: p.c: not a regular file\n"), std::string::npos) << run.err;
    auto files = tree_of(dir.path());
    EXPECT_EQ(files["p.c"], "(special)");
    EXPECT_EQ(files.count("out.c"), 0u);
    EXPECT_EQ(files["a.c"], args.front() == "-i" ? kFormatted : kRaw);
  }
  // A device, and standard input by its name.
  TempDir dir;
  test::ProgramRun run = shell(dir.path(), "echo 'x;' | \"$F\" -i /dev/null /dev/stdin");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "qel-format: /dev/null: not a regular file\n"
            "qel-format: /dev/stdin: not a regular file\n");
}

TEST(BatchHostile, ClosedStandardErrorNeverLandsInAFile) {
  TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 800; ++i) {
    names.push_back(std::to_string(1000 + i));
    names.back().insert(0, 1, 'f').append(".c");
    dir.write(names.back(), kRaw);
  }
  test::ProgramRun run = shell(dir.path(), "exec \"$F\" -i missing.c . 2>&-");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  auto files = tree_of(dir.path());
  EXPECT_EQ(files.size(), names.size());
  for (const std::string& name : names) EXPECT_EQ(files[name], kFormatted) << name;
  // The dialogue too: its scratch files are opened first.
  TempDir tool_dir;
  tool_dir.write("s.c", kRaw);
  test::ProgramRun dialogue = shell(tool_dir.path(), "exec \"$T\" 2>&- <&-");
  EXPECT_EQ(dialogue.status, 1);
  EXPECT_EQ(tree_of(tool_dir.path()), (std::map<std::string, std::string>{{"s.c", kRaw}}));
}

TEST(BatchHostile, WalkSkipsLinksToFiles) {
  TempDir dir;
  dir.write("outside.c", kRaw);
  std::filesystem::create_directory(dir.file("repo"));
  dir.write("repo/g.c", kRaw);
  std::filesystem::create_symlink("../outside.c", dir.file("repo/evil.c"));
  std::filesystem::create_symlink("/dev/null", dir.file("repo/null.c"));
  test::ProgramRun run = test::run_program(kFormat, dir.path(), {"-i", "repo"}, "");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(tree_of(dir.path()), (std::map<std::string, std::string>{
                                     {"outside.c", kRaw},
                                     {"repo/g.c", kFormatted},
                                     {"repo/evil.c", "-> ../outside.c"},
                                     {"repo/null.c", "-> /dev/null"},
                                 }));
  // Named on the command line, a link is followed as before.
  run = test::run_program(kFormat, dir.path(), {"-i", "repo/evil.c"}, "");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(dir.read("outside.c"), kFormatted);
}
using test::ProxyFileSystem;

// The real file system, with the entries of one folder that cannot be
// examined (a folder readable but not searchable), whoever runs the test.
class UnsearchableFileSystem final : public ProxyFileSystem {
 public:
  explicit UnsearchableFileSystem(std::string folder) : folder_(std::move(folder) + "/") {}
  bool examine(const std::string& path, bool follow, EntryKind* kind,
               unsigned long long* size) override {
    if (path.rfind(folder_, 0) == 0) {
      errno = EACCES;
      return false;
    }
    return real_.examine(path, follow, kind, size);
  }

 private:
  std::string folder_;
};

// Runs qel-format in-process on fs with its two output streams in files of dir.
test::ProgramRun run_in_process(FileSystem& fs, const TempDir& dir, std::vector<std::string> args) {
  int out = open(dir.file(".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = open(dir.file(".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int in = open("/dev/null", O_RDONLY);
  BatchStreams streams;
  streams.in = in;
  streams.out = out;
  streams.err = err;
  args.insert(args.begin(), "qel-format");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  test::ProgramRun run;
  run.status = batch_main(static_cast<int>(args.size()), argv.data(), fs, streams);
  ::close(in);
  ::close(out);
  ::close(err);
  run.out = dir.read(".out");
  run.err = dir.read(".err");
  std::filesystem::remove(dir.file(".out"));
  std::filesystem::remove(dir.file(".err"));
  for (std::size_t at; (at = run.err.find(dir.path() + "/")) != std::string::npos;) {
    run.err.erase(at, dir.path().size() + 1);
  }
  return run;
}

TEST(BatchHostile, WalkReportsWhatItCannotExamine) {
  TempDir dir;
  dir.write("a.c", kRaw);
  std::filesystem::create_directory(dir.file("locked"));
  dir.write("locked/b.c", kRaw);
  UnsearchableFileSystem fs(dir.file("locked"));
  for (const char* mode : {"--check", "-i"}) {
    SCOPED_TRACE(mode);
    test::ProgramRun run = run_in_process(fs, dir, {mode, "-j1", dir.path()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qel-format: locked/b.c: Permission denied\n");
  }
  EXPECT_EQ(dir.read("a.c"), kFormatted);
  EXPECT_EQ(dir.read("locked/b.c"), kRaw);
  // Where the test may lose the right itself, the real folder says the same.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(dir.file("locked").c_str(), 0644), 0);
    test::ProgramRun run = test::run_program(kFormat, dir.path(), {"--check", "."}, "");
    chmod(dir.file("locked").c_str(), 0755);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qel-format: ./locked/b.c: Permission denied\n");
  }
}

TEST(BatchHostile, DeepTextsAmongGoodOnesAreRefusedBeforeTheRounds) {
  TempDir dir;
  const std::size_t depth = 40000;
  // gcc compiles each of these.
  dir.write("braces.c",
            "int main(void)" + std::string(depth, '{') + std::string(depth, '}') + "\n");
  dir.write("parens.c",
            "int x = " + std::string(depth, '(') + "1" + std::string(depth, ')') + ";\n");
  std::string conditionals;
  for (std::size_t i = 0; i < depth; ++i) conditionals += "#if 1\n";
  conditionals += "int y;\n";
  for (std::size_t i = 0; i < depth; ++i) conditionals += "#endif\n";
  dir.write("conditionals.c", conditionals);
  // Just inside the bound, and deep only inside a comment and a literal.
  dir.write("fine.c", "int main(void)" + std::string(999, '{') + std::string(999, '}') + "\n");
  dir.write("hidden.c", "/* " + std::string(depth, '{') + " */ char *s = \"" +
                            std::string(depth, '(') + "\"; int z;\n");
  for (int i = 0; i < 30; ++i) dir.write("good" + std::to_string(10 + i) + ".c", kRaw);
  auto before = tree_of(dir.path());
  // Under a limit of address space (not with the sanitizers, which reserve
  // far more): the refusal needs no more memory than the text.
#if defined(__SANITIZE_ADDRESS__)
  const std::string limit;
#else
  const std::string limit = "ulimit -v 262144 && ";
#endif
  test::ProgramRun run = shell(dir.path(), limit + "exec \"$F\" -j4 -i .");
  EXPECT_EQ(run.status, 1);
  const std::string why =
      ": nested too deep (more than 1000 levels of braces, parentheses or conditionals); left as "
      "it is\n";
  EXPECT_EQ(run.err, "qel-format: ./braces.c: line 1" + why +
                         "qel-format: ./conditionals.c: line 1001" + why +
                         "qel-format: ./parens.c: line 1" + why);
  auto after = tree_of(dir.path());
  EXPECT_EQ(after.size(), before.size()) << "a temporary file is left";
  for (const auto& [name, text] : before) {
    SCOPED_TRACE(name);
    if (name.rfind("good", 0) == 0) {
      EXPECT_EQ(after[name], kFormatted);
    } else if (name == "fine.c" || name == "hidden.c") {
      EXPECT_NE(after[name], text);
    } else {
      EXPECT_EQ(after[name], text);
    }
  }
}
// The real file system, where a file is appended to (an editor saving, a
// generator writing) after it was read and before it is replaced; with or
// without unnamed new files.
class AppendingFileSystem final : public ProxyFileSystem {
 public:
  AppendingFileSystem(std::string victim, bool unnamed)
      : victim_(std::move(victim)), unnamed_(unnamed) {}
  int create_unnamed_beside(const std::string& target) override {
    return unnamed_ ? real_.create_unnamed_beside(target) : -1;
  }
  bool sync(int handle) override {
    if (!appended_) {
      appended_ = true;
      int fd = ::open(victim_.c_str(), O_WRONLY | O_APPEND);
      EXPECT_GE(fd, 0);
      EXPECT_EQ(::write(fd, "int late;\n", 10), 10);
      ::close(fd);
    }
    return real_.sync(handle);
  }

 private:
  std::string victim_;
  bool unnamed_;
  bool appended_ = false;
};

TEST(BatchHostile, FileChangedWhileFormattedIsLeftAsItIs) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed new files" : "named new files");
    TempDir dir;
    for (const char* name : {"a.c", "grow.c", "z.c"}) dir.write(name, kRaw);
    AppendingFileSystem fs(dir.file("grow.c"), unnamed);
    test::ProgramRun run = run_in_process(fs, dir, {"-i", "-j1", dir.path()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qel-format: grow.c: changed while it was formatted; left as it is\n");
    EXPECT_EQ(tree_of(dir.path()), (std::map<std::string, std::string>{
                                       {"a.c", kFormatted},
                                       {"grow.c", kRaw + "int late;\n"},
                                       {"z.c", kFormatted},
                                   }));
  }
}

// The real file system, where unnamed new files cannot be made at all, or
// where putting the nth one in place fails.
class UnnamedFaultFileSystem final : public ProxyFileSystem {
 public:
  explicit UnnamedFaultFileSystem(int fail_commit) : fail_commit_(fail_commit) {}
  int commits = 0;
  int create_unnamed_beside(const std::string& target) override {
    return fail_commit_ < 0 ? -1 : real_.create_unnamed_beside(target);
  }
  bool commit_unnamed(int handle, const std::string& target, bool target_exists) override {
    if (++commits == fail_commit_) {
      errno = EXDEV;
      return false;
    }
    return real_.commit_unnamed(handle, target, target_exists);
  }

 private:
  int fail_commit_;
};

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(
      std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

TEST(BatchHostile, UnnamedNewFilesFailWhole) {
  const std::vector<std::string> names = {"a.c", "b.c", "c.c"};
  // -1: none can be made, and named ones take their place.
  for (int fail_commit : {-1, 1, 2, 3}) {
    SCOPED_TRACE(fail_commit);
    TempDir dir;
    for (const std::string& name : names) dir.write(name, kRaw);
    UnnamedFaultFileSystem fs(fail_commit);
    const std::size_t descriptors = open_descriptors();
    test::ProgramRun run = run_in_process(fs, dir, {"-i", "-j1", dir.path()});
    EXPECT_EQ(open_descriptors(), descriptors);
    std::map<std::string, std::string> expected;
    for (const std::string& name : names) expected[name] = kFormatted;
    if (fail_commit < 0) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(fs.commits, 0);
    } else {
      const std::string& failed = names[static_cast<std::size_t>(fail_commit - 1)];
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "qel-format: " + failed +
                             ": cannot be written (Invalid cross-device link); left as it was\n");
      expected[failed] = kRaw;
    }
    EXPECT_EQ(tree_of(dir.path()), expected);
  }
}

TEST(BatchHostile, KilledRunLeavesNoNamedCopies) {
  TempDir dir;
  std::string source;
  for (int i = 0; i < 40; ++i) source += kRaw;
  const std::string done = test::run_program(kFormat, dir.path(), {}, source).out;
  std::vector<std::string> names;
  for (int d = 10; d < 30; ++d) {
    std::string folder = std::to_string(d);
    folder.insert(0, 1, 'd');
    std::filesystem::create_directory(dir.file(folder));
    for (int f = 100; f < 250; ++f) {
      names.push_back(folder);
      names.back().append("/f").append(std::to_string(f)).append(".c");
      dir.write(names.back(), source);
    }
  }
  TempDir io;
  io.write("stdin", "");
  pid_t pid = test::start_program(kFormat, dir.path(), {"-j4", "-i", "."}, io, true);
  ASSERT_GT(pid, 0);
  // Killed once the first files are in place, with most still to do.
  for (int polls = 0; polls < 20000 && dir.read(names.front()) == source; ++polls) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(pid, SIGKILL);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  std::size_t named = 0, formatted = 0;
  for (const auto& [name, text] : tree_of(dir.path())) {
    if (name.find(".qel-beautifier.") != std::string::npos) {
      ++named;
      continue;
    }
    if (text.empty()) continue;  // a folder
    EXPECT_TRUE(text == source || text == done) << name << " half-written";
    formatted += text == done;
  }
  // Only a file between its link and its rename has a name: one per thread at most.
  EXPECT_LE(named, 4u);
  EXPECT_GT(formatted, 0u);
}

TEST(BatchHostile, DiffOfNamesWithBlanksAppliesWithPatch) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("dir with blanks"));
  const std::vector<std::string> names = {"sp ace.c", "dir with blanks/two  blanks.c"};
  for (const std::string& name : names) dir.write(name, kRaw);
  test::ProgramRun diff =
      test::run_program(kFormat, dir.path(), {"--diff", names[0], names[1]}, "");
  EXPECT_EQ(diff.status, 0) << diff.err;
  // GNU diff's header: the name, a tab, the modification time.
  EXPECT_EQ(diff.out.rfind("--- sp ace.c\t", 0), 0u) << visible(diff.out);
  dir.write("changes.patch", diff.out);
  test::ProgramRun patch =
      test::run_program("/usr/bin/patch", dir.path(), {"-p0", "-s", "-i", "changes.patch"}, "");
  ASSERT_EQ(patch.status, 0) << patch.out << patch.err;
  for (const std::string& name : names) EXPECT_EQ(dir.read(name), kFormatted) << name;
}
// The real file system, where reading one file waits until the test lets it go.
class HoldingFileSystem final : public ProxyFileSystem {
 public:
  explicit HoldingFileSystem(std::string held) : held_(std::move(held)) {}
  void let_go() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int open_regular(const std::string& path, FileIdentity* id) override {
    if (path == held_) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return released_; });
    }
    return real_.open_regular(path, id);
  }

 private:
  std::string held_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
};

// The lines a terminal shows for what was written to it: a carriage return
// goes back to the line's start, "ESC [ K" erases to its end.
std::vector<std::string> terminal_lines(const std::string& written) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t column = 0;
  for (std::size_t i = 0; i < written.size(); ++i) {
    char c = written[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.push_back(line);
      line.clear();
      column = 0;
    } else if (written.compare(i, 3, "\x1b[K") == 0) {
      line.resize(column);
      i += 2;
    } else {
      if (column < line.size()) {
        line[column] = c;
      } else {
        line += c;
      }
      ++column;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// What a run held at one file wrote to its standard error (and to its
// standard output, when both go to the one terminal).
struct HeldRun {
  std::string written;
  int status = -1;
  bool released_on_progress = false;
};

// Runs qel-format in-process with standard error on a pseudo-terminal (and
// standard output too, when shared) or on a pipe; held.c is read only once
// the progress line names it, or after a moment where none is expected.
HeldRun run_held(bool terminal, bool shared, const std::vector<std::string>& names,
                 const std::vector<std::string>& options, const TempDir& dir) {
  int reader = -1, writer = -1;
  if (terminal) {
    winsize size{};
    size.ws_col = 200;
    size.ws_row = 24;
    if (openpty(&reader, &writer, nullptr, nullptr, &size) != 0)
      throw std::runtime_error("openpty");
  } else {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe");
    reader = ends[0];
    writer = ends[1];
  }
  HoldingFileSystem fs(dir.file("held.c"));
  BatchStreams streams;
  streams.in = open("/dev/null", O_RDONLY);
  streams.out =
      shared ? writer : open(dir.file(".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  streams.err = writer;
  // As qel-format's main() tells them.
  streams.err_is_terminal = isatty(writer) == 1;
  streams.progress_delay_ms = 0;
  std::vector<std::string> args = {"qel-format"};
  args.insert(args.end(), options.begin(), options.end());
  for (const std::string& name : names) args.push_back(dir.file(name));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  HeldRun run;
  std::thread batch([&] {
    run.status = batch_main(static_cast<int>(args.size()), argv.data(), fs, streams);
    ::close(writer);
  });
  std::thread releaser;
  if (!streams.err_is_terminal ||
      std::find(options.begin(), options.end(), "-q") != options.end()) {
    // Nothing will name it: it goes once the run has waited on it a while.
    releaser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      fs.let_go();
    });
  }
  char buffer[4096];
  for (;;) {
    ssize_t n = read(reader, buffer, sizeof buffer);
    if (n <= 0) break;  // a pseudo-terminal reports EIO once nothing holds its other end
    run.written.append(buffer, static_cast<std::size_t>(n));
    if (!run.released_on_progress && run.written.find("/" + std::to_string(names.size()) + " " +
                                                      dir.file("held.c")) != std::string::npos) {
      run.released_on_progress = true;
      fs.let_go();
    }
  }
  batch.join();
  if (releaser.joinable()) releaser.join();
  ::close(reader);
  ::close(streams.in);
  if (!shared) ::close(streams.out);
  for (std::size_t at; (at = run.written.find(dir.path() + "/")) != std::string::npos;) {
    run.written.erase(at, dir.path().size() + 1);
  }
  return run;
}

TEST(BatchHostile, ProgressLineOnlyOnATerminal) {
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "standard error a terminal" : "standard error a pipe");
    TempDir dir;
    dir.write("a.c", kRaw);
    dir.write("held.c", kRaw);
    HeldRun run = run_held(terminal, false, {"a.c", "held.c"}, {"--check"}, dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(dir.read(".out"), dir.file("a.c") + "\n" + dir.file("held.c") + "\n");
    if (terminal) {
      // The line is drawn over itself and erased at the end.
      EXPECT_NE(run.written.find("\rqel-format: 1/2 held.c\x1b[K"), std::string::npos)
          << visible(run.written);
      ASSERT_GE(run.written.size(), 4u);
      EXPECT_EQ(run.written.substr(run.written.size() - 4), "\r\x1b[K") << visible(run.written);
    } else {
      EXPECT_EQ(run.written, "");
    }
  }
  // -q: no progress line even on a terminal.
  TempDir dir;
  dir.write("held.c", kFormatted);
  HeldRun quiet = run_held(true, false, {"held.c"}, {"--check", "-q"}, dir);
  EXPECT_EQ(quiet.written, "");
  EXPECT_EQ(quiet.status, 0);
}

TEST(BatchHostile, ProgressLineNeverMeetsWhatIsWrittenOnItsTerminal) {
  TempDir dir;
  for (const char* name : {"a.c", "held.c", "z.c"}) dir.write(name, kRaw);
  // Standard output and standard error on one terminal, as in a shell.
  HeldRun run = run_held(true, true, {"a.c", "held.c", "z.c"}, {"--check", "-j1"}, dir);
  EXPECT_TRUE(run.released_on_progress) << visible(run.written);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(terminal_lines(run.written), (std::vector<std::string>{"a.c", "held.c", "z.c"}))
      << visible(run.written);
}

TEST(BatchHostile, OutputThatCannotBeWrittenIsAFailure) {
  const std::vector<std::string> commands = {"\"$F\" a.c", "\"$F\" --help", "\"$F\" --version",
                                             "\"$F\" --check a.c", "\"$F\" --diff a.c"};
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    TempDir dir;
    dir.write("a.c", kRaw);
    test::ProgramRun run = shell(dir.path(), command + " >/dev/full");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qel-format: write error: No space left on device\n");
    EXPECT_EQ(dir.read("a.c"), kRaw);
  }
  // The dialogue writes nothing once it cannot show itself.
  TempDir dir;
  dir.write("s.c", kRaw);
  test::ProgramRun run = shell(dir.path(), "exec \"$T\" >/dev/full", "s.c\nd.c\nn\nn\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "qel-beautifier: write error: No space left on device\n");
  EXPECT_EQ(tree_of(dir.path()), (std::map<std::string, std::string>{{"s.c", kRaw}}));
}

// A source that never ends (as /dev/zero) and scratch files that take 1 MiB
// before the disk is full.
class EndlessSourceFileSystem final : public FileSystem {
 public:
  long reads = 0;
  int open_read(const std::string& path) override { return path == "zero.c" ? 3 : -1; }
  int open_write(const std::string& /*path*/) override { return 4; }
  long read(int handle, unsigned char* data, std::size_t size) override {
    if (handle != 3) return -1;
    ++reads;
    std::memset(data, 'x', size);
    return static_cast<long>(size);
  }
  bool write(int /*handle*/, const unsigned char* /*data*/, std::size_t size) override {
    written += size;
    if (written <= (1u << 20)) return true;
    errno = ENOSPC;
    return false;
  }
  bool close(int /*handle*/) override { return true; }
  bool remove(const std::string& /*path*/) override { return true; }
  DestKind inspect_destination(const std::string& path, std::string* target) override {
    *target = path;
    return DestKind::missing;
  }
  int create_temp_beside(const std::string& /*target*/, std::string* /*temp_path*/) override {
    return -1;
  }
  bool commit_replacement(const std::string&, const std::string&, bool) override { return false; }

 private:
  std::size_t written = 0;
};

TEST(BatchHostile, DialogueStopsReadingOnceItsOutputFails) {
  EndlessSourceFileSystem fs;
  StringSource in("zero.c\nd.c\nn\nn\n");
  StringSink out;
  Console console(in, out);
  Session session{console, fs, {}, {}};
  EXPECT_EQ(run_tool(session), kFailureStatus);
  const std::string& text = out.text();
  EXPECT_EQ(text.substr(text.size() - std::string(kFileProblem).size()), kFileProblem)
      << visible(text.substr(text.size() > 200 ? text.size() - 200 : 0));
  // The reads stop with the writes, a few buffers after the first that failed.
  EXPECT_LT(fs.reads, 64);
}

}  // namespace
}  // namespace qel
