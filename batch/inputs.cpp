// The files a command line names: folders become the C files under them.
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

std::string reason(int error) { return std::strerror(error != 0 ? error : EIO); }

void walk(FileSystem& fs, const std::string& folder, std::vector<BatchInput>& out) {
  std::vector<std::string> names;
  errno = 0;
  if (!fs.list_folder(folder, &names)) {
    out.push_back(BatchInput{folder, reason(errno), 0});
    return;
  }
  // Byte order, whatever the locale: the same run lists the same order everywhere.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = join(folder, name);
    EntryKind kind;
    unsigned long long size = 0;
    errno = 0;
    if (!fs.examine(path, false, &kind, &size)) {
      // What cannot be examined may be a C file or a folder of them: never
      // passed over in silence.
      out.push_back(BatchInput{path, reason(errno), 0});
      continue;
    }
    if (kind == EntryKind::folder) {
      if (name[0] != '.') walk(fs, path, out);
      continue;
    }
    // Links are passed over, to files as to folders: a walk rewrites only
    // what lies in the tree it was given.
    if (kind == EntryKind::regular && is_c_name(name)) out.push_back(BatchInput{path, {}, size});
  }
}

}  // namespace

std::vector<BatchInput> expand_inputs(FileSystem& fs, const std::vector<std::string>& arguments) {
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
    EntryKind kind;
    unsigned long long size = 0;
    errno = 0;
    if (!fs.examine(argument, true, &kind, &size)) {
      inputs.push_back(BatchInput{argument, reason(errno), 0});
    } else if (kind == EntryKind::folder) {
      walk(fs, argument, inputs);
    } else {
      inputs.push_back(BatchInput{argument, {}, size});
    }
  }
  return inputs;
}

}  // namespace qel
