// The files a run touches, met by the built tool: concurrent runs in one
// folder, whatever stands at the scratch names beforehand, scratch files
// named as source or destination, names taken as typed, and the extended
// attributes of a replaced destination. Each case checks the status, the
// whole console text, every name left in the folder, and that `victim`, a
// file the run must never touch, is intact.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qel/phases.h"
#include "qel/records.h"
#include "test_util.h"

namespace qel {
namespace {

using test::expect_output;
using test::formatted;
using test::kBadSource;
using test::kChoicePrompt;
using test::kCommentQuestion;
using test::kDestPrompt;
using test::kSourcePrompt;
using test::names_in;
using test::processing;
using test::report;
using test::TempDir;

constexpr std::string_view kVictimText = "victim: nobody may change this text\n";

// A source of some size, different for each seed, so that concurrent runs
// overlap and would show each other's text if they shared scratch files.
std::string source_text(int seed, std::size_t lines = 40) {
  std::string text = "#include <stdio.h>\n/* source " + std::to_string(seed) + " */\nint f" +
                     std::to_string(seed) + "(int n)\n{\n  int s = 0;\n";
  for (std::size_t i = 0; i < lines; ++i) {
    std::string k = std::to_string(seed * 1000 + static_cast<int>(i));
    text +=
        "  for (int i = 0; i < n; i++) if (i % 3) s += " + k + "; else s -= \"" + k + "\"[0];\n";
  }
  return text + "  return s;\n}\n";
}

// The whole console text of a run of one pair, answered no twice.
std::string one_pair_dialogue(const std::string& source_name, const std::string& text,
                              const std::string& dest_name) {
  return test::expected_banner() + kSourcePrompt + kDestPrompt + kChoicePrompt +
         processing(source_name, text) + report({dest_name});
}

// A successful run of one pair: status 0, the whole dialogue, and the
// destination holding the formatted source.
void expect_one_pair_run(const test::ToolRun& run, const TempDir& dir,
                         const std::string& source_name, const std::string& text,
                         const std::string& dest_name) {
  EXPECT_EQ(run.status, 0);
  expect_output(run.output, one_pair_dialogue(source_name, text, dest_name));
  EXPECT_EQ(dir.read(dest_name), formatted(text));
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Polls until done() holds or a minute has passed, so that a run that never
// gets there fails the test rather than stalling it.
void wait_until(const std::function<bool()>& done) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A started run of the built tool, its standard output and error in files.
class Started {
 public:
  Started(const std::string& folder, std::string_view input) {
    io_.write("stdin", input);
    pid_ = test::start_program(QEL_TOOL_PATH, folder, {}, io_, true);
  }

  // Waits for the run; a run still going after a minute is stopped and
  // reported as hanging (status -1), so that a hang fails the test rather
  // than stalling it.
  test::ToolRun wait() {
    test::ToolRun run;
    if (pid_ < 0) return run;
    int wstatus = 0;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (waitpid(pid_, &wstatus, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > give_up) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &wstatus, 0);
        pid_ = -1;
        run.output = io_.read("stdout");
        return run;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pid_ = -1;
    run.output = io_.read("stdout");
    run.status = test::exit_status(wstatus);
    return run;
  }
  std::string errors() const { return io_.read("stderr"); }
  std::string output_so_far() const { return io_.read("stdout"); }
  void stop(int signal_number) const {
    if (pid_ > 0) kill(pid_, signal_number);
  }

 private:
  TempDir io_;
  pid_t pid_ = -1;
};

test::ToolRun run_tool(const std::string& folder, std::string_view input) {
  Started started(folder, input);
  test::ToolRun run = started.wait();
  EXPECT_NE(run.status, -1) << "the tool hung";
  return run;
}

// Runs started together in one folder, each on its own source and
// destination, give the same console text and destinations as each run
// alone, every time; the waiting word, if any, goes to standard error only.
TEST(ScratchFilesEndToEnd, ConcurrentRunsInOneFolderAreSerialised) {
  constexpr int kRuns = 4;
  constexpr int kRounds = 15;
  TempDir dir;
  dir.write("victim", kVictimText);
  std::vector<std::string> expected_names = {"victim"};
  std::vector<std::string> texts;
  for (int i = 0; i < kRuns; ++i) {
    texts.push_back(source_text(i, 400));
    dir.write("in" + std::to_string(i) + ".c", texts.back());
    expected_names.push_back("in" + std::to_string(i) + ".c");
    expected_names.push_back("out" + std::to_string(i) + ".c");
  }
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::unique_ptr<Started>> runs;
    for (int i = 0; i < kRuns; ++i) {
      std::string n = std::to_string(i);
      // Half the runs ask for comments, so that the runs differ in length.
      std::string answers = i % 2 ? "y\nn\n" : "n\n";
      runs.push_back(
          std::make_unique<Started>(dir.path(), "in" + n + ".c\nout" + n + ".c\nn\n" + answers));
    }
    for (int i = 0; i < kRuns; ++i) {
      SCOPED_TRACE("run " + std::to_string(i));
      test::ToolRun run = runs[static_cast<std::size_t>(i)]->wait();
      ASSERT_EQ(run.status, 0) << test::visible(
          run.output.substr(run.output.size() > 300 ? run.output.size() - 300 : 0));
      std::string n = std::to_string(i);
      std::string errors = runs[static_cast<std::size_t>(i)]->errors();
      EXPECT_TRUE(errors.empty() || errors.find("waiting") != std::string::npos) << errors;
      if (i % 2 == 0) {
        expect_output(run.output,
                      one_pair_dialogue("in" + n + ".c", texts[static_cast<std::size_t>(i)],
                                        "out" + n + ".c"));
        EXPECT_EQ(dir.read("out" + n + ".c"), formatted(texts[static_cast<std::size_t>(i)]));
      }
    }
    // The commented runs against a run of the same input alone.
    for (int i = 1; i < kRuns; i += 2) {
      std::string n = std::to_string(i);
      TempDir alone;
      alone.write("in" + n + ".c", texts[static_cast<std::size_t>(i)]);
      test::ToolRun single = run_tool(alone.path(), "in" + n + ".c\nout" + n + ".c\nn\ny\nn\n");
      ASSERT_EQ(single.status, 0);
      EXPECT_EQ(dir.read("out" + n + ".c"), alone.read("out" + n + ".c")) << "run " << i;
    }
    EXPECT_EQ(names_in(dir.path()), sorted(expected_names));
    EXPECT_EQ(dir.read("victim"), kVictimText);
  }
}

// While another holds the folder's lock, a run holds its whole queue
// dialogue, says on standard error that it waits, and makes no scratch file;
// once the lock is free it goes on, and its standard output is the dialogue
// of a run alone, byte for byte.
TEST(ScratchFilesEndToEnd, RunWaitsForTheFolderLockAfterItsDialogue) {
  const std::string text = source_text(12);
  TempDir dir;
  dir.write("a.c", text);
  dir.write("victim", kVictimText);
  int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(flock(folder, LOCK_EX), 0);
  Started started(dir.path(), "a.c\nout.c\nn\nn\n");
  // Wait (without a time limit of the tool's own) until the run says it waits.
  wait_until([&] { return started.errors().find("waiting") != std::string::npos; });
  EXPECT_NE(started.errors().find("waiting"), std::string::npos) << started.errors();
  EXPECT_EQ(started.output_so_far(),
            test::expected_banner() + kSourcePrompt + kDestPrompt + kChoicePrompt);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.c", "victim"}));
  ASSERT_EQ(flock(folder, LOCK_UN), 0);
  close(folder);
  test::ToolRun run = started.wait();
  expect_one_pair_run(run, dir, "a.c", text, "out.c");
  EXPECT_EQ(dir.read("victim"), kVictimText);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.c", "out.c", "victim"}));
}

// A run that ends by a signal gives the lock back: the next run goes on.
TEST(ScratchFilesEndToEnd, RunEndedByASignalFreesTheFolder) {
  const std::string text = source_text(13);
  TempDir dir;
  dir.write("a.c", text);
  dir.write("victim", kVictimText);
  int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(flock(folder, LOCK_EX), 0);
  // The first run waits behind the test's lock, the second behind both.
  Started first(dir.path(), "a.c\none.c\nn\nn\n");
  wait_until([&] { return !first.errors().empty(); });
  ASSERT_EQ(flock(folder, LOCK_UN), 0);
  close(folder);
  first.stop(SIGTERM);
  test::ToolRun stopped = first.wait();
  Started second(dir.path(), "a.c\ntwo.c\nn\nn\n");
  test::ToolRun run = second.wait();
  expect_one_pair_run(run, dir, "a.c", text, "two.c");
  EXPECT_EQ(dir.read("victim"), kVictimText);
  // The stopped run may have finished before the signal landed.
  std::vector<std::string> left = {"a.c", "two.c", "victim"};
  if (stopped.status == 0) left.push_back("one.c");
  EXPECT_EQ(names_in(dir.path()), sorted(left));
}

// What may stand at the scratch names before a run: links to `victim`, a
// dangling link, a second name of `victim`, a named pipe. Each is removed, not
// written through or waited on; the run is what it is in an empty folder.
TEST(ScratchFilesEndToEnd, WhateverStandsAtTheScratchNamesIsReplaced) {
  enum class Thing { symlink, dangling, hard_link, pipe, file };
  struct Row {
    const char* name;
    Thing at_first;
    Thing at_second;
  } rows[] = {
      {"symbolic links to victim", Thing::symlink, Thing::symlink},
      {"dangling links", Thing::dangling, Thing::dangling},
      {"hard link at the first, symbolic at the second", Thing::hard_link, Thing::symlink},
      {"hard links at both", Thing::hard_link, Thing::hard_link},
      {"pipe at the second", Thing::file, Thing::pipe},
      {"pipe at the first", Thing::pipe, Thing::file},
      {"pipes at both", Thing::pipe, Thing::pipe},
  };
  const std::string text = source_text(7);
  for (bool commented : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (commented ? ", commented" : ""));
      TempDir dir;
      dir.write("a.c", text);
      dir.write("out.c", "old\n");
      dir.write("victim", kVictimText);
      for (auto [scratch, thing] :
           {std::pair{kScratch1, row.at_first}, std::pair{kScratch2, row.at_second}}) {
        std::string at = dir.file(scratch);
        switch (thing) {
          case Thing::symlink: ASSERT_EQ(symlink("victim", at.c_str()), 0); break;
          case Thing::dangling: ASSERT_EQ(symlink("gone", at.c_str()), 0); break;
          case Thing::hard_link: ASSERT_EQ(link(dir.file("victim").c_str(), at.c_str()), 0); break;
          case Thing::pipe: ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); break;
          case Thing::file: dir.write(scratch, "left over\n"); break;
        }
      }
      TempDir reference;
      reference.write("a.c", text);
      std::string answers = commented ? "a.c\nout.c\nn\ny\nn\n" : "a.c\nout.c\nn\nn\n";
      test::ToolRun expected = run_tool(reference.path(), answers);
      test::ToolRun run = run_tool(dir.path(), answers);
      EXPECT_EQ(run.status, 0);
      expect_output(run.output, expected.output);
      EXPECT_EQ(dir.read("out.c"), reference.read("out.c"));
      if (!commented) expect_output(run.output, one_pair_dialogue("a.c", text, "out.c"));
      EXPECT_EQ(dir.read("victim"), kVictimText);
      struct stat st;
      ASSERT_EQ(stat(dir.file("victim").c_str(), &st), 0);
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.c", "out.c", "victim"}));
    }
  }
}

