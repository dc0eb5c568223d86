// The file frame around a streaming pass: open both files, run, close, and
// turn any open, read, write or close failure into the tool's failure.
#ifndef QEL_CHARACTER_PASS_H
#define QEL_CHARACTER_PASS_H

#include <string>
#include <utility>

#include "qel/file_system.h"
#include "qel/records.h"
#include "qel/session.h"

namespace qel {

// Whether a frame that cannot open its files prints kFileProblem (the
// indenter does not). A read, write or close failure is always reported: a
// silent one would look like success to the user.
enum class FailureMessage { print, silent };

// The two open files of a frame.
struct PassFiles {
  int input = -1;
  int output = -1;
};

// Opens input for reading and output for writing, both before testing either.
bool open_pass_files(FileSystem& fs, const std::string& input, const std::string& output,
                     PassFiles* files);

// Closes input then output; false when anything failed on the way.
bool close_pass_files(FileSystem& fs, PassFiles& files, const FileSource& source, ByteSink& sink);

// Reports a failed frame; returns the exit status to end with.
int fail_pass(Session& session, FailureMessage message);

// Runs body(source, sink) over input and output; 0 on success.
template <class Body>
int run_character_pass(Session& session, const std::string& input, const std::string& output,
                       FailureMessage message, Body&& body) {
  PassFiles files;
  if (!open_pass_files(session.fs, input, output, &files)) return fail_pass(session, message);
  FileSource source(session.fs, files.input);
  FileSink sink(session.fs, files.output);
  // Once the output cannot be written, the input (which may never end) is read no more.
  source.stop_with(&sink);
  std::forward<Body>(body)(source, sink);
  if (!close_pass_files(session.fs, files, source, sink)) {
    return fail_pass(session, FailureMessage::print);
  }
  return 0;
}

}  // namespace qel

#endif  // QEL_CHARACTER_PASS_H
