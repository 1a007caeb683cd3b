// labels, counts and bboxes: answers from a container's runs, never from a
// decoded mask. Each takes a path (str, os.PathLike) or a container in any
// other buffer, by the rule of is_path.
#include <pybind11/numpy.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "codec/api/codec.hpp"
#include "entry/pixel_limit.hpp"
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

// A new reference CPython made, or the error it set instead, thrown.
PyObject* checked(PyObject* object) {
    if (object == nullptr) throw py::error_already_set();
    return object;
}

// The Python int of each wide value, straight from its bytes: no array and
// no list in between.
template <class T>
PyObject* value_int(const std::uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (std::is_signed_v<T>) {
        return checked(PyLong_FromLongLong(value));
    } else {
        return checked(PyLong_FromUnsignedLongLong(value));
    }
}

using ValueInt = PyObject* (*)(const std::uint8_t* bytes);

ValueInt value_int_of(ValueType type) {
    switch (type) {
        case ValueType::u8:
        case ValueType::boolean:
            return &value_int<std::uint8_t>;
        case ValueType::i8:
            return &value_int<std::int8_t>;
        case ValueType::u16:
            return &value_int<std::uint16_t>;
        case ValueType::i16:
            return &value_int<std::int16_t>;
        case ValueType::u32:
            return &value_int<std::uint32_t>;
        case ValueType::i32:
            return &value_int<std::int32_t>;
        case ValueType::i64:
            return &value_int<std::int64_t>;
        case ValueType::u64:
            break;
    }
    return &value_int<std::uint64_t>;
}

// The (top, left, bottom, right) tuples of bboxes, a few hundred thousand
// of them for a large label map, where making Python objects costs more
// than the walk that found the boxes. Labels share their sides (thousands
// of labels in a mask of a thousand rows), so each side below the cache's
// bound is one int, made once; ints are immutable, and CPython shares its
// small ones the same way. A tuple of ints can hold no reference cycle, so
// it leaves the cyclic collector's care at once, as the collector itself
// would have decided at its first pass, without that pass over every tuple.
class BoxTuples {
public:
    // `labels` boxes in a mask whose sides reach `largest_side`.
    BoxTuples(std::size_t labels, std::uint64_t largest_side)
        : sides_(static_cast<std::size_t>(
              std::min<std::uint64_t>(largest_side + 1, kCachedSidesPerLabel * labels))) {}

    BoxTuples(const BoxTuples&) = delete;
    BoxTuples& operator=(const BoxTuples&) = delete;

    ~BoxTuples() {
        for (PyObject* side : sides_) Py_XDECREF(side);
    }

    py::object make(const ValueBox& box) {
        auto tuple = py::reinterpret_steal<py::object>(checked(PyTuple_New(4)));
        const std::uint32_t sides[] = {box.top, box.left, box.bottom, box.right};
        for (std::size_t k = 0; k < std::size(sides); ++k) {
            PyTuple_SET_ITEM(tuple.ptr(), static_cast<py::ssize_t>(k), side(sides[k]));
        }
        PyObject_GC_UnTrack(tuple.ptr());
        return tuple;
    }

private:
    // Pointers kept per label at most, so that the cache never outgrows the
    // answer it helps build (a tuple and its ints take some 150 bytes).
    static constexpr std::uint64_t kCachedSidesPerLabel = 8;

    // A new reference to the int `value`.
    PyObject* side(std::uint32_t value) {
        if (value >= sides_.size()) return checked(PyLong_FromUnsignedLong(value));
        PyObject*& cached = sides_[value];
        if (cached == nullptr) cached = checked(PyLong_FromUnsignedLong(value));
        Py_INCREF(cached);
        return cached;
    }

    std::vector<PyObject*> sides_;
};

void set_item(py::dict& dict, const py::object& key, const py::object& item) {
    if (PyDict_SetItem(dict.ptr(), key.ptr(), item.ptr()) != 0) throw py::error_already_set();
}

struct Answer {
    ValueType type = ValueType::u8;
    std::uint64_t height = 0;
    std::uint64_t width = 0;
    MaskStats narrow;
    WideValueStats wide;
};

