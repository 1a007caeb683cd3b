/*
 * Wraps the POSIX calls for opening, reading, writing and closing, and loops over partial
 * transfers so that callers see a short count only at the end of a file. An InputFile records the
 * file's status once, when it opens. Reads by offset leave the file position alone, while the
 * sequential reads share and advance it, so their order matters. Opening and reading raise
 * OSError; write_all and close return an errno for the caller to act on.
 */
#include "entry/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>

namespace py = pybind11;

namespace korvane {

namespace {

// Growth step of a read to the end: large enough that a big stream takes few
// calls, small enough that a short one wastes little.
constexpr std::size_t kStreamChunk = std::size_t{1} << 20;
// Bytes that are only counted need no more room than one pipe's buffer.
constexpr std::size_t kSkipChunk = std::size_t{1} << 16;

}  // namespace

void throw_os_error(int error_number, const FileName& name) {
    // The Python call below takes its error number from errno, which may have changed since the
    // failure.
    errno = error_number;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.as_passed.ptr());
    throw py::error_already_set();
}

// The result is dropped, so a caller that needs the close error calls close() first; this second
// call then does nothing.
FileDescriptor::~FileDescriptor() { close(); }

int FileDescriptor::close() noexcept {
    if (fd_ < 0) return 0;
    // Never retried: on Linux the descriptor is gone even when close()
    // reports EINTR.
    const int result = ::close(fd_);
    // Marks the descriptor as closed, since the system may give the same number to the next file
    // opened, and a second close would hit that one.
    fd_ = -1;
    return result == 0 ? 0 : errno;
}

// Keeps a reference to `name` for later error messages, so the name must outlive this object.
InputFile::InputFile(const FileName& name)
    : name_(name), fd_([&] {
          const char* path = system_path(name);
          const int fd = call_unlocked([&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
          if (fd < 0) throw_os_error(errno, name);
          return fd;
      }()) {
    // fd_ is already constructed, so a throw from here on still closes the file.
    if (call_unlocked([&] { return ::fstat(fd_.get(), &status_); }) != 0) {
        throw_os_error(errno, name);
    }
    // Opening a directory read-only succeeds on POSIX systems, so it is refused explicitly.
    if (S_ISDIR(status_.st_mode)) throw_os_error(EISDIR, name);
}

std::size_t InputFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t total = 0;
    while (total < out.size()) {
        // With 100 bytes wanted at offset 20 and 60 received, the next round asks for 40 at offset
        // 80.
        const ssize_t got = call_unlocked([&] {
            return ::pread(fd_.get(), out.data() + total, out.size() - total,
                           static_cast<off_t>(offset + total));
        });
        if (got < 0) throw_os_error(errno, name_);
        if (got == 0) break;  // end of file: the file shrank
        total += static_cast<std::size_t>(got);
    }
    return total;
}

std::size_t InputFile::read_next(std::span<std::uint8_t> out) const {
    std::size_t total = 0;
    while (total < out.size()) {
        const ssize_t got = call_unlocked(
            [&] { return ::read(fd_.get(), out.data() + total, out.size() - total); });
        if (got < 0) throw_os_error(errno, name_);
        // A FIFO gives 0 only once its writers have closed it, so a short count means the end;
        // read_up_to and skip_up_to stop on that.
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    return total;
}

void InputFile::read_up_to(std::vector<std::uint8_t>& out, std::uint64_t limit) const {
    while (out.size() < limit) {
        const std::size_t start = out.size();
        const auto step =
            static_cast<std::size_t>(std::min<std::uint64_t>(kStreamChunk, limit - start));
        out.resize(start + step);
        const std::size_t got = read_next(std::span(out).subspan(start));
        // Trims the room that was not filled, so the size again counts only bytes that arrived.
        out.resize(start + got);
        if (got < step) return;
    }
}

std::uint64_t InputFile::skip_up_to(std::uint64_t limit) const {
    std::vector<std::uint8_t> chunk(kSkipChunk);
    std::uint64_t total = 0;
    while (total < limit) {
        const auto step =
            static_cast<std::size_t>(std::min<std::uint64_t>(kSkipChunk, limit - total));
        // Read rather than seeked over, because a FIFO cannot seek. A limit of 100000 takes steps
        // of 65536 and 34464.
        const std::size_t got = read_next(std::span(chunk).first(step));
        total += got;
        if (got < step) break;
    }
    return total;
}

int write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written =
            call_unlocked([&] { return ::write(fd, bytes.data(), bytes.size()); });
        // Bytes written before the failure stay in the file. A signal handler that raises leaves
        // as an exception from call_unlocked instead.
        if (written < 0) return errno;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return 0;
}

}  // namespace korvane
