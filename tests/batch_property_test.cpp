// Properties of the settled form on the fuzz seeds and on real programs (gcc's
// torture suite, when the real-program check has extracted it): every text
// qel-format writes is its own fixed point and passes the check, commented or
// not, and a run gives the same bytes with one thread as with eight.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qel/format.h"
#include "test_util.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::files_in;
using test::read_file;
using test::TempDir;
using test::visible;

const fs::path kSeeds = fs::path(QEL_SOURCE_DIR) / "fuzz" / "corpus" / "c";
const fs::path kSuite = QEL_TORTURE_SUITE;

// Checks every file; returns how many were refused (the others all hold).
std::size_t check_settled(const std::vector<fs::path>& files, bool comments) {
  std::size_t refused = 0;
  FormatOptions options;
  options.comments = comments;
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.filename().string() + (comments ? " (commented)" : ""));
    std::string source = read_file(path);
    FormatResult first = format_settled(source, options);
    if (first.status != FormatStatus::ok) {
      EXPECT_TRUE(first.text.empty());
      ++refused;
      continue;
    }
    EXPECT_LE(first.rounds, 2 * kMaxRounds);
    Verification v = verify_formatting(source, first.text, options);
    EXPECT_EQ(v.line, 0u) << v.why;
    FormatResult again = format_settled(first.text, FormatOptions{});
    EXPECT_EQ(again.status, FormatStatus::ok) << describe(again);
    EXPECT_EQ(again.text, first.text) << "not its own fixed point:\n" << visible(first.text);
    EXPECT_EQ(again.rounds, 1);
  }
  return refused;
}

TEST(BatchProperty, FuzzSeedsSettle) {
  std::vector<fs::path> seeds = files_in(kSeeds, nullptr);
  ASSERT_GT(seeds.size(), 100u);
  for (bool comments : {false, true}) {
    std::size_t refused = check_settled(seeds, comments);
    // Seeds are fragments and junk: an unclosed last body or a literal cut
    // by a line feed is refused, but most of them are formatted.
    EXPECT_LT(refused, seeds.size() / 4);
    std::printf("%zu of %zu seeds refused%s\n", refused, seeds.size(),
                comments ? " (commented)" : "");
  }
}

TEST(BatchProperty, RealProgramsSettle) {
  std::vector<fs::path> programs = files_in(kSuite, ".c");
  if (programs.empty()) GTEST_SKIP() << "the torture suite is not extracted at " << kSuite;
  for (bool comments : {false, true}) {
    EXPECT_EQ(check_settled(programs, comments), 0u) << "real programs are all formatted";
  }
}

// The built command over a folder with one thread and with eight: the same
// texts, names, messages and status; then in place with eight threads, after
// which --check finds nothing to change.
void same_for_any_jobs(const std::vector<fs::path>& files, const std::vector<std::string>& extra,
                       const std::vector<const char*>& modes = {"", "--check", "--diff"}) {
  TempDir dir;
  fs::create_directories(dir.file("tree"));
  for (const fs::path& path : files) {
    fs::copy_file(path, dir.file("tree/" + path.stem().string() + ".c"));
  }
  for (const char* mode : modes) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args = extra;
    if (*mode != '\0') args.push_back(mode);
    args.push_back("tree");
    std::vector<std::string> one = args, eight = args;
    one.insert(one.begin(), "-j1");
    eight.insert(eight.begin(), "-j8");
    test::ProgramRun a = test::run_program(QEL_FORMAT_PATH, dir.path(), one, "");
    test::ProgramRun b = test::run_program(QEL_FORMAT_PATH, dir.path(), eight, "");
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err, b.err);
    EXPECT_EQ(a.status, b.status);
  }
  std::vector<std::string> in_place = extra;
  in_place.insert(in_place.end(), {"-j8", "-i", "tree"});
  test::ProgramRun formatted = test::run_program(QEL_FORMAT_PATH, dir.path(), in_place, "");
  test::ProgramRun check = test::run_program(QEL_FORMAT_PATH, dir.path(), {"--check", "tree"}, "");
  // Only files that -i refused (and left as they were) may still change.
  std::string refused;
  for (std::size_t at = 0; (at = formatted.err.find("qel-format: ", at)) != std::string::npos;) {
    at += 12;
    std::size_t colon = formatted.err.find(": ", at);
    refused += formatted.err.substr(at, colon - at) + "\n";
  }
  std::size_t begin = 0;
  while (begin < check.out.size()) {
    std::size_t end = check.out.find('\n', begin) + 1;
    std::string name = check.out.substr(begin, end - begin);
    EXPECT_NE(refused.find(name), std::string::npos) << "still changes after -i: " << name;
    begin = end;
  }
  if (extra.empty()) {
    EXPECT_EQ(check.err, formatted.err) << "refused again, with the same message";
  }
}

TEST(BatchProperty, SeedsSameForAnyNumberOfJobs) {
  std::vector<fs::path> seeds = files_in(kSeeds, nullptr);
  ASSERT_GT(seeds.size(), 100u);
  same_for_any_jobs(seeds, {});
  same_for_any_jobs(seeds, {"-c"});
}

TEST(BatchProperty, RealProgramsSameForAnyNumberOfJobs) {
  std::vector<fs::path> programs = files_in(kSuite, ".c");
  if (programs.empty()) GTEST_SKIP() << "the torture suite is not extracted at " << kSuite;
  // The texts themselves, and their diffs (which name the changed files).
  same_for_any_jobs(programs, {}, {"", "--diff"});
  same_for_any_jobs(programs, {"--comments"}, {"", "--diff"});
}

}  // namespace
}  // namespace qel
