// The core's streaming check before writing against the reference that
// normalises both texts into copies: the same verdict, reason and line on the
// fuzz seeds and the real programs (when extracted), as they are and with
// CR LF line ends, plain, commented and signed, for the dialogue's text, the
// settled form, the source itself and outputs with single bytes changed,
// added or removed (which are what the check exists to catch).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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
using test::files_in;
using test::read_file;

struct Tally {
  std::size_t checked = 0;
  std::size_t rejected = 0;  // by the reference: the mutations must reach the failing paths
};

void expect_same(const std::string& source, const std::string& output, const FormatOptions& options,
                 const char* what, Tally& tally) {
  const Verification want = test::reference_verify_formatting(source, output, options);
  const Verification got = verify_formatting(source, output, options);
  ++tally.checked;
  tally.rejected += want.line != 0;
  EXPECT_EQ(got.line, want.line) << what << "\n" << test::visible(output);
  EXPECT_EQ(got.why, want.why) << what << "\n" << test::visible(output);
}

// Same seed every run, so a difference found is found again.
std::uint64_t random_state = 0x9e3779b97f4a7c15ULL;
std::uint64_t next_random() {
  random_state ^= random_state << 13;
  random_state ^= random_state >> 7;
  random_state ^= random_state << 17;
  return random_state;
}

void check_file(const fs::path& path, int mutations, Tally& tally) {
  SCOPED_TRACE(path.filename().string());
  const std::string text = read_file(path);
  FormatOptions plain;
  FormatOptions commented;
  commented.comments = true;
  FormatOptions signed_;
  signed_.comments = true;
  signed_.signature = true;
  signed_.fields.author = "A. Author";
  signed_.fields.date_created = "2026-12-25";
  for (const std::string& source : {text, lf_to_crlf(text)}) {
    for (const FormatOptions* options : {&plain, &commented, &signed_}) {
      SCOPED_TRACE(std::string(options->signature  ? "signed"
                               : options->comments ? "commented"
                                                   : "plain") +
                   (source.size() != text.size() ? ", CR LF" : ""));
      const std::string dialogue = format_dialogue(source, *options);
      expect_same(source, dialogue, *options, "the dialogue's text", tally);
      expect_same(source, source, *options, "the source itself", tally);
      const FormatResult settled = format_settled(source, *options);
      if (settled.status == FormatStatus::ok) {
        expect_same(source, settled.text, *options, "the settled form", tally);
      }
      static const char kBytes[] = " \t\n\r{};()\"'/*\\#ax0";
      for (int k = 0; k < mutations && !dialogue.empty(); ++k) {
        std::string changed = dialogue;
        const std::size_t at = next_random() % changed.size();
        const char c = kBytes[next_random() % (sizeof kBytes - 1)];
        switch (next_random() % 3) {
          case 0: changed[at] = c; break;
          case 1: changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(at), c); break;
          default: changed.erase(at, 1); break;
        }
        expect_same(source, changed, *options, "a mutated text", tally);
      }
    }
  }
}

TEST(VerifyEquivalence, FuzzSeedsAndTheirMutations) {
  std::vector<fs::path> seeds =
      files_in(fs::path(QEL_SOURCE_DIR) / "fuzz" / "corpus" / "c", nullptr);
  ASSERT_GT(seeds.size(), 100u);
  Tally tally;
  for (const fs::path& path : seeds) check_file(path, 12, tally);
  // The mutations must reach the paths that refuse, not only those that pass.
  EXPECT_GT(tally.rejected, tally.checked / 10);
  std::printf("%zu checks, %zu refused\n", tally.checked, tally.rejected);
}

