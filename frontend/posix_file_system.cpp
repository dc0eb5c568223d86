/*
 * Carries out file operations with POSIX calls and refills the buffered reader that sits on them.
 * Replacing a file passes through three steps: inspect_destination finds the real target,
 * create_temp_beside opens a temporary file in its folder, and commit_replacement sets the mode
 * and renames that file over the target. Failed system calls come back as -1, false or a DestKind
 * value.
 */
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "qel/file_system.h"

namespace qel {
namespace {

class PosixFileSystem final : public FileSystem {
 public:
  int open_read(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    // Opening a directory for reading succeeds, so it has to be refused here.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  int open_write(const std::string& path) override {
    if (path.empty()) return -1;
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  }

  long read(int handle, unsigned char* data, std::size_t size) override {
    for (;;) {
      ssize_t n = ::read(handle, data, size);
      if (n >= 0) return static_cast<long>(n);
      if (errno != EINTR) return -1;
    }
  }

  bool write(int handle, const unsigned char* data, std::size_t size) override {
    while (size > 0) {
      ssize_t n = ::write(handle, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      // A short write goes on with the rest: if 4 of 10 bytes are taken, the next turn offers 6.
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  bool close(int handle) override { return ::close(handle) == 0; }

  bool remove(const std::string& path) override { return ::unlink(path.c_str()) == 0; }

  DestKind inspect_destination(const std::string& path, std::string* target) override {
    *target = path;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return DestKind::missing;
    if (S_ISLNK(st.st_mode)) {
      // Replace the file the link points to, so the link keeps working.
      char resolved[PATH_MAX];
      if (::realpath(path.c_str(), resolved) == nullptr) return DestKind::other;
      *target = resolved;
      if (::stat(resolved, &st) != 0) return DestKind::other;
    }
    return S_ISREG(st.st_mode) ? DestKind::regular : DestKind::other;
  }

  int create_temp_beside(const std::string& target, std::string* temp_path) override {
    std::string::size_type slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    // Sharing the target's folder keeps the later rename within one file system. For "src/a.c" the
    // template starts with "src/", and mkostemp replaces the X's in place.
    std::string name = folder + ".qel-beautifier.XXXXXX";
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    *temp_path = name;
    return fd;
  }

  bool commit_replacement(const std::string& temp_path, const std::string& target,
                          bool target_exists) override {
    mode_t mode;
    struct stat st;
    if (target_exists && ::stat(target.c_str(), &st) == 0) {
      mode = st.st_mode & 07777;
    } else {
      // A new file gets what open() with 0666 would give it.
      mode_t mask = ::umask(0);
      ::umask(mask);
      // The mask can only be read by setting it, hence the two calls above; a mask of 022 gives
      // 0644.
      mode = 0666 & ~mask;
    }
    // mkostemp creates the file with mode 0600, so the mode is set before the rename puts it under
    // the target's name.
    if (::chmod(temp_path.c_str(), mode) != 0) return false;
    return ::rename(temp_path.c_str(), target.c_str()) == 0;
  }
};

}  // namespace

FileSystem& posix_file_system() {
  static PosixFileSystem fs;
  return fs;
}

FileSource::FileSource(FileSystem& fs, int handle, std::size_t capacity)
    : fs_(fs), handle_(handle), buffer_(new unsigned char[capacity]), capacity_(capacity) {}

bool FileSource::fill() {
  long n = fs_.read(handle_, buffer_.get(), capacity_);
  if (n <= 0) {
    if (n < 0) failed_ = true;
    // End of input and a read error both leave an empty range; failed_ tells them apart.
    cur_ = end_ = buffer_.get();
    return false;
  }
  cur_ = buffer_.get();
  end_ = cur_ + n;
  return true;
}

}  // namespace qel
