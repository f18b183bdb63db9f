#include "engine/random.hpp"

#include <bit>
#include <string>

#include "engine/error.hpp"

namespace tarvik {

namespace {

// "expand 32-byte k" as four little-endian words.
constexpr std::array<std::uint32_t, 4> kSigma = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};

inline void quarter_round(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) noexcept {
    x[a] += x[b]; x[d] ^= x[a]; x[d] = std::rotl(x[d], 16);
    x[c] += x[d]; x[b] ^= x[c]; x[b] = std::rotl(x[b], 12);
    x[a] += x[b]; x[d] ^= x[a]; x[d] = std::rotl(x[d], 8);
    x[c] += x[d]; x[b] ^= x[c]; x[b] = std::rotl(x[b], 7);
}

__extension__ using u128 = unsigned __int128;

// Which virtual positions of the partial shuffle no longer hold their own
// index, and what they hold instead. Open addressing with linear probing in
// one allocation; it is only ever probed by key, never walked, so the order
// of its slots cannot leak into a result.
class DisplacedTable {
public:
    explicit DisplacedTable(std::uint64_t entries) {
        std::size_t capacity = 8;
        int bits = 3;
        while (capacity / 2 < entries) {  // load factor at most 1/2
            capacity *= 2;
            ++bits;
        }
        slots_.assign(capacity, Slot{kEmpty, 0});
        mask_ = capacity - 1;
        shift_ = 64 - bits;
    }

    // The value at `position`: its own index unless something was moved there.
    std::uint64_t get(std::uint64_t position) const noexcept {
        for (std::size_t i = home(position);; i = (i + 1) & mask_) {
            if (slots_[i].key == position) return slots_[i].value;
            if (slots_[i].key == kEmpty) return position;
        }
    }

    void set(std::uint64_t position, std::uint64_t value) noexcept {
        std::size_t i = home(position);
        while (slots_[i].key != kEmpty && slots_[i].key != position) i = (i + 1) & mask_;
        slots_[i] = Slot{position, value};
    }

private:
    // Positions are below n <= 2^64 - 1, so the largest value never is one.
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    struct Slot {
        std::uint64_t key;
        std::uint64_t value;
    };

    std::size_t home(std::uint64_t position) const noexcept {
        // Fibonacci hashing: the top bits of the product depend on every bit of the key.
        return static_cast<std::size_t>((position * 0x9E3779B97F4A7C15u) >> shift_);
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    int shift_ = 61;
};

}  // namespace

void chacha_block(const std::array<std::uint32_t, 16>& input, int rounds,
                  std::array<std::uint32_t, 16>& output) noexcept {
    std::array<std::uint32_t, 16> x = input;
    for (int i = 0; i < rounds / 2; ++i) {
        quarter_round(x, 0, 4, 8, 12);   // columns
        quarter_round(x, 1, 5, 9, 13);
        quarter_round(x, 2, 6, 10, 14);
        quarter_round(x, 3, 7, 11, 15);
        quarter_round(x, 0, 5, 10, 15);  // diagonals
        quarter_round(x, 1, 6, 11, 12);
        quarter_round(x, 2, 7, 8, 13);
        quarter_round(x, 3, 4, 9, 14);
    }
    // Index by index, so `output` may be the same array as `input`.
    for (std::size_t i = 0; i < 16; ++i) output[i] = x[i] + input[i];
}

// The key is four successive outputs of SplitMix64 started from the seed:
//
//     state = seed
//     repeat 4 times:
//         state = state + 0x9E3779B97F4A7C15            (mod 2^64)
//         z = state
//         z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9      (mod 2^64)
//         z = (z ^ (z >> 27)) * 0x94D049BB133111EB      (mod 2^64)
//         z = z ^ (z >> 31)
//
// Output i (0 to 3) gives key words 2i (its low 32 bits) and 2i + 1 (its high
// 32 bits), i.e. the 64-bit values laid out little-endian. SplitMix64 is a
// bijection on each output, so distinct seeds give distinct keys, and nearby
// seeds (0, 1, 2, ...) give unrelated ones.
std::array<std::uint32_t, 8> expand_seed(std::uint64_t seed) noexcept {
    std::array<std::uint32_t, 8> key{};
    std::uint64_t state = seed;
    for (std::size_t i = 0; i < 4; ++i) {
        state += 0x9E3779B97F4A7C15u;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        z ^= z >> 31;
        key[2 * i] = static_cast<std::uint32_t>(z);
        key[2 * i + 1] = static_cast<std::uint32_t>(z >> 32);
    }
    return key;
}

// Words 12-13 hold a 64-bit block counter (low word first) starting at 0;
// words 14-15, the nonce, stay 0.
ChaCha12Rng::ChaCha12Rng(std::uint64_t seed) noexcept {
    const std::array<std::uint32_t, 8> key = expand_seed(seed);
    for (std::size_t i = 0; i < 4; ++i) state_[i] = kSigma[i];
    for (std::size_t i = 0; i < 8; ++i) state_[4 + i] = key[i];
}

void ChaCha12Rng::refill() noexcept {
    chacha_block(state_, 12, block_);
    if (++state_[12] == 0) ++state_[13];
    used_ = 0;
}

std::uint32_t ChaCha12Rng::next_u32() noexcept {
    if (used_ == 16) refill();
    return block_[used_++];
}

std::uint64_t ChaCha12Rng::next_u64() noexcept {
    const std::uint64_t low = next_u32();
    const std::uint64_t high = next_u32();
    return low | (high << 32);
}

// Lemire's method: the high half of x * bound is uniform over [0, bound) once
// the draws whose low half falls below 2^64 mod bound are rejected.
std::uint64_t ChaCha12Rng::below(std::uint64_t bound) noexcept {
    u128 product = static_cast<u128>(next_u64()) * bound;
    auto low = static_cast<std::uint64_t>(product);
    if (low < bound) {
        const std::uint64_t threshold = (0 - bound) % bound;  // 2^64 mod bound
        while (low < threshold) {
            product = static_cast<u128>(next_u64()) * bound;
            low = static_cast<std::uint64_t>(product);
        }
    }
    return static_cast<std::uint64_t>(product >> 64);
}

// A partial Fisher-Yates shuffle of the identity array 0 .. n-1 that exists
// only virtually: step i swaps position i with a uniform position j in
// [i, n) and emits what now sits at i. Only positions a swap has touched
// differ from the identity, and there are at most k of them.
void sample_indices(ChaCha12Rng& rng, std::uint64_t n, std::uint64_t k, std::vector<std::uint64_t>& out) {
    if (k > n) throw EngineError("sample of " + std::to_string(k) + " out of " + std::to_string(n));
    if (k == 0) return;
    out.reserve(out.size() + k);
    DisplacedTable displaced(k);
    for (std::uint64_t i = 0; i < k; ++i) {
        const std::uint64_t j = i + rng.below(n - i);
        out.push_back(displaced.get(j));
        // Position i is never read again, so the swap only has to update j.
        if (j != i) displaced.set(j, displaced.get(i));
    }
}

}  // namespace tarvik
