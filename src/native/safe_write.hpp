// Replacing a file only once its new contents are complete and on disk.
#pragma once

#include <cstdint>
#include <span>

#include "entry/filename.hpp"

namespace korvane {

// The end of every temporary file's name, by which leftovers of a crash are
// recognised.
inline constexpr const char* kTemporarySuffix = ".part";

// Stores `bytes` as the file `name` the way a safe save does: the data goes
// to a hidden temporary file beside the target (".<name>.<random>.part"),
// is flushed to disk with fsync and only then renamed over the target, so
// the target holds either its old contents or the new ones, never a part.
// On any failure the target is untouched, the temporary file is removed
// and OSError is raised naming the file as passed.
//
// - The target is what open(name, "wb") would reach, found by the kernel
//   with the same checks and the same errors: symbolic links are written
//   through (their target is replaced, the link stays) unless the kernel
//   refuses to follow them, and a file that open() may not write is
//   refused.
// - The temporary file is readable by its owner only until it is complete.
//   It then takes the permission bits of the file it replaces, less
//   set-user-ID and set-group-ID if its owner or group differs; a new file
//   gets 0666 minus the umask, as with open().
// - Special files (devices such as /dev/null, FIFOs) are written directly,
//   since they cannot be replaced.
//
// - With ExistingFile::keep, a regular file that holds the name, or takes
//   it at any moment before the rename, is left alone and FileExistsError
//   raised: the name is claimed by a rename that never replaces.
//
// - With Durability::unsynced the temporary file is not flushed to disk
//   before the rename: readers still see the old contents or the new ones
//   whole, but a crash of the machine soon after may leave the file empty
//   or old. For a batch of many files that the caller syncs once
//   (os.sync()) rather than each on its own.
//
// Needs the interpreter lock, which it lets go of around every system call.
enum class ExistingFile { replace, keep };
enum class Durability { synced, unsynced };
void replace_file(const FileName& name, std::span<const std::uint8_t> bytes,
                  ExistingFile existing = ExistingFile::replace,
                  Durability durability = Durability::synced);

}  // namespace korvane
