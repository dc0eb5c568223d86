// The real file system with every operation passed on, for tests whose own
// file systems change one or two of them.
#ifndef QEL_TESTS_PROXY_FILE_SYSTEM_H
#define QEL_TESTS_PROXY_FILE_SYSTEM_H

#include <cstddef>
#include <string>
#include <vector>

#include "qel/file_system.h"

namespace qel::test {

// Each call goes to the one object behind real_, with arguments and result unchanged, so the proxy
// adds no checks, buffering or state. A derived class overrides the calls it wants to alter and
// can still reach the real behaviour through real_ or the base method. Overrides act only on calls
// made through the proxy: when real_ calls one of its own methods, that call does not come back
// here.
class ProxyFileSystem : public FileSystem {
 public:
  // Handles are the real object's own numbers. An override that returns an invented one must also
  // override the calls that later receive it, such as read and close, or real_ gets a number it
  // never gave out.
  int open_read(const std::string& path) override { return real_.open_read(path); }
  // Output pointers pass straight through, here and below, so real_ writes into the caller's
  // variable and a null pointer reaches it unchecked.
  int open_regular(const std::string& path, FileIdentity* id) override {
    return real_.open_regular(path, id);
  }
  bool identify(const std::string& path, FileIdentity* id) override {
    return real_.identify(path, id);
  }
  bool list_folder(const std::string& path, std::vector<std::string>* names) override {
    return real_.list_folder(path, names);
  }
  bool examine(const std::string& path, bool follow, EntryKind* kind,
               unsigned long long* size) override {
    return real_.examine(path, follow, kind, size);
  }
  bool current_folder(std::string* path) override { return real_.current_folder(path); }
  int open_write(const std::string& path) override { return real_.open_write(path); }
  long read(int handle, unsigned char* data, std::size_t size) override {
    return real_.read(handle, data, size);
  }
  // An override that returns false without calling real_ simulates a failed write that leaves the
  // file untouched.
  bool write(int handle, const unsigned char* data, std::size_t size) override {
    return real_.write(handle, data, size);
  }
  bool close(int handle) override { return real_.close(handle); }
  bool remove(const std::string& path) override { return real_.remove(path); }
  bool lock_folder() override { return real_.lock_folder(); }
  void unlock_folder() override { real_.unlock_folder(); }
  bool free_name(const std::string& path) override { return real_.free_name(path); }
  int create_exclusive(const std::string& path) override { return real_.create_exclusive(path); }
  bool names_scratch_file(const std::string& path) override {
    return real_.names_scratch_file(path);
  }
  DestKind inspect_destination(const std::string& path, std::string* target) override {
    return real_.inspect_destination(path, target);
  }
  int create_temp_beside(const std::string& target, std::string* temp_path) override {
    return real_.create_temp_beside(target, temp_path);
  }
  int create_unnamed_beside(const std::string& target) override {
    return real_.create_unnamed_beside(target);
  }
  bool commit_unnamed(int handle, const std::string& target, bool target_exists) override {
    return real_.commit_unnamed(handle, target, target_exists);
  }
  bool sync(int handle) override { return real_.sync(handle); }
  int hold(int handle) override { return real_.hold(handle); }
  void release(int held) override { real_.release(held); }
  void start_writeback(int handle) override { real_.start_writeback(handle); }
  bool commit_replacement(const std::string& temp_path, const std::string& target,
                          bool target_exists) override {
    return real_.commit_replacement(temp_path, target, target_exists);
  }

 protected:
  // Bound at construction and not owned: destroying a proxy leaves the object alone, and all
  // proxies share whatever state it has.
  FileSystem& real_ = posix_file_system();
};

}  // namespace qel::test

#endif  // QEL_TESTS_PROXY_FILE_SYSTEM_H