// A folder at a scratch name cannot be removed: the run ends with the
// message and status 1 before the destination is touched.
TEST(ScratchFilesEndToEnd, FolderAtAScratchNameEndsTheRun) {
  struct Row {
    const char* folder;
    std::string last_progress;
  } rows[] = {
      {kScratch1, "\nFile Processing Starts : a.c\n"},
      {kScratch2, "\nFile Processing Starts : a.c\n\n\nC Code Enhanced To LEVEL#1"},
  };
  const std::string text = source_text(3);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    TempDir dir;
    dir.write("a.c", text);
    dir.write("out.c", "old\n");
    dir.write("victim", kVictimText);
    std::filesystem::create_directory(dir.file(row.folder));
    dir.write(std::string(row.folder) + "/inside", "kept\n");
    test::ToolRun run = run_tool(dir.path(), "a.c\nout.c\nn\nn\n");
    EXPECT_EQ(run.status, kFailureStatus);
    expect_output(run.output, test::expected_banner() + kSourcePrompt + kDestPrompt +
                                  kChoicePrompt + row.last_progress + kFileProblem);
    EXPECT_EQ(dir.read("out.c"), "old\n");
    EXPECT_EQ(dir.read("a.c"), text);
    EXPECT_EQ(dir.read("victim"), kVictimText);
    EXPECT_EQ(dir.read(std::string(row.folder) + "/inside"), "kept\n");
    // The scratch file made before the failure stays, as after any failure.
    std::vector<std::string> left = {"a.c", "out.c", "victim", row.folder};
    if (row.folder == std::string(kScratch2)) left.push_back(kScratch1);
    EXPECT_EQ(names_in(dir.path()), sorted(left));
  }
}

