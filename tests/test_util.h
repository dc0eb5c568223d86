// Helpers shared by the tests: visible whitespace, temporary folders, and a
// runner for the built tool.
#ifndef QEL_TESTS_TEST_UTIL_H
#define QEL_TESTS_TEST_UTIL_H

#include <functional>
#include <string>
#include <string_view>

#include "qel/byte_io.h"

namespace qel::test {

// Text with blanks, tabs and line feeds shown as "·", "→" and "↵" (and a line
// break after each "↵"), for failure messages.
std::string visible(std::string_view text);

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

// The banner the tool prints first.
std::string expected_banner();

}  // namespace qel::test

#endif  // QEL_TESTS_TEST_UTIL_H
