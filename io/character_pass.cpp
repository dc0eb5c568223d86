#include "qel/character_pass.h"

namespace qel {

bool open_pass_files(FileSystem& fs, const std::string& input, const std::string& output,
                     PassFiles* files) {
  files->input = fs.open_read(input);
  // A scratch file is always made afresh, so nothing that stood at its name
  // (a link, a second name of another file, a pipe) is ever written through.
  files->output = is_scratch_name(output) ? create_scratch(fs, output) : fs.open_write(output);
  if (files->input >= 0 && files->output >= 0) return true;
  // The tool ends here, but handles are still not to be leaked.
  if (files->input >= 0) fs.close(files->input);
  if (files->output >= 0) fs.close(files->output);
  files->input = files->output = -1;
  return false;
}

bool close_pass_files(FileSystem& fs, PassFiles& files, const FileSource& source, ByteSink& sink) {
  bool ok = !source.failed();
  ok = fs.close(files.input) && ok;
  ok = sink.flush() && ok;
  ok = fs.close(files.output) && ok;
  files.input = files.output = -1;
  return ok;
}

int fail_pass(Session& session, FailureMessage message) {
  if (message == FailureMessage::print) session.console.print(kFileProblem);
  session.console.out().flush();
  return kFailureStatus;
}

}  // namespace qel