// A source that names a scratch file of the folder, directly or through
// links, gets the source error and the prompt again; such a destination gets
// its prompt again. The next good pair is then processed as usual.
TEST(ScratchFilesEndToEnd, ScratchFilesAreRefusedAsSourceAndDestination) {
  const std::string text = source_text(5);
  struct Row {
    const char* name;
    std::string typed;
    std::string after_banner;
  } rows[] = {
      {"first scratch as source", "~tmpI1\na.c\nout.c\nn\nn\n",
       kSourcePrompt + kBadSource + kSourcePrompt + kDestPrompt + kChoicePrompt},
      {"second scratch as source, by a path", "./~tmpI2\nsub/../~tmpI1\na.c\nout.c\nn\nn\n",
       kSourcePrompt + kBadSource + kSourcePrompt + kBadSource + kSourcePrompt + kDestPrompt +
           kChoicePrompt},
      {"a link to a scratch file as source", "link1.c\nchain.c\na.c\nout.c\nn\nn\n",
       kSourcePrompt + kBadSource + kSourcePrompt + kBadSource + kSourcePrompt + kDestPrompt +
           kChoicePrompt},
      {"scratch files as destination", "a.c\n~tmpI2\n./~tmpI1\nout.c\nn\nn\n",
       kSourcePrompt + kDestPrompt + kDestPrompt + kDestPrompt + kChoicePrompt},
      {"links to scratch files as destination", "a.c\nlink2.c\nchain.c\nout.c\nn\nn\n",
       kSourcePrompt + kDestPrompt + kDestPrompt + kDestPrompt + kChoicePrompt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    dir.write("a.c", text);
    dir.write("victim", kVictimText);
    // Scratch files left by an earlier failed run, holding C text.
    dir.write(kScratch1, "int left1;\n");
    dir.write(kScratch2, "int left2;\n");
    std::filesystem::create_directory(dir.file("sub"));
    ASSERT_EQ(symlink("~tmpI1", dir.file("link1.c").c_str()), 0);
    ASSERT_EQ(symlink("~tmpI2", dir.file("link2.c").c_str()), 0);
    ASSERT_EQ(symlink("sub/../link1.c", dir.file("chain.c").c_str()), 0);
    test::ToolRun run = run_tool(dir.path(), row.typed);
    EXPECT_EQ(run.status, 0);
    expect_output(run.output, test::expected_banner() + row.after_banner + processing("a.c", text) +
                                  report({"out.c"}));
    EXPECT_EQ(dir.read("out.c"), formatted(text));
    EXPECT_EQ(dir.read("a.c"), text);
    EXPECT_EQ(dir.read("victim"), kVictimText);
    // The links stay links and dangle now: the scratch files went at the end.
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"a.c", "chain.c", "link1.c", "link2.c", "out.c", "sub",
                                        "victim"}));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link1.c")));
  }
}

