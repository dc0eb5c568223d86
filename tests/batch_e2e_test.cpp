// The built qel-format end to end: every option, every error and exit status,
// run in a temporary folder with files, standard input and the two output
// streams compared byte for byte.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qel/batch.h"
#include "test_util.h"

namespace qel {
namespace {

using test::TempDir;
using test::visible;

// Runs the built program as a child process in a fresh temporary folder and compares what it
// prints, its exit status and the files it leaves. Cases that fit one run are table rows: run_rows
// writes a row's files, gives them a known time, starts the program and checks the results. Cases
// that need links, file modes, several runs or the patch tool set up their own folder instead. The
// texts below are shared by both kinds, so a change in the formatted layout has to be made in
// these constants first.
const std::string kFormat = QEL_FORMAT_PATH;

// prefix, then n times c (appended: gcc 12 warns wrongly about a literal + a
// temporary string).
std::string repeated(const char* prefix, std::size_t n, char c) {
  std::string text = prefix;
  text.append(n, c);
  return text;
}

// A small unformatted source and its tidy forms.
const std::string kRaw = "int f(int a){if(a) a++; return a;}\n";
// The body of the if gains braces, which makes eight lines out of the one in kRaw. The hunk header
// expected in CheckAndDiff counts on that number.
const std::string kFormatted = "int f(int a)\n{\n\tif(a)\n\t{\n\t\ta++;\n\t}\n\treturn a;\n}\n";
// Differs from kFormatted by the one comment line above the if.
const std::string kCommented =
    "int f(int a)\n{\n\t//CONDITION :: if ->\n\tif(a)\n\t{\n\t\ta++;\n\t}\n\treturn a;\n}\n";
// Builds the expected output for kRaw when a signature field is given: the signature block, an
// empty line, then kCommented, because a field switches the comments on as well. The opening line
// is a slash and 79 asterisks, the closing one 79 asterisks and a slash, so both are 80 characters
// wide.
std::string signed_text(const std::string& author, const std::string& description,
                        const std::string& date, const std::string& feature) {
  auto field = [](const char* label, const std::string& value) {
    // An empty value adds no space after the label, so the line ends in "::". A value such as
    // "2026-12-22" follows after one space.
    return std::string(label) + (value.empty() ? "" : " " + value) + "\n";
  };
  return repeated("/", 79, '*') + "\n" + field(" :: AUTHOR       ::", author) +
         field(" :: DESCRIPTION  ::", description) + field(" :: DATE CREATED ::", date) +
         field(" :: CODE FEATURE ::", feature) + std::string(79, '*') + "/\n\n" + kCommented;
}
// A NUL byte before a preprocessor line's "#": the passes would end the line
// elsewhere, so the check refuses the text.
const std::string kRefused = std::string(1, '\0') + "#define M 1\nint x;\n";
// Starts at the colon, so that a row can put the input's name before it: "bad.c" for a file, "-"
// for standard input.
const std::string kRefusedMessage =
    ": line 2: a preprocessor line would end elsewhere; left as it is\n";
// Follows the message of each command line error below, where the status is 2. Failures on a
// single file have status 1 and come without it.
const std::string kHint = "Try 'qel-format --help' for more information.\n";

// The modification time of the rows' files, and as --diff writes it.
constexpr timespec kFileTime = {981173106, 5000};
// The seconds of kFileTime are this moment in UTC, and its 5000 nanoseconds are the fraction
// .000005000. The zone reads +0000 because run_rows passes TZ=UTC.
const std::string kFileTimeText = "\t2001-02-03 04:05:06.000005000 +0000";

// The rows fill these fields by position, so a new field in the middle would shift the values in
// every table. Only the files named in after are compared once the run has ended; a file left out
// of it may change unnoticed.
struct Row {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // before the run
  std::vector<std::string> args;
  std::string in;
  std::string out;
  std::string err;
  int status;
  std::vector<std::pair<std::string, std::string>> after;  // files after the run
};

// Gives each row a folder of its own, so no row sees another's files. It returns void because the
// ASSERT_ macros leave the function with a bare return; a failed one ends the rest of the table
// too.
void run_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    for (const auto& [name, text] : row.files) {
      // Names such as "d/a.c" need their folder first. For a plain name the parent is the
      // temporary folder itself, which already exists, and nothing happens.
      std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
      dir.write(name, text);
      // A known time for the headers of --diff.
      const timespec times[2] = {kFileTime, kFileTime};
      ASSERT_EQ(utimensat(AT_FDCWD, dir.file(name).c_str(), times, 0), 0);
    }
    // The program runs inside the temporary folder, so the rows can use relative names and the
    // messages and diff headers show just those.
    test::ProgramRun run = test::run_program(kFormat, dir.path(), row.args, row.in, {"TZ=UTC"});
    // Both sides go through visible(), so the comparison stays one of like with like.
    EXPECT_EQ(visible(run.out), visible(row.out));
    EXPECT_EQ(run.err, row.err);
    EXPECT_EQ(run.status, row.status);
    for (const auto& [name, text] : row.after) {
      SCOPED_TRACE(name);
      EXPECT_EQ(visible(dir.read(name)), visible(text));
    }
  }
}

