// One run of qel-format: the inputs formatted by a fixed pool of threads,
// their texts, names and messages given out in argument order.
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qel/batch.h"
#include "qel/lsp.h"
#include "qel/replace.h"

namespace qel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kOutOfMemory = "not enough memory to format it; left as it is";

// One input and what became of it.
struct Job {
  BatchInput input;
  bool done = false;
  bool failed = false;
  bool changed = false;
  std::string out;      // for standard output
  std::string message;  // the reason of a failure, for standard error
  // The failure is the lack of memory (whose message needs none).
  bool out_of_memory = false;
  // The identity of the file read, when the file system tells it.
  bool identified = false;
  FileIdentity identity;
  std::string given;  // standard input's text, for the first "-"
  // -i: the new text written beside the file, to be synced and renamed.
  bool staged = false;
  StagedReplacement replacement;
  // -i: the file read, held until its replacement is in place, so that the
  // old file is freed after the rename rather than inside it (where it would
  // hold up every other rename in its folder).
  int held = -1;
};

std::string os_reason(int error, const char* fallback) {
  return error != 0 ? std::string(std::strerror(error)) : std::string(fallback);
}

bool read_whole(FileSystem& fs, int handle, unsigned long long size_hint, std::string& text) {
  text.clear();
  // One read takes a file of known size whole; the next one sees its end.
  std::size_t capacity = static_cast<std::size_t>(size_hint) + 1;
  if (capacity < 4096) capacity = 4096;
  text.resize(capacity);
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) text.resize(text.size() * 2);
    long n =
        fs.read(handle, reinterpret_cast<unsigned char*>(text.data()) + used, text.size() - used);
    if (n < 0) return false;
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  text.resize(used);
  return true;
}

class Run {
 public:
  Run(const BatchOptions& options, FileSystem& fs, const BatchStreams& streams)
      : options_(options),
        fs_(fs),
        streams_(streams),
        out_(fs, streams.out),
        err_(fs, streams.err) {}

  int run() {
    try {
      return run_jobs();
    } catch (const std::bad_alloc&) {
      // Before the pool starts or after it ends: no file is left half done.
      erase_progress();
      write_message("", "not enough memory");
      out_.flush();
      err_.flush();
      return kBatchFailed;
    }
  }

 private:
  int run_jobs() {
    InputSelection selection;
    selection.excludes = options_.excludes;
    if (options_.git_ignores) selection.git = streams_.git;
    for (BatchInput& input : expand_inputs(fs_, options_.inputs, selection)) {
      Job job;
      job.input = std::move(input);
      jobs_.push_back(std::move(job));
    }
    // A folder that holds no C file, or none that is not left out.
    if (jobs_.empty()) return kBatchOk;
    if (options_.mode == BatchMode::output && jobs_.size() != 1) {
      usage_error("-o takes exactly one input");
      return kBatchUsage;
    }
    if (!options_.lines.empty() && jobs_.size() != 1) {
      usage_error("--lines takes exactly one input");
      return kBatchUsage;
    }
    read_standard_input();
    progress_wanted_ = streams_.err_is_terminal && !options_.quiet &&
                       (options_.mode == BatchMode::in_place || options_.mode == BatchMode::check);
    unsigned threads = options_.jobs;
    if (threads == 0) threads = processors();
    threads = std::min<std::size_t>({threads, jobs_.size(), 256});
    window_ = 4 * static_cast<std::size_t>(threads) + 4;
    if (options_.mode == BatchMode::in_place) {
      stage_limit_ = stage_limit(threads);
      // A staged file holds no text of ours, only handles: the window lets
      // every thread fill its batch.
      window_ += static_cast<std::size_t>(threads) * stage_limit_;
    }

    start_ = Clock::now();
    std::vector<std::thread> pool;
    if (jobs_.size() == 1) {
      // One input (a filter's standard input, say) is formatted right here:
      // no thread is started for it.
      std::vector<Staged> staged;
      do_job(0, staged);
      complete_staged(staged);
    } else {
      try {
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back([this] { work(); });
      } catch (const std::exception&) {
        // Fewer threads, or none: then this thread formats every file first.
        if (pool.empty()) {
          window_ = jobs_.size();
          work();
        }
      }
    }
    int status = kBatchOk;
    for (std::size_t k = 0; k < jobs_.size(); ++k) {
      wait_for(k);
      status = std::max(status, emit(jobs_[k]));
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_[k] = Job{};
      consumed_ = k + 1;
      window_open_.notify_all();
    }
    for (std::thread& t : pool) t.join();
    erase_progress();
    if (!out_.flush() && !out_failed_) {
      out_failed_ = true;
      report_write_error();
    }
    err_.flush();
    return out_failed_ ? std::max(status, kBatchFailed) : status;
  }