// A scratch name in another folder is an ordinary file there.
TEST(ScratchFilesEndToEnd, ScratchNamesOfAnotherFolderAreOrdinaryFiles) {
  const std::string text = source_text(6);
  TempDir dir;
  std::filesystem::create_directory(dir.file("sub"));
  dir.write("sub/~tmpI1", text);
  dir.write("victim", kVictimText);
  test::ToolRun run = run_tool(dir.path(), "sub/~tmpI1\nsub/~tmpI2\nn\nn\n");
  expect_one_pair_run(run, dir, "sub/~tmpI1", text, "sub/~tmpI2");
  EXPECT_EQ(names_in(dir.file("sub")), (std::vector<std::string>{"~tmpI1", "~tmpI2"}));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"sub", "victim"}));
}

// Names are used as typed: "*/" is a folder whose name ends in "*"; the bar
// rule belongs to the signature answers, which keep it.
TEST(ScratchFilesEndToEnd, NamesWithAStarBeforeASlashAreTakenAsTyped) {
  const std::string text = source_text(8);
  TempDir dir;
  std::filesystem::create_directory(dir.file("d*"));
  std::filesystem::create_directory(dir.file("s*"));
  dir.write("s*/in.c", text);
  dir.write("victim", kVictimText);
  test::ToolRun run = run_tool(dir.path(), "s*/in.c\nd*/out.c\nn\nn\n");
  expect_one_pair_run(run, dir, "s*/in.c", text, "d*/out.c");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"d*", "s*", "victim"}));
  EXPECT_EQ(names_in(dir.file("d*")), (std::vector<std::string>{"out.c"}));

  // A signature answer still has its "*/" stored as "*|".
  TempDir signed_dir;
  signed_dir.write("a.c", "int a;\n");
  run = run_tool(signed_dir.path(), "a.c\nout.c\nn\ny\ny\nA*/B\nx\ny\nz\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(signed_dir.read("out.c").find("A*|B"), std::string::npos);
}

