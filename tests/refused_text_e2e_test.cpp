// The dialogue's check before writing: a formatted text that would not mean
// what its source means is not written; the destination gets the source as
// it was, standard error says why, the other pairs are still done and the run
// ends with status 1. Standard output stays the dialogue it always is.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "proxy_file_system.h"
#include "qel/file_system.h"
#include "qel/format.h"
#include "qel/line_ends.h"
#include "qel/phases.h"
#include "qel/session.h"
#include "test_util.h"

namespace qel {
namespace {

using test::expect_no_scratch;
using test::expect_output;
using test::kChoicePrompt;
using test::kDestPrompt;
using test::kSourcePrompt;
using test::processing;
using test::report;
using test::TempDir;

const std::string kSignatureQuestion = "\n\nWanna feed AUTHOR's SIGNATURE in CODE (y/n) : ";
const std::string kSignaturePrompts =
    "\nEnter Author's Name (Limit: 50 chars): "
    "\nEnter Code's Description (Limit: 180 chars): "
    "\nEnter Date of Creation (Limit: 16 chars): "
    "\nEnter Code's Feature (Limit: 180 chars): ";
const std::string kGrabbed = "\n\nLines GRABBED to CommentGenerator.";
const std::string kWritten = "\n\nWrite Generated Comments.";

// A quote that the line feed ends: the passes read the rest of the line
// otherwise than the check does, so the check refuses their text.
const std::string kBroken = "int a;\nchar *s = \"abc\nint x;\n";
const std::string kBrokenReason =
    "line 3: the formatted text would differ from the source here; copied unchanged\n";
// A whole program whose formatted text passes, braces, conditionals and all.
const std::string kGood =
    "#include <stdio.h>\nint main(void)\n{\n  int i;\n#ifdef LOUD\n  puts(\"loud\");\n#endif\n"
    "  for (i = 0; i < 3; i++) if (i) printf(\"%d\\n\", i); else puts(\"none\");\n"
    "  return 0;\n}\n";

TEST(RefusedTextEndToEnd, SourceCopiedUnchangedAndTheOtherPairsDone) {
  struct Case {
    const char* name;
    bool crlf;
    bool commented;
  } cases[] = {
      {"plain", false, false},
      {"CR LF", true, false},
      {"commented, with a signature", false, true},
      {"CR LF, commented, with a signature", true, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string broken = row.crlf ? lf_to_crlf(kBroken) : kBroken;
    const std::string good = row.crlf ? lf_to_crlf(kGood) : kGood;
    FormatOptions options;
    options.comments = options.signature = row.commented;
    // "*/" typed is stored "*|", as the dialogue stores it.
    options.fields = {"Ann", "Counts *| up", "2027-01-02", "Loops"};
    // The premise: the passes break this source (as the check reads it).
    // They see line feeds only, so the echo is the same for CR LF.
    ASSERT_NE(verify_formatting(broken, format_dialogue(broken, options), options).line, 0u)
        << "the passes no longer break this source; the test needs another";

    TempDir dir;
    dir.write("bad.c", broken);
    dir.write("good.c", good);
    dir.write("bad_out.c", "old text\n");
    const std::string answer =
        row.commented ? "y\ny\nAnn\nCounts */ up\n2027-01-02\nLoops\n" : std::string("n\n");
    const test::ProgramRun run =
        test::run_program(QEL_TOOL_PATH, dir.path(), {},
                          "bad.c\nbad_out.c\ny\ngood.c\ngood_out.c\nn\n" + answer + answer);
    const std::string commenting =
        row.commented ? kGrabbed + kSignatureQuestion + kSignaturePrompts + kWritten : "";
    EXPECT_EQ(run.status, 1);
    expect_output(run.out, test::expected_banner() + kSourcePrompt + kDestPrompt + kChoicePrompt +
                               kSourcePrompt + kDestPrompt + kChoicePrompt +
                               processing("bad.c", kBroken) + commenting +
                               processing("good.c", kGood) + commenting +
                               report({"bad_out.c", "good_out.c"}));
    EXPECT_EQ(run.err, "qel-beautifier: bad.c: " + kBrokenReason);
    EXPECT_EQ(test::visible_cr(dir.read("bad_out.c")), test::visible_cr(broken));
    EXPECT_EQ(test::visible_cr(dir.read("good_out.c")),
              test::visible_cr(format_dialogue(good, options)));
    EXPECT_EQ(dir.read("bad.c"), broken);
    expect_no_scratch(dir);
  }
}

TEST(RefusedTextEndToEnd, DestinationThatIsTheSourceKeepsItsText) {
  TempDir dir;
  dir.write("bad.c", kBroken);
  const test::ProgramRun run =
      test::run_program(QEL_TOOL_PATH, dir.path(), {}, "bad.c\nbad.c\nn\nn\n");
  EXPECT_EQ(run.status, 1);
  expect_output(run.out, test::expected_banner() + kSourcePrompt + kDestPrompt + kChoicePrompt +
                             processing("bad.c", kBroken) + report({"bad.c"}));
  EXPECT_EQ(run.err, "qel-beautifier: bad.c: " + kBrokenReason);
  EXPECT_EQ(dir.read("bad.c"), kBroken);
  expect_no_scratch(dir);
}

// The real file system, with the final scratch file read back as a text
// whose added braces cross a conditional group: "{" put in the group's
// branch, "}" after the text. So the pairing per branch is seen to reach the
// dialogue whatever the passes make.
class CrossingFileSystem final : public test::ProxyFileSystem {
 public:
  int open_read(const std::string& path) override {
    const int handle = real_.open_read(path);
    // The final scratch file is opened a second time by the check (the
    // brace inserter read it first).
    if (path == kScratch1 && ++scratch_opens_ == 2) crossed_ = handle;
    return handle;
  }
  long read(int handle, unsigned char* data, std::size_t size) override {
    if (handle != crossed_) return real_.read(handle, data, size);
    if (!loaded_) {
      unsigned char chunk[4096];
      for (long n; (n = real_.read(handle, chunk, sizeof chunk)) > 0;) {
        text_.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(n));
      }
      text_.insert(text_.find("#endif"), "{\n");
      text_ += "}\n";
      loaded_ = true;
    }
    const std::size_t n = std::min(size, text_.size() - served_);
    std::copy_n(text_.data() + served_, n, data);
    served_ += n;
    return static_cast<long>(n);
  }
  bool close(int handle) override {
    if (handle == crossed_) crossed_ = -1;
    return real_.close(handle);
  }

 private:
  int scratch_opens_ = 0;
  int crossed_ = -1;
  bool loaded_ = false;
  std::string text_;
  std::size_t served_ = 0;
};

TEST(RefusedTextEndToEnd, BracesCrossingAConditionalGroupAreRefused) {
  TempDir dir;
  const std::string source = "int a;\n#ifdef B\nint b;\n#endif\nint c;\n";
  dir.write("a.c", source);
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  StringSource typed("a.c\nout.c\nn\nn\n");
  StringSink shown, errors;
  Console console(typed, shown);
  CrossingFileSystem fs;
  Session session{console, fs, {}, {}};
  session.errors = &errors;
  const int status = run_tool(session);
  std::filesystem::current_path(saved);
  EXPECT_EQ(status, kFailureStatus);
  expect_output(shown.text(), test::expected_banner() + kSourcePrompt + kDestPrompt +
                                  kChoicePrompt + processing("a.c", source) + report({"out.c"}));
  EXPECT_EQ(errors.text(),
            "qel-beautifier: a.c: line 4: a brace added here would pair with one in another "
            "branch of a conditional; copied unchanged\n");
  EXPECT_EQ(dir.read("out.c"), source);
  expect_no_scratch(dir);
}

}  // namespace
}  // namespace qel
