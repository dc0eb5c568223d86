#include <new>
#include <string>

#include "qel/character_pass.h"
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

// Copies the final scratch file to the destination, replaced whole; a CR LF
// source gets its CR LF line ends back.
int final_copy(Session& session, const std::string& scratch, const std::string& dest) {
  FileSystem& fs = session.fs;
  int input = fs.open_read(scratch);
  bool ok = input >= 0;
  if (ok) {
    FileSource source(fs, input);
    ok = replace_file(fs, dest, [&](ByteSink& file) {
      CrlfAddingSink crlf(file);
      ByteSink& sink = session.crlf_source ? static_cast<ByteSink&>(crlf) : file;
      // Whole buffers are copied.
      while (source.refill()) {
        std::size_t n = static_cast<std::size_t>(source.buffered_end() - source.buffered_begin());
        sink.write(source.buffered_begin(), n);
        source.skip(n);
      }
      crlf.flush();
      // The scratch file is closed before the destination is replaced.
      bool read_ok = !source.failed();
      read_ok = fs.close(input) && read_ok;
      input = -1;
      return read_ok;
    });
    if (input >= 0) fs.close(input);
  }
  if (!ok) return fail_pass(session, FailureMessage::print);
  return 0;
}

int process_one_file(Session& session, const FileEntry& entry) {
  Console& console = session.console;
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

  if (int rc = final_copy(session, commented ? kScratch2 : kScratch1, entry.dest_name); rc != 0) {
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
