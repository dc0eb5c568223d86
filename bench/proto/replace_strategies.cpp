// How fast a tree of small files can be replaced safely, by strategy: the
// floor under `qel-format -i TREE`, apart from any formatting. Each file of
// a fresh copy of the tree gets its own bytes back through a new file beside
// it, which is synced and renamed over it (the safe replace), and the
// strategies differ only in how the syncs are ordered and overlapped:
//
//   in-place        open, truncate, write (no new file, no sync: astyle's way)
//   no-sync         new file, write, rename (no sync at all)
//   no-sync-par     the same on N threads at once (the floor of the folder's
//                   own operations: a create and a rename per file)
//   serial          new file, write, fsync, rename, one file after another
//   parallel        the same on N threads at once
//   two-phase       all new files written and their writeback started
//                   (sync_file_range), then each fsync'ed, then all renamed
//   two-phase-par   the same, each phase on N threads
//   tmpfile-par     two-phase-par with each new file made unnamed (O_TMPFILE)
//                   and linked to its temporary name once synced, so that
//                   making the file takes no lock on the folder
//   syncfs          all new files written on N threads, one syncfs() of
//                   their file system, then all renamed on N threads
//   syncfs-fsync    the same, with each file fsync'ed after the syncfs (which
//                   finds it clean, but reports the file's own write errors)
//   thread-syncfs   each of N threads writes its share, syncs the file system,
//                   fsyncs and renames its files
//
//   qel_proto_replace PRISTINE_DIR WORK_DIR [RUNS [THREADS]]
//
// PRISTINE_DIR holds the files (not changed); WORK_DIR is made anew for each
// run. Prints the median and fastest wall-clock time of each strategy.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct File {
  std::string path;
  std::string text;
  int fd = -1;
  std::string temp;
};

[[noreturn]] void die(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

void write_all(int fd, const std::string& text, const std::string& name) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) die("write " + name);
    done += static_cast<std::size_t>(n);
  }
}

void open_temp(File& f) {
  f.temp = f.path + ".qel-tmp";
  f.fd = ::open(f.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (f.fd < 0) die("open " + f.temp);
}

void finish(File& f, bool sync) {
  if (sync && ::fsync(f.fd) != 0) die("fsync " + f.temp);
  if (::close(f.fd) != 0) die("close " + f.temp);
  if (::rename(f.temp.c_str(), f.path.c_str()) != 0) die("rename " + f.temp);
}

// Runs body(i) for every index on threads workers, each taking the next index.
void for_each_index(std::size_t count, unsigned threads,
                    const std::function<void(std::size_t)>& body) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < count;) body(i);
    });
  }
  for (std::thread& t : pool) t.join();
}

void replace_whole(File& f, bool sync) {
  open_temp(f);
  write_all(f.fd, f.text, f.temp);
  finish(f, sync);
}

void two_phase(std::vector<File>& files, unsigned threads) {
  for_each_index(files.size(), threads, [&](std::size_t i) {
    open_temp(files[i]);
    write_all(files[i].fd, files[i].text, files[i].temp);
    // Starts the writeback now, so that the fsyncs below find it under way.
    ::sync_file_range(files[i].fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  });
  for_each_index(files.size(), threads, [&](std::size_t i) {
    if (::fsync(files[i].fd) != 0) die("fsync " + files[i].temp);
  });
  for_each_index(files.size(), threads, [&](std::size_t i) { finish(files[i], false); });
}

void one_sync(std::vector<File>& files, unsigned threads) {
  for_each_index(files.size(), threads, [&](std::size_t i) {
    open_temp(files[i]);
    write_all(files[i].fd, files[i].text, files[i].temp);
  });
  if (!files.empty() && ::syncfs(files[0].fd) != 0) die("syncfs");
  for_each_index(files.size(), threads, [&](std::size_t i) { finish(files[i], false); });
}

void one_sync_then_fsync(std::vector<File>& files, unsigned threads) {
  for_each_index(files.size(), threads, [&](std::size_t i) {
    open_temp(files[i]);
    write_all(files[i].fd, files[i].text, files[i].temp);
    ::sync_file_range(files[i].fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  });
  if (!files.empty() && ::syncfs(files[0].fd) != 0) die("syncfs");
  for_each_index(files.size(), threads, [&](std::size_t i) { finish(files[i], true); });
}

void thread_syncfs(std::vector<File>& files, unsigned threads) {
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::vector<File*> mine;
      for (std::size_t i = t; i < files.size(); i += threads) mine.push_back(&files[i]);
      for (File* f : mine) {
        open_temp(*f);
        write_all(f->fd, f->text, f->temp);
        ::sync_file_range(f->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      }
      if (!mine.empty() && ::syncfs(mine[0]->fd) != 0) die("syncfs");
      for (File* f : mine) finish(*f, true);
    });
  }
  for (std::thread& t : pool) t.join();
}

