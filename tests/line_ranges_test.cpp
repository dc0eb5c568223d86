// Part of a text formatted: regions kept as written and line ranges. The
// expected texts come from the whole-text form of the pieces around a
// region or a range (top-level pieces format alike alone and together), so
// the rows hold no formatted text of their own.
#include "qel/line_ranges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "qel/format.h"
#include "qel/line_ends.h"
#include "test_util.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::visible;

std::string settled(const std::string& text, bool comments = false) {
  FormatOptions options;
  options.comments = comments;
  FormatResult r = format_settled(text, options);
  EXPECT_EQ(r.status, FormatStatus::ok) << describe(r) << "\n" << visible(text);
  return r.text;
}

std::string partial(const std::string& text, const std::vector<LineRange>& ranges,
                    bool comments = false) {
  FormatOptions options;
  options.comments = comments;
  FormatResult r = format_line_ranges(text, options, ranges);
  EXPECT_EQ(r.status, FormatStatus::ok) << describe(r) << "\n" << visible(text);
  if (r.status == FormatStatus::ok) {
    Verification v = verify_formatting(text, r.text, options);
    EXPECT_EQ(v.line, 0u) << v.why << "\n" << visible(r.text);
  }
  return r.text;
}

std::size_t count(const std::string& text, char c) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
}

// Unformatted top-level pieces, each whole on its own.
const std::string kF = "int f(int a){if(a) a++; return a;}\n";
const std::string kG = "int g(int b){while(b) b--;\nreturn b;}\n";
const std::string kH = "int h(int c){for(;c;) c--; return c;}\n";
const std::string kTable = "int   table[] = {\n   1,  2,\n   3,  4 };\n";

struct RegionRow {
  const char* name;
  std::string before, region, after;  // the region, markers included, is kept as written
};

TEST(KeptRegions, WrittenByteForByte) {
  // clang-format off
  const RegionRow rows[] = {
      {"block comments", kF, "/* qel-format off */\n" + kTable + kG + "/* qel-format on */\n", kH},
      {"line comments", kF, "// qel-format off\n" + kG + "// qel-format on\n", kH},
      {"clang-format's markers", kF, "// clang-format off\n" + kG + "// clang-format on\n", kH},
      {"indent's markers", kF, "/* *INDENT-OFF* */\n" + kG + "/* *INDENT-ON* */\n", kH},
      {"text around the words, blanks between them", kF,
       "/* hand aligned: qel-format  off, please */\n" + kTable + "//\tqel-format\ton -- done\n", kG},
      {"markers of different spellings pair", kF, "// clang-format off\n" + kG + "/* *INDENT-ON* */\n", kH},
      {"a second off inside a region changes nothing", kF,
       "// qel-format off\n" + kG + "// qel-format off\n" + kTable + "// qel-format on\n", kH},
      {"at the start of the file", "", "// qel-format off\n" + kG + "// qel-format on\n", kH},
      {"at the end of the file", kF, "// qel-format off\n" + kG + "// qel-format on\n", ""},
      {"unclosed: to the end of the file", kF, "// qel-format off\n" + kG + kH, ""},
      {"unclosed, without a final line feed", kF, "// qel-format off\n" + kG + "int  x ;", ""},
      {"a marker after code on its line takes the whole line", kF,
       "int  y ; /* qel-format off */\n" + kG + "int  z ; // qel-format on\n", kH},
      {"the closing marker on the opening one's line", kF, "int  y ; /* qel-format off */ /* qel-format on */\n", kG},
      {"blanks that end lines and tabs kept", kF, "// qel-format off   \n\t\tint   w ;  \n\n// qel-format on\n", kG},
  };
  // clang-format on
  for (const RegionRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string source = row.before + row.region + row.after;
    const std::string expected = (row.before.empty() ? "" : settled(row.before)) + row.region +
                                 (row.after.empty() ? "" : settled(row.after));
    const std::string got = partial(source, {});
    EXPECT_EQ(got, expected) << visible(got);
    // What is formatted is settled: a second run changes nothing.
    EXPECT_EQ(partial(got, {}), got);
  }
}

