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

// Values of `type` held as bytes, as a 1-D array of that type.
py::array typed_values(const std::vector<std::uint8_t>& bytes, ValueType type) {
    const py::dtype dtype = value_dtype(type);
    py::array result(dtype, std::vector<py::ssize_t>{
                                static_cast<py::ssize_t>(bytes.size() / value_bytes(type))});
    std::copy(bytes.begin(), bytes.end(), static_cast<std::uint8_t*>(result.mutable_data()));
    return result;
}

py::array int64_array(const std::vector<std::uint64_t>& counts) {
    py::array_t<std::int64_t> result(static_cast<py::ssize_t>(counts.size()));
    // Every count is at most 2^32 * 2^31 pixels, well inside int64.
    std::transform(counts.begin(), counts.end(), result.mutable_data(),
                   [](std::uint64_t count) { return static_cast<std::int64_t>(count); });
    return result;
}

// (top, left, bottom, right), built straight from the four numbers: bboxes
// makes one per label, and casting each through a generic tuple costs more
// than the walk that found them.
py::object box_tuple(const ValueBox& box) {
    py::tuple tuple(4);
    const std::uint32_t sides[] = {box.top, box.left, box.bottom, box.right};
    for (std::size_t k = 0; k < std::size(sides); ++k) {
        PyObject* side = PyLong_FromUnsignedLong(sides[k]);
        if (side == nullptr) throw py::error_already_set();
        PyTuple_SET_ITEM(tuple.ptr(), static_cast<py::ssize_t>(k), side);
    }
    return std::move(tuple);
}

struct Answer {
    ValueType type = ValueType::u8;
    MaskStats narrow;
    WideValueStats wide;
};

// The stats of a container of either version.
Answer any_stats_of(py::handle source, StatsWanted wanted, py::handle max_pixels,
                    py::handle require_checksum) {
    const ReadOptions options = package_read_options(max_pixels, require_checksum);
    return with_container(
        source, options, [&](std::span<const std::uint8_t> container, const Header& header) {
            Answer answer;
            answer.type = container_value_type(header, container);
            if (answer.type == ValueType::u8) {
                answer.narrow =
                    collect_container_stats(container, header, wanted, options.checksum);
            } else {
                answer.wide =
                    collect_wide_container_stats(container, header, wanted, options.checksum);
            }
            return answer;
        });
}

}  // namespace

py::array package_labels(py::handle source) {
    // The palette needs no row, so no pixel limit applies.
    const ReadOptions options = package_read_options(py::none(), py::bool_(false));
    return with_container(
        source, options, [](std::span<const std::uint8_t> container, const Header& header) {
            const ValueType type = container_value_type(header, container);
            if (type == ValueType::u8) {
                return typed_values(palette_values(container.subspan(kHeaderSize), header), type);
            }
            return typed_values(
                wide_palette_values(container.subspan(kWideHeaderSize), header, type), type);
        });
}

py::tuple package_value_counts(py::handle source, py::handle max_pixels,
                               py::handle require_checksum) {
    Answer answer = any_stats_of(source, StatsWanted::counts, max_pixels, require_checksum);
    if (answer.type != ValueType::u8) {
        return py::make_tuple(typed_values(answer.wide.values, answer.type),
                              int64_array(answer.wide.counts));
    }
    std::vector<std::uint8_t> values;
    std::vector<std::uint64_t> counts;
    for (std::size_t value = 0; value < kPixelValues; ++value) {
        if (answer.narrow.counts[value] == 0) continue;
        values.push_back(static_cast<std::uint8_t>(value));
        counts.push_back(answer.narrow.counts[value]);
    }
    return py::make_tuple(typed_values(values, answer.type), int64_array(counts));
}

py::array_t<std::int64_t> package_counts(py::handle source, py::handle max_pixels,
                                         py::handle require_checksum) {
    const ReadOptions options = package_read_options(max_pixels, require_checksum);
    const MaskStats stats = with_container(
        source, options, [&](std::span<const std::uint8_t> container, const Header& header) {
            const ValueType type = container_value_type(header, container);
            if (type != ValueType::u8) {
                throw std::invalid_argument(
                    std::string("counts() gives a 256-entry array for 8-bit masks; this mask "
                                "holds ") +
                    value_type_name(type) + " values: use value_counts() instead");
            }
            return collect_container_stats(container, header, StatsWanted::counts,
                                           options.checksum);
        });
    py::array_t<std::int64_t> result(static_cast<py::ssize_t>(kPixelValues));
    // Every count is at most 2^32 * 2^31 pixels, well inside int64.
    std::transform(stats.counts.begin(), stats.counts.end(), result.mutable_data(),
                   [](std::uint64_t count) { return static_cast<std::int64_t>(count); });
    return result;
}

py::dict package_bboxes(py::handle source, py::handle max_pixels, py::handle require_checksum) {
    const Answer answer =
        any_stats_of(source, StatsWanted::counts_and_boxes, max_pixels, require_checksum);
    py::dict boxes;
    if (answer.type != ValueType::u8) {
        const py::list values = typed_values(answer.wide.values, answer.type).attr("tolist")();
        for (std::size_t i = 0; i < answer.wide.boxes.size(); ++i) {
            const py::object box = box_tuple(answer.wide.boxes[i]);
            PyObject* value = PyList_GET_ITEM(values.ptr(), static_cast<py::ssize_t>(i));
            if (PyDict_SetItem(boxes.ptr(), value, box.ptr()) != 0) throw py::error_already_set();
        }
        return boxes;
    }
    const MaskStats& stats = answer.narrow;
    for (std::size_t value = 0; value < kPixelValues; ++value) {
        if (stats.counts[value] == 0) continue;
        const ValueBox& box = stats.boxes[value];
        boxes[py::int_(value)] = py::make_tuple(box.top, box.left, box.bottom, box.right);
    }
    return boxes;
}

}  // namespace korvane
