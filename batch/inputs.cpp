// The files a command line names: folders become the C files under them,
// less what --exclude, the ignore files and git leave out.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "qel/batch.h"
#include "qel/ignore.h"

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

// A path of names from the root: "" is the root itself, "/a/b" below it.
// ".", ".." and empty names are resolved by the letters alone, as a path
// is read from left to right.
std::string normal_absolute(const std::string& current, const std::string& path) {
  std::vector<std::string> names;
  std::string whole = path.empty() || path[0] != '/' ? current + "/" + path : path;
  std::size_t begin = 0;
  while (begin <= whole.size()) {
    std::size_t slash = std::min(whole.find('/', begin), whole.size());
    std::string name = whole.substr(begin, slash - begin);
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(std::move(name));
    }
    begin = slash + 1;
  }
  std::string result;
  for (const std::string& name : names) result += "/" + name;
  return result;
}

// What git ignores in one work tree: paths from its top, folders with a
// final "/", as `git ls-files --others --ignored --directory` lists them.
using GitIgnored = std::unordered_set<std::string>;

class Walker {
 public:
  Walker(FileSystem& fs, const InputSelection& selection, std::vector<BatchInput>& out)
      : fs_(fs), git_(selection.git), out_(out) {
    for (std::string pattern : selection.excludes) {
      while (pattern.rfind("./", 0) == 0) pattern.erase(0, 2);
      bool folders_only = pattern.size() > 1 && pattern.back() == '/';
      while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
      if (!pattern.empty() && pattern[0] == '/') pattern.erase(0, 1);
      excludes_.push_back(Exclude{std::move(pattern), folders_only});
    }
    std::string current;
    if (fs_.current_folder(&current) && !current.empty() && current[0] == '/') {
      current_ = normal_absolute("", current);
    }
  }

  void named_file(const std::string& path, unsigned long long size) {
    // Without the current folder, only what a walk finds is tested.
    if (current_) {
      std::string absolute = normal_absolute(*current_, path);
      std::vector<Layer> layers;
      if (!layers_above(absolute, layers) || ignored_with_parents(absolute, false, layers)) return;
    }
    out_.push_back(BatchInput{path, {}, size});
  }

  void named_folder(const std::string& path) {
    std::optional<std::string> absolute;
    if (current_) {
      absolute = normal_absolute(*current_, path);
      std::vector<Layer> layers;
      if (!layers_above(*absolute, layers) || ignored_with_parents(*absolute, true, layers)) {
        return;
      }
      layers_ = std::move(layers);
    }
    Place root{path, absolute.value_or(""), "", {}};
    if (git_ != nullptr && !enter_git(path, root.git)) return;
    walk(root, !absolute.has_value());
    layers_.clear();
  }

 private:
  struct Exclude {
    std::string pattern;
    bool folders_only;
  };
  struct IgnoreFile {
    bool present = false;
    bool readable = true;
    IgnoreRules rules;
  };
  // An ignore file that applies, by the absolute name of its folder.
  struct Layer {
    std::string folder;
    const IgnoreRules* rules;
  };
  // Where git's view of the entries comes from, in one folder.
  struct GitPlace {
    const GitIgnored* ignored = nullptr;
    std::string prefix;  // the folder's path from the top of its work tree, with a final "/"
  };
  struct Place {
    std::string path;      // as the command line and the walk name it
    std::string absolute;  // for the ignore files ("" when unknown, or at the root)
    std::string relative;  // from the folder named, for --exclude ("" there)
    GitPlace git;
  };

