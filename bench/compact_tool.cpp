// Measures the compact body on .npy masks written by bench/compact_size.py:
// for each file, one line "name bytes encode_s decode_s" (best of the
// repeats, one thread, the decode into a new buffer as a reader allocates
// it). Needs no Python binding, so the coder can be measured before the
// container carries it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/api/kernel_dispatch.hpp"
#include "codec/compact/body_layout.hpp"
#include "codec/compact/compact_body.hpp"

namespace {

// One mask as read from disk. The pixels stay raw bytes in C (row-major) order, as Fortran order
// is refused, and their element size follows from the type.
struct NpyMask {
    korvane::ValueType type;
    std::uint32_t height;
    std::uint32_t width;
    std::vector<std::uint8_t> pixels;
};

// The match is exact, so big-endian descriptors such as ">u2" throw instead of being read with
// swapped bytes. Bool shares u8, as NumPy stores it in one byte.
korvane::ValueType type_of(const std::string& descr) {
    if (descr == "|u1" || descr == "|b1") return korvane::ValueType::u8;
    if (descr == "<u2") return korvane::ValueType::u16;
    if (descr == "<u4") return korvane::ValueType::u32;
    if (descr == "<u8") return korvane::ValueType::u64;
    if (descr == "<i2") return korvane::ValueType::i16;
    if (descr == "<i4") return korvane::ValueType::i32;
    if (descr == "<i8") return korvane::ValueType::i64;
    throw std::runtime_error("unsupported dtype " + descr);
}

// Returns everything after the key's colon up to the end of the header, not just the value, so
// each caller cuts out its own part. The quotes keep the key from matching inside a longer word.
std::string field(const std::string& header, const std::string& key) {
    const auto at = header.find("'" + key + "'");
    if (at == std::string::npos) throw std::runtime_error("no " + key);
    const auto colon = header.find(':', at);
    return header.substr(colon + 1);
}

NpyMask read_npy(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    // Ten bytes cover the magic (6), the version (2) and the two-byte header length of version 1.
    if (bytes.size() < 10 || std::memcmp(bytes.data(), "\x93NUMPY", 6) != 0)
        throw std::runtime_error("not npy");
    const int major = bytes[6];
    std::size_t header_length, start;
    if (major == 1) {
        // Little-endian length. The casts to unsigned matter where char is signed: a byte of 0x80
        // or more would otherwise sign-extend and spoil the sum. Bytes 0x76 0x00 give 118, so the
        // pixels begin at 10 + 118 = 128.
        header_length = static_cast<std::uint8_t>(bytes[8]) |
                        (static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[9])) << 8);
        start = 10;
    } else {
        // Other major versions are read with a four-byte length, which moves the header text from
        // byte 10 to byte 12.
        header_length = 0;
        for (std::size_t i = 0; i < 4; ++i)
            header_length |= std::size_t{static_cast<std::uint8_t>(bytes[8 + i])} << (8 * i);
        start = 12;
    }
    const std::string header(bytes.data() + start, header_length);
    std::string descr = field(header, "descr");
    // Cuts between the first two quotes: " '<u2', ..." becomes "<u2', ..." and then "<u2".
    descr = descr.substr(descr.find('\'') + 1);
    descr = descr.substr(0, descr.find('\''));
    // Only a True before the value's own comma counts, since the text runs on into the later keys.
    if (field(header, "fortran_order").find("True") < field(header, "fortran_order").find(',')) {
        throw std::runtime_error("fortran order");
    }
    std::string shape = field(header, "shape");
    shape = shape.substr(shape.find('(') + 1);
    NpyMask mask{type_of(descr), 0, 0, {}};
    // stoul stops at the first non-digit and skips leading spaces: "256, 512), }" gives 256, and
    // the text after the comma gives 512. A one-dimensional "(5,)" has no number there, so stoul
    // throws.
    mask.height = static_cast<std::uint32_t>(std::stoul(shape));
    mask.width = static_cast<std::uint32_t>(std::stoul(shape.substr(shape.find(',') + 1)));
    mask.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start + header_length),
                       bytes.end());
    return mask;
}

template <class Call>
double best_seconds(int repeats, Call&& call) {
    // Larger than any real timing, so the first run replaces it. The minimum is kept because other
    // load on the machine only adds time.
    double best = 1e300;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        const auto start = std::chrono::steady_clock::now();
        call();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int repeats = 5;
    bool parts = false;
    // Arguments are taken in order, so an option affects only the files named after it.
    for (int arg = 1; arg < argc; ++arg) {
        const std::string path = argv[arg];
        if (path == "--parts") {
            parts = true;
            continue;
        }
        // A prefix test; 10 is the length of "--repeats=".
        if (path.rfind("--repeats=", 0) == 0) {
            repeats = std::stoi(path.substr(10));
            continue;
        }
        const NpyMask mask = read_npy(path);
        korvane::compact::CompactBody body;
        // Each repeat overwrites the body, and the last one is what gets decoded and measured
        // below.
        const double encode = best_seconds(repeats, [&] {
            body = korvane::compact::encode_compact(mask.pixels, mask.type, mask.height, mask.width,
                                                    1, korvane::active_kernel_set());
        });
        // The palette size comes from the encoder's result and is handed to the decoder beside the
        // bytes.
        const korvane::compact::CompactShape shape{mask.height, mask.width, mask.type,
                                                   body.palette_size};
        // A new array each time, uninitialised as NumPy's empty() gives it:
        // its pages are first touched by the decode, as a reader's are.
        std::unique_ptr<std::uint8_t[]> check;
        const double decode = best_seconds(repeats, [&] {
            // Frees the old buffer before the new one is allocated; the next line alone would
            // allocate first and briefly hold both.
            check.reset();
            check.reset(new std::uint8_t[mask.pixels.size()]);
            korvane::compact::decode_compact(body.bytes, shape, {check.get(), mask.pixels.size()},
                                             1);
        });
        // Checked outside the timed call, on the last repeat's output. A mismatch ends the whole
        // run, leaving later files unmeasured.
        if (!std::equal(mask.pixels.begin(), mask.pixels.end(), check.get())) {
            std::cerr << path << ": decode differs\n";
            return 1;
        }
        std::printf("%s %zu %.6g %.6g\n", path.c_str(), body.bytes.size(), encode, decode);
        if (parts) {
            // Parses the finished body again, after the timings, so --parts does not affect them.
            const auto layout = korvane::compact::read_body(body.bytes, shape);
            std::size_t streams = 0;
            // What the streams do not account for is printed as the rest: a body of 1000 bytes
            // with 900 in streams shows 100.
            for (const auto stream : layout.streams) streams += stream.size();
            std::printf(
                "  escape mode %d, context set %d, row flags %d, %zu blocks of %llu rows, streams "
                "%zu "
                "bytes, the rest %zu\n",
                static_cast<int>(layout.escape_mode), static_cast<int>(layout.context_set),
                static_cast<int>(layout.row_flags), layout.streams.size(),
                static_cast<unsigned long long>(layout.rows_per_block), streams,
                body.bytes.size() - streams);
        }
    }
    return 0;
}
