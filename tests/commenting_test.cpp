// The comment point collector, the comment writer and the signature dialogue.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "qel/character_pass.h"
#include "qel/file_system.h"
#include "qel/phases.h"
#include "test_util.h"

namespace qel {
namespace {

using test::visible;

using PointList = std::vector<std::pair<std::int32_t, std::string>>;

const std::string kFor = "//LOOP :: for -> ";
const std::string kIf = "//CONDITION :: if -> ";
const std::string kWhile = "//LOOP :: while -> ";
const std::string kDo = "//LOOP :: do -> ";
const std::string kSwitch = "//LOOP :: switch -> ";

PointList as_list(const std::vector<CommentPoint>& points) {
  PointList list;
  for (const CommentPoint& point : points) list.emplace_back(point.line, point.text);
  return list;
}

std::string show(const PointList& list) {
  std::string text;
  for (const auto& [line, comment] : list) text += std::to_string(line) + " " + comment + "|\n";
  return text;
}

PointList collect(std::string_view text) {
  StringSource in(text);
  return as_list(collect_comment_points_stream(in));
}

// Hands out a text a few bytes at a time, so that words, comments and
// literals are cut by the ends of the buffers.

constexpr std::size_t kChunkSizes[] = {1, 2, 3, 5};

std::vector<CommentPoint> points_of(const PointList& list) {
  std::vector<CommentPoint> points;
  for (const auto& [line, comment] : list) points.push_back(CommentPoint{line, comment});
  return points;
}

void expect_text(const std::string& actual, const std::string& expected) {
  EXPECT_EQ(actual, expected) << "actual:\n" << visible(actual) << "\nexpected:\n" << visible(expected);
}

// The formatted text of a small program, as the indenter leaves it (lines
// numbered from 0 on the right).
const std::string kExampleText =
    "#include<stdio.h>\n"        // 0
    "int main()\n"               // 1
    "{\n"                        // 2
    "\tint i,done=0;\n"          // 3
    "\tfor(i=0;i<3;i++)\n"       // 4
    "\t{\n"                      // 5
    "\t\tprintf(\"if %d\\n\",i);\n"  // 6
    "\t}\n"                      // 7
    "\twhile(!done)\n"           // 8
    "\t{\n"                      // 9
    "\t\tdone=1;\n"              // 10
    "\t}\n"                      // 11
    "\treturn 0;\n"              // 12
    "}\n";                       // 13

TEST(CollectCommentPoints, FindsTheControlKeywordsOfAText) {
  struct Case {
    const char* name;
    std::string text;
    PointList points;
  } cases[] = {
      {"the formatted program", kExampleText,
       {{3, kDo}, {4, kFor}, {8, kWhile}, {8, kDo}, {10, kDo}}},
      {"no keyword", "int main()\n{\nreturn 0;\n}\n", {}},
      {"empty text", "", {}},
      {"a keyword on the first line", "if(a)\nx;\n", {{0, kIf}}},
      {"every keyword", "for if while do switch\n", {{0, kFor}, {0, kIf}, {0, kWhile}, {0, kDo}, {0, kSwitch}}},
      {"else is never a point", "else\nx;\n", {}},
      {"the last line has no line feed", "x;\ny;\nswitch(c)", {{2, kSwitch}}},
      // A run counts as soon as it reaches a keyword, and at most once.
      {"runs that begin with a keyword", "double done;\nformat forever\n#ifdef X\nswitches\n",
       {{0, kDo}, {0, kDo}, {1, kFor}, {1, kFor}, {2, kIf}, {3, kSwitch}}},
      {"a keyword after other letters or with a capital", "undo elif For IF While\n", {}},
      {"capitals, digits and underscores end a run", "_if x1for Xwhile 9do\n",
       {{0, kIf}, {0, kFor}, {0, kWhile}, {0, kDo}}},
      {"a long run then a keyword", "abcdefghijklmnop;if\nswitchboard\n", {{0, kIf}, {1, kSwitch}}},
      {"keywords in comments", "// if for\n/* while\ndo */ switch\n", {{2, kSwitch}}},
      {"keywords in literals", "s=\"if for\";c='do';\nwhile\n", {{1, kWhile}}},
      {"an apostrophe in a string and a quote in a character", "s=\"don't if\";c='\"';for\n",
       {{0, kFor}}},
      {"line feeds in comments and literals still count", "/*\n\n*/if\n\"a\nb\"do\n",
       {{2, kIf}, {4, kDo}}},
      // Openers count inside literals: "//" hides the rest of its line, "/*"
      // hides everything up to the next "*/".
      {"two slashes in a string", "s=\"//\";if(a);\nfor\n", {{1, kFor}}},
      {"slash and asterisk in a string", "s=\"/*\";if(a);\nwhile\n*/do\n", {{2, kDo}}},
      // The escaped quote closes the literal; the final quote opens a new one.
      {"a backslash does not protect a quote", "s=\"\\\"\";if(a);\"\nwhile\n", {{1, kWhile}}},
      {"slash asterisk slash opens and closes a comment", "/*/if(a);*/\n", {{0, kIf}}},
      {"asterisk slash slash closes and opens", "/* x *//if\nfor\n", {{1, kFor}}},
      {"quotes inside comments open nothing", "// don't\nif(a)\n/* \" */ for\n", {{1, kIf}, {2, kFor}}},
      {"an unterminated comment or literal", "if /* for\nwhile\n", {{0, kIf}}},
      {"odd bytes end a run", std::string("do\r\n\xff" "for\0if", 11), {{0, kDo}, {1, kFor}, {1, kIf}}},
      {"asterisks inside a block comment", "/* a * b **\n* / */if\n", {{1, kIf}}},
      {"a comment's end inside a string closes nothing", "s=\"*/\";if\n", {{0, kIf}}},
      {"a block comment opened in a character outlives it", "c='/*';x*/do\n", {{0, kDo}}},
      {"a line comment opened in a string outlives it", "s=\"a//b\";if\nfor\n", {{1, kFor}}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    PointList actual = collect(row.text);
    EXPECT_EQ(actual, row.points) << "text:\n" << visible(row.text) << "\ngot:\n" << show(actual);
    for (std::size_t chunk : kChunkSizes) {
      SCOPED_TRACE("in chunks of " + std::to_string(chunk));
      test::ChunkedSource in(row.text, chunk);
      EXPECT_EQ(as_list(collect_comment_points_stream(in)), row.points);
    }
  }
}

TEST(CollectCommentPoints, KnowsTheCommentTextOfEachKeyword) {
  EXPECT_EQ(comment_text_for("for"), kFor);
  EXPECT_EQ(comment_text_for("if"), kIf);
  EXPECT_EQ(comment_text_for("while"), kWhile);
  EXPECT_EQ(comment_text_for("do"), kDo);
  EXPECT_EQ(comment_text_for("switch"), kSwitch);
  EXPECT_EQ(comment_text_for("else"), "//CONDITION :: else -> ");
  EXPECT_EQ(comment_text_for("case"), "");

  std::vector<CommentPoint> points;
  ASSERT_EQ(add_comment_point(points, 7, "while"), 0);
  ASSERT_EQ(add_comment_point(points, 7, "do"), 0);
  EXPECT_EQ(as_list(points), (PointList{{7, kWhile}, {7, kDo}}));
}

// Runs a phase with the scratch files in a fresh current folder.
class ScratchFolder {
 public:
  ScratchFolder() : old_(std::filesystem::current_path().string()) {
    if (chdir(dir_.path().c_str()) != 0) ADD_FAILURE() << "cannot enter " << dir_.path();
  }
  ~ScratchFolder() {
    if (chdir(old_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_;
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const test::TempDir& dir() const { return dir_; }

 private:
  test::TempDir dir_;
  std::string old_;
};

// A session whose console is fed from a string.
struct TestSession {
  explicit TestSession(std::string_view typed, FileSystem& fs = posix_file_system())
      : in(typed), console(in, out), session{console, fs, {}, {}} {}

  std::string unread() {
    std::string left;
    for (int c = console.read_char(); c != kEof; c = console.read_char()) left += static_cast<char>(c);
    return left;
  }

  StringSource in;
  StringSink out;
  Console console;
  Session session;
};

TEST(CollectCommentPoints, EachCollectionHoldsOnlyItsOwnFilesPoints) {
  ScratchFolder folder;
  TestSession run("");
  folder.dir().write("~tmpI1", "x;\nfor(;;)\n");
  ASSERT_EQ(collect_comment_points(run.session), 0);
  EXPECT_EQ(as_list(run.session.comment_points), (PointList{{1, kFor}}));
  folder.dir().write("~tmpI1", "if(a)\n");
  ASSERT_EQ(collect_comment_points(run.session), 0);
  EXPECT_EQ(as_list(run.session.comment_points), (PointList{{0, kIf}}));
  EXPECT_EQ(run.out.text(), "");
}

TEST(CollectCommentPoints, AMissingTextFails) {
  ScratchFolder folder;
  TestSession run("");
  run.session.comment_points.push_back(CommentPoint{3, kDo});
  EXPECT_EQ(collect_comment_points(run.session), kFailureStatus);
  EXPECT_EQ(run.out.text(), "\nFile Operation Faced Some Problem.");
  EXPECT_TRUE(run.session.comment_points.empty());
}

TEST(WriteComments, PutsEachPointsCommentLineAboveItsLine) {
  struct Case {
    const char* name;
    std::string text;
    PointList points;
    std::string copy;
  } cases[] = {
      {"no points: an exact copy", "a;\nb;\n", {}, "a;\nb;\n"},
      {"a point on the first line gets no line, later ones do", "if(a)\nx;\nfor(;;)\n",
       {{0, kIf}, {2, kFor}}, "if(a)\nx;\n" + kFor + "\nfor(;;)\n"},
      {"two points on one line: one comment line; the next lines still get theirs",
       "x;\nwhile(!done)\ndone=1;\n", {{1, kWhile}, {1, kDo}, {2, kDo}},
       "x;\n" + kWhile + "\nwhile(!done)\n" + kDo + "\ndone=1;\n"},
      {"the comment line starts its line whatever the tabs", "{\n\t\tif(a)\n", {{1, kIf}},
       "{\n" + kIf + "\n\t\tif(a)\n"},
      {"a point past the last line feed", "x;\ny;", {{1, kDo}, {2, kFor}, {9, kIf}},
       "x;\n" + kDo + "\ny;"},
      {"a point on a last line without line feed", "x;\nfor(;;)", {{1, kFor}},
       "x;\n" + kFor + "\nfor(;;)"},
      {"empty lines", "\n\n\nif(a)\n", {{3, kIf}}, "\n\n\n" + kIf + "\nif(a)\n"},
      // A comment line after a backslash would end the macro it continues.
      {"no comment line inside a continued line", "#define M \\\n\tdo { f(); } while (0)\nfor(;;)\n",
       {{1, kDo}, {1, kWhile}, {2, kFor}}, "#define M \\\n\tdo { f(); } while (0)\n" + kFor + "\nfor(;;)\n"},
      {"white space after the backslash still continues the line",
       "#define M \\ \t\r\n\tfor(;;)\nx;\\y\nif(a)\n", {{1, kFor}, {3, kIf}},
       "#define M \\ \t\r\n\tfor(;;)\nx;\\y\n" + kIf + "\nif(a)\n"},
      {"a backslash and one carriage return continue the line", "#define M \\\r\nif(a)\nfor(;;)\n",
       {{1, kIf}, {2, kFor}}, "#define M \\\r\nif(a)\n" + kFor + "\nfor(;;)\n"},
      {"a line comment continued by a splice", "x; // c \\\nif(a)\nfor(;;)\n",
       {{1, kIf}, {2, kFor}}, "x; // c \\\nif(a)\n" + kFor + "\nfor(;;)\n"},
      {"an empty line after a continued one is no continuation", "#define M \\\n\nif(a)\n", {{2, kIf}},
       "#define M \\\n\n" + kIf + "\nif(a)\n"},
      // ISO modes read "??/" as a backslash.
      {"a line comment continued by ?\?/", "x; // c ?\?/\nif(a)\nfor(;;)\n", {{1, kIf}, {2, kFor}},
       "x; // c ?\?/\nif(a)\n" + kFor + "\nfor(;;)\n"},
      {"?\?/ before blanks and a carriage return, and after a third mark",
       "#define M ?\?/ \r\nif(a)\nx; ?\?\?/\nfor(;;)\n", {{1, kIf}, {3, kFor}},
       "#define M ?\?/ \r\nif(a)\nx; ?\?\?/\nfor(;;)\n"},
      {"one mark, or something between the marks and the slash, continues nothing",
       "x; // ?/\nif(a)\ny; ?\?x/\nfor(;;)\n", {{1, kIf}, {3, kFor}},
       "x; // ?/\n" + kIf + "\nif(a)\ny; ?\?x/\n" + kFor + "\nfor(;;)\n"},
      {"a ?\?= line continued by ?\?/", "?\?=else?\?/\nif\nfor(;;)\n", {{1, kIf}, {2, kFor}},
       "?\?=else?\?/\nif\n" + kFor + "\nfor(;;)\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<CommentPoint> points = points_of(row.points);
    std::string copy = test::run_stream(
        [&points](ByteSource& in, ByteSink& out) { write_comments_stream(in, out, points); }, row.text);
    expect_text(copy, row.copy);
    for (std::size_t chunk : kChunkSizes) {
      SCOPED_TRACE("in chunks of " + std::to_string(chunk));
      test::ChunkedSource in(row.text, chunk);
      StringSink out;
      write_comments_stream(in, out, points);
      expect_text(out.text(), row.copy);
    }
    // The fuzz targets judge the writer by their own model of the rule.
    SCOPED_TRACE("the fuzz targets' model");
    expect_text(fuzz::expected_copy(row.text, points), row.copy);
  }
}

// The collector's points for a continued macro all land on its continuation
// lines; none of them may split the macro.
TEST(WriteComments, LeavesContinuedMacrosWhole) {
  const std::string text =
      "#define SWAP(a, b) \\\n"
      "\tdo { int t = a; a = b; b = t; } \\\n"
      "\twhile (0)\n"
      "if(x)\n";
  StringSource in(text);
  std::vector<CommentPoint> points = collect_comment_points_stream(in);
  EXPECT_EQ(as_list(points), (PointList{{1, kDo}, {2, kWhile}, {3, kIf}}));
  std::string copy = test::run_stream(
      [&points](ByteSource& source, ByteSink& out) { write_comments_stream(source, out, points); }, text);
  expect_text(copy,
              "#define SWAP(a, b) \\\n"
              "\tdo { int t = a; a = b; b = t; } \\\n"
              "\twhile (0)\n" +
                  kIf + "\nif(x)\n");
}

TEST(WriteComments, WritesTheSignatureBlock) {
  StringSink out;
  write_signature_block({"Ann", "", "2009", "a*|b"}, out);
  const std::string stars(79, '*');
  expect_text(out.text(), "/" + stars + "\n :: AUTHOR       :: Ann\n :: DESCRIPTION  :: \n"
                          " :: DATE CREATED :: 2009\n :: CODE FEATURE :: a*|b\n" + stars + "/\n\n");
}

const std::string kQuestion = "\n\nWanna feed AUTHOR's SIGNATURE in CODE (y/n) : ";
const std::string kPrompts[] = {
    "\nEnter Author's Name (Limit: 50 chars): ",
    "\nEnter Code's Description (Limit: 180 chars): ",
    "\nEnter Date of Creation (Limit: 16 chars): ",
    "\nEnter Code's Feature (Limit: 180 chars): ",
};
const std::string kAllPrompts = kPrompts[0] + kPrompts[1] + kPrompts[2] + kPrompts[3];

std::string block(const std::string& author, const std::string& description, const std::string& date,
                  const std::string& feature) {
  const std::string stars(79, '*');
  return "/" + stars + "\n :: AUTHOR       :: " + author + "\n :: DESCRIPTION  :: " + description +
         "\n :: DATE CREATED :: " + date + "\n :: CODE FEATURE :: " + feature + "\n" + stars + "/\n\n";
}

TEST(WriteComments, AProgramWithItsSignatureComesOutByteForByte) {
  ScratchFolder folder;
  folder.dir().write("~tmpI1", kExampleText);
  TestSession run("\ny\nMaintainer\nPrints three numbers\n01/02/2009\nLoop demo\n");
  ASSERT_EQ(collect_comment_points(run.session), 0);
  ASSERT_EQ(write_comments(run.session), 0);
  expect_text(run.out.text(), kQuestion + kAllPrompts);
  expect_text(folder.dir().read("~tmpI2"),
              "/*******************************************************************************\n"
              " :: AUTHOR       :: Maintainer\n"
              " :: DESCRIPTION  :: Prints three numbers\n"
              " :: DATE CREATED :: 01/02/2009\n"
              " :: CODE FEATURE :: Loop demo\n"
              "*******************************************************************************/\n"
              "\n"
              "#include<stdio.h>\n"
              "int main()\n"
              "{\n"
              "//LOOP :: do -> \n"
              "\tint i,done=0;\n"
              "//LOOP :: for -> \n"
              "\tfor(i=0;i<3;i++)\n"
              "\t{\n"
              "\t\tprintf(\"if %d\\n\",i);\n"
              "\t}\n"
              "//LOOP :: while -> \n"
              "\twhile(!done)\n"
              "\t{\n"
              "//LOOP :: do -> \n"
              "\t\tdone=1;\n"
              "\t}\n"
              "\treturn 0;\n"
              "}\n");
  EXPECT_EQ(run.unread(), "");
}

// The dialogue as the user may type it. The text is "x;\nfor(;;)\ny;\n" with
// its one point; the first typed character is the comment choice's line feed.
TEST(WriteComments, SignatureDialogue) {
  const std::string text = "x;\nfor(;;)\ny;\n";
  const std::string commented = "x;\n" + kFor + "\nfor(;;)\ny;\n";
  const std::string long_name(60, 'a');
  struct Case {
    const char* name;
    std::string typed;
    std::string console;
    std::string block;  // what heads the commented text
    std::string unread;
  } cases[] = {
      {"no", "\nn\n", kQuestion, "", ""},
      {"no, then the next file's answer waits", "\nn\ny\n", kQuestion, "", "y\n"},
      {"a word beginning with n: one character dropped", "\nno\nnext\n", kQuestion, "", "\nnext\n"},
      {"yes with four answers", "\ny\nAnn\nSorts\n2009\nFast\n", kQuestion + kAllPrompts,
       block("Ann", "Sorts", "2009", "Fast"), ""},
      {"a capital Y asks twice more", "\nY\nn\n", kQuestion + kQuestion + kQuestion, "", ""},
      {"every other character asks again", "\nab\tn\n", kQuestion + kQuestion + kQuestion + kQuestion, "",
       ""},
      {"yes: the s is the author", "\nyes\nSorts\n2009\nFast\nrest", kQuestion + kAllPrompts,
       block("s", "Sorts", "2009", "Fast"), "rest"},
      {"empty answers", "\ny\n\n\n\n\n", kQuestion + kAllPrompts, block("", "", "", ""), ""},
      {"blanks are kept", "\ny\n  Ann \n\tx\n\n\n", kQuestion + kAllPrompts, block("  Ann ", "\tx", "", ""),
       ""},
      {"an asterisk and a slash never close the block", "\ny\na*/b\n**/\n*//\n/*x*/\n",
       kQuestion + kAllPrompts, block("a*|b", "**|", "*|/", "/*x*|"), ""},
      {"over-long answers are cut and the rest of their line dropped",
       "\ny\n" + long_name + "\nd\n2009-01-02 10:11:12 UTC\nf\n", kQuestion + kAllPrompts,
       block(std::string(50, 'a'), "d", "2009-01-02 10:11", "f"), ""},
      // End of input: no question or prompt repeats, no answer is waited for.
      {"end of input before the choice's line feed", "", kQuestion, "", ""},
      {"end of input at the question", "\n", kQuestion, "", ""},
      {"end of input after a wrong answer", "\nY", kQuestion + kQuestion, "", ""},
      {"end of input right after y", "\ny", kQuestion + kAllPrompts, block("", "", "", ""), ""},
      {"end of input after y and its line feed", "\ny\n", kQuestion + kAllPrompts, block("", "", "", ""),
       ""},
      {"end of input in the author", "\ny\nAn", kQuestion + kAllPrompts, block("An", "", "", ""), ""},
      {"end of input at the date", "\ny\nAnn\nSorts\n", kQuestion + kAllPrompts,
       block("Ann", "Sorts", "", ""), ""},
      {"end of input in the feature", "\ny\nAnn\nSorts\n2009\nFa", kQuestion + kAllPrompts,
       block("Ann", "Sorts", "2009", "Fa"), ""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ScratchFolder folder;
    folder.dir().write("~tmpI1", text);
    TestSession run(row.typed);
    run.session.comment_points = {CommentPoint{1, kFor}};
    ASSERT_EQ(write_comments(run.session), 0);
    expect_text(run.out.text(), row.console);
    expect_text(folder.dir().read("~tmpI2"), row.block + commented);
    EXPECT_EQ(run.unread(), row.unread);
  }
}

TEST(WriteComments, FailsBeforeTheQuestionWhenAFileCannotBeOpened) {
  struct Case {
    const char* name;
    bool text_exists;
    bool output_is_folder;
  } cases[] = {
      {"no text to read", false, false},
      {"the copy cannot be written", true, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ScratchFolder folder;
    if (row.text_exists) folder.dir().write("~tmpI1", "for(;;)\n");
    if (row.output_is_folder) std::filesystem::create_directory(folder.dir().file("~tmpI2"));
    TestSession run("\ny\nAnn\n");
    EXPECT_EQ(write_comments(run.session), kFailureStatus);
    EXPECT_EQ(run.out.text(), "\nFile Operation Faced Some Problem.");
    EXPECT_EQ(run.unread(), "\ny\nAnn\n");
  }
}

// The real file system with one kind of operation made to fail.
class FailingFileSystem final : public FileSystem {
 public:
  enum class Fault { read, write, close };
  explicit FailingFileSystem(Fault fault) : fault_(fault) {}

  int open_read(const std::string& path) override { return real_.open_read(path); }
  int open_write(const std::string& path) override { return real_.open_write(path); }
  long read(int handle, unsigned char* data, std::size_t size) override {
    return fault_ == Fault::read ? -1 : real_.read(handle, data, size);
  }
  bool write(int handle, const unsigned char* data, std::size_t size) override {
    return fault_ != Fault::write && real_.write(handle, data, size);
  }
  bool close(int handle) override { return real_.close(handle) && fault_ != Fault::close; }
  bool remove(const std::string& path) override { return real_.remove(path); }
  bool lock_folder() override { return real_.lock_folder(); }
  void unlock_folder() override { real_.unlock_folder(); }
  bool free_name(const std::string& path) override { return real_.free_name(path); }
  int create_exclusive(const std::string& path) override { return real_.create_exclusive(path); }
  bool names_scratch_file(const std::string& path) override {
    return real_.names_scratch_file(path);
  }
  DestKind inspect_destination(const std::string& path, std::string* target) override {
    return real_.inspect_destination(path, target);
  }
  int create_temp_beside(const std::string& target, std::string* temp_path) override {
    return real_.create_temp_beside(target, temp_path);
  }
  bool commit_replacement(const std::string& temp_path, const std::string& target,
                          bool target_exists) override {
    return real_.commit_replacement(temp_path, target, target_exists);
  }

 private:
  FileSystem& real_ = posix_file_system();
  Fault fault_;
};

TEST(Commenting, ReadWriteAndCloseErrorsAreFailures) {
  using Fault = FailingFileSystem::Fault;
  for (Fault fault : {Fault::read, Fault::write, Fault::close}) {
    SCOPED_TRACE(static_cast<int>(fault));
    ScratchFolder folder;
    folder.dir().write("~tmpI1", "for(;;)\n");
    FailingFileSystem fs(fault);
    {
      TestSession run("", fs);
      int status = collect_comment_points(run.session);
      if (fault == Fault::write) {
        EXPECT_EQ(status, 0);  // the collector writes nothing
      } else {
        EXPECT_EQ(status, kFailureStatus);
        EXPECT_EQ(run.out.text(), "\nFile Operation Faced Some Problem.");
      }
    }
    TestSession run("\nn\n", fs);
    EXPECT_EQ(write_comments(run.session), kFailureStatus);
    EXPECT_EQ(run.out.text(), kQuestion + "\nFile Operation Faced Some Problem.");
  }
}

}  // namespace
}  // namespace qel
