/*
 * Support code for the tests: it runs streaming passes in memory, starts built programs as child
 * processes, and builds the console text they are expected to print. A program run goes through a
 * private TempDir: input is written to its "stdin" file, start_program spawns the child with its
 * streams on files there, and the output is read back after the child has ended. The expected
 * texts are built from fixed wording plus the result of the library's own passes. Comparisons then
 * show whitespace as visible marks when they fail.
 */
#include "test_util.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "qel/phases.h"
#include "qel/records.h"

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace qel::test {

std::string visible(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ') {
      out += "\u00b7";
    } else if (c == '\t') {
      out += "\u2192";
    } else if (c == '\n') {
      out += "\u21b5\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string visible_cr(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') {
      out += "\u00ab";
    } else {
      out += c;
    }
  }
  // Carriage returns are replaced first, and the bytes of their mark pass through visible
  // unchanged: "a\r\n" becomes "a«↵" and a line break.
  return visible(out);
}

std::string run_stream(const std::function<void(ByteSource&, ByteSink&)>& pass,
                       std::string_view input) {
  StringSource source(input);
  StringSink sink;
  pass(source, sink);
  return sink.text();
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qel-test-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so pattern holds the real folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(std::string_view name, std::string_view content) const {
  std::ofstream out(file(name), std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string TempDir::read(std::string_view name) const {
  // A file that cannot be opened reads as empty text; use exists to tell the two apart.
  std::ifstream in(file(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool TempDir::exists(std::string_view name) const {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(file(name).c_str(), &st) == 0;
}

void expect_no_scratch(const TempDir& dir) {
  EXPECT_FALSE(dir.exists(kScratch1));
  EXPECT_FALSE(dir.exists(kScratch2));
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no set order, so sorting makes the result comparable with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

pid_t start_program(const std::string& program, const std::string& folder,
                    const std::vector<std::string>& args, const TempDir& io, bool capture_errors,
                    const std::vector<std::string>& extra_env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, io.file("stdin").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, io.file("stdout").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (capture_errors) {
    posix_spawn_file_actions_addopen(&actions, 2, io.file("stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // File actions run in the order added: the stream files are opened before the child changes to
  // folder.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<char*> argv;
  // The casts only satisfy the char* signature. The pointers borrow from program and args, which
  // outlive the spawn call.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env;
  // An entry of extra_env takes the place of the inherited one of its name.
  auto overridden = [&](std::string_view entry) {
    for (const std::string& e : extra_env) {
      std::size_t equals = e.find('=');
      // Comparing up to and including '=' matches whole names: for "HOME=/x" the first five
      // characters are compared, so "HOME=/root" matches and "HOMEPATH=c" does not. Each extra
      // entry must contain '=', since npos + 1 wraps to 0 and two empty prefixes are equal.
      if (entry.substr(0, equals + 1) == std::string_view(e).substr(0, equals + 1)) return true;
    }
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (!overridden(*e)) env.push_back(*e);
  }
  for (const std::string& e : extra_env) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid = 0;
  // program is taken as a path, with no PATH search. Failure comes back as a nonzero error number,
  // and pid counts only when that is 0.
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int exit_status(int wstatus) {
  // A normal exit with 3 gives 3; death by signal 9 gives 137.
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

ToolRun run_tool_binary(const std::string& folder, std::string_view input) {
  TempDir io;
  // The input must exist before the spawn, because the child opens it read-only without creating
  // it.
  io.write("stdin", input);
  pid_t pid = start_program(QEL_TOOL_PATH, folder, {}, io, false);
  if (pid < 0) throw std::runtime_error("cannot start the tool");
  int wstatus = 0;
  // Waiting first means the child has finished writing before its output is read.
  waitpid(pid, &wstatus, 0);
  ToolRun run;
  run.output = io.read("stdout");
  run.status = exit_status(wstatus);
  return run;
}

ProgramRun run_program(const std::string& program, const std::string& folder,
                       const std::vector<std::string>& args, std::string_view input,
                       const std::vector<std::string>& extra_env) {
  // The stream files live apart from folder, so they do not appear among the files the program
  // works on.
  TempDir io;
  io.write("stdin", input);
  pid_t pid = start_program(program, folder, args, io, true, extra_env);
  if (pid < 0) throw std::runtime_error("cannot start " + program);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  ProgramRun run;
  run.out = io.read("stdout");
  run.err = io.read("stderr");
  run.status = exit_status(wstatus);
  return run;
}

std::string expected_banner() {
  return std::string(
             "\n########################################"
             "\n#                                      #"
             "\n#          QEL 'C' Beautifier          #"
             "\n#             VERSION 1.0              #"
             "\n#                                      #"
             "\n########################################"
             "\n\nThis Application Is Designed For :  "
             "\n   1.) Indenting Any 'C' Program CODE"
             "\n   2.) Basic Commenting that 'C' CODE"
             "\n\n########################################\n"
             "\n# ") +
         kHomePage +
         " #\n"
         "\n########################################\n\n";
}

// Each pass reads the previous one's result, so the order matters. Expectations built on this
// compare a program with the library passes, and do not check the passes themselves.
std::string formatted(std::string_view source) {
  std::string level1 = run_stream(split_statements_stream, source);
  std::string level2 = run_stream(insert_braces_stream, level1);
  return run_stream(indent_code_stream, level2);
}

std::string processing_of(const std::string& source_name, const std::string& formatted_text) {
  return "\nFile Processing Starts : " + source_name +
         "\n\n\nC Code Enhanced To LEVEL#1"
         "\n\nC Code :: Control Statements Optimized" +
         formatted_text + "\n\nC Code Enhanced To LEVEL#2\n\n" + kCommentQuestion;
}

std::string processing(const std::string& source_name, const std::string& source_text) {
  return processing_of(source_name, formatted(source_text));
}

std::string report(const std::vector<std::string>& dest_names) {
  std::string text =
      "\n########################################"
      "\n\nApplication Specific Indenting and"
      "\nCommenting has been performed."
      "\nThe Processed Output File are:";
  // Each name gets its own line; with no names the closing rule follows the heading after one
  // blank line.
  for (const std::string& name : dest_names) text += "\n" + name;
  return text + "\n\n########################################";
}

void expect_output(const std::string& actual, const std::string& expected) {
  EXPECT_EQ(actual, expected) << "actual:\n"
                              << visible(actual) << "\nexpected:\n"
                              << visible(expected);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators keep whitespace, which formatted extraction would skip. A file that
  // cannot be opened gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder,
                                            const char* extension) {
  std::vector<std::filesystem::path> files;
  // Without this check, directory_iterator would throw for a folder that does not exist.
  if (!std::filesystem::is_directory(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    // extension includes its dot, as in ".c", and is compared with the last suffix only; nullptr
    // accepts every regular file.
    if (extension != nullptr && entry.path().extension() != extension) continue;
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace qel::test
