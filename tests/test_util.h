// Helpers shared by the tests: visible whitespace, temporary folders, runners
// for the built tools, and the console texts of the dialogue.
#ifndef QEL_TESTS_TEST_UTIL_H
#define QEL_TESTS_TEST_UTIL_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "qel/byte_io.h"

namespace qel::test {

// Text with blanks, tabs and line feeds shown as "·", "→" and "↵" (and a line
// break after each "↵"), for failure messages.
std::string visible(std::string_view text);

// The same, with carriage returns shown as "«".
std::string visible_cr(std::string_view text);

// Hands its text over `chunk` bytes per refill, so that a pass's bulk paths
// meet the end of a read at every position.
class ChunkedSource final : public ByteSource {
 public:
  explicit ChunkedSource(std::string_view text, std::size_t chunk = 1)
      : text_(text), chunk_(chunk) {}

 protected:
  bool fill() override {
    if (text_.empty()) return false;
    std::string_view piece = text_.substr(0, chunk_);
    text_.remove_prefix(piece.size());
    cur_ = reinterpret_cast<const unsigned char*>(piece.data());
    end_ = cur_ + piece.size();
    return true;
  }

 private:
  std::string_view text_;
  std::size_t chunk_;
};

// Small deterministic generator (splitmix64), the same on every platform, for
// the generated inputs of property tests.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool one_in(std::size_t n) { return below(n) == 0; }
  template <std::size_t N>
  std::string_view pick(const std::string_view (&items)[N]) {
    return items[below(N)];
  }

 private:
  std::uint64_t state_;
};

// Console texts of the dialogue, as the tool prints them.
inline const std::string kSourcePrompt = "\n\nEnter NAME of SOURCE 'C' File: ";
inline const std::string kDestPrompt = "\n\nEnter NAME of DESTINATION 'C' File: ";
inline const std::string kChoicePrompt =
    "\n\nEnter 'Y' or 'y' to Queue more files.\nEnter any other choice to proceed.\n\n\t\tChoice : ";
inline const std::string kRule47 = "###############################################";
inline const std::string kCommentQuestion = kRule47 +
                                            "\n\nApplication has Basic Commenting available."
                                            "\nDo you want to COMMENT the CODE"
                                            "\n\n\tTo Comment It Enter 'Y' or 'y'"
                                            "\n\tOr Any Other Key For NO Extra Comments\n\n" +
                                            kRule47 + "\n\n\tCHOICE : ";

const std::string kBadSource =
    "\n\n\nERROR: No Such File In Current Directory.\nEnter VALID FILE Name.\n";

// Runs a streaming pass on a string.
std::string run_stream(const std::function<void(ByteSource&, ByteSink&)>& pass,
                       std::string_view input);

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  void write(std::string_view name, std::string_view content) const;
  std::string read(std::string_view name) const;
  bool exists(std::string_view name) const;

 private:
  std::string path_;
};

// Expects that no scratch file of the dialogue tool is left in dir.
void expect_no_scratch(const TempDir& dir);

// Every name in folder (not recursing), sorted.
std::vector<std::string> names_in(const std::string& folder);

// What one run of the built tool gave.
struct ToolRun {
  std::string output;
  int status = -1;
};

// Starts program with args in folder, standard input from io's "stdin",
// standard output to io's "stdout" and, if capture_errors, standard error to
// its "stderr" (else the test's own); extra_env entries ("NAME=value") are
// added to the environment, in place of any of the same name. Returns the
// process id, or -1 if it cannot start.
pid_t start_program(const std::string& program, const std::string& folder,
                    const std::vector<std::string>& args, const TempDir& io, bool capture_errors,
                    const std::vector<std::string>& extra_env = {});

// The exit status of a process waited for, a signal's as 128 + its number.
int exit_status(int wstatus);

// Runs the built tool in folder with stdin fed from input; waits for it.
ToolRun run_tool_binary(const std::string& folder, std::string_view input);

// What one run of a built program gave: its two output streams and status.
struct ProgramRun {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs program with args in folder, standard input fed from input (an empty
// text: an empty file); extra_env entries ("NAME=value") are added to the
// environment, in place of any of the same name. Waits for it.
ProgramRun run_program(const std::string& program, const std::string& folder,
                       const std::vector<std::string>& args, std::string_view input,
                       const std::vector<std::string>& extra_env = {});

// The banner the tool prints first.
std::string expected_banner();

// What the three passes make of a source text.
std::string formatted(std::string_view source);

// The console text of one file's passes and comment question, from the text
// the passes give.
std::string processing_of(const std::string& source_name, const std::string& formatted_text);

// The same, from the source text.
std::string processing(const std::string& source_name, const std::string& source_text);

// The closing report that lists the destinations.
std::string report(const std::vector<std::string>& dest_names);

// Expects actual == expected, showing both with visible whitespace if not.
void expect_output(const std::string& actual, const std::string& expected);

// The whole content of a file, as bytes.
std::string read_file(const std::filesystem::path& path);

// The regular files of folder (those ending in extension, when given), in name order;
// none when the folder does not exist.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder,
                                            const char* extension);

}  // namespace qel::test

#endif  // QEL_TESTS_TEST_UTIL_H