TEST(BatchEndToEnd, InputsAndOutputs) {
  // clang-format off
  run_rows({
      {"standard input to standard output", {}, {}, kRaw, kFormatted, "", 0, {}},
      {"- is standard input", {}, {"-"}, kRaw, kFormatted, "", 0, {}},
      {"a second - finds standard input at its end", {}, {"-j2", "-", "-"}, kRaw, kFormatted, "", 0, {}},
      {"empty input", {}, {}, "", "", "", 0, {}},
      {"a CR LF source comes back CR LF, trimmed", {}, {}, "int f(int a){if(a) a++; return a;}\r\n",
       "int f(int a)\r\n{\r\n\tif(a)\r\n\t{\r\n\t\ta++;\r\n\t}\r\n\treturn a;\r\n}\r\n", "", 0, {}},
      {"a CR LF source that is formatted is left", {{"w.c", "x;\r\ny;\r\n"}}, {"--check", "w.c"}, "", "",
       "", 0, {}},
      {"a CR that does not end the first line is data", {}, {}, "x;\ny;  \r\n", "x;\ny;\n\r\n", "", 0,
       {}},
      {"a file to standard output, the file untouched",
       {{"a.c", kRaw}}, {"a.c"}, "", kFormatted, "", 0, {{"a.c", kRaw}}},
      {"files in argument order",
       {{"a.c", kRaw}, {"b.c", "x;\n"}}, {"b.c", "a.c"}, "", "x;\n" + kFormatted, "", 0, {}},
      {"-- ends the options", {{"-i.c", kRaw}}, {"--", "-i.c"}, "", kFormatted, "", 0,
       {{"-i.c", kRaw}}},
      {"options after files", {{"a.c", kRaw}}, {"a.c", "-c"}, "", kCommented, "", 0, {}},
      {"in place: a changed file is rewritten, a formatted one left",
       {{"a.c", kRaw}, {"b.c", kFormatted}}, {"-i", "a.c", "b.c"}, "", "", "", 0,
       {{"a.c", kFormatted}, {"b.c", kFormatted}}},
      {"--in-place, and standard input goes to standard output",
       {{"a.c", kRaw}}, {"--in-place", "a.c", "-"}, kRaw, kFormatted, "", 0, {{"a.c", kFormatted}}},
      {"-o writes the one input's text to FILE",
       {{"a.c", kRaw}}, {"-o", "out.c", "a.c"}, "", "", "", 0, {{"a.c", kRaw}, {"out.c", kFormatted}}},
      {"--output=FILE from standard input, over an old file",
       {{"out.c", "old\n"}}, {"--output=out.c"}, kRaw, "", "", 0, {{"out.c", kFormatted}}},
      {"-c adds the skeleton comments", {}, {"-c"}, kRaw, kCommented, "", 0, {}},
      {"--comments", {}, {"--comments"}, kRaw, kCommented, "", 0, {}},
      {"a signature field implies comments; the others are empty",
       {}, {"--date=2026-12-22"}, kRaw, signed_text("", "", "2026-12-22", ""), "", 0, {}},
      {"all four fields, at their limits",
       {}, {repeated("--author=", 50, 'a'), "--description", std::string(180, 'd'),
            repeated("--date=", 16, '9'), repeated("--feature=", 180, 'f')},
       kRaw, signed_text(std::string(50, 'a'), std::string(180, 'd'), std::string(16, '9'),
                         std::string(180, 'f')),
       "", 0, {}},
      {"a slash after an asterisk is stored as a bar",
       {}, {"--author=a */ b", "--feature=**//"}, kRaw,
       signed_text("a *| b", "", "", "**|/"), "", 0, {}},
      {"-j N, -jN and --jobs=N change nothing",
       {{"a.c", kRaw}, {"b.c", "x;\n"}}, {"-j", "3", "a.c", "-j1", "b.c", "--jobs=8", "a.c"}, "",
       kFormatted + "x;\n" + kFormatted, "", 0, {}},
  });
  // clang-format on
}

