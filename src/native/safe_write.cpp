#include "native/safe_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "entry/file_io.hpp"
#include "native/file_modes.hpp"

namespace korvane {

namespace {

// What replace_file stores, and whether it waits for the disk.
struct NewContents {
    std::span<const std::uint8_t> bytes;
    Durability durability;
};

// open(name, "wb") without the truncation: every check the kernel makes on
// the way (links in sticky folders, write permission, directories, busy
// programs) fails as it would for open(), and nothing is cut.
constexpr int kOpenAsForWriting = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY;
constexpr mode_t kPrivateMode = 0600;  // whatever is created before it is complete
// Returned by the steps below when the file was renamed, removed or
// replaced while they looked at it: no errno is negative.
constexpr int kTargetMoved = -1;
// Fresh starts after kTargetMoved before giving up: a file that keeps
// moving is being fought over, and waiting would not settle that.
constexpr int kResolveAttempts = 8;
// Names tried before giving up: collisions of 64 random bits are rare, so
// more than one try only happens when something else is wrong.
constexpr int kTemporaryNameAttempts = 16;
constexpr std::size_t kRandomDigits = 16;  // 64 random bits in hex
// Room left in a file name for ".", ".<16 hex digits>" and the suffix.
constexpr std::size_t kTemporaryNameOverhead =
    1 + 1 + kRandomDigits + std::string_view(kTemporarySuffix).size();
constexpr std::size_t kMaxNameBytes = 255;  // NAME_MAX of common file systems

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string temporary_name(const std::string& entry) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device source;
    std::uint64_t bits = (std::uint64_t{source()} << 32) | source();
    std::string suffix(kRandomDigits, '0');
    for (char& digit : suffix) {
        digit = kHex[bits & 0xF];
        bits >>= 4;
    }
    return "." + entry.substr(0, kMaxNameBytes - kTemporaryNameOverhead) + "." + suffix +
           kTemporarySuffix;
}

// Whether `entry` of `folder` is the file `status` describes. Runs without
// the interpreter lock.
bool names_file(int folder, const std::string& entry, const struct stat& status) noexcept {
    struct stat named {};
    return ::fstatat(folder, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_file(named, status);
}

// renameat() over whatever holds `entry`: a rename replaces the entry
// itself, so it never writes through a link or a file that took the name.
int rename_over(int folder, const std::string& from, const std::string& entry) {
    const int result =
        call_unlocked([&] { return ::renameat(folder, from.c_str(), folder, entry.c_str()); });
    return result == 0 ? 0 : errno;
}

// Where hard links are refused too: an empty file made exclusively claims
// the name, and the rename then replaces only that (the stand-in goes
// again if the rename fails).
int claim_then_rename(int folder, const std::string& from, const std::string& entry) {
    FileDescriptor claim(call_unlocked([&] {
        return ::openat(folder, entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        kPrivateMode);
    }));
    if (claim.get() < 0) return errno;
    struct stat claimed {};
    if (call_unlocked([&] { return ::fstat(claim.get(), &claimed); }) != 0) return errno;
    const int error_number = rename_over(folder, from, entry);
    if (error_number != 0) {
        pybind11::gil_scoped_release unlocked;
        if (names_file(folder, entry, claimed)) ::unlinkat(folder, entry.c_str(), 0);
    }
    return error_number;
}

// A hard link claims the name only if it is free, as the no-replace rename
// does; the temporary name then goes. Left behind if its removal fails, it
// is recognised by its suffix: the output itself is complete.
int link_then_unlink(int folder, const std::string& from, const std::string& entry) {
    const int result =
        call_unlocked([&] { return ::linkat(folder, from.c_str(), folder, entry.c_str(), 0); });
    if (result != 0) {
        const int error_number = errno;
        const bool links_refused =
            error_number == EPERM || error_number == EOPNOTSUPP || error_number == ENOSYS;
        return links_refused ? claim_then_rename(folder, from, entry) : error_number;
    }
    pybind11::gil_scoped_release unlocked;
    ::unlinkat(folder, from.c_str(), 0);
    return 0;
}

// rename() that replaces an existing `entry` only if `overwrite` is true,
// else leaves it alone and returns EEXIST. Some file systems (EINVAL) and
// kernels (ENOSYS) refuse the no-replace rename; a hard link, which never
// replaces either, takes its place there.
int rename_in(int folder, const std::string& from, const std::string& entry, bool overwrite) {
    if (overwrite) return rename_over(folder, from, entry);
    const int result = call_unlocked(
        [&] { return ::renameat2(folder, from.c_str(), folder, entry.c_str(), RENAME_NOREPLACE); });
    if (result == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    return link_then_unlink(folder, from, entry);
}

// Writes the contents to a new private file in `folder`, fsyncs it unless
// they are unsynced, gives it its final mode and renames it to `entry`.
// `replaced` is the file it takes the place of, or null for a new one; only
// `overwrite` lets it take the place of whatever holds the name. Returns
// the errno of a failure, 0, or kTargetMoved; leaves no temporary file.
int store_as(int folder, const std::string& entry, const struct stat* replaced, bool overwrite,
             const NewContents& contents) {
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && fd < 0; ++attempt) {
        temporary = temporary_name(entry);
        fd = call_unlocked([&] {
            return ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                            kPrivateMode);
        });
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    FileDescriptor file(fd);
    int error_number = write_all(fd, contents.bytes);
    struct stat written {};
    if (error_number == 0 && call_unlocked([&] { return ::fstat(fd, &written); }) != 0) {
        error_number = errno;
    }
    if (error_number == 0) {
        const mode_t mode =
            replaced != nullptr ? mode_for_replacement(*replaced, written) : mode_for_new_file();
        if (call_unlocked([&] { return ::fchmod(fd, mode); }) != 0) error_number = errno;
    }
    if (error_number == 0 && contents.durability == Durability::synced &&
        call_unlocked([&] { return ::fsync(fd); }) != 0) {
        error_number = errno;
    }
    if (error_number == 0) {
        pybind11::gil_scoped_release unlocked;
        error_number = file.close();
    }
    if (error_number == 0) {
        error_number = rename_in(folder, temporary, entry, overwrite);
        if (error_number == EEXIST && !overwrite) error_number = kTargetMoved;
    }
    if (error_number != 0) {
        pybind11::gil_scoped_release unlocked;
        ::unlinkat(folder, temporary.c_str(), 0);
    }
    return error_number;
}

// The path under which the kernel reached the open file `fd`, or "" where
// /proc does not tell.
std::string path_of_open_file(int fd) {
    std::array<char, 32> link{};
    std::snprintf(link.data(), link.size(), "/proc/self/fd/%d", fd);
    std::string path(PATH_MAX, '\0');
    const ssize_t size =
        call_unlocked([&] { return ::readlink(link.data(), path.data(), path.size()); });
    if (size <= 0 || static_cast<std::size_t>(size) >= path.size()) return {};
    path.resize(static_cast<std::size_t>(size));
    return path;
}

// Replaces the regular file open as `fd`, whatever links `path` went
// through to reach it: the rename must go to the folder and entry the
// kernel chose, not to a path worked out again by hand, which could lead
// elsewhere by now. `created` tells that this call made the file as a
// stand-in; it is removed again on failure.
int replace_open_file(const std::string& path, int fd, const struct stat& status, bool created,
                      const NewContents& contents) {
    std::string real_path = path_of_open_file(fd);
    const bool seen_by_kernel = !real_path.empty();
    if (!seen_by_kernel) real_path = path;  // no /proc: right unless `path` is a link
    const std::string entry = base_name_of(real_path);
    FileDescriptor folder(call_unlocked(
        [&] { return ::open(directory_of(real_path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (folder.get() < 0) return seen_by_kernel ? kTargetMoved : errno;
    bool named = false;
    {
        pybind11::gil_scoped_release unlocked;
        named = names_file(folder.get(), entry, status);
    }
    if (!named) return seen_by_kernel ? kTargetMoved : ENOTSUP;
    const int error_number =
        store_as(folder.get(), entry, created ? nullptr : &status, true, contents);
    if (error_number != 0 && created) {
        pybind11::gil_scoped_release unlocked;
        struct stat now {};
        if (::fstat(fd, &now) == 0 && now.st_size == 0 && names_file(folder.get(), entry, now)) {
            ::unlinkat(folder.get(), entry.c_str(), 0);
        }
    }
    return error_number;
}

// Writes to what `fd` was opened on: the regular file it names is replaced
// (if `existing` allows, or if this call `created` it), anything else
// (devices, FIFOs) is written directly.
int write_opened(const std::string& path, FileDescriptor& file, bool created, ExistingFile existing,
                 const NewContents& contents) {
    struct stat status {};
    if (call_unlocked([&] { return ::fstat(file.get(), &status); }) != 0) return errno;
    if (S_ISREG(status.st_mode)) {
        if (!created && existing == ExistingFile::keep) return EEXIST;
        return replace_open_file(path, file.get(), status, created, contents);
    }
    if (const int error_number = write_all(file.get(), contents.bytes); error_number != 0) {
        return error_number;
    }
    pybind11::gil_scoped_release unlocked;
    return file.close();
}

// A name that leads nowhere yet: the file is made in its folder.
int store_new(const std::string& path, const NewContents& contents) {
    if (path.ends_with('/')) return EISDIR;  // as open() answers for "missing/"
    FileDescriptor folder(call_unlocked(
        [&] { return ::open(directory_of(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (folder.get() < 0) return errno;
    return store_as(folder.get(), base_name_of(path), nullptr, false, contents);
}

// Whether the file open as `found` is one that `existing` says to keep.
bool kept(int found, ExistingFile existing) {
    if (existing == ExistingFile::replace) return false;
    struct stat status {};
    return ::fstat(found, &status) == 0 && S_ISREG(status.st_mode);
}

// One go at replace_file. Every link is followed by the kernel, with the
// protections it applies to open(), never by hand.
int replace_once(const std::string& path, ExistingFile existing, const NewContents& contents) {
    FileDescriptor found(call_unlocked([&] { return ::open(path.c_str(), O_PATH | O_CLOEXEC); }));
    if (found.get() < 0) {
        if (errno != ENOENT) return errno;
        FileDescriptor link(
            call_unlocked([&] { return ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
        if (link.get() < 0) return errno == ENOENT ? store_new(path, contents) : errno;
        // A link that leads nowhere: open() would create the file it points
        // at, so the kernel does that here too, empty and private.
        FileDescriptor file(
            call_unlocked([&] { return ::open(path.c_str(), kOpenAsForWriting, kPrivateMode); }));
        if (file.get() < 0) return errno;
        return write_opened(path, file, true, existing, contents);
    }
    if (kept(found.get(), existing)) return EEXIST;
    FileDescriptor file(
        call_unlocked([&] { return ::open(path.c_str(), kOpenAsForWriting, kNewFileMode); }));
    if (file.get() < 0) return errno;
    struct stat before {};
    struct stat opened {};
    if (::fstat(found.get(), &before) != 0 || ::fstat(file.get(), &opened) != 0) return errno;
    if (!same_file(before, opened)) return kTargetMoved;
    return write_opened(path, file, false, existing, contents);
}

}  // namespace

void replace_file(const FileName& name, std::span<const std::uint8_t> bytes, ExistingFile existing,
                  Durability durability) {
    const NewContents contents{bytes, durability};
    const std::string path = system_path(name);
    int error_number = kTargetMoved;
    for (int attempt = 0; attempt < kResolveAttempts && error_number == kTargetMoved; ++attempt) {
        error_number = replace_once(path, existing, contents);
    }
    if (error_number == kTargetMoved) error_number = EAGAIN;
    if (error_number != 0) throw_os_error(error_number, name);
}

}  // namespace korvane
