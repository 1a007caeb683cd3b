// pykorvane._native: the compiled back end of the public package. The
// functions live beside this file (package_*.cpp), on the reading and
// writing paths of src/entry that _pykorvane shares; this file only
// registers them.
#include <pybind11/pybind11.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "codec/api/codec.hpp"
#include "codec/format/header.hpp"
#include "codec/format/little_endian.hpp"
#include "entry/filename_errors.hpp"
#include "entry/pixel_limit.hpp"
#include "native/header_class.hpp"
#include "native/package_entry.hpp"
#include "native/safe_write.hpp"

namespace py = pybind11;

// Runs when the module is first imported, and an exception that leaves it makes the import fail.
// Every function registered below takes bare handles, so each checks its own arguments. The
// py::arg names match the C++ parameters by position alone: two swapped here would still compile.
PYBIND11_MODULE(_native, module) {
    module.doc() = "Compiled back end of the pykorvane package";
    // KORVANE_KERNELS overrides the processor's choice of kernels for this
    // module only: _pykorvane holds a dispatch state of its own.
    if (const char* kernels = std::getenv("KORVANE_KERNELS"); kernels != nullptr) {
        try {
            // Has to come before simd_path() is read below, so that the simd attribute reports the
            // kernels chosen here.
            korvane::use_kernel_set(kernels);
        } catch (const std::invalid_argument& error) {
            throw py::import_error(std::string("KORVANE_KERNELS: ") + error.what());
        }
    }
    // The kernels in use: "avx2" or "scalar".
    module.attr("simd") = korvane::simd_path();
    // The format's constants, for Python code that recognises containers.
    const std::uint32_t magic = korvane::to_little_endian(korvane::kMagic);
    // The conversion above puts the bytes in file order on a host of either endianness. The
    // explicit length keeps a zero byte from ending the string, and py::bytes copies, so the local
    // may go out of scope.
    module.attr("MAGIC") = py::bytes(reinterpret_cast<const char*>(&magic), sizeof magic);
    module.attr("HEADER_SIZE") = korvane::kHeaderSize;
    module.attr("MAX_METADATA_BYTES") = korvane::container::kMetadataMostBytes;
    korvane::register_package_header_class(module);
    // What the package's Python code recognises in messages and file names.
    module.attr("FILE_ERROR_PREFIX") = korvane::kFileErrorPrefix;
    module.attr("TEMPORARY_SUFFIX") = korvane::kTemporarySuffix;
    // Local registration translates the exception only when it leaves a function of this module,
    // so another extension can map the same C++ type to its own class. Code that catches
    // ValueError catches this one too.
    auto bomb = py::register_local_exception<korvane::PixelLimitExceeded>(
        module, "DecompressionBombError", PyExc_ValueError);
    // pybind11 names the class after this module, pykorvane._native; tracebacks and pickle take
    // the public package's name from here instead.
    bomb.attr("__module__") = "pykorvane";
    bomb.doc() =
        "The container would decode to more pixels than max_pixels allows, or a query would "
        "hold a row of more bytes than max_row_bytes.";

    module.def("check_mask", &korvane::package_check_mask, py::arg("mask"), py::arg("argument"));
    module.def("encode", &korvane::package_encode, py::arg("mask"), py::arg("checksum"),
               py::arg("threads") = py::none(), py::arg("compact") = py::bool_(false),
               py::arg("metadata") = py::none());
    module.def("write", &korvane::package_write, py::arg("filename"), py::arg("mask"),
               py::arg("checksum"), py::arg("threads") = py::none(),
               py::arg("compact") = py::bool_(false), py::arg("metadata") = py::none());
    // The two switches go by name only: replace_file(name, data, False) is a TypeError, not a call
    // without overwrite.
    module.def("replace_file", &korvane::package_replace_file, py::arg("filename"), py::arg("data"),
               py::kw_only(), py::arg("overwrite") = true, py::arg("fsync") = true);
    // The limit and the checksum flag have no default, so a caller must state both; None for
    // max_pixels asks for no limit.
    module.def("decode", &korvane::package_decode, py::arg("data"), py::arg("out"),
               py::arg("max_pixels"), py::arg("require_checksum"), py::arg("threads") = py::none());
    module.def("read", &korvane::package_read, py::arg("filename"), py::arg("out"),
               py::arg("max_pixels"), py::arg("require_checksum"), py::arg("threads") = py::none());
    module.def("decode_region", &korvane::package_decode_region, py::arg("data"), py::arg("out"),
               py::arg("max_pixels"), py::arg("require_checksum"), py::arg("region"),
               py::arg("threads") = py::none());
    module.def("read_region", &korvane::package_read_region, py::arg("filename"), py::arg("out"),
               py::arg("max_pixels"), py::arg("require_checksum"), py::arg("region"),
               py::arg("threads") = py::none());
    module.def("info", &korvane::package_info, py::arg("source"));
    module.def("header", &korvane::package_header, py::arg("source"));
    module.def("metadata", &korvane::package_metadata, py::arg("source"));
    module.def("_read_bound", &korvane::package_read_bound, py::arg("start"));
    module.def("check", &korvane::package_check, py::arg("source"));
    module.def("verify", &korvane::package_verify, py::arg("source"), py::arg("require_checksum"));
    module.def("labels", &korvane::package_labels, py::arg("source"));
    // Answers for uint8 masks only: int8 and bool masks, though also one byte an item, raise
    // ValueError and need value_counts.
    module.def("counts", &korvane::package_counts, py::arg("source"), py::arg("max_pixels"),
               py::arg("require_checksum"), py::arg("max_row_bytes"));
    // max_row_bytes counts bytes, not pixels: a uint32 mask 1000 wide needs a limit of at least
    // 4000.
    module.def("value_counts", &korvane::package_value_counts, py::arg("source"),
               py::arg("max_pixels"), py::arg("require_checksum"), py::arg("max_row_bytes"));
    module.def("bboxes", &korvane::package_bboxes, py::arg("source"), py::arg("max_pixels"),
               py::arg("require_checksum"), py::arg("max_row_bytes"));
}