// The status tells the two modes apart: --check gives 1 when a file would change, while --diff
// alone gives 0 even when it prints something. Together they print the diff instead of the names
// and keep the status of --check. A formatted file adds nothing to either output.
TEST(BatchEndToEnd, CheckAndDiff) {
  // The hunk header "-1 +1,8" means one old line, whose count is left out, against eight new ones.
  // kRaw brings its own line feed, so only the minus sign is put before it. Both headers carry the
  // same time, that of the file on disk.
  std::string diff = "--- a.c" + kFileTimeText + "\n+++ a.c" + kFileTimeText +
                     "\n@@ -1 +1,8 @@\n-" + kRaw + "+int f(int a)\n+{\n+\tif(a)\n" +
                     "+\t{\n+\t\ta++;\n+\t}\n+\treturn a;\n+}\n";
  // clang-format off
  run_rows({
      {"--check lists the files that would change, status 1",
       {{"a.c", kRaw}, {"b.c", kFormatted}, {"c.c", kRaw}}, {"--check", "a.c", "b.c", "c.c"}, "",
       "a.c\nc.c\n", "", 1, {{"a.c", kRaw}, {"c.c", kRaw}}},
      {"--check passes on formatted files", {{"b.c", kFormatted}}, {"--check", "b.c"}, "", "", "", 0,
       {}},
      {"--check names standard input -", {}, {"--check"}, kRaw, "-\n", "", 1, {}},
      {"--check -q prints no names", {{"a.c", kRaw}}, {"--check", "-q", "a.c"}, "", "", "", 1, {}},
      {"--quiet --check passes quietly", {{"a.c", kFormatted}}, {"--quiet", "--check", "a.c"}, "", "",
       "", 0, {}},
      {"--diff prints a unified diff and writes nothing",
       {{"a.c", kRaw}, {"b.c", kFormatted}}, {"--diff", "b.c", "a.c"}, "", diff, "", 0, {{"a.c", kRaw}}},
      {"--check with --diff: the diff, and status 1",
       {{"a.c", kRaw}, {"b.c", kFormatted}}, {"--check", "--diff", "b.c", "a.c"}, "", diff, "", 1,
       {{"a.c", kRaw}}},
      {"--diff with --check on formatted files: status 0",
       {{"b.c", kFormatted}}, {"--diff", "--check", "-q", "b.c"}, "", "", "", 0, {}},
      {"--diff of a last line without a line feed",
       {{"n.c", "x;\ny;  "}}, {"--diff", "n.c"}, "",
       "--- n.c" + kFileTimeText + "\n+++ n.c" + kFileTimeText + "\n@@ -1,2 +1,2 @@\n x;\n-y;  \n\\ No newline at end of file\n+y;\n"
       "\\ No newline at end of file\n", "", 0, {}},
  });
  // clang-format on
}

