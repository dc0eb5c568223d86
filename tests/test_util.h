// Helpers shared by the tests: visible whitespace, temporary folders, and a
// runner for the built tool.
#ifndef QEL_TESTS_TEST_UTIL_H
#define QEL_TESTS_TEST_UTIL_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/byte_io.h"

namespace qel::test {

// Text with blanks, tabs and line feeds shown as "·", "→" and "↵" (and a line
// break after each "↵"), for failure messages.
std::string visible(std::string_view text);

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

// What one run of the built tool gave.
struct ToolRun {
  std::string output;
  int status = -1;
};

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
// environment. Waits for it.
ProgramRun run_program(const std::string& program, const std::string& folder,
                       const std::vector<std::string>& args, std::string_view input,
                       const std::vector<std::string>& extra_env = {});

// The banner the tool prints first.
std::string expected_banner();

}  // namespace qel::test

#endif  // QEL_TESTS_TEST_UTIL_H
