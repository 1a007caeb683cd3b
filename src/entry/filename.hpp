// FileName: a file-name argument as the codec needs it (the bytes to open)
// together with the object the caller passed, so that OSError can name the
// file exactly as given. Converts from str (UTF-8), bytes and bytearray, and
// shows as "str" in signatures, like a plain std::string argument.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace korvane {

struct FileName {
    std::string path;              // what is opened and put into messages
    pybind11::object as_passed;    // what OSError reports as its filename
};

}  // namespace korvane

namespace pybind11::detail {

template <>
struct type_caster<korvane::FileName> {
    PYBIND11_TYPE_CASTER(korvane::FileName, const_name("str"));

    bool load(handle source, bool convert) {
        make_caster<std::string> text;
        if (!text.load(source, convert)) return false;
        value.path = cast_op<std::string&&>(std::move(text));
        value.as_passed = reinterpret_borrow<object>(source);
        return true;
    }

    static handle cast(const korvane::FileName& name, return_value_policy, handle) {
        return name.as_passed.inc_ref();
    }
};

}  // namespace pybind11::detail