  void walk(const Place& place, bool no_absolute) {
    std::vector<std::string> names;
    errno = 0;
    if (!fs_.list_folder(place.path, &names)) {
      out_.push_back(BatchInput{place.path, reason(errno), 0});
      return;
    }
    // Byte order, whatever the locale: the same run lists the same order everywhere.
    std::sort(names.begin(), names.end());
    bool pushed = false;
    if (std::binary_search(names.begin(), names.end(), std::string(kIgnoreFileName))) {
      const IgnoreFile* file = ignore_file(place.absolute, join(place.path, kIgnoreFileName),
                                           no_absolute ? place.path : std::string());
      // A folder whose rules cannot be read is left alone, lest a file they
      // name be rewritten.
      if (file == nullptr) return;
      if (file->present) {
        layers_.push_back(Layer{place.absolute, &file->rules});
        pushed = true;
      }
    }
    GitPlace git = place.git;
    if (git_ != nullptr && !place.relative.empty() &&
        std::binary_search(names.begin(), names.end(), std::string(".git"))) {
      // A work tree of its own (a submodule, a nested clone): its own git says.
      GitPlace nested;
      if (enter_git(place.path, nested) && nested.ignored != nullptr) git = nested;
    }
    for (const std::string& name : names) {
      std::string path = join(place.path, name);
      EntryKind kind;
      unsigned long long size = 0;
      errno = 0;
      if (!fs_.examine(path, false, &kind, &size)) {
        // What cannot be examined may be a C file or a folder of them: never
        // passed over in silence.
        out_.push_back(BatchInput{path, reason(errno), 0});
        continue;
      }
      bool folder = kind == EntryKind::folder;
      // Links are passed over, to files as to folders: a walk rewrites only
      // what lies in the tree it was given.
      if (folder ? name[0] == '.' : kind != EntryKind::regular || !is_c_name(name)) continue;
      Place entry{path, place.absolute + "/" + name,
                  place.relative.empty() ? name : place.relative + "/" + name, git};
      if (left_out(entry, name, folder)) continue;
      if (folder) {
        entry.git.prefix += name + "/";
        walk(entry, no_absolute);
      } else {
        out_.push_back(BatchInput{path, {}, size});
      }
    }
    if (pushed) layers_.pop_back();
  }

  bool left_out(const Place& entry, const std::string& name, bool folder) {
    for (const Exclude& exclude : excludes_) {
      if ((folder || !exclude.folders_only) && glob_matches(exclude.pattern, entry.relative)) {
        return true;
      }
    }
    if (decide(entry.absolute, folder, layers_) == IgnoreRules::Verdict::ignored) return true;
    if (entry.git.ignored != nullptr) {
      std::string key = entry.git.prefix + name;
      if (folder) key += '/';
      if (entry.git.ignored->count(key) != 0) return true;
    }
    return false;
  }

  // The ignore files of absolute's folder and of each folder above it, the
  // outermost first; false when one cannot be read.
  bool layers_above(const std::string& absolute, std::vector<Layer>& layers) {
    std::string folder;
    std::size_t at = 0;
    for (;;) {
      const IgnoreFile* file =
          ignore_file(folder, (folder.empty() ? "" : folder) + "/" + kIgnoreFileName, {});
      if (file == nullptr) return false;
      if (file->present) layers.push_back(Layer{folder, &file->rules});
      std::size_t next = absolute.find('/', at + 1);
      if (next == std::string::npos) return true;
      folder = absolute.substr(0, next);
      at = next;
    }
  }

  // What the innermost ignore file with a say decides for absolute (which
  // lies below every layer's folder).
  static IgnoreRules::Verdict decide(const std::string& absolute, bool folder,
                                     const std::vector<Layer>& layers) {
    for (std::size_t k = layers.size(); k-- > 0;) {
      const Layer& layer = layers[k];
      if (absolute.size() <= layer.folder.size() + 1 ||
          absolute.compare(0, layer.folder.size() + 1, layer.folder + "/") != 0) {
        continue;
      }
      IgnoreRules::Verdict verdict =
          layer.rules->match(std::string_view(absolute).substr(layer.folder.size() + 1), folder);
      if (verdict != IgnoreRules::Verdict::none) return verdict;
    }
    return IgnoreRules::Verdict::none;
  }

  // As git has it: nothing under a folder left out can be taken back in.
  static bool ignored_with_parents(const std::string& absolute, bool folder,
                                   const std::vector<Layer>& layers) {
    for (std::size_t at = absolute.find('/', 1); at != std::string::npos;
         at = absolute.find('/', at + 1)) {
      if (decide(absolute.substr(0, at), true, layers) == IgnoreRules::Verdict::ignored) {
        return true;
      }
    }
    return decide(absolute, folder, layers) == IgnoreRules::Verdict::ignored;
  }

  // The ignore file at path (whose folder is absolute), read once a run;
  // null, with the error among the inputs, when it cannot be read. key
  // stands for absolute when that is unknown.
  const IgnoreFile* ignore_file(const std::string& absolute, const std::string& path,
                                const std::string& key) {
    const std::string& id = key.empty() ? absolute : key;
    auto found = ignore_files_.find(id);
    if (found == ignore_files_.end()) {
      found = ignore_files_.emplace(id, read_ignore_file(path)).first;
    }
    return found->second.readable ? &found->second : nullptr;
  }