TEST(KeptRegions, CrLfLinesKept) {
  const std::string before = lf_to_crlf(kF),
                    region = lf_to_crlf("// qel-format off\n" + kTable + "// qel-format on\n"),
                    after = lf_to_crlf(kG);
  EXPECT_EQ(partial(before + region + after, {}), settled(before) + region + settled(after));
}

TEST(KeptRegions, WhatIsNoMarker) {
  // clang-format off
  const std::string rows[] = {
      "char *s = \"qel-format off\";\n" + kF,
      "char c = '*'; char *t = \"*INDENT-OFF*\";\n" + kF,
      "#define X 1 /* qel-format off */\n" + kF,
      "#if 0 // clang-format off\n#endif\n" + kF,
      "#define Y \\\n  2 /* qel-format off */\n" + kF,
      "/* qel-format offset, clang-format online, myqel-format off */\n" + kF,
      "/* qel-format on */\n" + kF,
  };
  // clang-format on
  for (const std::string& source : rows) {
    SCOPED_TRACE(source);
    EXPECT_TRUE(kept_regions(source).empty());
    EXPECT_EQ(partial(source, {}), settled(source));
  }
}

TEST(KeptRegions, Lines) {
  const std::string text =
      "int a;\n/* qel-format off */\nint b;\n/*\n * qel-format on\n */\nint c;\n// clang-format off\n";
  std::vector<LineRange> regions = kept_regions(text);
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0].first, 2u);
  EXPECT_EQ(regions[0].last, 5u);
  EXPECT_EQ(regions[1].first, 8u);
  EXPECT_EQ(regions[1].last, 8u);
}

// A region that cuts an unbraced body: no brace is added with its pair on
// the other side of the region's edge, and the region stays as written.
TEST(KeptRegions, CuttingAnUnbracedBody) {
  const std::string region = "// qel-format off\n  a++;\n// qel-format on\n";
  const std::string rows[] = {
      "int f(int a)\n{\nif (a)\n" + region + "return a;\n}\n",
      "int f(int a)\n{\nwhile (a)\n// qel-format off\n  a--;\nreturn a;\n}\n",
      "int f(int a)\n{\nif (a) a++; else\n" + region + "return a;\n}\n",
      "int f(int a)\n{\nfor (;;)\n  if (a)\n" + region + "return a;\n}\n",
  };
  for (const std::string& source : rows) {
    SCOPED_TRACE(source);
    const std::string got = partial(source, {});
    const std::size_t begin = source.find("// qel-format off");
    const std::size_t end = source.find("on\n", begin);
    const std::string kept =
        source.substr(begin, end == std::string::npos ? std::string::npos : end + 3 - begin);
    EXPECT_NE(got.find(kept), std::string::npos) << visible(got);
    // Braces added around the region's body would have to pair across its
    // edge: only the bodies outside it get theirs.
    EXPECT_EQ(count(got, '{') - count(source, '{'), count(got, '}') - count(source, '}'));
    EXPECT_EQ(got.find("{\n// qel-format off"), std::string::npos) << visible(got);
  }
}

// Skeleton comment lines go above the lines they describe outside a region,
// never inside one.
TEST(KeptRegions, SkeletonsStayOutside) {
  const std::string loops = "void k(int n){for(;n;) n--; while(n) n++;}\n";
  const std::string region = "// qel-format off\n" + loops + "// qel-format on\n";
  const std::string source = loops + region + loops;
  const std::string got = partial(source, {}, true);
  EXPECT_EQ(got, settled(loops, true) + region + settled(loops, true)) << visible(got);
  // A region that starts on a loop's line: its skeleton goes above the region.
  const std::string inline_region = "void m(int n){\nfor(;n;) /* qel-format off */ n--;\n}\n";
  const std::string commented = partial(inline_region, {}, true);
  EXPECT_NE(commented.find("for(;n;) /* qel-format off */ n--;\n}\n"), std::string::npos)
      << visible(commented);
}

// ---- Line ranges -------------------------------------------------------------

