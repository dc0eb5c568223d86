// Which files the built qel-format takes: --exclude, .qel-format-ignore
// files, the files git ignores in real work trees, --no-ignore; and the
// small things of its command line: a folder with nothing to do, GNU's
// messages for an option's value, "-o -". Each run is --check on texts that
// every layout changes, so the names it lists are the files it took.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "proxy_file_system.h"
#include "qel/batch.h"
#include "qel/file_system.h"
#include "qel/ignore.h"
#include "test_util.h"

namespace qel {
namespace {

using test::TempDir;
using test::visible;

const std::string kFormat = QEL_FORMAT_PATH;
// Used to build the trees and to decide whether a test is skipped. qel-format itself looks for git
// on PATH, as the row with an empty PATH folder shows, so changing this path does not change which
// git a run asks.
const std::string kGit = "/usr/bin/git";
// A text that every layout changes.
const std::string kRaw = "int f(int a){if(a) a++; return a;}\n";
const std::string kHint = "Try 'qel-format --help' for more information.\n";

// C files (every one kRaw) and other files (path, text) under dir.
void make_tree(const TempDir& dir, const std::vector<std::string>& c_files,
               const std::vector<std::pair<std::string, std::string>>& others = {}) {
  // Parent folders are made first, so a name such as "src/vendor/x/c.c" needs no set-up of its
  // own; for folders that exist already the call does nothing.
  auto put = [&](const std::string& name, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
    dir.write(name, text);
  };
  for (const std::string& name : c_files) put(name, kRaw);
  for (const auto& [name, text] : others) put(name, text);
}

// What one --check run lists, with its messages and status.
test::ProgramRun check(const TempDir& dir, const std::string& cwd, std::vector<std::string> args,
                       const std::vector<std::string>& env = {}) {
  // --check goes in front because a row may hold "--", after which it would be taken for a file
  // name. args is a copy, so the caller's row stays as it was.
  args.insert(args.begin(), "--check");
  return test::run_program(kFormat, cwd.empty() ? dir.path() : dir.file(cwd), args, "", env);
}

TEST(BatchFiles, ExcludeAndIgnoreFiles) {
  struct Row {
    const char* name;
    std::vector<std::string> c_files;
    std::vector<std::pair<std::string, std::string>> ignore_files;
    std::string cwd;  // below the tree; "" for its top
    std::vector<std::string> args;
    // The exact standard output, order included. Names keep the spelling of the argument that led
    // to them: "." gives "./a.c", "src" gives "src/a.c". Empty means that no file was taken.
    std::string listed;
  };
  const std::string kIgnore = kIgnoreFileName;
  // clang-format off
  const std::vector<Row> rows = {
      {"--exclude skips a folder and all under it", {"src/a.c", "src/vendor/b.c", "src/vendor/x/c.c", "src/vendored.c"},
       {}, "", {"--exclude=vendor", "src"}, "src/a.c\nsrc/vendored.c\n"},
      {"a glob keeps to one level", {"a.c", "sub/b.c"}, {}, "", {"--exclude=*.c", "."}, "./sub/b.c\n"},
      {"** for any folders", {"gen_a.c", "sub/gen_b.c", "x/y/gen_c.h", "x/y/kept.c"}, {}, "",
       {"--exclude=**/gen_*", "."}, "./x/y/kept.c\n"},
      {"relative to the folder named", {"src/sub/a.c", "src/b.c"}, {}, "", {"--exclude=src/sub", "--exclude=./sub", "src"},
       "src/b.c\n"},
      {"a final / matches folders only", {"gdir/x.c", "g.c"}, {}, "", {"--exclude=g*/", "."}, "./g.c\n"},
      {"repeated", {"a.c", "b.c", "c.c"}, {}, "", {"--exclude", "a.c", "--exclude=c.c", "."}, "./b.c\n"},
      {"--exclude leaves a file named alone", {"a.c"}, {}, "", {"--exclude=a.c", "a.c"}, "a.c\n"},
      {"an ignore file in the folder named", {"a.c", "b.gen.c", "sub/c.gen.c", "vendor/d.c", "sub/vendor/e.c"},
       {{kIgnore, "*.gen.c\nvendor/\n"}}, "", {"."}, "./a.c\n"},
      {"a deeper ignore file decides first", {"x.gen.c", "sub/x.gen.c", "sub/keep.gen.c"},
       {{kIgnore, "*.gen.c\n"}, {"sub/" + kIgnore, "!keep.gen.c\n"}}, "", {"."}, "./sub/keep.gen.c\n"},
      {"nothing under a folder left out is taken back", {"vendor/keep.c", "vendor/x.c", "a.c"},
       {{kIgnore, "vendor/\n!vendor/keep.c\n"}}, "", {".", "vendor/keep.c"}, "./a.c\n"},
      {"a leading / anchors to the ignore file's folder", {"top.c", "sub/top.c"}, {{kIgnore, "/top.c\n"}}, "",
       {"."}, "./sub/top.c\n"},
      {"comments, escapes and blanks", {"note.c", "#hash.c", "trail.c", "space .c"},
       {{kIgnore, "# note.c\n\\#hash.c\ntrail.c   \nspace\\ .c\n"}}, "", {"."}, "./note.c\n"},
      {"files named, by the ignore file of a folder above", {"lib/gen.c", "lib/other.c"}, {{kIgnore, "lib/gen.c\n"}},
       "", {"lib/gen.c", "lib/other.c", "./lib/../lib/gen.c"}, "lib/other.c\n"},
      {"a file named from below the ignore file's folder", {"lib/gen.c", "lib/other.c"}, {{kIgnore, "lib/gen.c\n"}},
       "lib", {"gen.c", "other.c", "."}, "other.c\n./other.c\n"},
      {"a folder named that an ignore file leaves out", {"vendor/a.c"}, {{kIgnore, "vendor/\n"}}, "",
       {"vendor", "vendor/a.c"}, ""},
      {"the ignore file of the folder named applies below it, not to it", {"gen/a.c"}, {{"gen/" + kIgnore, "gen\n"}},
       "", {"gen"}, "gen/a.c\n"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    make_tree(dir, row.c_files, row.ignore_files);
    test::ProgramRun run = check(dir, row.cwd, row.args);
    // Every C file of the tree would be changed by formatting, so a missing name means the file
    // was skipped and an extra one that a rule did not apply.
    EXPECT_EQ(run.out, row.listed);
    EXPECT_EQ(run.err, "");
    // --check ends with 1 as soon as one file would change and with 0 when none is left to look
    // at, so the status follows from the expected list.
    EXPECT_EQ(run.status, row.listed.empty() ? 0 : 1);
  }
}

// The real file system, where the ignore files of one folder cannot be read.
class UnreadableIgnoreFileSystem final : public test::ProxyFileSystem {
 public:
  // The path is compared as text, so it must be spelled just as the run will build it from its
  // arguments; another spelling of the same file would pass through to the real file system.
  explicit UnreadableIgnoreFileSystem(std::string path) : path_(std::move(path)) {}
  int open_regular(const std::string& path, FileIdentity* id) override {
    if (path == path_) {
      // The message the test expects, "Permission denied", is the text of this errno. Faking the
      // failure here rather than by file mode makes it work for root too, whom mode bits do not
      // stop.
      errno = EACCES;
      return -1;
    }
    return real_.open_regular(path, id);
  }

 private:
  std::string path_;
};

// Runs qel-format in-process on fs and git in dir, its output streams in
// files there; paths of dir are shown relative to it.
test::ProgramRun run_in_process(FileSystem& fs, GitRunner* git, const TempDir& dir,
                                std::vector<std::string> args) {
  // The two files lie in the very folder that a run may walk. Their names have no C suffix, so
  // they are not taken as input, and they are removed again below so that they do not stay in the
  // tree.
  int out = open(dir.file(".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = open(dir.file(".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int in = open("/dev/null", O_RDONLY);
  BatchStreams streams;
  streams.in = in;
  streams.out = out;
  streams.err = err;
  streams.git = git;
  args.insert(args.begin(), "qel-format");
  // The pointers lead into the strings of args, so args must not change from here until batch_main
  // returns. As for a real main(), a null pointer ends the array and is not counted in the size
  // passed.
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
  // Removes each occurrence of the folder's path with its slash: for a folder /tmp/t,
  // "/tmp/t/locked/b.c" loses 7 characters and becomes "locked/b.c". Every pass shortens the text,
  // so the loop ends.
  for (std::string* text : {&run.out, &run.err}) {
    for (std::size_t at; (at = text->find(dir.path() + "/")) != std::string::npos;) {
      text->erase(at, dir.path().size() + 1);
    }
  }
  return run;
}

TEST(BatchFiles, AnIgnoreFileThatCannotBeReadLeavesItsFolderAlone) {
  TempDir dir;
  // The rule in the ignore file names only c.c. That b.c is left alone as well shows that an
  // unreadable ignore file closes its whole folder, and is not treated as an empty one.
  make_tree(dir, {"a.c", "locked/b.c", "locked/sub/c.c"},
            {{std::string("locked/") + kIgnoreFileName, "c.c\n"}});
  // Built from the absolute path because the runs below are given absolute paths too, and the file
  // system compares by text.
  UnreadableIgnoreFileSystem fs(dir.file("locked/") + kIgnoreFileName);
  const std::string message =
      std::string("qel-format: locked/") + kIgnoreFileName + ": Permission denied\n";
  test::ProgramRun run = run_in_process(fs, nullptr, dir, {"-i", "-j1", dir.path()});
  // Equality, not a search: the message comes once for the folder, although two C files lie below
  // it.
  EXPECT_EQ(run.err, message);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(dir.read("a.c"), kRaw) << "the other files are still done";
  EXPECT_EQ(dir.read("locked/b.c"), kRaw);
  EXPECT_EQ(dir.read("locked/sub/c.c"), kRaw);
  // A file named below it is left alone the same way.
  run = run_in_process(fs, nullptr, dir, {"-i", dir.file("locked/b.c")});
  EXPECT_EQ(run.err, message);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(dir.read("locked/b.c"), kRaw);
}

// Hermetic git runs: no user's or system's configuration, no global ignores.
std::vector<std::string> git_env(const TempDir& dir) {
  // HOME hides the user's .gitconfig, XDG_CONFIG_HOME the configuration and ignore file under
  // .config, and GIT_CONFIG_NOSYSTEM the system's file. GitEnvironment splits each entry at its
  // first "=", so keep the form NAME=value.
  return {"HOME=" + dir.path(), "XDG_CONFIG_HOME=" + dir.file(".config"), "GIT_CONFIG_NOSYSTEM=1"};
}

// Returns void because ASSERT_EQ needs that. A failure ends only this helper and marks the test as
// failed; the caller goes on with its next step.
void git(const TempDir& dir, const std::string& folder, const std::vector<std::string>& args) {
  test::ProgramRun run = test::run_program(kGit, dir.file(folder), args, "", git_env(dir));
  ASSERT_EQ(run.status, 0) << "git " << args.front() << ": " << run.err;
}

void init_repository(const TempDir& dir, const std::string& folder) {
  std::filesystem::create_directories(dir.file(folder));
  git(dir, folder, {"init", "-q"});
  // A commit needs a name and an address, and git_env hides those of the user, so they are stored
  // in the repository's own configuration.
  git(dir, folder, {"config", "user.name", "Test"});
  git(dir, folder, {"config", "user.email", "test@example.org"});
}

// A work tree with files ignored by its .gitignore, by its info/exclude, by
// a folder rule, and a nested work tree with rules of its own; a tracked
// file that matches a rule; a folder named like an option of git's.
void make_git_tree(const TempDir& dir) {
  init_repository(dir, "repo");
  make_tree(dir,
            {"repo/a.c", "repo/b.gen.c", "repo/local.c", "repo/tracked.gen.c", "repo/build/c.c",
             "repo/sub/d.c", "repo/sub/e.gen.c", "repo/--version/f.c", "repo/--version/g.gen.c",
             "repo/sub/nested/n.c", "repo/sub/nested/keep.h", "loose/x.c"},
            {{"repo/.gitignore", "build/\n*.gen.c\n"},
             {"repo/sub/nested/.gitignore", "*.c\n"},
             {"loose/.gitignore", "*.c\n"}});
  // Appends, to keep what git init put into the file. The stream is a temporary, so the line is
  // flushed and the file closed at the end of this statement, before git runs again.
  std::ofstream(dir.file("repo/.git/info/exclude"), std::ios::app) << "local.c\n";
  // Without -f git refuses to add tracked.gen.c, which matches *.gen.c. Once tracked it no longer
  // counts as ignored, so a walk takes it while b.gen.c beside it is skipped.
  git(dir, "repo", {"add", "-f", "tracked.gen.c", ".gitignore"});
  git(dir, "repo", {"commit", "-q", "-m", "start"});
  // Makes the folder a work tree of its own, so that its "*.c" hides n.c and leaves keep.h. It
  // comes after make_tree, which creates the folder, and needs no identity since nothing is
  // committed there.
  git(dir, "repo/sub/nested", {"init", "-q"});
  init_repository(dir, "other");
}

TEST(BatchFiles, FolderWalksSkipWhatGitIgnores) {
  if (access(kGit.c_str(), X_OK) != 0) GTEST_SKIP() << "no git at " << kGit;
  TempDir dir;
  make_git_tree(dir);
  // Of the eleven files in the next list six are gone: three by *.gen.c, build/c.c by the folder
  // rule, local.c by info/exclude and nested/n.c by the inner work tree's rule. Names come in byte
  // order, so "--version" stands before "a.c".
  const std::string walked =
      "repo/--version/f.c\nrepo/a.c\nrepo/sub/d.c\nrepo/sub/nested/keep.h\nrepo/tracked.gen.c\n";
  const std::string everything =
      "repo/--version/f.c\nrepo/--version/g.gen.c\nrepo/a.c\nrepo/b.gen.c\nrepo/build/c.c\n"
      "repo/local.c\nrepo/sub/d.c\nrepo/sub/e.gen.c\nrepo/sub/nested/keep.h\n"
      "repo/sub/nested/n.c\nrepo/tracked.gen.c\n";
  TempDir no_git;  // a PATH on which no git is found
  struct Row {
    const char* name;
    std::string cwd;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string listed;
  };
  // clang-format off
  const std::vector<Row> rows = {
      {"a walk skips what git ignores, each work tree by its own rules", "", {"repo"}, {}, walked},
      {"--no-ignore takes them back", "", {"--no-ignore", "repo"}, {}, everything},
      {"files named are taken", "", {"repo/b.gen.c", "repo/build/c.c"}, {}, "repo/b.gen.c\nrepo/build/c.c\n"},
      {"from a folder inside the work tree", "repo/sub", {"."}, {}, "./d.c\n./nested/keep.h\n"},
      {"a folder git ignores", "repo/build", {"."}, {}, ""},
      {"a folder git ignores, with --no-ignore", "repo/build", {"--no-ignore", "."}, {}, "./c.c\n"},
      {"a folder named as an option of git's", "repo", {"--", "--version"}, {}, "--version/f.c\n"},
      {"the variables of another repository are not followed", "",
       {"repo"}, {"GIT_DIR=" + dir.file("other/.git"), "GIT_WORK_TREE=" + dir.file("other")}, walked},
      {"without git, nothing is skipped", "", {"repo"}, {"PATH=" + no_git.path()}, everything},
      {"outside a work tree a .gitignore means nothing", "", {"loose"}, {}, "loose/x.c\n"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> env = git_env(dir);
    // The rows set only variables that git_env does not, so the order of the two parts does not
    // matter.
    env.insert(env.end(), row.env.begin(), row.env.end());
    test::ProgramRun run = check(dir, row.cwd, row.args, env);
    EXPECT_EQ(run.out, row.listed);
    // Holds for the row without git too: that git cannot be found is passed over in silence.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, row.listed.empty() ? 0 : 1);
  }
}

// The installed git, with each call's folder and arguments recorded.
class RecordingGit final : public GitRunner {
 public:
  bool run(const std::string& folder, const std::vector<std::string>& args,
           std::string* out) override {
    // Recorded before git runs, so that a call that fails is counted as well. The list has no
    // lock, so calls must come one at a time.
    calls.emplace_back(folder, args);
    return installed_git().run(folder, args, out);
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> calls;
};

// Sets the variables of git_env for this process while it lives, as they were after.
class GitEnvironment {
 public:
  // run_in_process has no environment of its own to hand over, unlike check(): the git it starts
  // sees this process's variables. The object must therefore be made before the run and outlive
  // it.
  explicit GitEnvironment(const TempDir& dir) {
    for (const std::string& entry : git_env(dir)) {
      std::string name = entry.substr(0, entry.find('='));
      const char* old = std::getenv(name.c_str());
      // The old value is copied before setenv, which may invalidate the pointer from getenv.
      // nullopt keeps "was not set" apart from "was set to nothing", which the destructor treats
      // differently.
      saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      // Skips the name and its "=": for "HOME=/tmp/t" the value starts at offset 5.
      setenv(name.c_str(), entry.c_str() + name.size() + 1, 1);
    }
  }
  ~GitEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(BatchFiles, GitIsAskedOncePerWorkTree) {
  if (access(kGit.c_str(), X_OK) != 0) GTEST_SKIP() << "no git at " << kGit;
  TempDir dir;
  make_git_tree(dir);
  GitEnvironment hermetic(dir);
  RecordingGit recording;
  // The folders overlap on purpose: repo contains the other two, and both lie in its work tree.
  // Files reached twice are listed twice, yet git may be asked for the ignored files only once.
  test::ProgramRun run = run_in_process(
      posix_file_system(), &recording, dir,
      {"--check", dir.file("repo/sub"), dir.file("repo/--version"), dir.file("repo")});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "repo/sub/d.c\nrepo/sub/nested/keep.h\nrepo/--version/f.c\nrepo/--version/f.c\n"
            "repo/a.c\nrepo/sub/d.c\nrepo/sub/nested/keep.h\nrepo/tracked.gen.c\n");
  const std::vector<std::string> where = {"rev-parse", "--show-cdup", "--show-prefix"};
  // -z ends names with NUL and leaves them unquoted, and --directory gives a wholly ignored folder
  // such as build/ as one entry. The -c setting must stand before the subcommand; it keeps git
  // from starting a file system monitor that a repository configures.
  const std::vector<std::string> list = {
      "-c",        "core.fsmonitor=false", "ls-files",   "-z", "--others",
      "--ignored", "--exclude-standard",   "--directory"};
  std::map<std::string, int> listed;  // the folders whose ignored files were listed
  for (const auto& [folder, args] : recording.calls) {
    // No name of the tree is ever an argument of git's.
    EXPECT_TRUE(args == where || args == list) << folder;
    // The same folder can be spelled in several ways, depending on the argument the walk began
    // from. canonical() gives them one key, so that a second listing would show as a count of 2.
    if (args == list) ++listed[std::filesystem::canonical(folder).string()];
  }
  const std::string top = std::filesystem::canonical(dir.file("repo")).string();
  EXPECT_EQ(listed, (std::map<std::string, int>{{top, 1}, {top + "/sub/nested", 1}}));
}

TEST(BatchFiles, NothingToDoIsSuccess) {
  TempDir dir;
  // One folder has a C file that would change but is excluded; the other has only names that are
  // not taken, .txt and .cc.
  make_tree(dir, {"excluded/a.c"}, {{"empty/notes.txt", "x;\n"}, {"empty/sub/c.cc", "x;\n"}});
  const std::vector<std::vector<std::string>> modes = {
      {}, {"-i"}, {"--check"}, {"--diff"}, {"--check", "--diff"}, {"-o", "out.c"}, {"-c", "-j3"}};
  for (const std::vector<std::string>& mode : modes) {
    for (const std::vector<std::string>& inputs :
         std::vector<std::vector<std::string>>{{"empty"}, {"--exclude=a.c", "excluded"}}) {
      std::vector<std::string> args = mode;
      args.insert(args.end(), inputs.begin(), inputs.end());
      SCOPED_TRACE(::testing::PrintToString(args));
      test::ProgramRun run = test::run_program(kFormat, dir.path(), args, "");
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.status, 0);
      // With "-o out.c" and no input, not even an empty output file may appear.
      EXPECT_FALSE(dir.exists("out.c"));
      EXPECT_EQ(dir.read("excluded/a.c"), kRaw);
    }
  }
}

TEST(BatchFiles, GnuMessagesForAnOptionsValue) {
  struct Row {
    std::vector<std::string> args;
    std::string message;
  };
  // "--che" and "--out" are unique abbreviations, and the message gives the full name. In "-qj"
  // and "-qx" the letters are read one by one, so the complaint is about the second.
  const std::vector<Row> rows = {
      {{"--check=1"}, "option '--check' doesn't allow an argument"},
      {{"--che=1"}, "option '--check' doesn't allow an argument"},
      {{"--in-place=yes", "a.c"}, "option '--in-place' doesn't allow an argument"},
      {{"--no-ignore=1"}, "option '--no-ignore' doesn't allow an argument"},
      {{"--help=all"}, "option '--help' doesn't allow an argument"},
      {{"--exclude"}, "option '--exclude' requires an argument"},
      {{"a.c", "--out"}, "option '--output' requires an argument"},
      {{"-qj"}, "option requires an argument -- 'j'"},
      {{"-o"}, "option requires an argument -- 'o'"},
      {{"--check", "-qx"}, "invalid option -- 'x'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    TempDir dir;
    test::ProgramRun run = test::run_program(kFormat, dir.path(), row.args, "");
    EXPECT_EQ(run.out, "");
    // No a.c exists in the folder, yet the rows that name it get only the option's message: the
    // command line is refused before any file is looked at. Status 2 marks this, where a failing
    // file gives 1.
    EXPECT_EQ(run.err, "qel-format: " + row.message + "\n" + kHint);
    EXPECT_EQ(run.status, 2);
  }
}

TEST(BatchFiles, OutputDashIsStandardOutput) {
  // A NUL before a preprocessor line's "#": a text the check refuses.
  const std::string refused = std::string(1, '\0') + "#define M 1\nint x;\n";
  // One text that is formatted and one that is refused, so that "-o -" is compared in success and
  // in failure. The expected results come from plain runs and are not spelled out here.
  for (const std::string& text : {kRaw, refused}) {
    SCOPED_TRACE(visible(text));
    TempDir dir;
    dir.write("a.c", text);
    // The same as with no -o, from the file and from standard input.
    const test::ProgramRun plain[2] = {test::run_program(kFormat, dir.path(), {"a.c"}, ""),
                                       test::run_program(kFormat, dir.path(), {}, text)};
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-o", "-", "a.c"}, {"--output=-", "a.c"}, {"-o", "-"}}) {
      SCOPED_TRACE(::testing::PrintToString(args));
      // Only the row {"-o", "-"} ends in "-" and so names no input file; it is compared with the
      // plain run on standard input, the two others with the one on a.c.
      const bool from_input = args.back() == "-";
      const test::ProgramRun& expected = plain[from_input ? 1 : 0];
      test::ProgramRun run = test::run_program(kFormat, dir.path(), args, from_input ? text : "");
      EXPECT_EQ(visible(run.out), visible(expected.out));
      EXPECT_EQ(run.err, expected.err);
      EXPECT_EQ(run.status, expected.status);
      EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"a.c"}) << "no file named -";
      EXPECT_EQ(dir.read("a.c"), text);
    }
  }
}

}  // namespace
}  // namespace qel
