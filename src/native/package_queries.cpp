// labels, counts and bboxes: answers from a container's runs, never from a
// decoded mask. Each takes a path (str, os.PathLike) or a container in any
// other buffer, by the rule of is_path.
#include <pybind11/numpy.h>

#include "codec/query/mask_stats.hpp"
#include "native/container_source.hpp"
#include "native/package_entry.hpp"

namespace py = pybind11;

namespace korvane {

namespace {

MaskStats stats_of(py::handle source, StatsWanted wanted, py::handle max_pixels,
                   py::handle require_checksum) {
    // The walk keeps one row, so the readers' pixel limit guards it as well.
    const ReadOptions options = package_read_options(max_pixels, require_checksum);
    return with_container(
        source, options, [&](std::span<const std::uint8_t> container, const Header& header) {
            return collect_container_stats(container, header, wanted, options.checksum);
        });
}

}  // namespace

py::array_t<std::uint8_t> package_labels(py::handle source) {
    // The palette needs no row, so no pixel limit applies.
    const ReadOptions options = package_read_options(py::none(), py::bool_(false));
    const std::vector<std::uint8_t> values = with_container(
        source, options, [](std::span<const std::uint8_t> container, const Header& header) {
            return palette_values(container.subspan(kHeaderSize), header);
        });
    py::array_t<std::uint8_t> result(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), result.mutable_data());
    return result;
}

py::array_t<std::int64_t> package_counts(py::handle source, py::handle max_pixels,
                                         py::handle require_checksum) {
    const MaskStats stats = stats_of(source, StatsWanted::counts, max_pixels, require_checksum);
    py::array_t<std::int64_t> result(static_cast<py::ssize_t>(kPixelValues));
    // Every count is at most 2^32 * 2^31 pixels, well inside int64.
    std::transform(stats.counts.begin(), stats.counts.end(), result.mutable_data(),
                   [](std::uint64_t count) { return static_cast<std::int64_t>(count); });
    return result;
}

py::dict package_bboxes(py::handle source, py::handle max_pixels, py::handle require_checksum) {
    const MaskStats stats =
        stats_of(source, StatsWanted::counts_and_boxes, max_pixels, require_checksum);
    py::dict boxes;
    for (std::size_t value = 0; value < kPixelValues; ++value) {
        if (stats.counts[value] == 0) continue;
        const ValueBox& box = stats.boxes[value];
        boxes[py::int_(value)] = py::make_tuple(box.top, box.left, box.bottom, box.right);
    }
    return boxes;
}

}  // namespace korvane
