#include "entry/safe_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <random>
#include <string>

#include "entry/file_io.hpp"

namespace korvane {

namespace {

constexpr mode_t kNewFileMode = 0666;      // the umask decides, as for open()
constexpr mode_t kPermissionBits = 07777;  // what a replaced file keeps
// Links followed before giving up with ELOOP, as the kernel's own limit.
constexpr int kMaxSymlinkHops = 40;
// Names tried before giving up: collisions of 64 random bits are rare, so
// more than one try only happens when something else is wrong.
constexpr int kTemporaryNameAttempts = 16;
// Room left in a file name for ".", ".<16 hex digits>.part".
constexpr std::size_t kTemporaryNameOverhead = 1 + 1 + 16 + 5;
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

// Where writing to `path` really goes: the final component's symbolic links
// followed (a directory link on the way is fine, since the temporary file
// is created in the same directory the rename goes to). `status` gets the
// target's status, or errno is ENOENT when it does not exist yet. Returns
// the errno of a failure, or 0. Runs without the interpreter lock.
int resolve_target(std::string& path, struct stat& status, bool& exists) {
    for (int hop = 0; hop <= kMaxSymlinkHops; ++hop) {
        if (::lstat(path.c_str(), &status) != 0) {
            if (errno != ENOENT) return errno;
            exists = false;
            return 0;
        }
        if (!S_ISLNK(status.st_mode)) {
            exists = true;
            return 0;
        }
        std::string link(PATH_MAX, '\0');
        const ssize_t size = ::readlink(path.c_str(), link.data(), link.size());
        if (size < 0) return errno;
        link.resize(static_cast<std::size_t>(size));
        path = link.starts_with('/') ? link : directory_of(path) + "/" + link;
    }
    return ELOOP;
}

std::string temporary_name(const std::string& target) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device source;
    std::uint64_t bits = (std::uint64_t{source()} << 32) | source();
    std::string suffix(16, '0');
    for (char& digit : suffix) {
        digit = kHex[bits & 0xF];
        bits >>= 4;
    }
    const std::string base = base_name_of(target).substr(0, kMaxNameBytes - kTemporaryNameOverhead);
    return directory_of(target) + "/." + base + "." + suffix + ".part";
}

// Writes `bytes` to a new temporary file beside `target`, fsyncs it and
// renames it over `target`. `mode` holds the permission bits to keep, if
// any. Returns the errno of a failure, or 0; leaves no temporary file.
int replace_regular(const std::string& target, const mode_t* mode,
                    std::span<const std::uint8_t> bytes) {
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && fd < 0; ++attempt) {
        temporary = temporary_name(target);
        fd = call_unlocked([&] {
            return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
        });
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    FileDescriptor file(fd);
    int error_number = 0;
    if (mode != nullptr && call_unlocked([&] { return ::fchmod(fd, *mode); }) != 0) {
        error_number = errno;
    }
    if (error_number == 0) error_number = write_all(fd, bytes);
    if (error_number == 0 && call_unlocked([&] { return ::fsync(fd); }) != 0) {
        error_number = errno;
    }
    if (error_number == 0) {
        pybind11::gil_scoped_release unlocked;
        error_number = file.close();
    }
    if (error_number == 0 &&
        call_unlocked([&] { return ::rename(temporary.c_str(), target.c_str()); }) != 0) {
        error_number = errno;
    }
    if (error_number != 0) {
        pybind11::gil_scoped_release unlocked;
        ::unlink(temporary.c_str());
    }
    return error_number;
}

int write_special(const std::string& target, std::span<const std::uint8_t> bytes) {
    FileDescriptor file(
        call_unlocked([&] { return ::open(target.c_str(), O_WRONLY | O_CLOEXEC); }));
    if (file.get() < 0) return errno;
    if (const int error_number = write_all(file.get(), bytes); error_number != 0) {
        return error_number;
    }
    pybind11::gil_scoped_release unlocked;
    return file.close();
}

}  // namespace

void replace_file(const FileName& name, std::span<const std::uint8_t> bytes) {
    std::string target = system_path(name);
    struct stat status {};
    bool exists = false;
    int error_number = 0;
    {
        pybind11::gil_scoped_release unlocked;
        error_number = resolve_target(target, status, exists);
    }
    if (error_number == 0) {
        if (!exists) {
            error_number = replace_regular(target, nullptr, bytes);
        } else if (S_ISDIR(status.st_mode)) {
            error_number = EISDIR;
        } else if (S_ISREG(status.st_mode)) {
            const mode_t mode = status.st_mode & kPermissionBits;
            error_number = replace_regular(target, &mode, bytes);
        } else {
            error_number = write_special(target, bytes);
        }
    }
    if (error_number != 0) throw_os_error(error_number, name);
}

}  // namespace korvane
