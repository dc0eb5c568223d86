#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qel/file_system.h"
#include "qel/records.h"

namespace qel {
namespace {

// The folder part of path with its final slash, or "" for a bare name.
std::string folder_of(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool read_link(const std::string& path, std::string* link) {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      *link = buffer;
      return !buffer.empty();
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The temporary files not yet renamed over their destinations, removed when a
// signal ends the process first (Ctrl-C during a final copy, a closed pipe
// on standard output), so that none is left beside a destination. Several
// threads may each have one (qel-format's pool); each takes a slot of its
// own. The handler may not allocate or lock, hence fixed buffers and
// lock-free flags; mkostemp fills a slot's name in place, so a name is
// recorded before its file exists and no signal can come in between.
// qel-format's pool keeps up to 2,016 written replacements waiting for their
// syncs at once.
constexpr int kTempSlots = 2048;
char pending_temp[kTempSlots][PATH_MAX];
// 0 free, 1 taken, 2 a name being made (to remove), 3 a file made (to remove).
std::atomic<int> temp_slot[kTempSlots];
static_assert(std::atomic<int>::is_always_lock_free);
// The slots this thread holds.
thread_local std::vector<int> own_slots;

// Set by the handler before it removes anything: a thread about to make a
// temporary file then makes none, since the handler may already have passed
// its slot while the other threads still run.
std::atomic<bool> ending{false};

extern "C" void remove_pending_temp(int signal_number) {
  ending.store(true);
  for (int i = 0; i < kTempSlots; ++i) {
    // A name being made becomes a file within moments (unless this very
    // thread was making it when the signal came): wait for it, briefly.
    for (int spins = 0; spins < 2000 && temp_slot[i].load() == 2; ++spins) {
      struct timespec pause {
        0, 50000
      };
      ::nanosleep(&pause, nullptr);
    }
    if (temp_slot[i].load() >= 2) ::unlink(pending_temp[i]);
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// SIGABRT too: an abort (an exception nobody catches) is an end like any other.
constexpr int kCleanupSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGABRT};

void install_cleanup_handlers() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    for (int signal_number : kCleanupSignals) {
      struct sigaction old;
      // A signal ignored by whoever started the tool (nohup) stays ignored.
      if (::sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = remove_pending_temp;
      sigemptyset(&action.sa_mask);
      ::sigaction(signal_number, &action, nullptr);
    }
  });
}

// Creates the temporary file from pattern (changed in place) and records it
// for removal.
int create_watched_temp(std::string& pattern) {
  install_cleanup_handlers();
  // Nothing may fail to allocate once the file exists.
  own_slots.reserve(own_slots.size() + 1);
  int slot = -1;
  if (pattern.size() < PATH_MAX) {
    for (int i = 0; i < kTempSlots && slot < 0; ++i) {
      int expected = 0;
      if (temp_slot[i].compare_exchange_strong(expected, 1)) slot = i;
    }
  }
  if (slot < 0) {
    // Every slot taken, or a name too long to record: made unwatched.
    return ::mkostemp(pattern.data(), O_CLOEXEC);
  }
  char* name = pending_temp[slot];
  std::memcpy(name, pattern.c_str(), pattern.size() + 1);
  temp_slot[slot].store(2);
  if (ending.load()) {
    temp_slot[slot].store(0);
    errno = EINTR;
    return -1;
  }
  int fd = ::mkostemp(name, O_CLOEXEC);
  if (fd < 0) {
    temp_slot[slot].store(0);
    return -1;
  }
  pattern = name;
  temp_slot[slot].store(3);
  own_slots.push_back(slot);
  return fd;
}

void unwatch_temp(const std::string& path) {
  // Only this thread's own slots: another thread may be refilling its own.
  for (auto it = own_slots.begin(); it != own_slots.end(); ++it) {
    if (path == pending_temp[*it]) {
      temp_slot[*it].store(0);
      own_slots.erase(it);
      return;
    }
  }
}

// The extended attributes of from (user attributes, ACLs, security labels)
// given to to, as far as the process may set them: a lost attribute is no
// reason to keep the old text, as a lost owner is none.
template <typename Set>
void copy_extended_attributes(const std::string& from, Set set) {
  std::string names;
  for (int tries = 0; tries < 3; ++tries) {
    ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
    if (size <= 0) return;
    names.assign(static_cast<std::size_t>(size), '\0');
    size = ::listxattr(from.c_str(), names.data(), names.size());
    if (size >= 0) {
      names.resize(static_cast<std::size_t>(size));
      break;
    }
    // The list grew between the two calls: ask again.
    names.clear();
    if (errno != ERANGE) return;
  }
  std::string value;
  for (std::size_t begin = 0; begin < names.size();) {
    std::size_t end = names.find('\0', begin);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(begin, end - begin);
    begin = end + 1;
    ssize_t size = ::getxattr(from.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) continue;
    value.assign(static_cast<std::size_t>(size), '\0');
    size = ::getxattr(from.c_str(), name.c_str(), value.data(), value.size());
    if (size < 0) continue;
    if (!set(name.c_str(), value.data(), static_cast<std::size_t>(size))) {
      // Not fatal, as above.
    }
  }
}

// Device and inode of what path names (following links), or false.
bool identity_of(const std::string& path, std::pair<dev_t, ino_t>* id) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
}

void fill_identity(const struct stat& st, FileIdentity* id) {
  id->device = st.st_dev;
  id->inode = st.st_ino;
  id->size = static_cast<unsigned long long>(st.st_size);
  id->mtime_seconds = st.st_mtim.tv_sec;
  id->mtime_nanoseconds = st.st_mtim.tv_nsec;
}

// The bits a replacement takes: target's (after its owner, which would
// clear set-id bits, and its extended attributes, which would clear a file
// capability), or what open() with 0666 gives a new file.
template <typename Chown, typename SetAttribute>
mode_t take_attributes(const std::string& target, bool target_exists, Chown chown_to,
                       SetAttribute set_attribute) {
  struct stat st;
  if (target_exists && ::stat(target.c_str(), &st) == 0) {
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && !chown_to(st.st_uid, st.st_gid)) {
      // Not fatal: the file is then the user's own, as a new file would be.
    }
    copy_extended_attributes(target, set_attribute);
    return st.st_mode & 07777;
  }
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A name for a temporary file beside target: the pattern mkostemp fills.
std::string temp_pattern(const std::string& target) {
  return folder_of(target) + ".qel-beautifier.XXXXXX";
}

// Gives the unnamed file of fd a fresh unique name from pattern, recorded
// for removal as create_watched_temp() records its files.
bool link_watched(int fd, std::string& pattern) {
  install_cleanup_handlers();
  // Made before a slot is taken: nothing after it may fail to allocate.
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  own_slots.reserve(own_slots.size() + 1);
  int slot = -1;
  if (pattern.size() < PATH_MAX) {
    for (int i = 0; i < kTempSlots && slot < 0; ++i) {
      int expected = 0;
      if (temp_slot[i].compare_exchange_strong(expected, 1)) slot = i;
    }
  }
  if (slot < 0) {
    errno = ENOSPC;
    return false;
  }
  static std::atomic<unsigned long long> counter{0};
  char* name = pending_temp[slot];
  const std::size_t stem = pattern.size() - 6;
  for (int tries = 0; tries < 100; ++tries) {
    unsigned long long n =
        counter.fetch_add(1) * 0x9e3779b97f4a7c15ULL ^ static_cast<unsigned long long>(::getpid());
    std::memcpy(name, pattern.c_str(), stem);
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (std::size_t i = 0; i < 6; ++i, n /= 62) name[stem + i] = kDigits[n % 62];
    name[stem + 6] = '\0';
    temp_slot[slot].store(2);
    if (ending.load()) {
      errno = EINTR;
      break;
    }
    // Without the right to link a descriptor, its name in /proc links it.
    int rc = ::linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH);
    if (rc != 0 && errno != EEXIST) {
      rc = ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW);
    }
    if (rc == 0) {
      pattern = name;
      temp_slot[slot].store(3);
      own_slots.push_back(slot);
      return true;
    }
    temp_slot[slot].store(1);
    if (errno != EEXIST) break;
  }
  const int error = errno;
  temp_slot[slot].store(0);
  errno = error;
  return false;
}

