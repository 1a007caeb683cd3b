// The golden containers of tests/data/golden_containers.txt, shared with the
// Python tests and the fuzz seeds, so that their bytes are written down once.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"

#ifndef KORVANE_TEST_DATA_DIR
#error "KORVANE_TEST_DATA_DIR must name the tests/data folder"
#endif

namespace korvane::testing {

struct GoldenContainer {
    std::string name;
    bool sealed;  // ends in the checksum trailer
    Mask mask;
    Bytes container;
};

// Every entry of the file, in its order. Throws std::runtime_error when the
// file is missing or a line is malformed.
inline std::vector<GoldenContainer> load_golden_containers() {
    const std::string path = std::string(KORVANE_TEST_DATA_DIR) + "/golden_containers.txt";
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot open " + path);
    std::vector<GoldenContainer> entries;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line.front() == '#') continue;
        std::istringstream fields(line);
        GoldenContainer entry;
        std::string kind, pixels, container;
        if (!(fields >> entry.name >> kind >> entry.mask.height >> entry.mask.width >> pixels >>
              container)) {
            throw std::runtime_error("malformed line in " + path + ": " + line);
        }
        entry.sealed = kind == "sealed";
        entry.mask.pixels = pixels == "-" ? Bytes{} : hex(pixels);
        entry.container = hex(container);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The entry called `name`; throws std::out_of_range when there is none.
inline GoldenContainer golden_container(const std::string& name) {
    for (auto& entry : load_golden_containers()) {
        if (entry.name == name) return entry;
    }
    throw std::out_of_range("no golden container " + name);
}

}  // namespace korvane::testing
