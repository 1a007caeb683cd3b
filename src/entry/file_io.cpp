#include "entry/file_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace py = pybind11;

namespace korvane {

namespace {

constexpr mode_t kNewFileMode = 0666;  // the umask decides, as for open()

// Result of a system call sequence run without the interpreter lock: the
// errno of the first failure, or 0.
int write_all(int fd, std::span<const std::uint8_t> bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return 0;
}

}  // namespace

void throw_os_error(int error_number, const FileName& name) {
    errno = error_number;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.as_passed.ptr());
    throw py::error_already_set();
}

InputFile::InputFile(const FileName& name) : name_(name) {
    fd_ = ::open(name.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw_os_error(errno, name);
    struct stat status {};
    if (::fstat(fd_, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(fd_);
        throw_os_error(EISDIR, name);
    }
}

InputFile::~InputFile() { ::close(fd_); }

std::uint64_t InputFile::length() const {
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) throw_os_error(errno, name_);
    return static_cast<std::uint64_t>(end);
}

std::size_t InputFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t total = 0;
    while (total < out.size()) {
        const ssize_t got = ::pread(fd_, out.data() + total, out.size() - total,
                                    static_cast<off_t>(offset + total));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw_os_error(errno, name_);
        }
        if (got == 0) break;  // end of file: the file shrank
        total += static_cast<std::size_t>(got);
    }
    return total;
}

void write_whole_file(const FileName& name, std::span<const std::uint8_t> bytes) {
    int error_number = 0;
    {
        py::gil_scoped_release unlocked;
        const int fd = ::open(name.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                              kNewFileMode);
        if (fd < 0) {
            error_number = errno;
        } else {
            error_number = write_all(fd, bytes);
            // close() reports delayed write errors (NFS, quotas), so it counts.
            if (::close(fd) != 0 && error_number == 0) error_number = errno;
        }
    }
    if (error_number != 0) throw_os_error(error_number, name);
}

}  // namespace korvane
