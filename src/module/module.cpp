// The _pykorvane extension module. The binding layer's module macro refuses
// to import under any interpreter but the one the module was built for.
#include <pybind11/pybind11.h>

#include "module/header_class.hpp"
#include "module/registrations.hpp"

PYBIND11_MODULE(_pykorvane, module) {
    module.doc() = "Korvane module";
    korvane::register_mask_writing(module);
    korvane::register_mask_reading(module);
    korvane::register_header_query(module);
    korvane::register_header_class(module);
}
