// The whole tool on random console input, over files in memory, with any one
// file operation made to fail: it ends with status 0 or 1 within a few reads
// once input ends, reports every failure as one, never writes a regular
// destination in place, makes its scratch files under the folder lock only,
// queues no scratch file and no name holding a NUL, after success leaves no
// scratch or temporary file behind, writes a destination whose added braces
// pair within each branch of each conditional, and copies the source of a text
// its check refuses unchanged.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "memory_file_system.h"
#include "qel/line_ends.h"
#include "qel/phases.h"
#include "qel/records.h"
#include "qel/session.h"

namespace {

using qel::fuzz::fail;

// Console input one byte per refill, so that every read after the end is
// counted; a dialogue that keeps reading is stopped and reported.
class TypedInput final : public qel::ByteSource {
 public:
  explicit TypedInput(std::string_view text) : text_(text) {}
  std::size_t reads_after_end = 0;

 protected:
  bool fill() override {
    if (pos_ >= text_.size()) {
      if (++reads_after_end > 10000) fail("the dialogue keeps reading after input ended", text_);
      return false;
    }
    cur_ = reinterpret_cast<const unsigned char*>(text_.data()) + pos_;
    end_ = cur_ + 1;
    ++pos_;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

constexpr std::string_view kDefaultSource =
    "#include <stdio.h>\nint main(void) {\n\tint i;\n\tfor (i = 0; i < 3; i++) if (i) printf(\"%d\\n\", i);\n"
    "\tswitch (i) { case 1: i++; break; default: i--; }\n\treturn 0;\n}\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t fail_at = data[0] % 64;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  // "a.c" holds the bytes before the first NUL; the rest is typed.
  auto [source, typed] = qel::fuzz::split_at(rest, '\0');
  if (typed.empty() && rest.find('\0') == std::string_view::npos) {
    typed = source;
    source = kDefaultSource;
  }

  qel::fuzz::MemoryFileSystem fs;
  fs.files["a.c"] = std::string(source);
  fs.files["b.c"] = std::string(kDefaultSource);
  fs.files["old.c"] = "old text\n";
  fs.files["sub/x.c"] = "int x;\n";
  fs.fail_at = fail_at;
  const std::map<std::string, std::string> before = fs.files;

  TypedInput in(typed);
  qel::StringSink out;
  qel::Console console(in, out);
  qel::Session session{console, fs, {}, {}};
  int status = qel::run_tool(session);

  if (status != 0 && status != 1) fail("exit status other than 0 or 1", typed);
  if (in.reads_after_end > 4 + 4 * session.queue.size()) {
    fail("too many reads after input ended: " + std::to_string(in.reads_after_end), typed);
  }
  if (fs.fault_fired && status != 1) fail("a failed file operation was reported as success", typed);
  if (!fs.written_in_place.empty()) {
    fail("destination written in place: " + fs.written_in_place, typed);
  }
  if (fs.temp_left()) fail("a temporary file was left behind", typed);
  if (fs.scratch_without_lock)
    fail("a scratch file was made or removed without the folder lock", typed);
  if (fs.locked) fail("the folder lock was kept after the run", typed);
  for (const qel::FileEntry& entry : session.queue) {
    // Refused at their prompts: a cut name names another file, and a scratch
    // file is the run's own.
    for (const std::string* name : {&entry.source_name, &entry.dest_name}) {
      if (name->find('\0') != std::string::npos) fail("a name with a NUL was queued", typed);
      if (fs.names_scratch_file(*name)) fail("a scratch file was queued: " + *name, typed);
    }
  }
  // The report names the destinations in queue order, last of all.
  std::string report = "\nThe Processed Output File are:";
  for (const qel::FileEntry& entry : session.queue) report += "\n" + entry.dest_name;
  report += "\n\n########################################";
  const std::string_view shown = out.text();
  const bool reported =
      shown.size() >= report.size() && shown.substr(shown.size() - report.size()) == report;
  if (session.refused != 0 && status != 1) fail("a refused text was reported as success", typed);
  if (session.refused != 0 && !fs.fault_fired && session.queue.size() == 1 && reported) {
    // The one pair's text was refused and the run went on to its report:
    // the destination holds the source as it was.
    const qel::FileEntry& only = session.queue.front();
    auto dest = fs.files.find(only.dest_name);
    auto source_before = before.find(only.source_name);
    if (only.dest_name != "tty" && source_before != before.end() &&
        (dest == fs.files.end() || dest->second != source_before->second)) {
      fail("a refused text's destination is not its source", typed);
    }
  }
  if (status == 0) {
    if (fs.files.count(qel::kScratch1) || fs.files.count(qel::kScratch2)) {
      fail("a scratch file was left after success", typed);
    }
    if (fs.open_handles() != 0) fail("a file was left open after success", typed);
    if (session.queue.empty()) fail("success with nothing processed", typed);
    for (const qel::FileEntry& entry : session.queue) {
      if (entry.dest_name != "tty" && fs.files.count(entry.dest_name) == 0) {
        fail("success without the destination " + entry.dest_name, typed);
      }
    }
    if (!reported) fail("success without the closing report", typed, shown);
    // The echo of the indenter is the text the destination gets, when it is
    // not commented afterwards (with CR LF line ends for a CR LF source).
    const qel::FileEntry& only = session.queue.front();
    auto dest = fs.files.find(only.dest_name);
    if (session.queue.size() == 1 && dest != fs.files.end() && only.dest_name != only.source_name &&
        shown.find("\n\nWrite Generated Comments.") == std::string_view::npos) {
      std::string text = session.crlf_source ? qel::drop_cr_before_lf(dest->second) : dest->second;
      if (session.crlf_source && qel::lf_to_crlf(text) != dest->second) {
        fail("a CR LF source's destination has a line feed without its CR", dest->second);
      }
      std::string echo =
          "C Code :: Control Statements Optimized" + text + "\n\nC Code Enhanced To LEVEL#2\n\n";
      if (shown.find(echo) == std::string_view::npos)
        fail("the echo differs from the destination", dest->second, shown);
    }
    // The whole formatting as the dialogue writes it, commented or not: the
    // added braces pair within each branch of each conditional.
    auto original = before.find(only.source_name);
    if (session.queue.size() == 1 && dest != fs.files.end() && only.dest_name != only.source_name &&
        original != before.end()) {
      std::string unpaired =
          qel::fuzz::added_braces_unpaired_in_branches(original->second, dest->second);
      if (!unpaired.empty()) fail("the destination: " + unpaired, original->second, dest->second);
    }
  } else if (fs.fault_fired) {
    // An indenter that cannot open its files fails silently; every other
    // failure prints the message.
    std::string_view message = qel::kFileProblem;
    bool ends_with_message =
        shown.size() >= message.size() && shown.substr(shown.size() - message.size()) == message;
    bool indenter_failed = fs.fault_in_indenter;
    if (!ends_with_message && !indenter_failed) fail("a failure without its message", typed, shown);
  }
  return 0;
}