// Checks which files a folder argument stands for and in what order. The order is by byte value:
// the dot of ".f.c" comes before "Z.c", and capitals before small letters. A file whose name
// starts with a dot is taken, but a folder named that way is not entered.
TEST(BatchEndToEnd, FoldersAreWalkedInNameOrder) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("src/sub/deeper"));
  std::filesystem::create_directories(dir.file("src/.hidden"));
  std::filesystem::create_directories(dir.file("elsewhere"));
  // Written out of name order, so that the listing cannot come out right just by following the
  // order of creation.
  for (const char* name : {"src/b.c", "src/a.h", "src/Z.c", "src/sub/c.c", "src/sub/deeper/d.h",
                           "src/.hidden/e.c", "src/.f.c", "elsewhere/g.c"}) {
    dir.write(name, kRaw);
  }
  // Neither .txt nor .cc is picked up from a folder, though both files hold text that would
  // change.
  dir.write("src/notes.txt", kRaw);
  dir.write("src/c.cc", kRaw);
  // A link's target is resolved from the folder the link is in, so "../elsewhere" is the folder
  // beside src. Were the link followed, src/linked/g.c would show up in the listing.
  std::filesystem::create_directory_symlink("../elsewhere", dir.file("src/linked"));
  std::filesystem::create_symlink("../elsewhere/g.c", dir.file("src/k.c"));
  // This link points to nothing. Trying to open it would give an error message, so the empty error
  // stream below shows that it was passed over.
  std::filesystem::create_symlink("missing.c", dir.file("src/.#lock.c"));
  // This run comes before the rewrite because --check leaves the files as they are, and the -i run
  // below still needs something to do.
  test::ProgramRun run = test::run_program(kFormat, dir.path(), {"--check", "src"}, "");
  EXPECT_EQ(run.out, "src/.f.c\nsrc/Z.c\nsrc/a.h\nsrc/b.c\nsrc/sub/c.c\nsrc/sub/deeper/d.h\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
  // The trailing slash is part of the test: the folder must be walked just as "src" is.
  run = test::run_program(kFormat, dir.path(), {"-i", "src/"}, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(dir.read("src/sub/deeper/d.h"), kFormatted);
  EXPECT_EQ(dir.read("elsewhere/g.c"), kRaw) << "a link to a file is passed over";
  EXPECT_EQ(dir.read("src/.hidden/e.c"), kRaw);
  EXPECT_EQ(dir.read("src/notes.txt"), kRaw);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("src/k.c")));
  // Formatting must be stable: a file that -i has just written may not count as one that would
  // change.
  run = test::run_program(kFormat, dir.path(), {"--check", "src"}, "");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 0) << "--check passes right after -i";
}

