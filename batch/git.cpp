// git as the folder walks ask it: started with no shell, so no name it is
// given or run in is ever read as a command or an option.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "qel/batch.h"

extern char** environ;

namespace qel {
namespace {

// The variables that tie git to one repository (those git itself clears when
// it enters another, `git rev-parse --local-env-vars`): a run from a commit
// hook inherits them, and they would point git away from the folder asked about.
constexpr std::string_view kRepositoryVariables[] = {
    "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_CONFIG",
    "GIT_CONFIG_PARAMETERS",
    "GIT_CONFIG_COUNT",
    "GIT_OBJECT_DIRECTORY",
    "GIT_DIR",
    "GIT_WORK_TREE",
    "GIT_IMPLICIT_WORK_TREE",
    "GIT_GRAFT_FILE",
    "GIT_INDEX_FILE",
    "GIT_NO_REPLACE_OBJECTS",
    "GIT_REPLACE_REF_BASE",
    "GIT_PREFIX",
    "GIT_INTERNAL_SUPER_PREFIX",
    "GIT_SHALLOW_FILE",
    "GIT_COMMON_DIR",
};

bool ties_to_repository(const char* entry) {
  std::string_view text = entry;
  for (std::string_view name : kRepositoryVariables) {
    if (text.size() > name.size() && text.substr(0, name.size()) == name &&
        text[name.size()] == '=') {
      return true;
    }
  }
  return false;
}

class InstalledGit final : public GitRunner {
 public:
  bool run(const std::string& folder, const std::vector<std::string>& args,
           std::string* out) override {
    out->clear();
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("git"));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (!ties_to_repository(*e)) env.push_back(*e);
    }
    env.push_back(nullptr);
    pid_t pid = 0;
    int started = ::posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    bool read_ok = true;
    if (started == 0) {
      char buffer[1 << 16];
      for (;;) {
        ssize_t n = ::read(pipe_ends[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) read_ok = false;
        if (n <= 0) break;
        out->append(buffer, static_cast<std::size_t>(n));
      }
    }
    ::close(pipe_ends[0]);
    if (started != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return false;
    }
    return read_ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

}  // namespace

GitRunner& installed_git() {
  static InstalledGit git;
  return git;
}

}  // namespace qel