std::size_t lines_in(const std::string& text) { return count(text, '\n'); }

struct RangeRow {
  const char* name;
  std::vector<LineRange> ranges;
  std::string expected;
};

TEST(LineRanges, OnlyTheChangesThatTouchARange) {
  const std::string source = kF + kG + kH;  // lines 1, 2-3, 4
  // clang-format off
  const RangeRow rows[] = {
      {"a range of one function's lines", {{2, 3}}, kF + settled(kG) + kH},
      {"two ranges", {{1, 1}, {4, 4}}, settled(kF) + kG + settled(kH)},
      {"ranges given twice or out of order", {{4, 4}, {1, 1}, {4, 4}}, settled(kF) + kG + settled(kH)},
      {"a range past the end", {{9, 20}}, source},
      {"a range that runs past the end", {{4, 20}}, kF + kG + settled(kH)},
      {"every line", {{1, 4}}, settled(source)},
  };
  // clang-format on
  for (const RangeRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string got = partial(source, row.ranges);
    EXPECT_EQ(got, row.expected) << visible(got);
  }
}

// A range that takes part of a statement, or one line of a body that gets
// braces: the result passes the check, lines away from the range stay, and
// formatting the result whole gives the whole text's form.
TEST(LineRanges, CuttingStatementsAndBodies) {
  struct Row {
    const char* name;
    std::string source;
    LineRange range;
    std::size_t untouched_to;    // lines before this one (1-based) stay as they are
    std::size_t untouched_from;  // and so do the lines from this one on
    int added_pairs;             // brace pairs added
  };
  // clang-format off
  const Row rows[] = {
      {"a range inside a function",
       "int f(int a)\n{\nint x = a;\nwhile (x) x--;\nreturn x;\n}\n", {4, 4}, 4, 5, 1},
      {"the first line of a statement on two lines",
       "int f(int a)\n{\nint x = a +\n      a;\nreturn x; }\nint  y ;\n", {3, 3}, 3, 5, 0},
      {"the second line of a statement on two lines",
       "int f(int a)\n{\nint x = a +\n      a;\nreturn x; }\nint  y ;\n", {4, 4}, 4, 5, 0},
      {"a head without its body",
       "int f(int a)\n{\nif (a)\n  a++;\nreturn a;\n}\nint  y ;\n", {3, 3}, 3, 4, 0},
      {"a body without its head: braces around it",
       "int f(int a)\n{\nif (a)\n  a++;\nreturn a;\n}\nint  y ;\n", {4, 4}, 4, 5, 1},
      {"a head and its body",
       "int f(int a)\n{\nif (a)\n  a++;\nreturn a;\n}\nint  y ;\n", {3, 4}, 3, 5, 1},
      {"a range before a blank line adds or drops none",
       "int f(int a){if(a) a++; return a;}\n\nint  y ;\n", {1, 1}, 1, 2, 1},
      {"a range after a blank line",
       "int  y ;\n\nint f(int a){if(a) a++; return a;}\n", {3, 3}, 3, 4, 1},
      {"one line of two statements",
       "int f(int a)\n{\nif (a) a++; a--;\nreturn a;\n}\nint  y ;\n", {3, 3}, 3, 4, 1},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string got = partial(row.source, {row.range});
    EXPECT_NE(got, row.source);
    EXPECT_EQ(static_cast<int>(count(got, '{') - count(row.source, '{')), row.added_pairs)
        << visible(got);
    EXPECT_EQ(count(got, '{') - count(row.source, '{'), count(got, '}') - count(row.source, '}'));
    // The lines from untouched_from on are the source's last lines.
    std::size_t at = 0;
    for (std::size_t line = 1; line < row.untouched_from; ++line)
      at = row.source.find('\n', at) + 1;
    const std::string tail = row.source.substr(at);
    ASSERT_GE(got.size(), tail.size());
    EXPECT_EQ(got.substr(got.size() - tail.size()), tail) << visible(got);
    EXPECT_EQ(settled(got), settled(row.source));
  }
}