// Pairs whose shared stretches hold what may change the lexer's state or the
// separation: blanks, comments, literals, escapes, splices, directives, long
// lines past sixteen bytes, and a difference right after or inside each.
TEST(VerifyEquivalence, SharedStretchesAcrossEveryState) {
  const std::string long_code = "int abcdefghijklmnop = qrstuvwxyz0123456789 + abcdefghij;";
  const struct {
    const char* source;
    const char* output;
  } pairs[] = {
      {"  a = b + c;\n", "\ta = b + c;\n"},
      {"  a = b + c;\n", "\ta = b +c;\n"},
      {"  a = b +c;\n", "\ta = b + c;\n"},
      {"  int x = 1; /* a * b / c */ y;\n", "\tint x = 1; /* a * b / c */ y;\n"},
      {"  int x = 1; /* a * b / c */ y;\n", "\tint x = 1; /* a *b / c */ y;\n"},
      {"  s = \"a  b \\\" c\";  t;\n", "\ts = \"a  b \\\" c\";  t;\n"},
      {"  s = \"a  b \\\" c\";  t;\n", "\ts = \"a  b \\\" c\"; t;\n"},
      {"  s = \"a  b \\\" c\";  t;\n", "\ts = \"a b \\\" c\";  t;\n"},
      {"  c = '\\'' + ' ';\n", "\tc = '\\'' + ' ';\n"},
      {"  x = 1; // a \\\n  b = 2;\n", "\tx = 1; // a \\\n\tb = 2;\n"},
      {"  x = 1; // a \\\n  b = 2;\n", "\tx = 1; // a\n\tb = 2;\n"},
      {"  s = \"a \\\n  b\";\n", "\ts = \"a \\\n  b\";\n"},
      {"  s = \"a \\\n  b\";\n", "\ts = \"a \\\n\tb\";\n"},
      {"#define M(x) a + \\\n  x\nint y;\n", "#define M(x) a + \\\n\tx\nint y;\n"},
      {"#define M(x) a + \\\n  x\nint y;\n", "#define M(x) a +\n\tx\nint y;\n"},
      {"  a = b / c; d = e /* f */ / g;\n", "\ta = b / c; d = e /* f */ / g;\n"},
      {"  a = b / c; d = e /* f */ / g;\n", "\ta = b / c; d = e /* f *// g;\n"},
      {"  if (a) b;   \n", "\tif (a)\n\t{\n\t\tb;\n\t}\n"},
      {"  if (a) b;   \n", "\tif (a)\n\t{\n\t\tb; }\n"},
      // Whole lines alike but for indentation, blank lines and end blanks.
      {"a;\n\n\n  b;\n  c;  \n", "a;\n\tb;\n\n\tc;\n"},
      {"a;\n  b;\n  c;\n", "a;\n\tb;\n\tc\n"},
      {"a;\n  b;\n#define X 1\n  c;\n", "a;\n\tb;\n#define X 1\n\tc;\n"},
      {"a;\n  b;\n#define X 1\n  c;\n", "a;\n\tb; #define X 1\n\tc;\n"},
      {"a;\n  b;\n#define X 1\n  c;\n", "a;\n\tb;\n#define X 1 c;\n"},
      {"#define Y 2 \\\n  b;\n  c;\n", "#define Y 2 \\\n\tb;\n\tc;\n"},
      {"a = b \\\n  c;\n  d;\n", "a = b \\\n\tc;\n\td;\n"},
      {"a\n  b;\n", "a\n\tb;\n"},
      {"a\n  b;\n", "a b;\n"},
      {"a\n  b;\n", "ab;\n"},
      {"a;\n  x = 1;\n  s = \"q\";\n  y = 2;\n", "a;\n\tx = 1;\n\ts = \"q\";\n\ty = 2;\n"},
      {"a;\n  x = 1;\n  s = \"q\";\n  y = 2;\n", "a;\n\tx = 1;\n\ts = \" q\";\n\ty = 2;\n"},
      {"a;\n  /* c\n  x = 1;\n  */ y;\n", "a;\n\t/* c\n\tx = 1;\n\t*/ y;\n"},
      // Lines that hold only a brace: added, matched, unpaired, unclosed.
      {"x;\n  y;\n", "x;\n\t{\n\ty;\n\t}\n"},
      {"x;\n  y;\n  z;\n", "x;\n\t{\n\t{\n\ty;\n\t}\n\tz;\n\t}\n"},
      {"x;\n  y;\n", "x;\n\t}\n\ty;\n"},
      {"x;\n  y;\n", "x;\n\t{\n\ty;\n"},
      {"x;\n  {0, 1},\n", "x;\n\t{\n\t0, 1},\n"},
      {"x;\n  {0, 1},\n", "x;\n\t{\n\t{0, 1},\n\t}\n"},
      {"x;\n  }\n", "x;\n\t{\n\t}\n\t}\n"},
      {"x;\n  } y;\n", "x;\n\t}\n\ty;\n"},
      {"x;\n#if A\n  y;\n#endif\n", "x;\n#if A\n\t{\n\ty;\n#endif\n\t}\n"},
      // Added braces on lines of their own around conditional lines: in one
      // branch, in each, around a whole group, across branches; spelled
      // three ways; lines that open no conditional.
      {"x;\n#if A\n  y;\n#else\n  z;\n#endif\n",
       "x;\n#if A\n\t{\n\ty;\n\t}\n#else\n\t{\n\tz;\n\t}\n#endif\n"},
      {"x;\n#if A\n  y;\n#else\n  z;\n#endif\n",
       "x;\n#if A\n\t{\n\ty;\n#else\n\tz;\n\t}\n#endif\n"},
      {"x;\n  w;\n#if A\n  y;\n#endif\n  z;\n", "x;\n\t{\n\tw;\n#if A\n\ty;\n#endif\n\t}\n\tz;\n"},
      {"x;\n  w;\n#if A\n  y;\n#endif\n  z;\n", "x;\n\t{\n\tw;\n#if A\n\ty;\n\t}\n#endif\n\tz;\n"},
      {"x;\n%:if A\n  y;\n%:endif\n", "x;\n%:if A\n\t{\n\ty;\n%:endif\n\t}\n"},
      {"x;\n%:if A\n  y;\n%:endif\n", "x;\n%:if A\n\t{\n\ty;\n\t}\n%:endif\n"},
      {"x;\n?\?=if A\n  y;\n?\?=endif\n", "x;\n?\?=if A\n\t{\n\ty;\n?\?=endif\n\t}\n"},
      {"x;\n#define M \\\n#else\n  y;\n", "x;\n\t{\n#define M \\\n#else\n\ty;\n\t}\n"},
      {"x;\n#endif\n  y;\n", "x;\n\t{\n#endif\n\ty;\n\t}\n"},
      {"a;\n  b;\n%:define X 1\n  c;\n", "a;\n\tb;\n%:define X 1\n\tc;\n"},
      {"a;\n  b;\n%:define X 1\n  c;\n", "a;\n\tb;\n%:define X 1 c;\n"},
      // A brace closing none after the source's last line.
      {"{\n  for(;;) g();\n}\n", "{\n\tfor(;;)\n\t\tg();\n}\n}\n"},
      {"{\n  for(;;) g();\n}\n\n\n", "{\n\tfor(;;)\n\t\tg();\n}\n\n}\n"},
  };
  Tally tally;
  const FormatOptions plain;
  FormatOptions commented;
  commented.comments = true;
  for (const auto& pair : pairs) {
    for (const std::string& prefix : {std::string(), long_code + "\n", "  " + long_code + "\n"}) {
      const std::string source = prefix + pair.source;
      for (const std::string& output :
           {prefix + pair.output, "\t" + prefix + pair.output, long_code + " " + pair.output}) {
        SCOPED_TRACE(test::visible(source) + " / " + test::visible(output));
        expect_same(source, output, plain, "a pair", tally);
        expect_same(source, output, commented, "a pair, commented", tally);
      }
    }
  }
  EXPECT_GT(tally.rejected, 0u);
  EXPECT_LT(tally.rejected, tally.checked);
}

TEST(VerifyEquivalence, RealProgramsAndTheirMutations) {
  std::vector<fs::path> programs = files_in(QEL_TORTURE_SUITE, ".c");
  if (programs.empty()) GTEST_SKIP() << "the torture suite is not extracted";
  Tally tally;
  for (const fs::path& path : programs) check_file(path, 4, tally);
  EXPECT_GT(tally.rejected, tally.checked / 10);
  // Joined, the programs carry the check's state (braces still open,
  // directives) from one into the next.
  std::string joined;
  for (const fs::path& path : programs) joined += read_file(path);
  const FormatOptions plain;
  expect_same(joined, format_dialogue(joined, plain), plain, "joined, the dialogue's text", tally);
  const FormatResult settled = format_settled(joined, plain);
  if (settled.status == FormatStatus::ok) {
    expect_same(joined, settled.text, plain, "joined, the settled form", tally);
  }
  std::printf("%zu checks, %zu refused\n", tally.checked, tally.rejected);
}

}  // namespace
}  // namespace qel
