// Arbitrary bytes through the same steps as `decode`: length check, header
// parse and check, body capacity check, output allocation, body decode; for
// version 2 (masks of wider values) as the package's readers take it, with
// the counts of its values walked as well.
//
// Containers that the capacity check refuses are decoded all the same, since
// decode_mask must stay within its buffers for any body. The only
// acceptable failure is std::invalid_argument; any other exception
// escapes and aborts the run, and the sanitizers abort on any read outside
// the input or write outside the output. A successful decode must have
// written every output byte with a palette value, and decoding in blocks of
// rows on several threads must reach the same verdict and pixels, for masks
// of either version.
//
// Past the capacity check, the walk with no output (validate_body) must
// reach the decoder's verdict: the same end of the fields, or the same
// refusal. Where the walk succeeds, every checksum policy is applied to the
// container at that end, as the package's readers do.
//
// Version 3 (compact bodies of any value type) goes through the codec's
// container API in the readers' order: header, possible header, capacity,
// then decode on one thread and on several, verify, palette, counts and
// boxes, a region and the checksum policies. A version-1 reader must
// refuse it at its version check. Decode, verify and the queries must reach
// the same verdict, and where the decode succeeds the others must answer
// for the pixels it wrote.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "codec/container/container.hpp"
#include "codec/decode/decoder.hpp"
#include "codec/decode/run_walker.hpp"
#include "codec/decode/wide_decoder.hpp"
#include "codec/dispatch/kernel_set.hpp"
#include "codec/format/header.hpp"
#include "codec/format/integrity.hpp"
#include "codec/format/value_type.hpp"
#include "codec/query/wide_stats.hpp"
#include "container_answers.hpp"