TEST(LineRanges, RegionsWinOverRanges) {
  const std::string region = "// qel-format off\n" + kG + "// qel-format on\n";
  const std::string source = kF + region + kH;
  EXPECT_EQ(partial(source, {{1, lines_in(source)}}), settled(kF) + region + settled(kH));
  EXPECT_EQ(partial(source, {{2, 4}}), source);
}

TEST(LineRanges, CommentedAndSignedTexts) {
  const std::string source = kF + kG + kH;
  FormatOptions options;
  options.comments = true;
  options.signature = true;
  options.fields.author = "A. Author";
  FormatResult whole = format_settled(source, options);
  ASSERT_EQ(whole.status, FormatStatus::ok);
  FormatResult all = format_line_ranges(source, options, {{1, 4}});
  EXPECT_EQ(all.text, whole.text);
  // A range away from the first line: no signature block, one function commented.
  FormatResult some = format_line_ranges(source, options, {{4, 4}});
  ASSERT_EQ(some.status, FormatStatus::ok) << describe(some);
  EXPECT_EQ(some.text, kF + kG + settled(kH, true));
}

// --lines covering every line gives the whole text's form, on every fuzz
// seed (fragments and junk) and every real program; ranges of part of a
// real program give a text that passes the check and formats whole to the
// same form.
void check_every_line(const std::vector<fs::path>& files, bool partial_ranges) {
  std::size_t regions_checked = 0;
  for (bool comments : {false, true}) {
    FormatOptions options;
    options.comments = comments;
    for (const fs::path& path : files) {
      SCOPED_TRACE(path.filename().string() + (comments ? " (commented)" : ""));
      const std::string source = test::read_file(path);
      FormatResult whole = format_line_ranges(source, options, {});
      const std::size_t lines = lines_in(source) + 1;
      FormatResult every = format_line_ranges(source, options, {{1, lines}});
      EXPECT_EQ(every.status, whole.status);
      EXPECT_EQ(every.text, whole.text);
      if (!partial_ranges || whole.status != FormatStatus::ok || !kept_regions(source).empty()) {
        continue;
      }
      FormatResult middle = format_line_ranges(source, options, {{lines / 3, 2 * lines / 3}});
      ASSERT_EQ(middle.status, FormatStatus::ok) << describe(middle);
      EXPECT_EQ(verify_formatting(source, middle.text, options).line, 0u);
      FormatResult again = format_settled(middle.text, options);
      ASSERT_EQ(again.status, FormatStatus::ok) << describe(again);
      if (!comments) {
        EXPECT_EQ(again.text, whole.text) << visible(middle.text);
      }
      // The same third kept as a region: it comes out as written, and the
      // rest passes the check.
      std::size_t begin = 0, end = 0;
      for (std::size_t line = 1, at = 0; at < source.size(); ++line) {
        if (line == lines / 3) begin = at;
        at = source.find('\n', at);
        at = at == std::string::npos ? source.size() : at + 1;
        if (line == 2 * lines / 3) end = at;
      }
      if (end <= begin) continue;
      const std::string region =
          "/* qel-format off */\n" + source.substr(begin, end - begin) + "/* qel-format on */\n";
      const std::string marked = source.substr(0, begin) + region + source.substr(end);
      if (kept_regions(marked).size() != 1) continue;  // the markers fell in a directive
      FormatResult kept = format_line_ranges(marked, options, {});
      // A marker's "*/" may end a comment early and leave text no format takes.
      if (format_settled(marked, options).status != FormatStatus::ok) continue;
      ASSERT_EQ(kept.status, FormatStatus::ok) << describe(kept);
      EXPECT_EQ(verify_formatting(marked, kept.text, options).line, 0u);
      EXPECT_NE(kept.text.find(region), std::string::npos) << visible(kept.text);
      ++regions_checked;
    }
  }
  // Most programs take the markers (a few have them end a comment early).
  if (partial_ranges) {
    EXPECT_GT(regions_checked, files.size());
  }
}