constexpr const char kWaitingForLock[] =
    "qel-beautifier: another run is working in this folder; waiting for it to end\n";

class PosixFileSystem final : public FileSystem {
 public:
  int open_read(const std::string& path) override {
    bool scratch = is_scratch_name(path);
    // A scratch file is opened only as a file this run made there: never
    // through a link or a second name put in its place, never waiting on a pipe.
    int flags = scratch ? O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK : O_RDONLY | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) return -1;
    struct stat st;
    bool refused = ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode);
    if (!refused && scratch) {
      refused = !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid();
    }
    if (refused) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  int open_regular(const std::string& path, FileIdentity* id) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? (errno = EISDIR, -1) : kNotRegular;
    // Non-blocking, so that a pipe put at the name since is not waited on.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return S_ISREG(st.st_mode) ? -1 : kNotRegular;
    }
    fill_identity(st, id);
    return fd;
  }

  bool identify(const std::string& path, FileIdentity* id) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    fill_identity(st, id);
    return true;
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
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  bool close(int handle) override { return ::close(handle) == 0; }

  bool remove(const std::string& path) override {
    bool removed = ::unlink(path.c_str()) == 0;
    unwatch_temp(path);
    return removed;
  }

  bool lock_folder() override {
    if (lock_ >= 0) return true;
    int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      bool held_by_another = errno == EWOULDBLOCK;
      if (held_by_another) {
        // Standard output is the dialogue; a word on standard error explains the wait.
        if (::write(STDERR_FILENO, kWaitingForLock, sizeof kWaitingForLock - 1) < 0) {
          // Nobody to tell.
        }
        int rc;
        while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        held_by_another = rc != 0;
      } else {
        held_by_another = true;  // no lock on this file system
      }
      if (held_by_another) {
        ::close(fd);
        return false;
      }
    }
    lock_ = fd;
    return true;
  }

  void unlock_folder() override {
    if (lock_ < 0) return;
    ::close(lock_);
    lock_ = -1;
  }

  bool free_name(const std::string& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) return false;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  }

  int create_exclusive(const std::string& path) override {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }

  bool names_scratch_file(const std::string& path) override {
    std::pair<dev_t, ino_t> here;
    if (!identity_of(".", &here)) return FileSystem::names_scratch_file(path);
    std::string name = path;
    for (int hops = 0; hops <= 40; ++hops) {
      while (name.size() > 1 && name.back() == '/') name.pop_back();
      std::string folder = folder_of(name);
      std::pair<dev_t, ino_t> id;
      if (is_scratch_name(name.substr(folder.size())) &&
          identity_of(folder.empty() ? "." : folder, &id) && id == here) {
        return true;
      }
      // Through a link, the name it holds is what the tool would touch.
      std::string link;
      struct stat st;
      if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || !read_link(name, &link)) {
        return false;
      }
      name = link.front() == '/' ? link : folder + link;
    }
    return false;
  }

  DestKind inspect_destination(const std::string& path, std::string* target) override {
    *target = path;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
      return errno == ENOENT ? DestKind::missing : DestKind::other;
    // Follow a link one step at a time, so that a link to a file not made yet
    // names that file, and the link itself is kept.
    for (int hops = 0; S_ISLNK(st.st_mode); ++hops) {
      std::string link;
      if (hops == 40 || !read_link(*target, &link)) return DestKind::other;
      *target = link.front() == '/' ? link : folder_of(*target) + link;
      if (::lstat(target->c_str(), &st) != 0) {
        return errno == ENOENT ? DestKind::missing : DestKind::other;
      }
    }
    return S_ISREG(st.st_mode) ? DestKind::regular : DestKind::other;
  }

  int create_temp_beside(const std::string& target, std::string* temp_path) override {
    // Renaming over a file needs no right to write it; keep refusing one that
    // may not be written.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) return -1;
    std::string name = temp_pattern(target);
    int fd = create_watched_temp(name);
    if (fd < 0) return -1;
    *temp_path = name;
    return fd;
  }

  bool sync(int handle) override { return ::fsync(handle) == 0; }

  int hold(int handle) override { return ::fcntl(handle, F_DUPFD_CLOEXEC, 0); }
  void release(int held) override {
    if (held >= 0) ::close(held);
  }

  void start_writeback(int handle) override {
    // Errors show in the fsync that follows.
    (void)::sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE);
  }

  bool commit_replacement(const std::string& temp_path, const std::string& target,
                          bool target_exists) override {
    mode_t mode = take_attributes(
        target, target_exists,
        [&](uid_t uid, gid_t gid) { return ::chown(temp_path.c_str(), uid, gid) == 0; },
        [&](const char* name, const char* value, std::size_t size) {
          return ::setxattr(temp_path.c_str(), name, value, size, 0) == 0;
        });
    if (::chmod(temp_path.c_str(), mode) != 0) return false;
    if (::rename(temp_path.c_str(), target.c_str()) != 0) return false;
    unwatch_temp(temp_path);
    return true;
  }

  int create_unnamed_beside(const std::string& target) override {
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) return -1;
    const std::string folder = folder_of(target);
    // The file system may offer no unnamed files (EOPNOTSUPP, EISDIR on
    // older kernels): the caller then makes a named one.
    return ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  }

  bool commit_unnamed(int handle, const std::string& target, bool target_exists) override {
    mode_t mode = take_attributes(
        target, target_exists,
        [&](uid_t uid, gid_t gid) { return ::fchown(handle, uid, gid) == 0; },
        [&](const char* name, const char* value, std::size_t size) {
          return ::fsetxattr(handle, name, value, size, 0) == 0;
        });
    if (::fchmod(handle, mode) != 0) return false;
    // Named only for the moment between the link and the rename.
    std::string name = temp_pattern(target);
    if (!link_watched(handle, name)) return false;
    if (::rename(name.c_str(), target.c_str()) != 0) {
      const int error = errno;
      ::unlink(name.c_str());
      unwatch_temp(name);
      errno = error;
      return false;
    }
    unwatch_temp(name);
    return true;
  }

 private:
  // The descriptor of the current folder that holds its lock.
  int lock_ = -1;
};

}  // namespace

