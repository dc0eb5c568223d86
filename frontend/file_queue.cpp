#include "qel/phases.h"

namespace qel {
namespace {

bool is_yes(int c) { return c == 'y' || c == 'Y'; }

}  // namespace

int build_file_queue(Session& session) {
  Console& console = session.console;
  int choice = 'y';
  while (is_yes(choice)) {
    FileEntry entry;
    console.print("\n\nEnter NAME of SOURCE 'C' File: ");
    LineRead source =
        read_console_line(console, entry.source_name, kMaxFileName, TypedLine::file_name);
    // Input ended: the pair being typed is dropped; what was queued is processed.
    if (!source.complete) return session.queue.empty() ? kFailureStatus : 0;
    // A cut name would name another file, and a scratch file is overwritten
    // and removed by the run itself.
    bool refused =
        source.truncated || source.nul || session.fs.names_scratch_file(entry.source_name);
    int handle = refused ? -1 : session.fs.open_read(entry.source_name);
    if (handle < 0) {
      console.print("\n\n\nERROR: No Such File In Current Directory.");
      console.print("\nEnter VALID FILE Name.\n");
      continue;
    }
    session.fs.close(handle);

    LineRead dest;
    do {
      console.print("\n\nEnter NAME of DESTINATION 'C' File: ");
      dest = read_console_line(console, entry.dest_name, kMaxFileName, TypedLine::file_name);
      if (!dest.complete) return session.queue.empty() ? kFailureStatus : 0;
    } while (dest.truncated || dest.nul || session.fs.names_scratch_file(entry.dest_name));
    session.queue.push_back(std::move(entry));

    console.print("\n\nEnter 'Y' or 'y' to Queue more files.");
    console.print("\nEnter any other choice to proceed.");
    console.print("\n\n\t\tChoice : ");
    choice = console.read_char();
    if (choice != kEof) console.read_char();
  }
  return 0;
}

}  // namespace qel
