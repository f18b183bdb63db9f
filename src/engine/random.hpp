#pragma once
// The game's seeded generator: the ChaCha stream cipher with 12 rounds used as
// a keystream generator, and uniform sampling without replacement on top.
#include <array>
#include <cstdint>
#include <vector>

namespace tarvik {

// One ChaCha block: the 16-word input state (constants, key, counter, nonce)
// after `rounds` rounds (an even number), with the input added back.
void chacha_block(const std::array<std::uint32_t, 16>& input, int rounds,
                  std::array<std::uint32_t, 16>& output) noexcept;

// The 256-bit key derived from a 64-bit seed (see random.cpp for the function).
std::array<std::uint32_t, 8> expand_seed(std::uint64_t seed) noexcept;

class ChaCha12Rng {
public:
    explicit ChaCha12Rng(std::uint64_t seed) noexcept;

    std::uint32_t next_u32() noexcept;
    std::uint64_t next_u64() noexcept;
    // Uniform in [0, bound), bound > 0, free of modulo bias.
    std::uint64_t below(std::uint64_t bound) noexcept;

private:
    void refill() noexcept;

    std::array<std::uint32_t, 16> state_{};   // input block; words 12-13 are the counter
    std::array<std::uint32_t, 16> block_{};   // current keystream block
    unsigned used_ = 16;
};

// Uniform sample of k distinct indices out of 0 .. n-1 (k <= n), appended to
// `out` in the order the caller must use them. Every ordered k-sequence of
// distinct indices is equally likely. Costs O(k) time and memory, whatever n.
// k == 0 draws nothing; k > n is a caller's fault and throws EngineError.
void sample_indices(ChaCha12Rng& rng, std::uint64_t n, std::uint64_t k, std::vector<std::uint64_t>& out);

}  // namespace tarvik