// Status 1 means that some file failed while the others were still done; status 2 means that the
// command line was wrong and no file was touched. So "-i nope.c a.c" still rewrites a.c, but a 51
// character author leaves it as it was. A refused text from standard input is printed unchanged,
// so a pipe loses nothing. The limit of one input for -o counts the files found in a folder, not
// the arguments.
TEST(BatchEndToEnd, ErrorsAndStatuses) {
  // clang-format off
  run_rows({
      {"a missing file: message, the others still done, status 1",
       {{"a.c", kRaw}}, {"-i", "nope.c", "a.c"}, "", "", "qel-format: nope.c: No such file or directory\n",
       1, {{"a.c", kFormatted}}},
      {"a text the check refuses is handed back untouched",
       {}, {}, kRefused, kRefused, "qel-format: -" + kRefusedMessage, 1, {}},
      {"a refused file is not rewritten in place",
       {{"bad.c", kRefused}, {"a.c", kRaw}}, {"-i", "bad.c", "a.c"}, "", "",
       "qel-format: bad.c" + kRefusedMessage, 1, {{"bad.c", kRefused}, {"a.c", kFormatted}}},
      {"--check reports a refused file as a failure, not a change",
       {{"bad.c", kRefused}}, {"--check", "bad.c"}, "", "", "qel-format: bad.c" + kRefusedMessage, 1,
       {}},
      {"messages and texts in argument order",
       {{"a.c", kRaw}}, {"a.c", "nope.c"}, "", kFormatted,
       "qel-format: nope.c: No such file or directory\n", 1, {}},
      {"-o to a file that cannot be written",
       {{"a.c", kRaw}}, {"-o", "no/such/folder/out.c", "a.c"}, "", "",
       "qel-format: no/such/folder/out.c: cannot be written (No such file or directory); left as it "
       "was\n",
       1, {}},
      {"unknown short option", {}, {"-x"}, "", "", "qel-format: invalid option -- 'x'\n" + kHint, 2, {}},
      {"unknown long option", {}, {"--frobnicate"}, "", "",
       "qel-format: unrecognized option '--frobnicate'\n" + kHint, 2, {}},
      {"an ambiguous abbreviation", {}, {"--d"}, "", "",
       "qel-format: option '--d' is ambiguous; possibilities: '--diff' '--description' '--date'\n" + kHint, 2, {}},
      {"a unique abbreviation", {{"a.c", kRaw}}, {"--in", "--qu", "a.c"}, "", "", "", 0, {{"a.c", kFormatted}}},
      {"a missing value", {}, {"a.c", "-j"}, "", "", "qel-format: option requires an argument -- 'j'\n" + kHint,
       2, {}},
      {"a missing value of a long option", {}, {"--output"}, "", "",
       "qel-format: option '--output' requires an argument\n" + kHint, 2, {}},
      {"a bad number of jobs", {}, {"-j", "0"}, "", "", "qel-format: invalid number of jobs: '0'\n" + kHint,
       2, {}},
      {"a number of jobs that is no number", {}, {"--jobs=4x"}, "", "",
       "qel-format: invalid number of jobs: '4x'\n" + kHint, 2, {}},
      {"-o with two inputs", {{"a.c", kRaw}, {"b.c", kRaw}}, {"-o", "out.c", "a.c", "b.c"}, "", "",
       "qel-format: -o takes exactly one input\n" + kHint, 2, {}},
      {"-o with a folder of two files", {{"d/a.c", kRaw}, {"d/b.c", kRaw}}, {"-o", "out.c", "d"}, "", "",
       "qel-format: -o takes exactly one input\n" + kHint, 2, {}},
      {"two modes at once", {}, {"--check", "-i"}, "", "",
       "qel-format: --check and -i cannot be used together\n" + kHint, 2, {}},
      {"--diff with -o", {}, {"--diff", "-o", "x.c"}, "", "",
       "qel-format: --diff and -o cannot be used together\n" + kHint, 2, {}},
      {"a field over its limit is refused, never cut", {{"a.c", kRaw}},
       {"-i", repeated("--author=", 51, 'a'), "a.c"}, "", "",
       "qel-format: --author is 51 characters long; at most 50 fit\n" + kHint, 2, {{"a.c", kRaw}}},
      {"the date's limit", {}, {repeated("--date=", 17, '1')}, "", "",
       "qel-format: --date is 17 characters long; at most 16 fit\n" + kHint, 2, {}},
      {"the description's limit", {}, {repeated("--description=", 181, 'd')}, "", "",
       "qel-format: --description is 181 characters long; at most 180 fit\n" + kHint, 2, {}},
      {"the feature's limit", {}, {repeated("--feature=", 181, 'f')}, "", "",
       "qel-format: --feature is 181 characters long; at most 180 fit\n" + kHint, 2, {}},
      {"a field with a line feed", {}, {"--feature=a\nb"}, "", "",
       "qel-format: --feature may not hold a line feed\n" + kHint, 2, {}},
      {"--help", {}, {"--help"}, "", batch_help(), "", 0, {}},
      {"--version", {}, {"--version"}, "", "qel-format 1.0\n", "", 0, {}},
      {"--version wins over what follows", {}, {"--version", "--bogus"}, "", "qel-format 1.0\n", "", 0,
       {}},
  });
  // clang-format on
}

