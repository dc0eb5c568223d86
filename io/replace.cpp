#include "qel/replace.h"

#include <cerrno>
#include <new>

namespace qel::detail {

bool begin(FileSystem& fs, const std::string& dest, Replacement* r);
bool complete(FileSystem& fs, Replacement& r);

bool begin_replacement(FileSystem& fs, const std::string& dest, Replacement* r) {
  if (dest.empty()) return false;
  try {
    return begin(fs, dest, r);
  } catch (const std::bad_alloc&) {
    // Nothing was made: the names are made before the files.
    errno = ENOMEM;
    return false;
  }
}

bool begin(FileSystem& fs, const std::string& dest, Replacement* r) {
  r->kind = fs.inspect_destination(dest, &r->target);
  if (r->kind == FileSystem::DestKind::other) {
    r->output = fs.open_write(dest);
    return r->output >= 0;
  }
  // A file without a name cannot outlive a process killed before its rename.
  r->output = fs.create_unnamed_beside(r->target);
  r->unnamed = r->output >= 0;
  if (!r->unnamed) r->output = fs.create_temp_beside(r->target, &r->temp);
  return r->output >= 0;
}

namespace {

// Whether the text goes in place by a rename (else it was written directly).
bool renamed(const Replacement& r) { return r.unnamed || !r.temp.empty(); }

// Closes a replacement that failed and removes its temporary file, keeping
// the errno of the failure.
void abandon_replacement(FileSystem& fs, Replacement& r) {
  const int error = errno;
  fs.close(r.output);
  r.output = -1;
  if (!r.temp.empty()) fs.remove(r.temp);
  errno = error;
}

// Whether dest is still the file that was read; errno is 0 when it is not.
bool source_unchanged(FileSystem& fs, Replacement& r) {
  if (!r.check_source) return true;
  FileIdentity now;
  if (fs.identify(r.target, &now) && now == r.source) return true;
  r.source_changed = true;
  errno = 0;
  return false;
}

}  // namespace

void abandon(FileSystem& fs, Replacement& r) { abandon_replacement(fs, r); }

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
  try {
    FileSink sink(fs, r->output);
    sink.write(text);
    ok = sink.flush();
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    ok = false;
  }
  if (!ok) {
    detail::abandon_replacement(fs, *r);
    return false;
  }
  // The sync that completes it then finds the data on its way to the disk.
  if (detail::renamed(*r)) fs.start_writeback(r->output);
  return true;
}

bool sync_replacement(FileSystem& fs, StagedReplacement& r) {
  if (!detail::renamed(r) || r.synced) return true;
  r.synced = fs.sync(r.output);
  if (!r.synced) detail::abandon_replacement(fs, r);
  return r.synced;
}

bool complete_replacement(FileSystem& fs, StagedReplacement& r) {
  try {
    return detail::complete(fs, r);
  } catch (const std::bad_alloc&) {
    // Before the rename (the only step after it is the close).
    errno = ENOMEM;
    if (r.output >= 0) detail::abandon_replacement(fs, r);
    return false;
  }
}

namespace detail {

bool complete(FileSystem& fs, StagedReplacement& r) {
  // A replacement is on disk before it takes the destination's name.
  bool ok = !detail::renamed(r) || r.synced || fs.sync(r.output);
  if (r.unnamed) {
    // An unnamed file is linked in through its handle, which stays open
    // until then; its data is synced, so the close that follows loses none.
    ok = ok && detail::source_unchanged(fs, r) &&
         fs.commit_unnamed(r.output, r.target, r.kind == FileSystem::DestKind::regular);
    const int error = errno;
    fs.close(r.output);
    r.output = -1;
    errno = error;
    return ok;
  }
  ok = fs.close(r.output) && ok;
  r.output = -1;
  if (ok && !r.temp.empty()) {
    ok = detail::source_unchanged(fs, r) &&
         fs.commit_replacement(r.temp, r.target, r.kind == FileSystem::DestKind::regular);
  }
  if (!ok && !r.temp.empty()) {
    const int error = errno;
    fs.remove(r.temp);
    errno = error;
  }
  return ok;
}

}  // namespace detail

}  // namespace qel