// Random ranges and regions on the fuzz seeds: whatever is kept passes the
// check, and every region comes out as written.
TEST(LineRanges, RandomRangesAndRegionsOnSeeds) {
  std::vector<fs::path> seeds =
      test::files_in(fs::path(QEL_SOURCE_DIR) / "fuzz" / "corpus" / "c", nullptr);
  ASSERT_GT(seeds.size(), 100u);
  test::Rng rng(22);
  const char* const markers[][2] = {{"/* qel-format off */", "/* qel-format on */"},
                                    {"// clang-format off", "// clang-format on"},
                                    {"/* *INDENT-OFF* */", "/* *INDENT-ON* */"}};
  std::size_t kept = 0;
  for (const fs::path& path : seeds) {
    SCOPED_TRACE(path.filename().string());
    const std::string seed = test::read_file(path);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < seed.size();) {
      const std::size_t end = std::min(seed.find('\n', at), seed.size() - 1) + 1;
      lines.push_back(seed.substr(at, end - at));
      at = end;
    }
    if (lines.empty() || lines.back().back() != '\n') continue;
    for (int round = 0; round < 4; ++round) {
      // A region of whole lines, its markers on lines of their own.
      std::string source, region;
      const std::size_t first = rng.below(lines.size() + 1);
      const std::size_t last = first + rng.below(lines.size() - first + 1);
      const bool closed = !rng.one_in(4);
      const auto& marker = markers[rng.below(3)];
      for (std::size_t k = 0; k <= lines.size(); ++k) {
        if (k == first) region = std::string(marker[0]) + "\n";
        if (k >= first && (k < last || !closed) && k < lines.size()) region += lines[k];
        if (k == last && closed) {
          region += std::string(marker[1]) + "\n";
          source += region;
        }
        if (k < lines.size() && (k < first || (closed && k >= last))) source += lines[k];
      }
      if (!closed) source += region;
      const bool comments = rng.one_in(2);
      FormatOptions options;
      options.comments = comments;
      std::vector<LineRange> ranges;
      const std::size_t n = lines_in(source);
      for (std::size_t r = rng.below(3); r > 0; --r) {
        const std::size_t a = 1 + rng.below(n), b = a + rng.below(n - a + 2);
        ranges.push_back({a, b});
      }
      FormatResult result = format_line_ranges(source, options, ranges);
      if (result.status != FormatStatus::ok) {
        EXPECT_NE(format_settled(source, options).status, FormatStatus::ok) << visible(source);
        continue;
      }
      ++kept;
      EXPECT_EQ(verify_formatting(source, result.text, options).line, 0u) << visible(source);
      // The regions found (a marker the seed puts in a literal or a
      // preprocessor line is none), each as written.
      std::vector<std::string> source_lines;
      for (std::size_t at = 0; at < source.size();) {
        const std::size_t end = std::min(source.find('\n', at), source.size() - 1) + 1;
        source_lines.push_back(source.substr(at, end - at));
        at = end;
      }
      std::size_t from = 0;
      for (const LineRange& r : kept_regions(source)) {
        std::string written;
        for (std::size_t k = r.first; k <= r.last; ++k) written += source_lines[k - 1];
        const std::size_t at = result.text.find(written, from);
        EXPECT_NE(at, std::string::npos) << "region:\n"
                                         << visible(written) << "result:\n"
                                         << visible(result.text);
        if (at != std::string::npos) from = at + written.size();
      }
    }
  }
  EXPECT_GT(kept, seeds.size());
}

TEST(LineRanges, EveryLineOfEveryFuzzSeed) {
  std::vector<fs::path> seeds =
      test::files_in(fs::path(QEL_SOURCE_DIR) / "fuzz" / "corpus" / "c", nullptr);
  ASSERT_GT(seeds.size(), 100u);
  check_every_line(seeds, false);
}

TEST(LineRanges, RealProgramsEveryLine) {
  std::vector<fs::path> programs = test::files_in(QEL_TORTURE_SUITE, ".c");
  if (programs.empty())
    GTEST_SKIP() << "the torture suite is not extracted at " << QEL_TORTURE_SUITE;
  check_every_line(programs, true);
}

}  // namespace
}  // namespace qel
