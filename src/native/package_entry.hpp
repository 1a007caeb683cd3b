// The functions behind the public package, registered as pykorvane._native.
//
// They take plain Python objects and convert them themselves (see
// package_arguments.hpp). Beyond the fixed module they accept every file
// name open() accepts, take pixel limits, decode into a caller's array,
// report headers as Header objects and replace files safely.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>

#include "codec/api/codec.hpp"
#include "codec/format/header.hpp"
#include "codec/format/value_type.hpp"

namespace korvane {

// check_mask(mask, argument) -> None: the checks encode makes of a mask
// before reading it, with its messages naming `argument`
void package_check_mask(pybind11::handle mask, pybind11::handle argument);
// The functions that encode or decode a whole mask take `threads` last:
// None for an automatic choice by the mask's size and the usable cores, or
// the most threads the call may use. Their results are the same whatever
// it is.

// encode(mask, checksum, threads, compact, metadata) -> bytes; sealed with
// a trailer when checksum, a version-3 container when compact, with a
// metadata section holding the bytes `metadata` unless it is None
pybind11::bytes package_encode(pybind11::handle mask, pybind11::handle checksum,
                               pybind11::handle threads, pybind11::handle compact,
                               pybind11::handle metadata);
// write(filename, mask, checksum, threads, compact, metadata) -> None,
// replacing the file safely
void package_write(pybind11::handle filename, pybind11::handle mask, pybind11::handle checksum,
                   pybind11::handle threads, pybind11::handle compact, pybind11::handle metadata);
// replace_file(filename, data, *, overwrite=True, fsync=True) -> None: any
// bytes, replaced safely; without overwrite an existing regular file is
// kept and FileExistsError raised; without fsync the new contents are not
// flushed to disk before the rename
void package_replace_file(pybind11::handle filename, pybind11::handle data,
                          pybind11::handle overwrite, pybind11::handle fsync);

// The readers check a sealed container's checksum always, and with
// require_checksum refuse a container without one.

// decode(data, out, max_pixels, require_checksum, threads) -> ndarray;
// max_pixels does not apply to out
pybind11::object package_decode(pybind11::handle data, pybind11::handle out,
                                pybind11::handle max_pixels, pybind11::handle require_checksum,
                                pybind11::handle threads);
// read(filename, out, max_pixels, require_checksum, threads) -> ndarray;
// out as for decode
pybind11::object package_read(pybind11::handle filename, pybind11::handle out,
                              pybind11::handle max_pixels, pybind11::handle require_checksum,
                              pybind11::handle threads);

// What header() returns: the header, the value type of its container
// (uint8 for version 1), whether it is compact (version 3) and whether it
// holds a metadata section, as a subclass of the fixed module's Header.
struct PackageHeader : Header {
    ValueType value_type;
    bool compact;
    bool metadata;
};

inline PackageHeader package_header_of(const ContainerHead& head, bool metadata) {
    return {head.header, head.value_type, head.compact(), metadata};
}

// decode_region(data, out, max_pixels, require_checksum, region, threads)
// -> ndarray: the rectangle region = (top, left, bottom, right), exclusive
// ends, of the mask; out and the limit are the region's size, and
// require_checksum must be false, since no checksum is reached. threads is
// checked as decode checks it; the region is decoded on the caller's
// thread, its rows being one walk from the top.
pybind11::object package_decode_region(pybind11::handle data, pybind11::handle out,
                                       pybind11::handle max_pixels,
                                       pybind11::handle require_checksum, pybind11::handle region,
                                       pybind11::handle threads);
// read_region(filename, out, max_pixels, require_checksum, region,
// threads) -> ndarray; as decode_region
pybind11::object package_read_region(pybind11::handle filename, pybind11::handle out,
                                     pybind11::handle max_pixels, pybind11::handle require_checksum,
                                     pybind11::handle region, pybind11::handle threads);

// info(source) -> dict, source a path (str, os.PathLike) or a container
pybind11::dict package_info(pybind11::handle source);
// header(source) -> Header, source a path (str, os.PathLike) or a container
pybind11::object package_header(pybind11::handle source);
// metadata(source) -> (bytes, value type name) or None: the content of the
// container's metadata section, found from its end without reading the
// body; source as for header
pybind11::object package_metadata(pybind11::handle source);
// _read_bound(start) -> int: how many bytes of a stream that begins with
// `start` (its first 20 bytes, or all of it if shorter) any reader needs,
// as container_read_bound; the header's length for a start that is refused
// whatever follows. For readers of streams written in Python.
std::uint64_t package_read_bound(pybind11::handle start);
// check(source) -> bool: whether source starts like a container
bool package_check(pybind11::handle source);
// verify(source, require_checksum) -> bool: the container's structure and,
// when sealed, its checksum, without decoding a pixel and so without a
// pixel limit; returns whether a checksum was verified
bool package_verify(pybind11::handle source, pybind11::handle require_checksum);

// Answers from a container's runs, without decoding; source as for header.
// labels(source) -> array of the mask's dtype: the palette's values,
// sorted, unique
pybind11::array package_labels(pybind11::handle source);

// The queries hold one row, never the mask: max_row_bytes (None for no
// limit) bounds that row, the width times the value's size, and
// max_pixels (None for none) the mask's pixels, for callers that want it.
// value_counts(source, max_pixels, require_checksum, max_row_bytes) ->
// (values, counts): the values present, sorted, in the mask's dtype, and
// their int64 pixel counts
pybind11::tuple package_value_counts(pybind11::handle source, pybind11::handle max_pixels,
                                     pybind11::handle require_checksum,
                                     pybind11::handle max_row_bytes);
// counts(source, max_pixels, require_checksum, max_row_bytes) -> int64
// array of 256, for 8-bit masks only
pybind11::array_t<std::int64_t> package_counts(pybind11::handle source, pybind11::handle max_pixels,
                                               pybind11::handle require_checksum,
                                               pybind11::handle max_row_bytes);
// bboxes(source, max_pixels, require_checksum, max_row_bytes) ->
// {value: (top, left, bottom, right)}
pybind11::dict package_bboxes(pybind11::handle source, pybind11::handle max_pixels,
                              pybind11::handle require_checksum, pybind11::handle max_row_bytes);

}  // namespace korvane
