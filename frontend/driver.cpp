#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

#include "qel/character_pass.h"
#include "qel/format.h"
#include "qel/line_ends.h"
#include "qel/phases.h"
#include "qel/replace.h"

namespace qel {
namespace {

constexpr const char* kRule40 = "\n########################################";
constexpr const char* kRule47 = "###############################################";

void print_comment_question(Console& console) {
  console.print(kRule47);
  console.print("\n\nApplication has Basic Commenting available.");
  console.print("\nDo you want to COMMENT the CODE");
  console.print("\n\n\tTo Comment It Enter 'Y' or 'y'");
  console.print("\n\tOr Any Other Key For NO Extra Comments\n\n");
  console.print(kRule47);
  console.print("\n\n\tCHOICE : ");
}

// The whole of a file; false when it cannot be opened, read or closed. The
// size the folder tells is only a hint, so that a big text is read without
// growing its string (and holding two copies) on the way.
bool read_whole(FileSystem& fs, const std::string& path, std::string& text) {
  std::error_code error;
  const std::uintmax_t hint = std::filesystem::file_size(path, error);
  std::size_t capacity =
      error || hint > (std::uintmax_t{1} << 40) ? 0 : static_cast<std::size_t>(hint);
  // One byte more lets the read that sees the end find it at once.
  capacity = std::max<std::size_t>(capacity + 1, 4096);
  const int input = fs.open_read(path);
  if (input < 0) return false;
  text.resize(capacity);
  std::size_t used = 0;
  bool ok = true;
  for (;;) {
    if (used == text.size()) text.resize(text.size() * 2);
    const long n =
        fs.read(input, reinterpret_cast<unsigned char*>(text.data()) + used, text.size() - used);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    used += static_cast<std::size_t>(n);
  }
  text.resize(used);
  return fs.close(input) && ok;
}

// Writes the destination, replaced whole: the final scratch file's text (a
// CR LF source gets its CR LF line ends back) once the check before writing
// finds that it means what the source means, else the source unchanged. The
// check needs both whole, so both are read into memory here.
int final_copy(Session& session, const FileEntry& entry, const std::string& scratch,
               bool commented) {
  FileSystem& fs = session.fs;
  std::string source, text;
  if (!read_whole(fs, entry.source_name, source) || !read_whole(fs, scratch, text)) {
    return fail_pass(session, FailureMessage::print);
  }
  if (session.crlf_source) text = lf_to_crlf(text);
  FormatOptions options;
  options.comments = commented;
  if (session.signature) {
    options.signature = true;
    options.fields = *session.signature;
  }
  const Verification verdict = verify_formatting(source, text, options);
  if (verdict.line != 0) {
    ++session.refused;
    if (session.errors != nullptr) {
      session.errors->write("qel-beautifier: " + entry.source_name + ": line " +
                            std::to_string(verdict.line) + ": " + std::string(verdict.why) +
                            "; copied unchanged\n");
      session.errors->flush();
    }
  }
  const std::string_view written = verdict.line != 0 ? std::string_view(source) : text;
  const bool ok = replace_file(fs, entry.dest_name, [&](ByteSink& file) {
    file.write(written);
    return true;
  });
  if (!ok) return fail_pass(session, FailureMessage::print);
  return 0;
}

int process_one_file(Session& session, const FileEntry& entry) {
  Console& console = session.console;
  session.signature.reset();
  if (int rc = split_statements(session, entry); rc != 0) return rc;
  console.print("\n\nC Code Enhanced To LEVEL#1");
  if (int rc = insert_braces(session); rc != 0) return rc;
  console.print("\n\nC Code :: Control Statements Optimized");
  if (int rc = indent_code(session); rc != 0) return rc;
  console.print("\n\nC Code Enhanced To LEVEL#2\n\n");

  print_comment_question(console);
  int answer = console.read_char();
  bool commented = answer == 'Y' || answer == 'y';
  if (commented) {
    if (int rc = collect_comment_points(session); rc != 0) return rc;
    console.print("\n\nLines GRABBED to CommentGenerator.");
    if (int rc = write_comments(session); rc != 0) return rc;
    console.print("\n\nWrite Generated Comments.");
  } else if (answer != kEof) {
    console.read_char();  // the line feed that ended the answer
  }

  if (int rc = final_copy(session, entry, commented ? kScratch2 : kScratch1, commented); rc != 0) {
    return rc;
  }
  session.fs.remove(kScratch1);
  session.fs.remove(kScratch2);
  return 0;
}

}  // namespace

void print_banner(Console& console) {
  console.print(kRule40);
  console.print("\n#                                      #");
  console.print("\n#          QEL 'C' Beautifier          #");
  console.print("\n#             VERSION 1.0              #");
  console.print("\n#                                      #");
  console.print(kRule40);
  console.print("\n\nThis Application Is Designed For :  ");
  console.print("\n   1.) Indenting Any 'C' Program CODE");
  console.print("\n   2.) Basic Commenting that 'C' CODE");
  console.print("\n\n########################################\n");
  console.print("\n# ");
  console.print(kHomePage);
  console.print(" #\n");
  console.print("\n########################################\n\n");
}

int process_file_queue(Session& session) {
  for (const FileEntry& entry : session.queue) {
    if (int rc = process_one_file(session, entry); rc != 0) return rc;
  }
  return 0;
}

int run_tool(Session& session) {
  Console& console = session.console;
  int status = 0;
  try {
    session.queue.clear();
    session.comment_points.clear();
    session.refused = 0;
    print_banner(console);
    status = build_file_queue(session);
    // One run per folder works with the scratch files; the dialogue above is
    // not held up, since it makes none. A file system without locks leaves
    // the run to go on without one.
    if (status == 0) {
      // What was printed is shown before a possible wait; a dialogue that
      // cannot be shown ends here, before any file is written.
      if (!console.out().flush()) status = kFailureStatus;
    }
    if (status == 0) {
      session.fs.lock_folder();
      status = process_file_queue(session);
    }
    if (status == 0) {
      console.print(kRule40);
      console.print("\n\nApplication Specific Indenting and");
      console.print("\nCommenting has been performed.");
      console.print("\nThe Processed Output File are:");
      for (const FileEntry& entry : session.queue) {
        console.print("\n");
        console.print(entry.dest_name);
      }
      console.print("\n\n########################################");
      session.fs.remove(kScratch1);
      session.fs.remove(kScratch2);
      // A pair whose source was copied unchanged is not what was asked for.
      if (session.refused != 0) status = kFailureStatus;
    }
  } catch (const std::bad_alloc&) {
    console.print(kMemoryProblem);
    status = kFailureStatus;
  }
  console.out().flush();
  // After a failure the scratch files stay, as they are; the next run in the
  // folder replaces them.
  session.fs.unlock_folder();
  return status;
}

}  // namespace qel
