// The permission bits a saved file ends up with.
#pragma once

#include <sys/stat.h>

namespace korvane {

// What open() gives a file it creates with 0666: those bits less the
// process's umask. The umask is read from /proc/self/status, since setting
// it to learn it would change it under the other threads for a moment;
// where the system does not show it, the file stays private to its owner.
mode_t mode_for_new_file() noexcept;

// The bits of `old` that its `replacement` keeps. Set-user-ID and
// set-group-ID go when the replacement belongs to another owner or group,
// as chown() drops them: they would lend the new owner's rights to whoever
// runs it.
mode_t mode_for_replacement(const struct stat& old, const struct stat& replacement) noexcept;

}  // namespace korvane