namespace {

namespace container = korvane::container;
namespace fuzzing = korvane::fuzzing;

// Consistent containers of a few hundred bytes can describe masks of
// gigabytes (one run per row, 1-bit run counts). Their decoding is correct
// but only costs time and memory, so the fuzzer skips them: 4 Mi pixels keep
// every execution in the low milliseconds under the sanitizers.
constexpr std::uint64_t kMaxFuzzPixels = std::uint64_t{4} << 20;

constexpr std::size_t kByteValues = 256;

// Palette entries are the first bytes of the body, one per entry.
std::array<bool, kByteValues> palette_present(std::span<const std::uint8_t> body,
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

void require(bool condition) {
    if (!condition) std::abort();
}

void require_palette_pixels(std::span<const std::uint8_t> output,
                            const std::array<bool, kByteValues>& present) {
    for (const std::uint8_t pixel : output) require(present[pixel]);
}

// What one reading step did: the end of the fields it returned, or the
// message it refused the body with.
struct Outcome {
    std::size_t end = 0;
    std::string refusal;

    bool operator==(const Outcome&) const = default;
};

template <class Step>
Outcome outcome_of(Step&& step) {
    try {
        return {step(), {}};
    } catch (const std::invalid_argument& error) {
        return {0, error.what()};
    }
}

// Decoded in blocks of rows on several threads, every block as small as the
// mask allows, both ways of writing rows: the same end or refusal as on one
// thread, and on success the same pixels.
void require_same_in_blocks(std::span<const std::uint8_t> body, const korvane::Header& header,
                            const Outcome& one_thread, std::span<const std::uint8_t> pixels) {
    using Rows = korvane::DecodeBlocks::Rows;
    const auto blocked = std::make_unique_for_overwrite<std::uint8_t[]>(pixels.size());
    const std::span out(blocked.get(), pixels.size());
    for (const auto& [threads, rows] : {std::pair{2u, Rows::in_place}, {3u, Rows::streamed}}) {
        const korvane::DecodeBlocks blocks{.threads = threads, .min_block_work = 1, .rows = rows};
        const Outcome outcome =
            outcome_of([&] { return korvane::decode_mask_in_blocks(body, header, out, blocks); });
        require(outcome == one_thread);
        if (one_thread.refusal.empty())
            require(std::equal(pixels.begin(), pixels.end(), out.begin()));
    }
}

// Allocates the output the way the readers do (not zeroed) and decodes into
// it; a success must have covered it with palette values. Nothing when the
// mask is too large to decode here.
std::optional<Outcome> decode_body(std::span<const std::uint8_t> body,
                                   const korvane::Header& header) {
    const std::uint64_t pixels = korvane::pixel_count(header);
    if (pixels > kMaxFuzzPixels) return std::nullopt;
    const auto size = static_cast<std::size_t>(pixels);
    const auto output = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    const std::span out(output.get(), size);

    const auto present = palette_present(body, header);
    const int poison = unused_value(present);
    if (poison >= 0) std::fill(out.begin(), out.end(), static_cast<std::uint8_t>(poison));

    const Outcome decoded = outcome_of([&] { return korvane::decode_mask(body, header, out); });
    require_same_in_blocks(body, header, decoded, out);
    if (!decoded.refusal.empty()) return decoded;
    require_palette_pixels(out, present);

    // Rows streamed from a row buffer (the path of large outputs decoded
    // into again) must come out the same.
    const auto streamed = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    const std::size_t streamed_end =
        korvane::decode_mask_streamed(body, header, std::span(streamed.get(), size));
    require(streamed_end == decoded.end);
    require(std::equal(out.begin(), out.end(), streamed.get()));
    return decoded;
}

// Every policy on a container whose fields end `fields_end` bytes into the
// body: a checksum is verified exactly when the container is sealed, and a
// required seal that is absent, or a damaged one, is refused.
void check_seal_policies(std::span<const std::uint8_t> container, std::size_t fields_end) {
    using korvane::ChecksumPolicy;
    const bool sealed = korvane::is_sealed(container, fields_end);
    require(!korvane::check_seal(container, fields_end, ChecksumPolicy::ignore));
    for (const auto policy : {ChecksumPolicy::verify_if_present, ChecksumPolicy::require}) {
        try {
            require(korvane::check_seal(container, fields_end, policy) == sealed);
            require(sealed || policy != ChecksumPolicy::require);
        } catch (const std::invalid_argument&) {
            // A checksum that does not match, a required seal that is
            // absent, or a tag-like word that is not a seal.
            require(sealed || policy == ChecksumPolicy::require ||
                    korvane::looks_like_trailer(container, fields_end));
        }
    }
}

Outcome counted_outcome(std::span<const std::uint8_t> body, const korvane::Header& header,
                        korvane::ValueType type);

// require_same_in_blocks for a version-2 body, whose rows are always written
// in place.
void require_same_wide_in_blocks(std::span<const std::uint8_t> body, const korvane::Header& header,
                                 korvane::ValueType type, const Outcome& one_thread,
                                 std::span<const std::uint8_t> values) {
    // Aligned for any value type.
    const auto blocked = std::make_unique_for_overwrite<std::uint64_t[]>(values.size() / 8 + 1);
    const std::span out(reinterpret_cast<std::uint8_t*>(blocked.get()), values.size());
    for (const unsigned threads : {2u, 3u}) {
        const korvane::DecodeBlocks blocks{.threads = threads, .min_block_work = 1};
        const Outcome outcome = outcome_of(
            [&] { return korvane::decode_wide_mask_in_blocks(body, header, type, out, blocks); });
        require(outcome == one_thread);
        if (one_thread.refusal.empty())
            require(std::equal(values.begin(), values.end(), out.begin()));
    }
    // Every kernel set's decoder, on one thread and in blocks, reaches the
    // same verdict and pixels.
    if (korvane::pixel_count(header) == 0) return;
    for (const korvane::KernelSetRow* row : korvane::runnable_kernel_sets()) {
        for (const unsigned threads : {1u, 3u}) {
            const korvane::DecodeBlocks blocks{.threads = threads, .min_block_work = 1};
            const Outcome outcome = outcome_of(
                [&] { return row->kernels->wide_decoder(type)(body, header, out, blocks); });
            require(outcome == one_thread);
            if (one_thread.refusal.empty())
                require(std::equal(values.begin(), values.end(), out.begin()));
        }
    }
}

// A version-2 container through the package readers' steps: the header
// word, the capacity check, the decode (also when the check refused), and
// the walks without output, which must reach the decoder's verdict.
void check_wide_container(std::span<const std::uint8_t> container, const korvane::Header& header) {
    const korvane::ValueType type = korvane::container_value_type(header, container);
    bool capacity_passed = true;
    try {
        korvane::validate_body_capacity(header, container.size() - korvane::kHeaderSize);
    } catch (const std::invalid_argument&) {
        capacity_passed = false;
    }
    const auto body = container.subspan(korvane::kWideHeaderSize);
    std::optional<Outcome> decoded;
    const std::uint64_t pixels = korvane::pixel_count(header);
    if (pixels <= kMaxFuzzPixels) {
        const auto size = static_cast<std::size_t>(pixels) * korvane::value_bytes(type);
        // Aligned for any value type.
        const auto output = std::make_unique_for_overwrite<std::uint64_t[]>(size / 8 + 1);
        const std::span out(reinterpret_cast<std::uint8_t*>(output.get()), size);
        decoded = outcome_of([&] { return korvane::decode_wide_mask(body, header, type, out); });
        require_same_wide_in_blocks(body, header, type, *decoded, out);
    }
    if (!capacity_passed) return;
    const Outcome walked =
        outcome_of([&] { return korvane::validate_wide_body(body, header, type); });
    if (decoded) require(walked == *decoded);
    // The counts keep one row, which the readers' pixel limit bounds.
    if (decoded) require(counted_outcome(body, header, type) == walked);
    if (walked.refusal.empty()) {
        check_seal_policies(container, korvane::kValueTypeWordSize + walked.end);
    }
}

Outcome counted_outcome(std::span<const std::uint8_t> body, const korvane::Header& header,
                        korvane::ValueType type) {
    const std::uint64_t pixels = korvane::pixel_count(header);
    return outcome_of([&] {
        const korvane::WideValueStats stats =
            korvane::collect_wide_stats(body, header, type, korvane::StatsWanted::counts_and_boxes);
        std::uint64_t total = 0;
        for (const std::uint64_t count : stats.counts) total += count;
        require(total == pixels && stats.boxes.size() == stats.counts.size());
        return stats.body_end;
    });
}

// Decodes into an output filled with `fill` first: two decodes from
// different fills that agree have written every byte.
Outcome compact_decode(std::span<const std::uint8_t> bytes, const korvane::ContainerHead& head,
                       std::span<std::uint8_t> out, std::uint8_t fill, unsigned threads) {
    std::fill(out.begin(), out.end(), fill);
    return outcome_of([&] {
        return std::size_t{container::decode(bytes, head, out,
                                             korvane::ChecksumPolicy::verify_if_present, threads)};
    });
}

bool same_verdict(const Outcome& a, const Outcome& b) {
    return a.refusal.empty() == b.refusal.empty() && a.end == b.end;
}

// The answers that follow from a successful decode of `pixels`, whose
// checksum the decode `verified` or found absent.
void check_compact_answers(std::span<const std::uint8_t> bytes, const korvane::ContainerHead& head,
                           std::span<const std::uint8_t> pixels, bool verified) {
    const auto tallies = fuzzing::tally(pixels, head.header, head.value_type);
    // Version 2's int8 and bool bodies are 8-bit bodies.
    fuzzing::require_palette(
        bytes, head, tallies,
        head.compact() ? fuzzing::PaletteSize::exact : fuzzing::PaletteSize::at_most);
    fuzzing::require_stats(bytes, head, tallies);
    fuzzing::require_stats_require_seals(bytes, head, verified);
    const auto body = container::body_of(bytes, head);
    require(!container::check_trailer(bytes, head, body.size(), korvane::ChecksumPolicy::ignore));
    const Outcome required = outcome_of([&] {
        return std::size_t{
            container::check_trailer(bytes, head, body.size(), korvane::ChecksumPolicy::require)};
    });
    require(required.refusal.empty() == verified && (!verified || required.end == 1));
    if (pixels.empty()) return;
    const auto tail = bytes.last<4>();  // a container is never shorter than its header
    fuzzing::require_region(bytes, head, pixels, fuzzing::region_from(tail, head.header));
}

// The counts, as the readers ask for them, of a container whose decode
// failed: they walk the whole body too, so they must refuse it.
void require_stats_refused(std::span<const std::uint8_t> bytes,
                           const korvane::ContainerHead& head) {
    constexpr auto kPolicy = korvane::ChecksumPolicy::verify_if_present;
    const Outcome counted = outcome_of([&] {
        if (head.value_type == korvane::ValueType::u8) {
            return container::stats(bytes, head, korvane::StatsWanted::counts, kPolicy).body_end;
        }
        return container::wide_stats(bytes, head, korvane::StatsWanted::counts, kPolicy).body_end;
    });
    require(!counted.refusal.empty());
}

// A region of a mask whose decode failed: it may be refused or decoded, as
// long as it stays within its buffers.
void try_compact_region(std::span<const std::uint8_t> bytes, const korvane::ContainerHead& head) {
    if (korvane::pixel_count(head.header) == 0) return;
    const korvane::MaskRegion region = fuzzing::region_from(bytes.last<4>(), head.header);
    const fuzzing::ValueBuffer out(korvane::region_pixel_count(region) *
                                   korvane::value_bytes(head.value_type));
    outcome_of([&] {
        container::decode_region(bytes, head, region, out.bytes());
        return std::size_t{0};
    });
}

void check_compact_container(std::span<const std::uint8_t> bytes) {
    const korvane::ContainerHead head = container::validate_head(bytes, container::Versions::all);
    fuzzing::require_first_version_readers_refuse(bytes);
    const auto start = bytes.first(std::min(bytes.size(), container::kLongestHeader));
    require(container::read_bound_of_start(start) == container::read_bound(head));
    // The readers refuse impossible headers before the body: nothing past
    // them promises to bound its memory by the body's length.
    container::validate_possible_head(head);
    container::validate_capacity(head, bytes.size());
    const std::uint64_t pixels = korvane::pixel_count(head.header);
    if (pixels > kMaxFuzzPixels) return;

    const auto size = static_cast<std::size_t>(pixels) * korvane::value_bytes(head.value_type);
    const fuzzing::ValueBuffer one_thread(size), threaded(size);
    const Outcome decoded = compact_decode(bytes, head, one_thread.bytes(), 0x00, 1);
    const Outcome on_threads = compact_decode(bytes, head, threaded.bytes(), 0xFF, 3);
    require(same_verdict(decoded, on_threads));
    const Outcome verified = outcome_of([&] {
        return std::size_t{
            container::verify(bytes, head, korvane::ChecksumPolicy::verify_if_present)};
    });
    require(same_verdict(decoded, verified));
    if (!decoded.refusal.empty()) {
        require_stats_refused(bytes, head);
        try_compact_region(bytes, head);
        return;
    }
    const auto pixels_out = one_thread.bytes();
    require(std::equal(pixels_out.begin(), pixels_out.end(), threaded.bytes().begin()));
    try {
        check_compact_answers(bytes, head, pixels_out, decoded.end == 1);
    } catch (const std::invalid_argument&) {
        std::abort();  // a container that decoded must be answered for
    }
}

void check_container(std::span<const std::uint8_t> container) {
    korvane::validate_buffer_size(container.size());
    const korvane::Header header = korvane::parse_header(container.first<korvane::kHeaderSize>());
    if (header.version == korvane::kCompactVersion) {
        check_compact_container(container);
        return;
    }
    if (header.version == korvane::kWideVersion) {
        korvane::validate_any_version_header(header);
        // int8 and bool bodies are 8-bit bodies, which the container layer
        // hands to the 8-bit decoder: the wide decoders, called directly
        // below, serve 2-, 4- and 8-byte values only.
        if (korvane::value_bytes(korvane::container_value_type(header, container)) == 1) {
            check_compact_container(container);
            return;
        }
        check_wide_container(container, header);
        return;
    }
    korvane::validate_header(header);
    const auto body = container.subspan(korvane::kHeaderSize);
    bool capacity_passed = true;
    try {
        korvane::validate_body_capacity(header, body.size());
    } catch (const std::invalid_argument&) {
        capacity_passed = false;
    }
    // The decoder promises safety on its own, not only behind the capacity
    // check: hold it to that also with the headers the check refuses.
    const std::optional<Outcome> decoded = decode_body(body, header);
    if (!capacity_passed) return;

    const Outcome walked = outcome_of([&] { return korvane::validate_body(body, header); });
    if (decoded) require(walked == *decoded);
    if (walked.refusal.empty()) check_seal_policies(container, walked.end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        check_container(std::span(data, size));
    } catch (const std::invalid_argument&) {
        // Refusing an inconsistent container is the contract.
    }
    return 0;
}
