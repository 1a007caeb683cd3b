// The fixed module's file-name arguments: str (as UTF-8), bytes and
// bytearray, converted by the binding layer through this caster, which
// shows as "str" in signatures like a plain std::string argument.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "entry/filename.hpp"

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
