// info(filename): the header of a container file as a dictionary, without
// reading the body.
#include "entry/container_file.hpp"
#include "entry/header_dict.hpp"
#include "module/filename_caster.hpp"
#include "module/registrations.hpp"

namespace py = pybind11;

namespace korvane {

py::dict read_header_from_file(const FileName& filename) {
    return header_dict(read_file_header(filename).header);
}

void register_header_query(py::module_& module) {
    module.def("info", &read_header_from_file, "Read mask header from file", py::arg("filename"));
}

}  // namespace korvane
