// qel-format, the batch command: options, the run over files, and its output.
#ifndef QEL_BATCH_H
#define QEL_BATCH_H

#include <string>
#include <string_view>
#include <vector>

#include "qel/file_system.h"
#include "qel/format.h"
#include "qel/line_ranges.h"

namespace qel {

inline constexpr const char* kBatchName = "qel-format";
inline constexpr const char* kBatchVersion = "1.0";

// Exit statuses of qel-format.
inline constexpr int kBatchOk = 0;
inline constexpr int kBatchFailed = 1;  // a file would change (--check) or could not be done
inline constexpr int kBatchUsage = 2;

enum class BatchMode {
  print,     // formatted texts to standard output
  in_place,  // -i
  output,    // -o FILE
  check,     // --check
  diff       // --diff
};

struct BatchOptions {
  BatchMode mode = BatchMode::print;
  std::string output;  // -o ("-": standard output)
  // --check given with --diff: the diff printed, status 1 when a file would change.
  bool check = false;
  bool quiet = false;
  unsigned jobs = 0;  // 0: the number of processors
  FormatOptions format;
  // --lines: only changes that touch these lines (empty: the whole text).
  std::vector<LineRange> lines;
  std::vector<std::string> inputs;    // empty: standard input
  std::vector<std::string> excludes;  // --exclude
  bool git_ignores = true;            // false: --no-ignore
};

// What parsing the command line asks for.
struct ParsedCommand {
  enum class Action { run, lsp, help, version, usage_error } action = Action::run;
  BatchOptions options;
  std::string error;  // usage_error: the message, without the program name
};

ParsedCommand parse_batch_command(int argc, char** argv);

// The usage text of --help.
std::string batch_help();

// Runs git for the folder walks, so that tests can stand in for it.
class GitRunner {
 public:
  virtual ~GitRunner() = default;
  // Runs git with args in folder, *out getting its standard output; false
  // when git cannot be started or does not exit with status 0.
  virtual bool run(const std::string& folder, const std::vector<std::string>& args,
                   std::string* out) = 0;
};

// git as PATH finds it, with no shell, its standard input and error on
// /dev/null, and none of the variables that tie it to one repository.
GitRunner& installed_git();

// The process's side of a run: the standard streams as handles of fs.
struct BatchStreams {
  int in = 0;
  int out = 1;
  int err = 2;
  // Whether standard error is a terminal (the progress line goes there only then).
  bool err_is_terminal = false;
  // Columns of that terminal, for the progress line.
  unsigned columns = 80;
  // How long a run goes before the progress line shows.
  unsigned progress_delay_ms = 1000;
  // Asked which files the folder walks skip; none: git is not asked.
  GitRunner* git = nullptr;
};

// Runs qel-format over the options' inputs; returns the exit status.
int run_batch(const BatchOptions& options, FileSystem& fs, const BatchStreams& streams);

// The whole command: parse, then help, version, a usage message or the run.
int batch_main(int argc, char** argv, FileSystem& fs, const BatchStreams& streams);

// A unified diff from before to after, headed "--- name" and "+++ name";
// empty when the two are equal.
std::string unified_diff(std::string_view before, std::string_view after, const std::string& name);
// The same with each header's name followed by a tab and a time, as GNU diff
// heads its diffs, so that patch reads names holding blanks.
std::string unified_diff(std::string_view before, std::string_view after, const std::string& name,
                         std::string_view before_time, std::string_view after_time);
// A file's modification time as GNU diff writes it in a header
// ("2027-01-02 04:05:06.123456789 +0000"), in the local time zone.
std::string diff_time(long long seconds, long nanoseconds);

// What a folder walk leaves out besides hidden folders and links.
struct InputSelection {
  // Globs (fnmatch with FNM_PATHNAME, "**" for any folders) over the paths
  // relative to the folder named; one ending in "/" matches folders only.
  std::vector<std::string> excludes;
  // Asked what git ignores in each work tree walked; none: git is not asked.
  GitRunner* git = nullptr;
};

// The files a command line names, folders expanded (every regular file
// under them whose name ends in ".c" or ".h", recursively in name order;
// hidden folders and symbolic links skipped, an entry that cannot be
// examined kept with its error); "-" is standard input. A .qel-format-ignore
// file leaves out what its rules match under its folder, in walks and among
// the files named; the selection's excludes and what git ignores are left
// out of walks only.
struct BatchInput {
  std::string name;
  std::string error;  // why it cannot be taken (a missing file, an unreadable folder)
  unsigned long long size_hint = 0;
};
std::vector<BatchInput> expand_inputs(FileSystem& fs, const std::vector<std::string>& arguments,
                                      const InputSelection& selection = {});

}  // namespace qel

#endif  // QEL_BATCH_H
