// Append-only storage in fixed-size chunks: growing never copies what is
// stored and never holds it twice, so the peak memory is the contents plus
// one chunk.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace korvane::wide {

template <class T>
class ChunkedArray {
public:
    static constexpr std::size_t kChunkItems = std::size_t{1} << 14;

    void push_back(T item) {
        if (next_ == chunk_end_) add_chunk();
        *next_++ = item;
    }

    T& operator[](std::size_t i) noexcept { return chunks_[i / kChunkItems][i % kChunkItems]; }
    const T& operator[](std::size_t i) const noexcept {
        return chunks_[i / kChunkItems][i % kChunkItems];
    }

    std::size_t size() const noexcept {
        return chunks_.empty() ? 0
                               : (chunks_.size() - 1) * kChunkItems +
                                     static_cast<std::size_t>(next_ - chunks_.back().get());
    }

    // The items a chunk at a time: chunk k holds items from k * kChunkItems
    // on, so arrays of the same length are chunked alike.
    std::size_t chunk_count() const noexcept { return chunks_.size(); }
    std::span<T> chunk(std::size_t k) const noexcept {
        const std::size_t items = k + 1 < chunks_.size()
                                      ? kChunkItems
                                      : static_cast<std::size_t>(next_ - chunks_.back().get());
        return {chunks_[k].get(), items};
    }

    // Reads or writes the items in order, without a division per item.
    class Cursor {
    public:
        explicit Cursor(const ChunkedArray& array) noexcept : array_(array) { enter(0); }

        T& operator*() const noexcept { return *at_; }
        void advance() noexcept {
            if (++at_ == end_) enter(chunk_ + 1);
        }

    private:
        void enter(std::size_t chunk) noexcept {
            chunk_ = chunk;
            at_ = chunk < array_.chunks_.size() ? array_.chunks_[chunk].get() : nullptr;
            end_ = at_ == nullptr ? nullptr : at_ + kChunkItems;
        }

        const ChunkedArray& array_;
        std::size_t chunk_ = 0;
        T* at_ = nullptr;
        T* end_ = nullptr;
    };

private:
    void add_chunk() {
        chunks_.push_back(std::make_unique_for_overwrite<T[]>(kChunkItems));
        next_ = chunks_.back().get();
        chunk_end_ = next_ + kChunkItems;
    }

    std::vector<std::unique_ptr<T[]>> chunks_;
    T* next_ = nullptr;  // where the next item goes
    T* chunk_end_ = nullptr;
};

}  // namespace korvane::wide
