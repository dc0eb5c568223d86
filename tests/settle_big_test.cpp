// The settled form of texts big enough that their rounds run pipelined (each
// pass on its own thread, the round compared with its input as it comes)
// against the plain rule: passes, then trim, as whole strings, until the text
// no longer changes, then the check. Same bytes, status, rounds and line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qel/format.h"
#include "qel/line_ends.h"
#include "reference_verify.h"
#include "test_util.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::read_file;

// Files of folder joined until the text holds at least size bytes.
std::string joined(const fs::path& folder, const char* extension, std::size_t size) {
  std::vector<fs::path> files;
  if (!fs::is_directory(folder)) return {};
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() &&
        (extension == nullptr || entry.path().extension() == extension)) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  std::string text;
  while (!files.empty() && text.size() < size) {
    for (const fs::path& path : files) {
      text += read_file(path);
      if (text.size() >= size) break;
    }
  }
  return text;
}

// The settled form of a plain (LF) text by the rule itself.
FormatResult plain_rule(const std::string& source) {
  FormatResult result;
  const bool final_line_feed = !source.empty() && source.back() == '\n';
  std::string text = source;
  bool settled = false;
  for (int round = 0; round < kMaxRounds && !settled; ++round) {
    ++result.rounds;
    std::string next = trim_line_ends(format_dialogue(text, {}), final_line_feed);
    settled = next == text;
    text = std::move(next);
  }
  if (!settled) {
    result.status = FormatStatus::unsettled;
    return result;
  }
  Verification v = test::reference_verify_formatting(source, text, {});
  result.line = v.line;
  result.why = v.why;
  if (v.line != 0) {
    result.status = FormatStatus::verify_failed;
    return result;
  }
  result.text = std::move(text);
  return result;
}

void expect_rule(const std::string& source, const char* what) {
  SCOPED_TRACE(what);
  ASSERT_FALSE(is_crlf_text(source));
  const FormatResult want = plain_rule(source);
  const FormatResult got = format_settled(source, {});
  EXPECT_EQ(got.status, want.status) << describe(got) << " / " << describe(want);
  EXPECT_EQ(got.rounds, want.rounds);
  EXPECT_EQ(got.line, want.line);
  EXPECT_EQ(got.why, want.why);
  EXPECT_TRUE(got.text == want.text) << "the texts differ";
}

TEST(SettleBig, RealProgramsJoined) {
  std::string source = joined(QEL_TORTURE_SUITE, ".c", 3 << 20);
  if (source.empty()) GTEST_SKIP() << "the torture suite is not extracted";
  expect_rule(source, "unformatted");
  // Already settled: the first round confirms it.
  FormatResult settled = format_settled(source, {});
  ASSERT_EQ(settled.status, FormatStatus::ok);
  expect_rule(settled.text, "settled");
  // A round that gives a shorter or a longer text than it read.
  expect_rule(settled.text + "int x;   \n\n\n", "with a tail to trim");
  expect_rule(settled.text.substr(0, settled.text.size() - 2), "cut before its end");
}

TEST(SettleBig, FuzzSeedsJoined) {
  // Junk and fragments: whatever the verdict, the same one.
  std::string seeds = joined(fs::path(QEL_SOURCE_DIR) / "fuzz" / "corpus" / "c", nullptr, 2 << 20);
  ASSERT_GT(seeds.size(), 1u << 20);
  expect_rule(seeds, "seeds");
  // Seeds without their CRs (a CR LF text is settled on plain line feeds).
  std::string plain = seeds;
  plain.erase(std::remove(plain.begin(), plain.end(), '\r'), plain.end());
  expect_rule(plain, "seeds without CRs");
}

TEST(SettleBig, GeneratedNestingSettlesInSeveralRounds) {
  // Unbraced bodies nested in unbraced bodies take more than one round.
  std::string source;
  for (int i = 0; source.size() < (3u << 19); ++i) {
    source += "int f" + std::to_string(i) +
              "(int a){ if (a) for (;;) while (a) if (a > 1) a--; else a++;   \n"
              "#define M(x) x \\\n  + 1\n return a; }\n";
  }
  expect_rule(source, "generated");
}

}  // namespace
}  // namespace qel
