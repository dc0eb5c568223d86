// The tool's only door to files, so that tests can make any operation fail.
#ifndef QEL_FILE_SYSTEM_H
#define QEL_FILE_SYSTEM_H

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "qel/byte_io.h"

namespace qel {

// What a file is when it is read, so that a file changed or replaced since
// can be told from it.
struct FileIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  unsigned long long size = 0;
  long long mtime_seconds = 0;
  long mtime_nanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What a folder walk finds at a name.
enum class EntryKind { folder, regular, link, other };

// File operations on handles; a handle is a small non-negative integer, -1 is none.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Returned by open_regular() for a name that is no regular file.
  static constexpr int kNotRegular = -2;

  // Opens an existing file for reading; -1 when it cannot be read (folders
  // included). A scratch file's name opens only a regular file of the user's
  // with no second name: never through a link, never waiting on a pipe.
  virtual int open_read(const std::string& path) = 0;
  // Opens a regular file for reading, and only one: a pipe, device or socket
  // is never opened (nor waited on) but answered with kNotRegular. *id gets
  // what the open file is; -1 when it cannot be read.
  virtual int open_regular(const std::string& path, FileIdentity* id) {
    *id = {};
    return open_read(path);
  }
  // What path names now (following links); false when it cannot be told.
  virtual bool identify(const std::string& path, FileIdentity* id) {
    (void)path;
    (void)id;
    return false;
  }
  // The names in a folder, "." and ".." left out; false (errno set) when it
  // cannot be read.
  virtual bool list_folder(const std::string& path, std::vector<std::string>* names);
  // What stands at path, links not followed unless follow; false (errno
  // set) when it cannot be examined. *size gets a regular file's size.
  virtual bool examine(const std::string& path, bool follow, EntryKind* kind,
                       unsigned long long* size);
  // The absolute name of the current folder; false when it cannot be told
  // (it was removed, say).
  virtual bool current_folder(std::string* path);
  // Creates or empties a file for writing; -1 on failure.
  virtual int open_write(const std::string& path) = 0;
  // Reads up to size bytes; 0 at end of file, -1 on error.
  virtual long read(int handle, unsigned char* data, std::size_t size) = 0;
  // Writes all size bytes; false on error.
  virtual bool write(int handle, const unsigned char* data, std::size_t size) = 0;
  // Closes the handle; false when the file's data may not have been stored.
  virtual bool close(int handle) = 0;
  // Removes a file; failure is the caller's to ignore.
  virtual bool remove(const std::string& path) = 0;

  // Scratch files: the run's own files in the current folder, which nobody
  // else may see, share or redirect.

  // Takes the exclusive lock of the current folder, waiting while another
  // run holds it; the lock leaves nothing in the folder. False when the file
  // system offers no lock: the run then goes on without one.
  virtual bool lock_folder() { return true; }
  // Gives the lock back (ending the process does so too).
  virtual void unlock_folder() {}
  // Removes whatever stands at path unless it is a folder: a file, a link
  // (not what it points to), a pipe, a device. True when nothing stands there
  // any more.
  virtual bool free_name(const std::string& path) {
    remove(path);
    return true;
  }
  // Creates a new empty file at path for writing, readable and writable by
  // its owner alone; fails when anything stands at path, and never follows a
  // link.
  virtual int create_exclusive(const std::string& path) { return open_write(path); }
  // True when path names one of the scratch files of the current folder,
  // directly or through symbolic links, whether or not it exists.
  virtual bool names_scratch_file(const std::string& path);

  // Replacing a destination whole: the text goes to a fresh file beside it,
  // which commit_replacement() then renames over it.

  // What a destination path is.
  enum class DestKind { missing, regular, other };
  // Classifies path (following symbolic links, dangling ones included);
  // *target receives the path of the file that is really replaced (the
  // link's final target for a link).
  virtual DestKind inspect_destination(const std::string& path, std::string* target) = 0;
  // Creates a new, empty, uniquely named file in the folder of target;
  // returns its handle and stores its name in *temp_path, or -1 (also when
  // target exists but may not be written, as a file opened in place would
  // fail to open).
  virtual int create_temp_beside(const std::string& target, std::string* temp_path) = 0;
  // Creates a new file in the folder of target that has no name yet, so that
  // no part of it outlives the process (refused as create_temp_beside()
  // refuses); -1 where the file system makes none: the caller then makes a
  // named one.
  virtual int create_unnamed_beside(const std::string& target) {
    (void)target;
    return -1;
  }
  // As commit_replacement() for a file of create_unnamed_beside(): gives it
  // target's owner, attributes and bits, a name beside target, and renames
  // it over target; the handle stays open. False on failure (nothing named left).
  virtual bool commit_unnamed(int handle, const std::string& target, bool target_exists) {
    (void)handle;
    (void)target;
    (void)target_exists;
    return false;
  }
  // Makes the written data of a handle durable, so that a rename never puts
  // a file whose data could still be lost in place of a good one; false when
  // the data could not be stored.
  virtual bool sync(int handle) {
    (void)handle;
    return true;
  }
  // A second handle on the file an open handle reads, kept only so that the
  // file outlives its name: a file replaced by a rename while one is held is
  // freed when the hold is released, outside the rename. -1 when none can be
  // had (only a hint).
  virtual int hold(int handle) {
    (void)handle;
    return -1;
  }
  virtual void release(int held) { (void)held; }
  // Starts writing a handle's data to the disk without waiting for it, so
  // that the syncs of many files overlap; only a hint (sync() still decides).
  virtual void start_writeback(int handle) { (void)handle; }
  // Gives temp_path the owner, extended attributes and permission bits of
  // target (when it exists; an owner or attribute that cannot be set is no
  // failure) and renames it over target; false on failure.
  virtual bool commit_replacement(const std::string& temp_path, const std::string& target,
                                  bool target_exists) = 0;
};

// The real file system of the process.
FileSystem& posix_file_system();

// Opens standard input, output and error on /dev/null where they are closed,
// before anything else is opened: a file would otherwise take their
// descriptor, and what is meant for them would be written into it.
void open_standard_descriptors();

// Opens a scratch file afresh for writing: whatever stood at the name is
// removed first and the file is created exclusively; -1 when a folder or a
// name that cannot be removed stands in the way.
int create_scratch(FileSystem& fs, const std::string& path);

// True for the names of the scratch files themselves.
bool is_scratch_name(const std::string& name);

// Reads a file through a FileSystem handle in large chunks.
class FileSource final : public ByteSource {
 public:
  FileSource(FileSystem& fs, int handle, std::size_t capacity = 1 << 16);
  // Reads nothing more once sink has failed: output that cannot be stored
  // ends the reading of an input that may never end.
  void stop_with(const ByteSink* sink) { stop_with_ = sink; }

 protected:
  bool fill() override;

 private:
  FileSystem& fs_;
  int handle_;
  const ByteSink* stop_with_ = nullptr;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t capacity_;
};

// Writes a file through a FileSystem handle in large chunks.
class FileSink final : public ByteSink {
 public:
  FileSink(FileSystem& fs, int handle) : fs_(fs), handle_(handle) {}
  // The errno of the first failed write, or 0.
  int error() const { return error_; }

 protected:
  bool drain(const unsigned char* data, std::size_t size) override {
    errno = 0;
    if (fs_.write(handle_, data, size)) return true;
    if (error_ == 0) error_ = errno;
    return false;
  }

 private:
  FileSystem& fs_;
  int handle_;
  int error_ = 0;
};

}  // namespace qel

#endif  // QEL_FILE_SYSTEM_H
