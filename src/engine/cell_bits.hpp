#pragma once
// Sets of cell indices that are cheap to keep current and to walk in
// row-major order: the cost of a walk follows the number of members, not the
// area of the grid.
#include <bit>
#include <cstdint>

#include "engine/zeroed_array.hpp"

namespace tarvik {

// Two-level bitset: one bit per cell, and one summary bit per 64-bit word
// telling whether that word has any member.
class CellBits {
public:
    CellBits() = default;
    explicit CellBits(std::uint64_t cells)
        : words_((cells + 63) / 64), summary_((words_.size() + 63) / 64) {}

    bool test(std::uint64_t i) const noexcept { return (words_[i >> 6] >> (i & 63)) & 1u; }
    void set(std::uint64_t i) noexcept {
        std::uint64_t& w = words_[i >> 6];
        std::uint64_t bit = std::uint64_t{1} << (i & 63);
        if (w & bit) return;
        w |= bit;
        ++count_;
        summary_[i >> 12] |= std::uint64_t{1} << ((i >> 6) & 63);
    }
    void reset(std::uint64_t i) noexcept {
        std::uint64_t& w = words_[i >> 6];
        std::uint64_t bit = std::uint64_t{1} << (i & 63);
        if (!(w & bit)) return;
        w &= ~bit;
        --count_;
        if (w == 0) summary_[i >> 12] &= ~(std::uint64_t{1} << ((i >> 6) & 63));
    }
    std::uint64_t count() const noexcept { return count_; }
    std::uint64_t word(std::uint64_t w) const noexcept { return words_[w]; }

    // Calls f(index) for every member in increasing order. f must not change this set.
    template <class F>
    void for_each(F&& f) const {
        for (std::uint64_t s = 0; s < summary_.size(); ++s) {
            std::uint64_t sw = summary_[s];
            while (sw) {
                std::uint64_t w = s * 64 + static_cast<std::uint64_t>(std::countr_zero(sw));
                sw &= sw - 1;
                std::uint64_t bits = words_[w];
                while (bits) {
                    f(w * 64 + static_cast<std::uint64_t>(std::countr_zero(bits)));
                    bits &= bits - 1;
                }
            }
        }
    }

    // Calls f(index) for every member in [first, last], in increasing order.
    template <class F>
    void for_each_in(std::uint64_t first, std::uint64_t last, F&& f) const {
        std::uint64_t w = first >> 6;
        std::uint64_t last_w = last >> 6;
        std::uint64_t bits = words_[w] & (~std::uint64_t{0} << (first & 63));
        for (;;) {
            if (w == last_w) {
                std::uint64_t keep = last & 63;
                if (keep != 63) bits &= (std::uint64_t{1} << (keep + 1)) - 1;
            }
            while (bits) {
                f(w * 64 + static_cast<std::uint64_t>(std::countr_zero(bits)));
                bits &= bits - 1;
            }
            if (w == last_w) return;
            bits = words_[++w];
        }
    }

private:
    ZeroedArray<std::uint64_t> words_;
    ZeroedArray<std::uint64_t> summary_;
    std::uint64_t count_ = 0;
};

}  // namespace tarvik
