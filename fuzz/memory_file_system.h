// A file system in memory for the dialogue target, with one operation made to
// fail on demand, and a record of what a run must never do to a destination.
#ifndef QEL_FUZZ_MEMORY_FILE_SYSTEM_H
#define QEL_FUZZ_MEMORY_FILE_SYSTEM_H

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qel/file_system.h"

namespace qel::fuzz {

// Flat names; "sub/" is the one folder, "sub" itself is that folder, and
// "tty" is a device that swallows what is written to it.
class MemoryFileSystem final : public FileSystem {
 public:
  std::map<std::string, std::string> files;
  // The failing operation: 1 for the first fallible one, 0 for none.
  std::size_t fail_at = 0;
  std::size_t fallible_ops = 0;
  bool fault_fired = false;
  // The fault hit the indenter (reading "~tmpI2" into "~tmpI1"), which fails
  // without a message.
  bool fault_in_indenter = false;
  // Set when a destination found regular or missing is then opened for
  // writing in place, which would leave it half-written on a failure.
  std::string written_in_place;

  // No typed name holds a line feed, so no destination can look like a temporary.
  static constexpr const char* kTempPrefix = ".qel-tmp\n";

  int open_read(const std::string& path) override {
    if (path == "sub" || path == "tty" || files.count(path) == 0) return -1;
    return add(Handle{path, Mode::read, 0});
  }
  int open_write(const std::string& path) override {
    note_indenter_output(path);
    if (fault()) {
      indenter_output_ = -1;
      return -1;
    }
    if (path == "sub" || path.empty() || !folder_exists(path)) return -1;
    if (path == just_inspected_) written_in_place = path;
    just_inspected_.clear();
    if (path != "tty") files[path].clear();
    return add(Handle{path, Mode::write, 0});
  }
  long read(int handle, unsigned char* data, std::size_t size) override {
    if (fault()) return -1;
    Handle& h = handles_.at(static_cast<std::size_t>(handle));
    const std::string& text = files[h.path];
    std::size_t n = h.pos < text.size() ? text.size() - h.pos : 0;
    if (n > size) n = size;
    // Never the whole request at once, as real reads may do.
    if (n > 1 && size > 3) n = n / 2 + 1;
    std::memcpy(data, text.data() + h.pos, n);
    h.pos += n;
    return static_cast<long>(n);
  }
  bool write(int handle, const unsigned char* data, std::size_t size) override {
    if (fault()) return false;
    Handle& h = handles_.at(static_cast<std::size_t>(handle));
    if (h.path != "tty") files[h.path].append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  bool close(int handle) override {
    Handle& h = handles_.at(static_cast<std::size_t>(handle));
    if (h.mode == Mode::closed) std::abort();  // closed twice
    bool writing = h.mode == Mode::write;
    // Only a close after writing can lose data.
    bool ok = !(writing && fault());
    h.mode = Mode::closed;
    if (handle == indenter_output_) indenter_output_ = -1;
    return ok;
  }
  bool remove(const std::string& path) override {
    if (is_scratch_name(path) && !locked) scratch_without_lock = true;
    return files.erase(path) > 0;
  }

  // The folder's lock is held.
  bool locked = false;
  // A scratch file was made or removed without the lock.
  bool scratch_without_lock = false;

  bool lock_folder() override {
    locked = true;
    return true;
  }
  void unlock_folder() override { locked = false; }
  bool free_name(const std::string& path) override {
    note_indenter_output(path);
    if (!locked) scratch_without_lock = true;
    if (fault()) {
      indenter_output_ = -1;
      return false;
    }
    if (path == "sub") return false;  // a folder stays
    files.erase(path);
    return true;
  }
  int create_exclusive(const std::string& path) override {
    if (!locked) scratch_without_lock = true;
    if (fault()) {
      indenter_output_ = -1;
      return -1;
    }
    if (path == "sub" || path == "tty" || files.count(path) || !folder_exists(path)) return -1;
    files[path].clear();
    return add(Handle{path, Mode::write, 0});
  }
  bool names_scratch_file(const std::string& path) override {
    // Flat names and no links: the name itself tells.
    return FileSystem::names_scratch_file(path);
  }

  DestKind inspect_destination(const std::string& path, std::string* target) override {
    *target = path;
    just_inspected_.clear();
    if (path == "sub" || path == "tty") return DestKind::other;
    just_inspected_ = path;
    return files.count(path) ? DestKind::regular : DestKind::missing;
  }
  int create_temp_beside(const std::string& target, std::string* temp_path) override {
    just_inspected_.clear();
    if (fault() || !folder_exists(target)) return -1;
    std::string::size_type slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    *temp_path = folder + kTempPrefix + std::to_string(temps_++);
    files[*temp_path].clear();
    return add(Handle{*temp_path, Mode::write, 0});
  }
  bool sync(int /*handle*/) override { return !fault(); }
  bool commit_replacement(const std::string& temp_path, const std::string& target,
                          bool /*target_exists*/) override {
    if (fault()) return false;
    auto it = files.find(temp_path);
    if (it == files.end()) return false;
    files[target] = it->second;
    files.erase(temp_path);
    return true;
  }

  // Handles not closed yet.
  std::size_t open_handles() const {
    std::size_t n = 0;
    for (const Handle& h : handles_) n += h.mode != Mode::closed;
    return n;
  }

  bool temp_left() const {
    for (const auto& [name, text] : files) {
      if (name.find(kTempPrefix) != std::string::npos) return true;
    }
    return false;
  }

 private:
  enum class Mode { read, write, closed };
  struct Handle {
    std::string path;
    Mode mode;
    std::size_t pos;
  };

  bool fault() {
    if (++fallible_ops != fail_at) return false;
    fault_fired = true;
    fault_in_indenter = indenter_output_ >= 0;
    return true;
  }
  // The indenter reads "~tmpI2" while it opens "~tmpI1"; its handle is the next one.
  void note_indenter_output(const std::string& path) {
    bool reading_second = false;
    for (const Handle& h : handles_) reading_second |= h.mode == Mode::read && h.path == "~tmpI2";
    if (reading_second && path == "~tmpI1") indenter_output_ = static_cast<int>(handles_.size());
  }
  bool folder_exists(const std::string& path) const {
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos || path.substr(0, slash) == "sub";
  }
  int add(Handle h) {
    handles_.push_back(std::move(h));
    return static_cast<int>(handles_.size() - 1);
  }

  std::vector<Handle> handles_;
  std::size_t temps_ = 0;
  std::string just_inspected_;
  int indenter_output_ = -1;
};

}  // namespace qel::fuzz

#endif  // QEL_FUZZ_MEMORY_FILE_SYSTEM_H
