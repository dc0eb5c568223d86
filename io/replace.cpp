#include "qel/replace.h"

namespace qel::detail {

bool begin_replacement(FileSystem& fs, const std::string& dest, Replacement* r) {
  if (dest.empty()) return false;
  r->kind = fs.inspect_destination(dest, &r->target);
  r->output = r->kind == FileSystem::DestKind::other ? fs.open_write(dest)
                                                     : fs.create_temp_beside(r->target, &r->temp);
  return r->output >= 0;
}

bool finish_replacement(FileSystem& fs, Replacement& r, ByteSink& sink, bool ok) {
  // A replacement is on disk before it takes the destination's name.
  ok = sink.flush() && ok;
  if (ok && !r.temp.empty()) ok = fs.sync(r.output);
  ok = fs.close(r.output) && ok;
  r.output = -1;
  if (ok && !r.temp.empty()) {
    ok = fs.commit_replacement(r.temp, r.target, r.kind == FileSystem::DestKind::regular);
  }
  if (!ok && !r.temp.empty()) fs.remove(r.temp);
  return ok;
}

}  // namespace qel::detail
