// Replacing a file whole, so that a failure never leaves it half-written.
#ifndef QEL_REPLACE_H
#define QEL_REPLACE_H

#include <string>
#include <string_view>

#include "qel/byte_io.h"
#include "qel/file_system.h"

namespace qel {

// Writes the text that fill() puts into its sink to dest. An existing regular
// file (or a missing one) is replaced by renaming a finished, synced copy over
// it, keeping its permission bits and owner; a symbolic link keeps naming its
// file, which is the one replaced; devices and pipes are written directly.
// fill() returns false when its own input failed. Returns false on any failure,
// with dest as it was and no temporary file left.
template <typename Fill>
bool replace_file(FileSystem& fs, const std::string& dest, Fill&& fill);

namespace detail {

// The open half of a replacement: where the text goes and what to rename.
struct Replacement {
  int output = -1;
  std::string target;
  std::string temp;
  FileSystem::DestKind kind = FileSystem::DestKind::other;
  bool synced = false;
  // The new text is in a file with no name yet (temp is then empty).
  bool unnamed = false;
  // When set, dest is replaced only if it is still the file read: the same
  // device, inode, size and modification time just before the rename.
  bool check_source = false;
  FileIdentity source;
  // After a failure: dest was no longer the file read.
  bool source_changed = false;
};

bool begin_replacement(FileSystem& fs, const std::string& dest, Replacement* r);
// Closes a replacement begun and removes its temporary file.
void abandon(FileSystem& fs, Replacement& r);
// Flushes, syncs, closes and renames; ok carries the writer's own verdict.
bool finish_replacement(FileSystem& fs, Replacement& r, ByteSink& sink, bool ok);

}  // namespace detail

// Replacing many files with their syncs overlapped: stage_replacement()
// writes each new text and starts its writeback; complete_replacement() then
// syncs, closes and renames it. Each file gets the same guarantees as from
// replace_file(): it is renamed only once its data is durable, and a failure
// leaves it as it was with no temporary file. A staged replacement holds an
// open handle until it is completed.
using StagedReplacement = detail::Replacement;

// Writes text for dest into a new file beside it; false on failure (dest as
// it was, nothing left behind, r not to be completed).
bool stage_replacement(FileSystem& fs, const std::string& dest, std::string_view text,
                       StagedReplacement* r);
// Makes a staged text durable; false on failure (dest as it was, the
// temporary file removed, r not to be completed).
bool sync_replacement(FileSystem& fs, StagedReplacement& r);
// Syncs a staged text unless done already, and puts it in place; false on
// failure (dest as it was, the temporary file removed).
bool complete_replacement(FileSystem& fs, StagedReplacement& r);

template <typename Fill>
bool replace_file(FileSystem& fs, const std::string& dest, Fill&& fill) {
  detail::Replacement r;
  if (!detail::begin_replacement(fs, dest, &r)) return false;
  try {
    FileSink sink(fs, r.output);
    bool ok = fill(static_cast<ByteSink&>(sink));
    return detail::finish_replacement(fs, r, sink, ok);
  } catch (...) {
    // Nothing is left behind, whatever ends the writing.
    if (r.output >= 0) detail::abandon(fs, r);
    throw;
  }
}

}  // namespace qel

#endif  // QEL_REPLACE_H
