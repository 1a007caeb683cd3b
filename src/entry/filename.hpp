// FileName: a file-name argument as the entry functions need it (the bytes
// to open) together with the object the caller passed, so that OSError can
// name the file exactly as given.
//
// The fixed module converts str (as UTF-8), bytes and bytearray through the
// type caster below, which shows as "str" in signatures like a plain
// std::string argument. The package converts through path_argument, which
// takes whatever open() takes.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace korvane {

struct FileName {
    std::string path;            // what is opened and put into messages
    pybind11::object as_passed;  // what OSError reports as its filename
};

// The path to hand to the system. Throws std::invalid_argument
// "embedded null byte", as open() does, for a name that the system would
// silently cut at its first zero byte.
const char* system_path(const FileName& name);

// A file name as open() accepts it: str (encoded with the file system
// encoding and its surrogate escapes, so that every name os.listdir returns
// works), bytes, bytearray or os.PathLike. Raises TypeError naming
// `argument` for anything else, and ValueError for a name holding a zero
// byte.
FileName path_argument(pybind11::handle source, const char* argument);

// Whether `source` names a file (str or os.PathLike) rather than holding a
// container: the rule of every function that takes either.
bool is_path(pybind11::handle source);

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