  // The processors this process may run on, as nproc(1) counts them.
  static unsigned processors() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
      return static_cast<unsigned>(CPU_COUNT(&set));
    }
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1;
  }

  // Standard input is read once, before any thread starts; a second "-"
  // finds it at its end, as it would on a terminal.
  void read_standard_input() {
    bool first = true;
    for (Job& job : jobs_) {
      if (job.input.name != "-" || !job.input.error.empty()) continue;
      if (!first) continue;
      first = false;
      if (!read_whole(fs_, streams_.in, 0, job.given)) {
        job.input.error = os_reason(errno, "read error");
      }
    }
  }

  // Written replacements per thread waiting for their syncs: within half
  // the handles the process may open, and at most 2,032 in all (the larger a
  // batch, the more of its syncs one journal commit covers).
  static std::size_t stage_limit(unsigned threads) {
    std::size_t handles = 8192;
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      handles = std::min<std::size_t>(handles, limit.rlim_cur);
    }
    // Two handles each: the new text's and the held old file's.
    std::size_t budget = handles > 128 ? (handles - 64) / 4 : 1;
    return std::clamp<std::size_t>(budget / threads, 1, 128);
  }

  // One thread's replacements written but not yet synced and renamed.
  struct Staged {
    std::size_t job;
    StagedReplacement replacement;
  };

  void work() {
    std::vector<Staged> staged;
    try {
      staged.reserve(stage_limit_);
    } catch (const std::bad_alloc&) {
      // Each replacement is then completed as soon as it is written.
      no_staging_ = true;
    }
    for (;;) {
      std::size_t k;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        auto ready = [&] { return next_ >= jobs_.size() || next_ < consumed_ + window_; };
        if (!ready() && !staged.empty()) {
          // Never wait while holding files the writer may be waiting for.
          lock.unlock();
          complete_staged(staged);
          lock.lock();
        }
        window_open_.wait(lock, ready);
        if (next_ >= jobs_.size()) {
          lock.unlock();
          complete_staged(staged);
          return;
        }
        k = next_++;
      }
      do_job(k, staged);
    }
  }

  // Formats job k; a replacement it writes joins staged, to be completed
  // with the others.
  void do_job(std::size_t k, std::vector<Staged>& staged) {
    Job& job = jobs_[k];
    try {
      process(job);
    } catch (const std::bad_alloc&) {
      // That file is given up, whole; the others go on.
      give_up(job);
    }
    if (job.staged) {
      job.staged = false;
      if (no_staging_ || staged.size() == staged.capacity()) {
        std::vector<Staged> alone(1);
        alone[0] = Staged{k, std::move(job.replacement)};
        complete_staged(alone);
        return;
      }
      staged.push_back(Staged{k, std::move(job.replacement)});
      if (staged.size() >= stage_limit_) complete_staged(staged);
      return;
    }
    fs_.release(std::exchange(job.held, -1));
    mark_done(job);
  }

  void mark_done(Job& job) {
    std::lock_guard<std::mutex> lock(mutex_);
    job.done = true;
    ++finished_;
    job_done_.notify_all();
  }

  // All syncs first, then all renames: each sync finds the writeback of the
  // others under way, and the renames reach the journal together.
  void complete_staged(std::vector<Staged>& staged) {
    for (Staged& s : staged) {
      errno = 0;
      if (!sync_replacement(fs_, s.replacement)) replace_failed(jobs_[s.job], errno);
    }
    for (Staged& s : staged) {
      Job& job = jobs_[s.job];
      if (!job.failed) {
        errno = 0;
        if (!complete_replacement(fs_, s.replacement)) {
          replace_failed(job, errno, s.replacement.source_changed);
        }
      }
    }
    for (Staged& s : staged) {
      Job& job = jobs_[s.job];
      fs_.release(std::exchange(job.held, -1));
      mark_done(job);
    }
    staged.clear();
  }

  void fail(Job& job, std::string_view reason) {
    job.failed = true;
    try {
      job.message.assign(reason);
    } catch (const std::bad_alloc&) {
      job.out_of_memory = true;
    }
  }

  // A file whose formatting ran out of memory: nothing of it is written
  // (a replacement is staged only as the last step, which fails whole).
  void give_up(Job& job) {
    std::string().swap(job.out);
    job.failed = true;
    job.out_of_memory = true;
  }

  void process(Job& job) {
    if (!job.input.error.empty()) return fail(job, job.input.error);
    const std::string& name = job.input.name;
    std::string source;
    if (name == "-") {
      source = std::move(job.given);
    } else {
      errno = 0;
      // Only a filter reads whatever it is given; a file to rewrite, check
      // or compare must be a regular one, never a pipe or a device.
      int handle =
          to_standard_output() ? fs_.open_read(name) : fs_.open_regular(name, &job.identity);
      if (handle == FileSystem::kNotRegular) return fail(job, "not a regular file");
      if (handle < 0) return fail(job, os_reason(errno, "cannot be opened"));
      job.identified = !to_standard_output() && !(job.identity == FileIdentity{});
      errno = 0;
      bool ok = read_whole(fs_, handle, job.input.size_hint, source);
      int error = errno;
      if (ok && options_.mode == BatchMode::in_place) job.held = fs_.hold(handle);
      bool closed = fs_.close(handle);
      if (!ok || !closed) return fail(job, os_reason(error, "read error"));
    }

    FormatResult result = format_line_ranges(source, options_.format, options_.lines);
    if (result.status != FormatStatus::ok) {
      // A filter hands its text back untouched, so an editor's buffer is never lost.
      if (to_standard_output() || (options_.mode == BatchMode::in_place && name == "-")) {
        job.out = std::move(source);
      }
      return fail(job, describe(result));
    }
    job.changed = result.text != source;
    switch (options_.mode) {
      case BatchMode::print: job.out = std::move(result.text); break;
      case BatchMode::check:
        if (job.changed && !options_.quiet) job.out = name + "\n";
        break;
      case BatchMode::diff: {
        // The file's time on both sides, as diff gives a file compared with
        // a copy that keeps its time: the same files give the same diff.
        std::string time;
        if (job.identified) {
          time = diff_time(job.identity.mtime_seconds, job.identity.mtime_nanoseconds);
        }
        job.out = unified_diff(source, result.text, name, time, time);
        break;
      }
      case BatchMode::in_place:
        if (name == "-") {
          job.out = std::move(result.text);
        } else if (job.changed) {
          stage(job, name, result.text);
        }
        break;
      case BatchMode::output:
        if (to_standard_output()) {
          job.out = std::move(result.text);
        } else {
          replace(job, options_.output, result.text);
        }
        break;
    }
  }

  // The texts go to standard output: no -i, --check or --diff, or "-o -".
  bool to_standard_output() const {
    return options_.mode == BatchMode::print ||
           (options_.mode == BatchMode::output && options_.output == "-");
  }

  void replace(Job& job, const std::string& dest, const std::string& text) {
    errno = 0;
    bool ok = replace_file(fs_, dest, [&](ByteSink& sink) {
      sink.write(text);
      return true;
    });
    if (!ok) {
      replace_failed(job, errno);
      job.input.name = dest;
    }
  }

  void stage(Job& job, const std::string& dest, const std::string& text) {
    errno = 0;
    // The file is replaced only if it is still the one read.
    job.replacement.check_source = job.identified;
    job.replacement.source = job.identity;
    if (stage_replacement(fs_, dest, text, &job.replacement)) {
      job.staged = true;
    } else {
      replace_failed(job, errno);
    }
  }

  void replace_failed(Job& job, int error, bool source_changed = false) {
    job.failed = true;
    try {
      job.message = source_changed
                        ? "changed while it was formatted; left as it is"
                        : "cannot be written (" + os_reason(error, "error") + "); left as it was";
    } catch (const std::bad_alloc&) {
      job.out_of_memory = true;
    }
  }

  void wait_for(std::size_t k) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!jobs_[k].done) {
      job_done_.wait_for(lock, std::chrono::milliseconds(100));
      if (progress_wanted_ && Clock::now() - start_ >= progress_delay()) {
        std::size_t finished = finished_;
        std::string current;
        try {
          current = jobs_[k].input.name;
        } catch (const std::bad_alloc&) {
          continue;  // no progress line is worth a file
        }
        lock.unlock();
        show_progress(finished, current);
        lock.lock();
      }
    }
  }

  std::chrono::milliseconds progress_delay() const {
    return std::chrono::milliseconds(streams_.progress_delay_ms);
  }

  void show_progress(std::size_t finished, const std::string& current) {
    try {
      progress_line_ = std::string(kBatchName) + ": " + std::to_string(finished) + "/" +
                       std::to_string(jobs_.size()) + " " + current;
    } catch (const std::bad_alloc&) {
      return;
    }
    std::size_t width = streams_.columns > 1 ? streams_.columns - 1 : 79;
    if (progress_line_.size() > width) progress_line_.resize(width);
    draw_progress();
  }

  void draw_progress() {
    err_.write("\r");
    err_.write(progress_line_);
    err_.write("\x1b[K");
    err_.flush();
    progress_shown_ = true;
  }

  // The progress line goes before anything else is written to the terminal.
  void erase_progress() {
    if (!progress_shown_) return;
    err_.write("\r\x1b[K");
    err_.flush();
    progress_shown_ = false;
  }

  // "qel-format: name: reason" (or "qel-format: reason" without a name),
  // written in pieces: it needs no memory.
  void write_message(std::string_view name, std::string_view reason) {
    err_.write(kBatchName);
    err_.write(": ");
    if (!name.empty()) {
      err_.write(name);
      err_.write(": ");
    }
    err_.write(reason);
    err_.write("\n");
    err_.flush();
  }

  void report(std::string_view name, std::string_view reason) {
    erase_progress();
    write_message(name, reason);
  }

  // Needs no memory either: the pool may still be at work.
  void report_write_error() {
    report("write error", std::strerror(out_.error() != 0 ? out_.error() : EIO));
  }

  void usage_error(const std::string& message) {
    err_.write(std::string(kBatchName) + ": " + message + "\nTry '" + kBatchName +
               " --help' for more information.\n");
    err_.flush();
  }

  int emit(Job& job) {
    const bool redraw = progress_shown_;
    erase_progress();
    int status = emit_erased(job);
    if (redraw) draw_progress();
    return status;
  }

  int emit_erased(Job& job) {
    if (!job.out.empty() && !out_failed_) {
      out_.write(job.out);
      // Each text goes out whole before the next file's message, so that
      // standard output and standard error interleave in argument order.
      if (!out_.flush()) {
        out_failed_ = true;
        report_write_error();
      }
    }
    if (job.failed) {
      report(job.input.name, job.out_of_memory ? kOutOfMemory : std::string_view(job.message));
      return kBatchFailed;
    }
    if ((options_.mode == BatchMode::check || options_.check) && job.changed) return kBatchFailed;
    return kBatchOk;
  }

  const BatchOptions& options_;
  FileSystem& fs_;
  const BatchStreams& streams_;
  FileSink out_;
  FileSink err_;
  std::vector<Job> jobs_;

  std::mutex mutex_;
  std::condition_variable job_done_;
  std::condition_variable window_open_;
  std::size_t next_ = 0;
  std::size_t consumed_ = 0;
  std::size_t finished_ = 0;
  std::size_t window_ = 1;
  std::size_t stage_limit_ = 1;

  Clock::time_point start_;
  bool progress_wanted_ = false;
  bool progress_shown_ = false;
  std::string progress_line_;
  bool out_failed_ = false;
  // No room to keep replacements waiting for their syncs.
  bool no_staging_ = false;
};

}  // namespace

