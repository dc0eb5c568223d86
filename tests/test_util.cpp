#include "test_util.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "qel/phases.h"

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

std::string run_stream(const std::function<void(ByteSource&, ByteSink&)>& pass,
                       std::string_view input) {
  StringSource source(input);
  StringSink sink;
  pass(source, sink);
  return sink.text();
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qel-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(std::string_view name, std::string_view content) const {
  std::ofstream out(file(name), std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string TempDir::read(std::string_view name) const {
  std::ifstream in(file(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool TempDir::exists(std::string_view name) const {
  struct stat st;
  return lstat(file(name).c_str(), &st) == 0;
}

ToolRun run_tool_binary(const std::string& folder, std::string_view input) {
  TempDir io;
  io.write("stdin", input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, io.file("stdin").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, io.file("stdout").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  char* argv[] = {const_cast<char*>(QEL_TOOL_PATH), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, QEL_TOOL_PATH, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start the tool");
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  ToolRun run;
  run.output = io.read("stdout");
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return run;
}

ProgramRun run_program(const std::string& program, const std::string& folder,
                       const std::vector<std::string>& args, std::string_view input,
                       const std::vector<std::string>& extra_env) {
  TempDir io;
  io.write("stdin", input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, io.file("stdin").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, io.file("stdout").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, io.file("stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  for (const std::string& e : extra_env) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  ProgramRun run;
  run.out = io.read("stdout");
  run.err = io.read("stderr");
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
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

}  // namespace qel::test
