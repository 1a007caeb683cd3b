// Append-only storage in fixed-size chunks: growing never copies what is
// stored and never holds it twice, so the peak memory is the contents plus
// one chunk.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace korvane::wide {

template <class T>
class ChunkedArray {
public:
    static constexpr std::size_t kChunkItems = std::size_t{1} << 14;

    void push_back(T item) {
        if (size_ % kChunkItems == 0)
            chunks_.push_back(std::make_unique_for_overwrite<T[]>(kChunkItems));
        chunks_.back()[size_ % kChunkItems] = item;
        ++size_;
    }

    T& operator[](std::size_t i) noexcept { return chunks_[i / kChunkItems][i % kChunkItems]; }
    const T& operator[](std::size_t i) const noexcept {
        return chunks_[i / kChunkItems][i % kChunkItems];
    }

    std::size_t size() const noexcept { return size_; }

private:
    std::vector<std::unique_ptr<T[]>> chunks_;
    std::size_t size_ = 0;
};

}  // namespace korvane::wide
