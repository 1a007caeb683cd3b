/*
 * Converts Python arguments into container bytes and stores such bytes in files. The two entry
 * points that take a mask to encode share encode_argument, so they check arguments in the same
 * order and differ only in where the result goes: a bytes object or replace_file.
 * package_replace_file encodes nothing and passes the caller's buffer on.
 */
#include <string>
#include <vector>

#include "entry/buffer_bytes.hpp"
#include "entry/mask_encoding.hpp"
#include "native/package_arguments.hpp"
#include "native/package_entry.hpp"
#include "native/path_argument.hpp"
#include "native/safe_write.hpp"

namespace py = pybind11;

namespace korvane {

namespace {

std::vector<std::uint8_t> encode_argument(py::handle mask, py::handle checksum, py::handle threads,
                                          py::handle compact, py::handle metadata) {
    WriteChoice choice;
    choice.checksum = flag_argument(checksum);
    choice.compact = flag_argument(compact);
    const py::buffer_info view = mask_argument(mask, "mask");
    choice.threads = threads_argument(threads);
    // Held as bytes, which cannot change while the mask is encoded.
    std::string content;
    // None leaves choice.metadata as it was constructed, while b"" sets it to a span of length 0.
    if (!metadata.is_none()) {
        if (!py::isinstance<py::bytes>(metadata)) throw py::type_error("metadata must be bytes");
        content = metadata.cast<std::string>();
        // The span points into content, which is therefore declared outside this block: it must
        // live until encode_view returns.
        choice.metadata =
            std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    }
    return encode_view(view, mask_value_type(view), choice);
}

}  // namespace

void package_check_mask(py::handle mask, py::handle argument) {
    // Kept in a local because c_str() must stay valid throughout the mask_argument call.
    const std::string name = py::str(argument);
    mask_argument(mask, name.c_str());
}

py::bytes package_encode(py::handle mask, py::handle checksum, py::handle threads,
                         py::handle compact, py::handle metadata) {
    const std::vector<std::uint8_t> container =
        encode_argument(mask, checksum, threads, compact, metadata);
    return py::bytes(reinterpret_cast<const char*>(container.data()), container.size());
}

void package_write(py::handle filename, py::handle mask, py::handle checksum, py::handle threads,
                   py::handle compact, py::handle metadata) {
    // Converted first, so a bad file name raises before any encoding work.
    const FileName name = path_argument(filename, "filename");
    // Encoding first: a refused mask never touches the file.
    replace_file(name, encode_argument(mask, checksum, threads, compact, metadata));
}

void package_replace_file(py::handle filename, py::handle data, py::handle overwrite,
                          py::handle fsync) {
    const FileName name = path_argument(filename, "filename");
    // With keep, an existing regular file makes replace_file fail with EEXIST; a device or FIFO is
    // still written to.
    const ExistingFile existing =
        flag_argument(overwrite) ? ExistingFile::replace : ExistingFile::keep;
    const Durability durability = flag_argument(fsync) ? Durability::synced : Durability::unsynced;
    const py::buffer_info view = container_argument(data, "data");
    const BufferBytes bytes(view);
    replace_file(name, bytes.bytes(), existing, durability);
}

}  // namespace korvane
