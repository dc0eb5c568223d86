#include "qel/replace.h"

#include <cerrno>

namespace qel::detail {

bool begin_replacement(FileSystem& fs, const std::string& dest, Replacement* r) {
  if (dest.empty()) return false;
  r->kind = fs.inspect_destination(dest, &r->target);
  r->output = r->kind == FileSystem::DestKind::other ? fs.open_write(dest)
                                                     : fs.create_temp_beside(r->target, &r->temp);
  return r->output >= 0;
}

namespace {

// Closes a replacement that failed and removes its temporary file, keeping
// the errno of the failure.
void abandon_replacement(FileSystem& fs, Replacement& r) {
  const int error = errno;
  fs.close(r.output);
  r.output = -1;
  if (!r.temp.empty()) fs.remove(r.temp);
  errno = error;
}

}  // namespace

bool finish_replacement(FileSystem& fs, Replacement& r, ByteSink& sink, bool ok) {
  if (sink.flush() && ok) return complete_replacement(fs, r);
  abandon_replacement(fs, r);
  return false;
}

}  // namespace qel::detail

namespace qel {

bool stage_replacement(FileSystem& fs, const std::string& dest, std::string_view text,
                       StagedReplacement* r) {
  if (!detail::begin_replacement(fs, dest, r)) return false;
  bool ok;
  {
    FileSink sink(fs, r->output);
    sink.write(text);
    ok = sink.flush();
  }
  if (!ok) {
    detail::abandon_replacement(fs, *r);
    return false;
  }
  // The sync that completes it then finds the data on its way to the disk.
  if (!r->temp.empty()) fs.start_writeback(r->output);
  return true;
}

bool sync_replacement(FileSystem& fs, StagedReplacement& r) {
  if (r.temp.empty() || r.synced) return true;
  r.synced = fs.sync(r.output);
  if (!r.synced) detail::abandon_replacement(fs, r);
  return r.synced;
}

bool complete_replacement(FileSystem& fs, StagedReplacement& r) {
  // A replacement is on disk before it takes the destination's name.
  bool ok = r.temp.empty() || r.synced || fs.sync(r.output);
  ok = fs.close(r.output) && ok;
  r.output = -1;
  if (ok && !r.temp.empty()) {
    ok = fs.commit_replacement(r.temp, r.target, r.kind == FileSystem::DestKind::regular);
  }
  if (!ok && !r.temp.empty()) fs.remove(r.temp);
  return ok;
}

}  // namespace qel
