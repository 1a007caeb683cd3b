#include "module/plain_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "entry/file_io.hpp"

namespace py = pybind11;

namespace korvane {

namespace {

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
