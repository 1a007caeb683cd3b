// Append-only storage in fixed-size chunks: growing never copies what is
// stored and never holds it twice, so the peak memory is the contents plus
// one chunk. An array is turned into another a chunk at a time the same
// way, each chunk freed once its items are taken (free_chunk).
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <iterator>
#include <memory>
#include <span>
#include <utility>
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

    void append(std::span<const T> items) {
        while (!items.empty()) {
            if (next_ == chunk_end_) add_chunk();
            const std::size_t take =
                std::min(items.size(), static_cast<std::size_t>(chunk_end_ - next_));
            next_ = std::copy_n(items.data(), take, next_);
            items = items.subspan(take);
        }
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

    // Frees chunk k's storage, whose items have been taken. Chunks are freed
    // from the first on: until the last is, chunk(k) and operator[] may be
    // used for the chunks not yet freed; once it is, only refill_chunk and
    // clear().
    void free_chunk(std::size_t k) noexcept { chunks_[k].reset(); }

    // New storage, to write, for chunk k, freed before, which is to hold
    // `items` (kChunkItems but for the last chunk, as before).
    std::span<T> refill_chunk(std::size_t k, std::size_t items) {
        chunks_[k] = std::make_unique_for_overwrite<T[]>(kChunkItems);
        if (k + 1 == chunks_.size()) {
            next_ = chunks_[k].get() + items;
            chunk_end_ = chunks_[k].get() + kChunkItems;
        }
        return {chunks_[k].get(), items};
    }

    // Keeps the first `items` (at most size()), freeing the chunks beyond.
    void truncate(std::size_t items) {
        const std::size_t chunks = (items + kChunkItems - 1) / kChunkItems;
        chunks_.resize(chunks);
        if (chunks == 0) {
            next_ = chunk_end_ = nullptr;
        } else {
            next_ = chunks_.back().get() + (items - (chunks - 1) * kChunkItems);
            chunk_end_ = chunks_.back().get() + kChunkItems;
        }
    }

    // Empties the array and frees all its storage.
    void clear() noexcept {
        chunks_.clear();
        next_ = chunk_end_ = nullptr;
    }

    // Reaches any item, for the standard algorithms (sorting, searching);
    // a shift and a mask per step, as the chunks hold a power of two.
    class Iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = T*;
        using reference = T&;

        Iterator() noexcept = default;
        Iterator(const std::unique_ptr<T[]>* chunks, std::size_t at) noexcept
            : chunks_(chunks), at_(at) {}

        T& operator*() const noexcept { return (*this)[0]; }
        T& operator[](difference_type n) const noexcept {
            const std::size_t i = at_ + static_cast<std::size_t>(n);
            return chunks_[i / kChunkItems][i % kChunkItems];
        }
        Iterator& operator++() noexcept { return *this += 1; }
        Iterator& operator--() noexcept { return *this -= 1; }
        Iterator operator++(int) noexcept { return std::exchange(*this, *this + 1); }
        Iterator operator--(int) noexcept { return std::exchange(*this, *this - 1); }
        Iterator& operator+=(difference_type n) noexcept {
            at_ += static_cast<std::size_t>(n);
            return *this;
        }
        Iterator& operator-=(difference_type n) noexcept { return *this += -n; }
        friend Iterator operator+(Iterator it, difference_type n) noexcept { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) noexcept { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) noexcept { return it -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) noexcept {
            return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
        }
        friend bool operator==(const Iterator& a, const Iterator& b) noexcept {
            return a.at_ == b.at_;
        }
        friend auto operator<=>(const Iterator& a, const Iterator& b) noexcept {
            return a.at_ <=> b.at_;
        }

    private:
        const std::unique_ptr<T[]>* chunks_ = nullptr;
        std::size_t at_ = 0;
    };

    Iterator begin() const noexcept { return {chunks_.data(), 0}; }
    Iterator end() const noexcept { return {chunks_.data(), size()}; }

    // Where `item` is, or would go, in a sorted array: the chunk by the
    // chunks' first items, then within it a search whose steps take no
    // branch, as lookups of random values would mispredict half of them.
    std::size_t lower_bound(const T& item) const noexcept {
        if (chunks_.empty()) return 0;
        std::size_t low = 0;  // the last chunk whose first item is below `item`, if any
        for (std::size_t high = chunks_.size(); high - low > 1;) {
            const std::size_t middle = low + (high - low) / 2;
            low = chunks_[middle][0] < item ? middle : low;
            high = chunks_[middle][0] < item ? high : middle;
        }
        const std::span<T> in = chunk(low);
        const T* base = in.data();
        for (std::size_t left = in.size(); left > 1;) {
            const std::size_t half = left / 2;
            base = base[half] < item ? base + half : base;
            left -= half;
        }
        return low * kChunkItems + static_cast<std::size_t>(base - in.data()) +
               std::size_t{*base < item};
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
