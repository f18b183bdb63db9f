#pragma once
// The set of occupied cells, with counts per 64-cell word kept in a Fenwick
// tree so that "the n-th empty cell in row-major order" costs O(log cells)
// instead of a scan of the grid.
#include <bit>
#include <cstdint>

#include "engine/cell_bits.hpp"
#include "engine/zeroed_array.hpp"

namespace tarvik {

class Occupancy {
public:
    Occupancy() = default;
    explicit Occupancy(std::uint64_t cells) : cells_(cells), bits_(cells), tree_((cells + 63) / 64) {}

    const CellBits& bits() const noexcept { return bits_; }
    bool test(std::uint64_t i) const noexcept { return bits_.test(i); }
    std::uint64_t empty_count() const noexcept { return cells_ - bits_.count(); }

    void set(std::uint64_t i) noexcept {
        if (bits_.test(i)) return;
        bits_.set(i);
        add(i >> 6, 1);
    }
    void reset(std::uint64_t i) noexcept {
        if (!bits_.test(i)) return;
        bits_.reset(i);
        add(i >> 6, ~std::uint64_t{0});  // -1 modulo 2^64
    }

    // Index of the n-th empty cell (from 0) in row-major order; n < empty_count().
    std::uint64_t nth_empty(std::uint64_t n) const noexcept {
        std::uint64_t words = tree_.size();
        std::uint64_t pos = 0;  // number of whole words skipped
        for (std::uint64_t step = std::bit_floor(words); step != 0; step >>= 1) {
            std::uint64_t next = pos + step;
            if (next > words) continue;
            std::uint64_t empties = step * 64 - tree_[next - 1];
            if (empties <= n) {
                pos = next;
                n -= empties;
            }
        }
        std::uint64_t free_bits = ~bits_.word(pos);
        for (; n != 0; --n) free_bits &= free_bits - 1;
        return pos * 64 + static_cast<std::uint64_t>(std::countr_zero(free_bits));
    }

private:
    void add(std::uint64_t word, std::uint64_t delta) noexcept {
        for (std::uint64_t i = word + 1; i <= tree_.size(); i += i & (~i + 1)) tree_[i - 1] += delta;
    }

    std::uint64_t cells_ = 0;
    CellBits bits_;
    ZeroedArray<std::uint64_t> tree_;  // Fenwick tree of occupied counts per word, 1-based
};

}  // namespace tarvik
