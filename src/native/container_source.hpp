// A container argument of the package's functions that take a path or a
// container: str and os.PathLike name a file, any other buffer holds one.
#pragma once

#include <pybind11/pybind11.h>

#include "entry/buffer_bytes.hpp"
#include "entry/container_file.hpp"
#include "entry/container_view.hpp"
#include "native/package_arguments.hpp"
#include "native/path_argument.hpp"

namespace korvane {

// Runs `answer(container, head)` on the container `source` names or holds,
// once it passed the readers' checks under `options`. Validation messages of
// a file name the file, as the readers' do.
template <typename Answer>
auto with_container(pybind11::handle source, const ReadOptions& options, Answer&& answer) {
    if (is_path(source)) {
        return with_container_file(path_argument(source, "source"), options, answer);
    }
    const pybind11::buffer_info view = container_argument(source, "source");
    const BufferBytes bytes(view);
    const ContainerHead head = validate_container(bytes.bytes(), options);
    return answer(bytes.bytes(), head);
}

}  // namespace korvane
