/*
 * Runs the whole body walk with callbacks that do nothing, so a corrupt field still throws and
 * only the end offset comes back.
 */
#include "codec/run_walker.hpp"

namespace korvane {

namespace {

struct NoVisitor {
    void first_row_run(std::uint64_t, std::uint64_t, std::uint8_t) noexcept {}
    void changed_run(std::uint64_t, std::uint64_t, std::uint64_t, std::uint8_t) noexcept {}
    void row_done(std::uint64_t) noexcept {}
};

}  // namespace

std::size_t validate_body(std::span<const std::uint8_t> body, const Header& header) {
    NoVisitor visitor;
    return walk_runs(body, header, visitor);
}

}  // namespace korvane
