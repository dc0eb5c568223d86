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

// What a text leaves open, closed: as many "}", ")" and "#endif" lines as it
// opens more than it closes (counted plainly, literals and comments too).
std::string closers(const std::string& text) {
  long braces = 0, parentheses = 0, conditionals = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    braces += text[i] == '{' ? 1 : text[i] == '}' ? -1 : 0;
    parentheses += text[i] == '(' ? 1 : text[i] == ')' ? -1 : 0;
    if (text[i] == '#') {
      conditionals += text.compare(i + 1, 2, "if") == 0 ? 1 : 0;
      conditionals -= text.compare(i + 1, 5, "endif") == 0 ? 1 : 0;
    }
  }
  std::string out = "\n";
  out.append(static_cast<std::size_t>(std::max(parentheses, 0L)), ')');
  out.append(static_cast<std::size_t>(std::max(braces, 0L)), '}');
  for (long i = 0; i < conditionals; ++i) out += "\n#endif";
  return out + "\n";
}

// Files of folder joined until the text holds at least size bytes; with
// close_each, each followed by what closes what it leaves open, so that the
// whole never nests deeper than its parts.
std::string joined(const fs::path& folder, const char* extension, std::size_t size,
                   bool close_each = false) {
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
      const std::string file = read_file(path);
      text += file;
      if (close_each) text += closers(file);
      if (text.size() >= size) break;
    }
  }
  return text;
}