// Runs -i once on a formatted file and on a link to an unformatted one, then checks what must
// survive: the first file's time and inode, the link itself, and the mode of the file behind it.
TEST(BatchEndToEnd, WritesOnlyWhatChangesAndKeepsTheFile) {
  TempDir dir;
  dir.write("done.c", kFormatted);
  dir.write("raw.c", kRaw);
  // A new file usually gets 0644 under the common umask, so a rewrite that forgot to carry the
  // mode over would show.
  ASSERT_EQ(chmod(dir.file("raw.c").c_str(), 0640), 0);
  std::filesystem::create_symlink("raw.c", dir.file("link.c"));
  // An old time, so that a rewrite could not keep it by chance.
  struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.file("done.c").c_str(), old_times, 0), 0);
  struct stat before_done;
  ASSERT_EQ(stat(dir.file("done.c").c_str(), &before_done), 0);

  // The raw file is named only through its link, so the new text has to reach the link's target
  // without the link being replaced by a plain file.
  test::ProgramRun run = test::run_program(kFormat, dir.path(), {"-i", "done.c", "link.c"}, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  struct stat after_done, after_raw;
  ASSERT_EQ(stat(dir.file("done.c").c_str(), &after_done), 0);
  EXPECT_EQ(after_done.st_mtim.tv_sec, before_done.st_mtim.tv_sec)
      << "a formatted file is not written";
  // A file replaced by renaming a new one over it would have another inode, even if its time had
  // been copied.
  EXPECT_EQ(after_done.st_ino, before_done.st_ino);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.c")))
      << "the link keeps pointing to its file";
  EXPECT_EQ(dir.read("raw.c"), kFormatted);
  ASSERT_EQ(stat(dir.file("raw.c").c_str(), &after_raw), 0);
  // The mask drops the file type bits of st_mode and keeps the permissions together with the
  // set-ID and sticky bits.
  EXPECT_EQ(after_raw.st_mode & 07777, 0640u);
  // A temporary file used for the rewrite must be gone by now, so only the three names made above
  // may be found.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "done.c" || name == "raw.c" || name == "link.c") << "left behind: " << name;
  }
}

// Shows that the diff is one the patch tool accepts: applying it to the sources must give the same
// text as plain formatting does.
TEST(BatchEndToEnd, DiffAppliesWithPatch) {
  TempDir dir;
  dir.write("a.c", kRaw + "int g(void){while(1) g();}\n");
  // Already formatted, so it adds nothing to the diff, yet its text is part of the expected output
  // and must come through unchanged.
  dir.write("b.c", kFormatted);
  std::filesystem::create_directories(dir.file("sub"));
  // The last line has no line feed and the file lies in a subfolder, so the patch must carry both
  // the marker for the missing line feed and a path with a slash.
  dir.write("sub/c.c", "x;\n\n\n\n\n\n\n\n\nint h(){for(;;) h();}");
  // This has to run before the patch is applied, while the files still hold their raw text. It
  // prints the formatted texts and leaves the files alone.
  test::ProgramRun expected = test::run_program(kFormat, dir.path(), {"a.c", "b.c", "sub/c.c"}, "");
  test::ProgramRun diff =
      test::run_program(kFormat, dir.path(), {"--diff", "a.c", "b.c", "sub"}, "");
  ASSERT_EQ(diff.status, 0);
  dir.write("changes.patch", diff.out);
  // With -p0 the names in the headers are used whole; stripping a part would turn sub/c.c into
  // c.c. The -s option keeps patch quiet unless something goes wrong.
  test::ProgramRun patch =
      test::run_program("/usr/bin/patch", dir.path(), {"-p0", "-s", "-i", "changes.patch"}, "");
  ASSERT_EQ(patch.status, 0) << patch.out << patch.err;
  // The program prints the texts one after another with nothing between them, so the files are
  // joined in the order of the arguments above.
  EXPECT_EQ(dir.read("a.c") + dir.read("b.c") + dir.read("sub/c.c"), expected.out);
}

}  // namespace
}  // namespace qel
