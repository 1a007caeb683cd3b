#include "native/file_modes.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "entry/file_io.hpp"

namespace korvane {

namespace {

constexpr mode_t kPermissionBits = 07777;  // what a replaced file passes on
// Where the umask cannot be read: nothing for the group and others.
constexpr mode_t kPrivateUmask = 077;
constexpr unsigned kLargestUmask = 0777;  // anything more is a misreading
// The start of /proc/self/status: the Umask line comes within its first few
// lines, long before this.
constexpr std::size_t kStatusHeadBytes = 1024;
constexpr std::string_view kUmaskField = "\nUmask:";

// The umask as the kernel shows it, or kPrivateUmask.
mode_t current_umask() noexcept {
    const FileDescriptor status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (status.get() < 0) return kPrivateUmask;
    std::array<char, kStatusHeadBytes> head{};
    std::size_t filled = 0;
    while (filled < head.size()) {
        const ssize_t got = ::read(status.get(), head.data() + filled, head.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    const std::string_view text(head.data(), filled);
    const auto field = text.find(kUmaskField);
    if (field == std::string_view::npos) return kPrivateUmask;
    std::string_view value = text.substr(field + kUmaskField.size());
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    unsigned mask = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), mask, 8);
    const bool whole_line = end != value.data() + value.size() && *end == '\n';
    if (error != std::errc{} || end == value.data() || !whole_line || mask > kLargestUmask) {
        return kPrivateUmask;
    }
    return static_cast<mode_t>(mask);
}

}  // namespace

mode_t mode_for_new_file() noexcept { return kNewFileMode & ~current_umask(); }

mode_t mode_for_replacement(const struct stat& old, const struct stat& replacement) noexcept {
    mode_t mode = old.st_mode & kPermissionBits;
    if (old.st_uid != replacement.st_uid || old.st_gid != replacement.st_gid) {
        mode &= static_cast<mode_t>(~(S_ISUID | S_ISGID));
    }
    return mode;
}

}  // namespace korvane