// A typed name holding a NUL is refused like an over-long one: a cut name
// would name another file ("a" for "a<NUL>.c").
TEST(ScratchFilesEndToEnd, NameWithANulIsRefused) {
  using namespace std::string_literals;
  const std::string text = source_text(9);
  TempDir dir;
  dir.write("a", "int cut;\n");
  dir.write("a.c", text);
  dir.write("out", "old out\n");
  dir.write("victim", kVictimText);
  test::ToolRun run = run_tool(dir.path(), "a\0.c\na.c\nout\0.c\nout.c\nn\nn\n"s);
  EXPECT_EQ(run.status, 0);
  expect_output(run.output, test::expected_banner() + kSourcePrompt + kBadSource + kSourcePrompt +
                                kDestPrompt + kDestPrompt + kChoicePrompt +
                                processing("a.c", text) + report({"out.c"}));
  EXPECT_EQ(dir.read("out.c"), formatted(text));
  EXPECT_EQ(dir.read("out"), "old out\n");
  EXPECT_EQ(dir.read("a"), "int cut;\n");
  EXPECT_EQ(dir.read("victim"), kVictimText);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "a.c", "out", "out.c", "victim"}));
}

// The replaced destination keeps its extended attributes, as its bits.
TEST(ScratchFilesEndToEnd, ReplacedDestinationKeepsItsExtendedAttributes) {
  const std::string text = source_text(10);
  TempDir dir;
  dir.write("a.c", text);
  dir.write("out.c", "old\n");
  dir.write("victim", kVictimText);
  const std::string value = "kept across the replace";
  if (setxattr(dir.file("out.c").c_str(), "user.qel.test", value.data(), value.size(), 0) != 0) {
    GTEST_SKIP() << "the temporary folder's file system takes no user attributes (errno " << errno
                 << ")";
  }
  ASSERT_EQ(setxattr(dir.file("out.c").c_str(), "user.qel.empty", "", 0, 0), 0);
  ASSERT_EQ(chmod(dir.file("out.c").c_str(), 0640), 0);
  test::ToolRun run = run_tool(dir.path(), "a.c\nout.c\nn\nn\n");
  expect_one_pair_run(run, dir, "a.c", text, "out.c");
  std::string got(64, '\0');
  ssize_t n = getxattr(dir.file("out.c").c_str(), "user.qel.test", got.data(), got.size());
  ASSERT_GE(n, 0) << "the attribute is gone";
  got.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(got, value);
  EXPECT_EQ(getxattr(dir.file("out.c").c_str(), "user.qel.empty", nullptr, 0), 0);
  struct stat st;
  ASSERT_EQ(stat(dir.file("out.c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.read("victim"), kVictimText);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.c", "out.c", "victim"}));
}

// Scratch files are readable and writable by their owner alone while they
// exist; a run stopped in the middle shows them.
TEST(ScratchFilesEndToEnd, ScratchFilesAreTheOwnersAlone) {
  const std::string text = source_text(11);
  TempDir dir;
  dir.write("a.c", text);
  dir.write("victim", kVictimText);
  // The destination's folder does not exist, so the run fails at the final
  // copy and leaves its scratch files.
  test::ToolRun run = run_tool(dir.path(), "a.c\nnowhere/out.c\nn\nn\n");
  EXPECT_EQ(run.status, kFailureStatus);
  for (const char* scratch : {kScratch1, kScratch2}) {
    SCOPED_TRACE(scratch);
    struct stat st;
    ASSERT_EQ(lstat(dir.file(scratch).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(dir.read("victim"), kVictimText);
  EXPECT_EQ(names_in(dir.path()), sorted({"a.c", kScratch1, kScratch2, "victim"}));
}

}  // namespace
}  // namespace qel
