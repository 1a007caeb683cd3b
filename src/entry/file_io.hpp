// File input and output for the entry functions.
//
// Every system call that may block (open on a FIFO, reads and writes on a
// slow or network file system, fsync, close) runs without the interpreter
// lock, so a stalled file never stalls the other threads. An interrupted
// call runs the pending Python signal handlers and is retried unless one of
// them raised (Ctrl-C gives KeyboardInterrupt, as Python's own I/O does).
//
// Failures of the operating system are raised as the matching Python
// OSError subclass (FileNotFoundError, PermissionError, IsADirectoryError,
// ...) carrying errno, the system's message and the file name as the
// caller passed it.
#pragma once

#include <pybind11/pybind11.h>

#include <sys/stat.h>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "entry/filename.hpp"

namespace korvane {

// What open() asks for when it creates a file: the umask decides the rest.
inline constexpr mode_t kNewFileMode = 0666;

// Whether two status records describe the same file.
inline bool same_file(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Sets the Python OSError for `error_number` and the file, then throws it.
[[noreturn]] void throw_os_error(int error_number, const FileName& name);

// Runs `call`, a system call that returns -1 and sets errno on failure,
// without the interpreter lock; retries it after an interruption once the
// pending signal handlers have run. Needs the lock; errno is the call's on
// return.
template <typename Call>
auto call_unlocked(Call&& call) -> decltype(call()) {
    for (;;) {
        int error_number = 0;
        decltype(call()) result;
        {
            pybind11::gil_scoped_release unlocked;
            result = call();
            error_number = errno;
        }
        if (result != -1 || error_number != EINTR) {
            errno = error_number;
            return result;
        }
        if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
    }
}

// An open file descriptor, closed when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const noexcept { return fd_; }
    // Closes now, reporting the close's errno (0 on success): close() is
    // where delayed write errors (NFS, quotas) surface.
    int close() noexcept;

private:
    int fd_;
};

// A file opened for reading.
class InputFile {
public:
    // Opens `name`; raises OSError when that fails or when it is a directory.
    explicit InputFile(const FileName& name);

    const struct stat& status() const noexcept { return status_; }
    // Regular files have a length that can be trusted before reading; FIFOs,
    // character devices and sockets are read to their end instead.
    bool is_regular() const noexcept { return S_ISREG(status_.st_mode); }

    // Reads up to out.size() bytes from `offset` of a regular file, retrying
    // partial reads, and returns how many arrived (fewer only at the end of
    // the file). Raises OSError on a read error.
    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

    // Reads up to out.size() bytes from the current position of any file,
    // stopping early only at its end. Raises OSError on a read error.
    std::size_t read_next(std::span<std::uint8_t> out) const;

    // Appends what follows in the file to `out`, until the end of the file
    // or until `out` holds `limit` bytes, whichever comes first. Memory
    // grows with what arrives, not with the limit.
    void read_up_to(std::vector<std::uint8_t>& out, std::uint64_t limit) const;

    // Reads and discards what follows in the file, until its end or until
    // `limit` bytes went by; returns how many did.
    std::uint64_t skip_up_to(std::uint64_t limit) const;

private:
    const FileName& name_;
    FileDescriptor fd_;
    struct stat status_ {};
};

// Writes all of `bytes` to `fd`, retrying partial writes; returns the errno
// of a failure, or 0. Needs the lock, which it lets go of while writing.
int write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace korvane
