// The files a command line names: folders become the C files under them.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "qel/batch.h"

namespace qel {
namespace {

bool is_c_name(const std::string& name) {
  auto ends_with = [&](const char* suffix) {
    std::size_t n = std::strlen(suffix);
    return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
  };
  return ends_with(".c") || ends_with(".h");
}

std::string join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

void walk(const std::string& folder, std::vector<BatchInput>& out) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    out.push_back(BatchInput{folder, std::strerror(errno), 0});
    return;
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  int read_error = errno;
  ::closedir(dir);
  if (read_error != 0) {
    out.push_back(BatchInput{folder, std::strerror(read_error), 0});
    return;
  }
  // Byte order, whatever the locale: the same run lists the same order everywhere.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = join(folder, name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (name[0] != '.') walk(path, out);
      continue;
    }
    if (!is_c_name(name)) continue;
    if (S_ISLNK(st.st_mode)) {
      // A link to a file is that file; links to folders and dangling links
      // (an editor's lock files among them) are passed over.
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    } else if (!S_ISREG(st.st_mode)) {
      continue;
    }
    out.push_back(BatchInput{path, {}, static_cast<unsigned long long>(st.st_size)});
  }
}

}  // namespace

std::vector<BatchInput> expand_inputs(const std::vector<std::string>& arguments) {
  std::vector<BatchInput> inputs;
  if (arguments.empty()) {
    inputs.push_back(BatchInput{"-", {}, 0});
    return inputs;
  }
  for (const std::string& argument : arguments) {
    if (argument == "-") {
      inputs.push_back(BatchInput{"-", {}, 0});
      continue;
    }
    struct stat st;
    if (::stat(argument.c_str(), &st) != 0) {
      inputs.push_back(BatchInput{argument, std::strerror(errno), 0});
    } else if (S_ISDIR(st.st_mode)) {
      walk(argument, inputs);
    } else {
      inputs.push_back(BatchInput{argument, {}, static_cast<unsigned long long>(st.st_size)});
    }
  }
  return inputs;
}

}  // namespace qel
