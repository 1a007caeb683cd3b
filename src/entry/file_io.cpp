#include "entry/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>

namespace py = pybind11;

namespace korvane {

namespace {

constexpr mode_t kNewFileMode = 0666;  // the umask decides, as for open()
// Growth step of a read to the end: large enough that a big stream takes few
// calls, small enough that a short one wastes little.
constexpr std::size_t kStreamChunk = std::size_t{1} << 20;
// Bytes that are only counted need no more room than one pipe's buffer.
constexpr std::size_t kSkipChunk = std::size_t{1} << 16;

bool same_file(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// After a failed write: take the partial container away again, but only
// from a regular file, which the call created or truncated. The name is
// unlinked only while it still names the file written to; a file reached
// through a symbolic link is emptied instead.
void discard_partial_file(const char* path, int fd) noexcept {
    struct stat written {};
    if (::fstat(fd, &written) != 0 || !S_ISREG(written.st_mode)) return;
    struct stat named {};
    if (::lstat(path, &named) == 0 && same_file(named, written)) {
        ::unlink(path);
    } else {
        [[maybe_unused]] const int ignored = ::ftruncate(fd, 0);
    }
}

}  // namespace

void throw_os_error(int error_number, const FileName& name) {
    errno = error_number;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.as_passed.ptr());
    throw py::error_already_set();
}

FileDescriptor::~FileDescriptor() { close(); }

int FileDescriptor::close() noexcept {
    if (fd_ < 0) return 0;
    // Never retried: on Linux the descriptor is gone even when close()
    // reports EINTR.
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
}

InputFile::InputFile(const FileName& name)
    : name_(name), fd_([&] {
          const char* path = system_path(name);
          const int fd = call_unlocked([&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
          if (fd < 0) throw_os_error(errno, name);
          return fd;
      }()) {
    if (call_unlocked([&] { return ::fstat(fd_.get(), &status_); }) != 0) {
        throw_os_error(errno, name);
    }
    if (S_ISDIR(status_.st_mode)) throw_os_error(EISDIR, name);
}

std::size_t InputFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t total = 0;
    while (total < out.size()) {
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
        if (written < 0) return errno;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return 0;
}

void write_whole_file(const FileName& name, std::span<const std::uint8_t> bytes) {
    const char* path = system_path(name);
    FileDescriptor file(call_unlocked(
        [&] { return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode); }));
    if (file.get() < 0) throw_os_error(errno, name);
    int error_number = write_all(file.get(), bytes);
    {
        py::gil_scoped_release unlocked;
        if (error_number != 0) {
            discard_partial_file(path, file.get());
        } else if (const int close_error = file.close(); close_error != 0) {
            // The data may never have reached the disk: discard it as above,
            // through a second descriptor since this one is gone.
            error_number = close_error;
            const int again = ::open(path, O_WRONLY | O_CLOEXEC | O_NONBLOCK);
            if (again >= 0) {
                discard_partial_file(path, again);
                ::close(again);
            }
        }
    }
    if (error_number != 0) throw_os_error(error_number, name);
}

}  // namespace korvane