  IgnoreFile read_ignore_file(const std::string& path) {
    IgnoreFile file;
    EntryKind kind;
    unsigned long long size = 0;
    errno = 0;
    if (!fs_.examine(path, true, &kind, &size)) {
      if (errno == ENOENT || errno == ENOTDIR) return file;
      file.readable = false;
      out_.push_back(BatchInput{path, reason(errno), 0});
      return file;
    }
    // Only a regular file holds rules (as git reads only a file).
    if (kind != EntryKind::regular) return file;
    FileIdentity id;
    errno = 0;
    int handle = fs_.open_regular(path, &id);
    std::string text;
    bool ok = handle >= 0;
    int error = errno;
    if (ok) {
      unsigned char buffer[4096];
      for (;;) {
        errno = 0;
        long n = fs_.read(handle, buffer, sizeof buffer);
        if (n <= 0) {
          ok = n == 0;
          error = errno;
          break;
        }
        text.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
      }
      if (!fs_.close(handle) && ok) {
        ok = false;
        error = errno;
      }
    }
    if (!ok) {
      file.readable = false;
      out_.push_back(BatchInput{
          path, handle == FileSystem::kNotRegular ? "not a regular file" : reason(error), 0});
      return file;
    }
    file.present = true;
    file.rules = IgnoreRules(text);
    return file;
  }

  // Where folder lies in its work tree, and what git ignores there (asked
  // once per work tree); nothing when folder is in none, or git cannot say.
  // False when git ignores folder itself, or a folder it lies in.
  bool enter_git(const std::string& folder, GitPlace& place) {
    std::string out;
    // The way up has no line feed in it; the prefix is all that follows.
    if (!git_->run(folder, {"rev-parse", "--show-cdup", "--show-prefix"}, &out)) return true;
    std::size_t line_feed = out.find('\n');
    if (line_feed == std::string::npos || out.back() != '\n') return true;
    std::string up = out.substr(0, line_feed);
    std::string prefix = out.substr(line_feed + 1, out.size() - line_feed - 2);
    if (!prefix.empty() && prefix.back() != '/') return true;
    std::string top = up.empty() ? folder : join(folder, up);
    // The same work tree reached by another way is the same one.
    std::string key = top;
    FileIdentity id;
    if (fs_.identify(top, &id)) {
      key = std::to_string(id.device) + ":" + std::to_string(id.inode);
    }
    auto found = git_trees_.find(key);
    if (found == git_trees_.end()) {
      auto ignored = std::make_unique<GitIgnored>();
      std::string listing;
      if (git_->run(top,
                    {"-c", "core.fsmonitor=false", "ls-files", "-z", "--others", "--ignored",
                     "--exclude-standard", "--directory"},
                    &listing)) {
        std::size_t begin = 0;
        while (begin < listing.size()) {
          std::size_t end = listing.find('\0', begin);
          if (end == std::string::npos) end = listing.size();
          if (end > begin) ignored->insert(listing.substr(begin, end - begin));
          begin = end + 1;
        }
      }
      found = git_trees_.emplace(key, std::move(ignored)).first;
    }
    place.ignored = found->second.get();
    place.prefix = prefix;
    for (std::size_t at = prefix.find('/'); at != std::string::npos;
         at = prefix.find('/', at + 1)) {
      if (place.ignored->count(prefix.substr(0, at + 1)) != 0) return false;
    }
    return true;
  }

  FileSystem& fs_;
  GitRunner* git_;
  std::vector<BatchInput>& out_;
  std::vector<Exclude> excludes_;
  std::optional<std::string> current_;
  std::vector<Layer> layers_;
  std::map<std::string, IgnoreFile> ignore_files_;
  std::map<std::string, std::unique_ptr<GitIgnored>> git_trees_;
};

}  // namespace

std::vector<BatchInput> expand_inputs(FileSystem& fs, const std::vector<std::string>& arguments,
                                      const InputSelection& selection) {
  std::vector<BatchInput> inputs;
  if (arguments.empty()) {
    inputs.push_back(BatchInput{"-", {}, 0});
    return inputs;
  }
  Walker walker(fs, selection, inputs);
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
      walker.named_folder(argument);
    } else {
      walker.named_file(argument, size);
    }
  }
  return inputs;
}

}  // namespace qel
