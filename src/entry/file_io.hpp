// Whole-file input and output for the entry functions, with failures of the
// operating system raised as the matching Python OSError subclass
// (FileNotFoundError, PermissionError, IsADirectoryError, ...) carrying
// errno, the system's message and the file name as the caller passed it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "entry/filename.hpp"

namespace korvane {

// An open file descriptor, closed when it goes out of scope.
class InputFile {
public:
    // Opens `name` for reading; raises OSError when that fails or when the
    // name is a directory.
    explicit InputFile(const FileName& name);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Length of the file, taken from its end position.
    std::uint64_t length() const;

    // Reads up to out.size() bytes from `offset`, retrying interrupted and
    // partial reads, and returns how many arrived (fewer only at the end of
    // the file). Raises OSError on a read error.
    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

private:
    const FileName& name_;
    int fd_;
};

// Creates or truncates `name` and writes `bytes` to it in full, then closes
// it; raises OSError if opening, writing or closing fails. The interpreter
// lock is released while the data goes out.
void write_whole_file(const FileName& name, std::span<const std::uint8_t> bytes);

// Sets the Python OSError for `error_number` and the file, then throws it.
[[noreturn]] void throw_os_error(int error_number, const FileName& name);

}  // namespace korvane
