// Arbitrary bytes through the same steps as `decode`: length check, header
// parse and check, body capacity check, output allocation, body decode.
//
// Containers that the capacity check refuses are decoded all the same, since
// decode_mask must stay within its buffers for any body. The only
// acceptable failure is std::invalid_argument; any other exception
// escapes and aborts the run, and the sanitizers abort on any read outside
// the input or write outside the output. A successful decode must have
// written every output byte with a palette value.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <stdexcept>

#include "codec/decoder.hpp"
#include "codec/header.hpp"

namespace {

// Consistent containers of a few hundred bytes can describe masks of
// gigabytes (one run per row, 1-bit run counts). Their decoding is correct
// but only costs time and memory, so the fuzzer skips them: 4 Mi pixels keep
// every execution in the low milliseconds under the sanitizers.
constexpr std::uint64_t kMaxFuzzPixels = std::uint64_t{4} << 20;

constexpr std::size_t kByteValues = 256;

// Palette entries are the first bytes of the body, one per entry.
std::array<bool, kByteValues> palette_values(std::span<const std::uint8_t> body,
                                             const korvane::Header& header) {
    std::array<bool, kByteValues> present{};
    for (std::size_t i = 0; i < header.unique_symbols_count && i < body.size(); ++i) {
        present[body[i]] = true;
    }
    return present;
}

// A byte the decoder never writes, if the palette leaves one free: filling
// the output with it first shows any pixel the decoder skipped.
int unused_value(const std::array<bool, kByteValues>& present) {
    for (std::size_t v = 0; v < kByteValues; ++v) {
        if (!present[v]) return static_cast<int>(v);
    }
    return -1;
}

void require_palette_pixels(std::span<const std::uint8_t> output,
                            const std::array<bool, kByteValues>& present) {
    for (const std::uint8_t pixel : output) {
        if (!present[pixel]) std::abort();
    }
}

// Allocates the output the way the readers do (not zeroed) and decodes into
// it; a success must have covered it with palette values.
void decode_body(std::span<const std::uint8_t> body, const korvane::Header& header) {
    const std::uint64_t pixels = korvane::pixel_count(header);
    if (pixels > kMaxFuzzPixels) return;
    const auto size = static_cast<std::size_t>(pixels);
    const auto output = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    const std::span out(output.get(), size);

    const auto present = palette_values(body, header);
    const int poison = unused_value(present);
    if (poison >= 0) std::fill(out.begin(), out.end(), static_cast<std::uint8_t>(poison));

    korvane::decode_mask(body, header, out);
    require_palette_pixels(out, present);

    // Rows streamed from a row buffer (the path of large outputs decoded
    // into again) must come out the same.
    const auto streamed = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    korvane::decode_mask_streamed(body, header, std::span(streamed.get(), size));
    if (!std::equal(out.begin(), out.end(), streamed.get())) std::abort();
}

void decode_like_the_module(std::span<const std::uint8_t> container) {
    korvane::validate_buffer_size(container.size());
    const korvane::Header header =
        korvane::parse_header(container.first<korvane::kHeaderSize>());
    korvane::validate_header(header);
    const auto body = container.subspan(korvane::kHeaderSize);
    try {
        korvane::validate_body_capacity(header, body.size());
    } catch (const std::invalid_argument&) {
        // The decoder promises safety on its own, not only behind the
        // capacity check: hold it to that with the headers the check refuses.
        decode_body(body, header);
        throw;
    }
    decode_body(body, header);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        decode_like_the_module(std::span(data, size));
    } catch (const std::invalid_argument&) {
        // Refusing an inconsistent container is the contract.
    }
    return 0;
}