std::optional<std::uint64_t> row_limit_argument(py::handle max_row_bytes) {
    return limit_argument(max_row_bytes, "max_row_bytes");
}

// The stats of a container of either version.
Answer any_stats_of(py::handle source, StatsWanted wanted, py::handle max_pixels,
                    py::handle require_checksum, py::handle row_limit) {
    const ReadOptions options = package_read_options(max_pixels, require_checksum);
    const auto max_row_bytes = row_limit_argument(row_limit);
    return with_container(
        source, options, [&](std::span<const std::uint8_t> container, const ContainerHead& head) {
            Answer answer;
            answer.type = head.value_type;
            check_row_limit(head.header.mask_width, value_bytes(answer.type), max_row_bytes);
            answer.height = head.header.mask_height;
            answer.width = head.header.mask_width;
            if (answer.type == ValueType::u8) {
                answer.narrow = collect_container_stats(container, head, wanted, options.checksum);
            } else {
                answer.wide =
                    collect_wide_container_stats(container, head, wanted, options.checksum);
            }
            return answer;
        });
}

}  // namespace

py::array package_labels(py::handle source) {
    // The palette needs no row, so no pixel limit applies.
    const ReadOptions options = package_read_options(py::none(), py::bool_(false));
    return with_container(
        source, options, [](std::span<const std::uint8_t> container, const ContainerHead& head) {
            return typed_values(container::palette(container, head), head.value_type);
        });
}

py::tuple package_value_counts(py::handle source, py::handle max_pixels,
                               py::handle require_checksum, py::handle max_row_bytes) {
    Answer answer =
        any_stats_of(source, StatsWanted::counts, max_pixels, require_checksum, max_row_bytes);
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
                                         py::handle require_checksum, py::handle row_limit) {
    const ReadOptions options = package_read_options(max_pixels, require_checksum);
    const auto max_row_bytes = row_limit_argument(row_limit);
    const MaskStats stats = with_container(
        source, options, [&](std::span<const std::uint8_t> container, const ContainerHead& head) {
            const ValueType type = head.value_type;
            if (type != ValueType::u8) {
                throw std::invalid_argument(
                    std::string("counts() gives a 256-entry array for 8-bit masks; this mask "
                                "holds ") +
                    value_type_name(type) + " values: use value_counts() instead");
            }
            check_row_limit(head.header.mask_width, value_bytes(type), max_row_bytes);
            return collect_container_stats(container, head, StatsWanted::counts, options.checksum);
        });
    py::array_t<std::int64_t> result(static_cast<py::ssize_t>(kPixelValues));
    // Every count is at most 2^32 * 2^31 pixels, well inside int64.
    std::transform(stats.counts.begin(), stats.counts.end(), result.mutable_data(),
                   [](std::uint64_t count) { return static_cast<std::int64_t>(count); });
    return result;
}

py::dict package_bboxes(py::handle source, py::handle max_pixels, py::handle require_checksum,
                        py::handle max_row_bytes) {
    const Answer answer = any_stats_of(source, StatsWanted::counts_and_boxes, max_pixels,
                                       require_checksum, max_row_bytes);
    py::dict boxes;
    if (answer.type != ValueType::u8) {
        const WideValueStats& stats = answer.wide;
        BoxTuples tuples(stats.boxes.size(), std::max(answer.height, answer.width));
        const ValueInt to_int = value_int_of(answer.type);
        const std::size_t size = value_bytes(answer.type);
        for (std::size_t i = 0; i < stats.boxes.size(); ++i) {
            const auto key = py::reinterpret_steal<py::object>(to_int(&stats.values[i * size]));
            set_item(boxes, key, tuples.make(stats.boxes[i]));
        }
        return boxes;
    }
    const MaskStats& stats = answer.narrow;
    const auto labels = static_cast<std::size_t>(std::count_if(
        stats.counts.begin(), stats.counts.end(), [](std::uint64_t n) { return n > 0; }));
    BoxTuples tuples(labels, std::max(answer.height, answer.width));
    for (std::size_t value = 0; value < kPixelValues; ++value) {
        if (stats.counts[value] == 0) continue;
        set_item(boxes, py::int_(value), tuples.make(stats.boxes[value]));
    }
    return boxes;
}

}  // namespace korvane