void open_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is fd itself.
    int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

FileSystem& posix_file_system() {
  static PosixFileSystem fs;
  return fs;
}

bool FileSystem::list_folder(const std::string& path, std::vector<std::string>* names) {
  // Closed however the listing ends, a failed allocation among them.
  struct Closer {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, Closer> dir(::opendir(path.c_str()));
  if (dir == nullptr) return false;
  names->clear();
  errno = 0;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(std::move(name));
  }
  const int error = errno;
  dir.reset();
  errno = error;
  return error == 0;
}

bool FileSystem::current_folder(std::string* path) {
  // getcwd with no buffer allocates one of the length the name needs.
  char* name = ::getcwd(nullptr, 0);
  if (name == nullptr) return false;
  path->assign(name);
  std::free(name);
  return true;
}

bool FileSystem::examine(const std::string& path, bool follow, EntryKind* kind,
                         unsigned long long* size) {
  struct stat st;
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return false;
  *kind = S_ISDIR(st.st_mode)   ? EntryKind::folder
          : S_ISREG(st.st_mode) ? EntryKind::regular
          : S_ISLNK(st.st_mode) ? EntryKind::link
                                : EntryKind::other;
  *size = static_cast<unsigned long long>(st.st_size);
  return true;
}

bool FileSystem::names_scratch_file(const std::string& path) {
  std::string name = path;
  while (name.starts_with("./")) name.erase(0, 2);
  return is_scratch_name(name);
}

bool is_scratch_name(const std::string& name) { return name == kScratch1 || name == kScratch2; }

int create_scratch(FileSystem& fs, const std::string& path) {
  if (!fs.free_name(path)) return -1;
  return fs.create_exclusive(path);
}

FileSource::FileSource(FileSystem& fs, int handle, std::size_t capacity)
    : fs_(fs), handle_(handle), buffer_(new unsigned char[capacity]), capacity_(capacity) {}

bool FileSource::fill() {
  if (stop_with_ != nullptr && stop_with_->failed()) {
    cur_ = end_ = buffer_.get();
    return false;
  }
  long n = fs_.read(handle_, buffer_.get(), capacity_);
  if (n <= 0) {
    if (n < 0) failed_ = true;
    cur_ = end_ = buffer_.get();
    return false;
  }
  cur_ = buffer_.get();
  end_ = cur_ + n;
  return true;
}

}  // namespace qel