void tmpfile_two_phase(std::vector<File>& files, unsigned threads) {
  for_each_index(files.size(), threads, [&](std::size_t i) {
    File& f = files[i];
    f.fd = ::open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (f.fd < 0) die("open O_TMPFILE");
    write_all(f.fd, f.text, f.path);
    ::sync_file_range(f.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  });
  for_each_index(files.size(), threads, [&](std::size_t i) {
    if (::fsync(files[i].fd) != 0) die("fsync " + files[i].path);
  });
  for_each_index(files.size(), threads, [&](std::size_t i) {
    File& f = files[i];
    f.temp = f.path + ".qel-tmp";
    std::string proc = "/proc/self/fd/" + std::to_string(f.fd);
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, f.temp.c_str(), AT_SYMLINK_FOLLOW) != 0)
      die("linkat " + f.temp);
    finish(f, false);
  });
}

std::vector<File> load(const fs::path& dir) {
  std::vector<File> files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    File f;
    f.path = e.path().filename().string();
    f.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(),
            [](const File& a, const File& b) { return a.path < b.path; });
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: qel_proto_replace PRISTINE_DIR WORK_DIR [RUNS [THREADS]]\n");
    return 2;
  }
  const fs::path pristine = fs::absolute(argv[1]);
  const fs::path work = fs::absolute(argv[2]);
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  const unsigned threads = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4]))
                                    : std::max(1u, std::thread::hardware_concurrency());
  const std::vector<File> originals = load(pristine);

  struct Strategy {
    const char* name;
    std::function<void(std::vector<File>&)> run;
  };
  const std::vector<Strategy> strategies = {
      {"in-place",
       [](std::vector<File>& files) {
         for (File& f : files) {
           int fd = ::open(f.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
           if (fd < 0) die("open " + f.path);
           write_all(fd, f.text, f.path);
           ::close(fd);
         }
       }},
      {"no-sync",
       [](std::vector<File>& files) {
         for (File& f : files) replace_whole(f, false);
       }},
      {"no-sync-par",
       [threads](std::vector<File>& files) {
         for_each_index(files.size(), threads,
                        [&](std::size_t i) { replace_whole(files[i], false); });
       }},
      {"serial",
       [](std::vector<File>& files) {
         for (File& f : files) replace_whole(f, true);
       }},
      {"parallel",
       [threads](std::vector<File>& files) {
         for_each_index(files.size(), threads,
                        [&](std::size_t i) { replace_whole(files[i], true); });
       }},
      {"two-phase", [](std::vector<File>& files) { two_phase(files, 1); }},
      {"two-phase-par", [threads](std::vector<File>& files) { two_phase(files, threads); }},
      {"tmpfile-par", [threads](std::vector<File>& files) { tmpfile_two_phase(files, threads); }},
      {"syncfs", [threads](std::vector<File>& files) { one_sync(files, threads); }},
      {"syncfs-fsync",
       [threads](std::vector<File>& files) { one_sync_then_fsync(files, threads); }},
      {"thread-syncfs", [threads](std::vector<File>& files) { thread_syncfs(files, threads); }},
  };

  std::printf("%zu files, %d runs each, %u threads for the parallel strategies\n", originals.size(),
              runs, threads);
  std::printf("| %-14s | %9s | %9s |\n|:---------------|----------:|----------:|\n", "strategy",
              "median ms", "fastest ms");
  for (const Strategy& s : strategies) {
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
      fs::remove_all(work);
      fs::copy(pristine, work);
      ::sync();  // the copy's own writeback is no part of the figure
      if (::chdir(work.c_str()) != 0) die("chdir " + work.string());
      std::vector<File> files = originals;
      auto start = std::chrono::steady_clock::now();
      s.run(files);
      times.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
      if (::chdir("/") != 0) die("chdir /");
    }
    std::sort(times.begin(), times.end());
    std::printf("| %-14s | %9.1f | %9.1f |\n", s.name, times[times.size() / 2], times.front());
  }
  fs::remove_all(work);
  return 0;
}