int run_batch(const BatchOptions& options, FileSystem& fs, const BatchStreams& streams) {
  Run run(options, fs, streams);
  return run.run();
}

namespace {
int batch_command(int argc, char** argv, FileSystem& fs, const BatchStreams& streams);
}  // namespace

int batch_main(int argc, char** argv, FileSystem& fs, const BatchStreams& streams) {
  try {
    return batch_command(argc, argv, fs, streams);
  } catch (const std::bad_alloc&) {
    // Written as it is: a sink would need memory.
    static constexpr std::string_view kMessage = "qel-format: not enough memory\n";
    fs.write(streams.err, reinterpret_cast<const unsigned char*>(kMessage.data()), kMessage.size());
    return kBatchFailed;
  }
}

namespace {

int batch_command(int argc, char** argv, FileSystem& fs, const BatchStreams& streams) {
  ParsedCommand parsed = parse_batch_command(argc, argv);
  FileSink out(fs, streams.out);
  switch (parsed.action) {
    case ParsedCommand::Action::help:
    case ParsedCommand::Action::version: {
      if (parsed.action == ParsedCommand::Action::help) {
        out.write(batch_help());
      } else {
        out.write(std::string(kBatchName) + " " + kBatchVersion + "\n");
      }
      if (out.flush()) return kBatchOk;
      FileSink err(fs, streams.err);
      err.write(std::string(kBatchName) +
                ": write error: " + os_reason(out.error(), "write error") + "\n");
      err.flush();
      return kBatchFailed;
    }
    case ParsedCommand::Action::usage_error: {
      FileSink err(fs, streams.err);
      err.write(std::string(kBatchName) + ": " + parsed.error + "\nTry '" + kBatchName +
                " --help' for more information.\n");
      err.flush();
      return kBatchUsage;
    }
    case ParsedCommand::Action::lsp:
      // A client that goes away must not end the server by a signal
      // mid-answer: the failed write ends it.
      ::signal(SIGPIPE, SIG_IGN);
      return serve_language(fs, streams.in, streams.out, parsed.options.format);
    case ParsedCommand::Action::run: break;
  }
  return run_batch(parsed.options, fs, streams);
}

}  // namespace

}  // namespace qel