// The settled form of a plain (LF) text by the rule itself.
FormatResult plain_rule(const std::string& source, int max_rounds = kMaxRounds) {
  FormatResult result;
  if (std::size_t line = line_nested_beyond(source, kMaxTextNesting); line != 0) {
    result.status = FormatStatus::too_deep;
    result.line = line;
    result.why = "nested too deep";
    return result;
  }
  const bool final_line_feed = !source.empty() && source.back() == '\n';
  std::string text = source;
  bool settled = false;
  for (int round = 0; round < max_rounds && !settled; ++round) {
    ++result.rounds;
    std::string next = trim_text(tidy_passes(text), final_line_feed, true);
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

void expect_rule(const std::string& source, const char* what, int max_rounds = kMaxRounds) {
  SCOPED_TRACE(what);
  ASSERT_FALSE(is_crlf_text(source));
  const FormatResult want = plain_rule(source, max_rounds);
  FormatOptions options;
  options.max_rounds = max_rounds;
  const FormatResult got = format_settled(source, options);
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
  // Junk and fragments: whatever the verdict, the same one (and the rounds'
  // own, not the refusal of what nests too deep).
  std::string seeds =
      joined(fs::path(QEL_SOURCE_DIR) / "fuzz" / "corpus" / "c", nullptr, 2 << 20, true);
  ASSERT_GT(seeds.size(), 1u << 20);
  ASSERT_EQ(line_nested_beyond(seeds, kMaxTextNesting), 0u);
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

// unit repeated until the text holds at least size bytes.
std::string repeated(const std::string& unit, std::size_t size) {
  std::string text;
  while (text.size() < size) text += unit;
  return text;
}

// A big text's first rounds run at once; each way they can end must give
// what the rounds one after another give.
TEST(SettleBig, EveryWayTheRoundsAtOnceCanEnd) {
  struct Case {
    const char* what;
    std::string source;
    int max_rounds;
  };
  const std::string unformatted = "int f(int a){ if (a) for (;;) while (a) a--; return a; }\n";
  const std::string settled = format_settled(unformatted, {}).text;
  ASSERT_FALSE(settled.empty());
  // The most rounds any text tried takes (three: the second differs from
  // the first, the third confirms it), so the rounds at once end at every
  // one of theirs, and past them when fewer are allowed.
  const std::string three_rounds = "void f(void)\n{\n\n   \\\n if (a) /* c */\n}\n";
  const std::string refused = std::string(1, '\0') + "#define M 1\nint x;\n";
  ASSERT_EQ(format_settled(three_rounds, {}).rounds, 3);
  const Case cases[] = {
      {"the first round gives the text back", repeated(settled, 3 << 19), kMaxRounds},
      {"the second round gives the text back", repeated(unformatted, 3 << 19), kMaxRounds},
      {"the third round gives the text back", repeated(three_rounds, 3 << 19), kMaxRounds},
      {"the third round gives the text back and is the last allowed",
       repeated(three_rounds, 3 << 19), 3},
      {"the second round differs and is the last allowed", repeated(three_rounds, 3 << 19), 2},
      // The third round begins only once the second differs: here far on.
      {"the second round differs far from the start",
       repeated(settled, 3 << 19) + repeated(three_rounds, 1 << 16), kMaxRounds},
      {"too few rounds for the rounds at once", repeated(unformatted, 3 << 19), 2},
      // Braces and line feeds double it: past any reservation the size allows.
      {"a text that outgrows its reservation",
       "void g(void)\n{\n" + repeated("if(a)if(b)if(c)x;\n", 3 << 20) + "}\n", kMaxRounds},
      // A NUL byte before a "#" makes the passes end the preprocessor line
      // elsewhere: the check refuses.
      {"a text the check refuses", refused + repeated("if(a)b;\n", 3 << 19), kMaxRounds},
      {"a text the check refuses far from its start",
       repeated(settled, 3 << 19) + refused + repeated(settled, 1 << 16), kMaxRounds},
      // Unbraced bodies under alternatives of a conditional keep no braces.
      {"alternatives of a conditional far from the start",
       repeated(settled, 3 << 19) +
           read_file(fs::path(QEL_SOURCE_DIR) / "fuzz" / "corpus" / "c" /
                     "braces-conditional-alternatives") +
           repeated(settled, 1 << 16),
       kMaxRounds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(c.source.size(), 1u << 20);
    expect_rule(c.source, c.what, c.max_rounds);
  }
  // What the cases above must have reached.
  EXPECT_EQ(format_settled(cases[0].source, {}).rounds, 1);
  EXPECT_EQ(format_settled(cases[1].source, {}).rounds, 2);
  EXPECT_EQ(format_settled(cases[2].source, {}).rounds, 3);
  EXPECT_EQ(format_settled(cases[5].source, {}).rounds, 3);
  EXPECT_EQ(format_settled(cases[7].source, {}).status, FormatStatus::ok);
  EXPECT_GT(format_settled(cases[7].source, {}).text.size(), 2 * cases[7].source.size());
  EXPECT_EQ(format_settled(cases[8].source, {}).status, FormatStatus::verify_failed);
  EXPECT_EQ(format_settled(cases[9].source, {}).status, FormatStatus::verify_failed);
  EXPECT_GT(format_settled(cases[9].source, {}).line, 1000u);
  EXPECT_EQ(format_settled(cases[10].source, {}).status, FormatStatus::ok);
}

// CR LF and commented texts take the rounds one after another; the result
// is the one the rule gives on plain line feeds, written CR LF.
TEST(SettleBig, CrLfAndCommentedBigTexts) {
  const std::string unit = "int f(int a){ if (a) for (;;) while (a) a--; return a; }\n";
  const std::string plain = repeated(unit, 3 << 19);
  const std::string crlf = lf_to_crlf(plain);
  const FormatResult want = plain_rule(plain);
  ASSERT_EQ(want.status, FormatStatus::ok);
  const FormatResult got = format_settled(crlf, {});
  ASSERT_EQ(got.status, FormatStatus::ok) << describe(got);
  EXPECT_EQ(got.rounds, want.rounds);
  EXPECT_TRUE(got.text == lf_to_crlf(want.text)) << "the texts differ";

  FormatOptions commented;
  commented.comments = true;
  const FormatResult with_comments = format_settled(plain, commented);
  ASSERT_EQ(with_comments.status, FormatStatus::ok) << describe(with_comments);
  // Two settlings: at least the rounds of the plain one and one more.
  EXPECT_GT(with_comments.rounds, want.rounds);
  EXPECT_GT(with_comments.text.size(), want.text.size());
  const Verification v = test::reference_verify_formatting(plain, with_comments.text, commented);
  EXPECT_EQ(v.line, 0u) << v.why;
}

}  // namespace
}  // namespace qel
