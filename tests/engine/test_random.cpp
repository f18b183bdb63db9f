// The seeded generator: the ChaCha core against published vectors, the
// generator's stream layout, unbiased bounded integers and uniform sampling.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "engine/error.hpp"
#include "engine/random.hpp"

using tarvik::ChaCha12Rng;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Block = std::array<std::uint32_t, 16>;

Bytes hex(std::string_view text) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(nibble(text[i]) * 16 + nibble(text[i + 1])));
    return out;
}

std::uint32_t le32(const Bytes& bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

template <std::size_t N>
std::array<std::uint32_t, N> words(const Bytes& bytes, std::size_t at = 0) {
    std::array<std::uint32_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = le32(bytes, at + 4 * i);
    return out;
}

Block state(const std::array<std::uint32_t, 8>& key, const std::array<std::uint32_t, 4>& tail) {
    Block s = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};
    std::copy(key.begin(), key.end(), s.begin() + 4);
    std::copy(tail.begin(), tail.end(), s.begin() + 12);
    return s;
}

// `text` XOR the keystream of the core with `key` and words 12-15 `tail`,
// words 12-13 counting blocks.
Bytes apply_keystream(const std::array<std::uint32_t, 8>& key, std::array<std::uint32_t, 4> tail, int rounds,
                      Bytes text) {
    for (std::size_t at = 0; at < text.size(); at += 64) {
        Block out;
        tarvik::chacha_block(state(key, tail), rounds, out);
        for (std::size_t i = at; i < std::min(text.size(), at + 64); ++i)
            text[i] ^= static_cast<std::uint8_t>(out[(i - at) / 4] >> (8 * ((i - at) % 4)));
        if (++tail[0] == 0) ++tail[1];
    }
    return text;
}

// XChaCha: HChaCha (the core without the final addition, words 0-3 and 12-15)
// turns the key and the first 16 nonce bytes into a subkey; the stream then
// runs with the 64-bit counter from bytes 24-31 and the nonce bytes 16-23.
Bytes xchacha(const Bytes& key, const Bytes& iv, int rounds, const Bytes& text) {
    const Block in = state(words<8>(key), words<4>(iv));
    Block out;
    tarvik::chacha_block(in, rounds, out);
    std::array<std::uint32_t, 8> subkey{};
    for (std::size_t i = 0; i < 4; ++i) {
        subkey[i] = out[i] - in[i];
        subkey[4 + i] = out[12 + i] - in[12 + i];
    }
    return apply_keystream(subkey, {le32(iv, 24), le32(iv, 28), le32(iv, 16), le32(iv, 20)}, rounds, text);
}

double chi_square(const std::vector<std::uint64_t>& counts, double expected) {
    double sum = 0;
    for (std::uint64_t c : counts) sum += (static_cast<double>(c) - expected) * (static_cast<double>(c) - expected);
    return sum / expected;
}

// Upper 0.1 % point of the chi-square distribution (Wilson-Hilferty).
double chi_square_bound(std::size_t df) {
    const double d = static_cast<double>(df), a = 2.0 / (9.0 * d);
    return d * std::pow(1.0 - a + 3.090 * std::sqrt(a), 3);
}

}  // namespace

TEST(chacha20_block_function_rfc_vector) {
    // RFC 8439 section 2.3.2: key 00 01 .. 1f, counter 1, nonce 00000009 0000004a 00000000.
    Bytes key;
    for (int i = 0; i < 32; ++i) key.push_back(static_cast<std::uint8_t>(i));
    Block in = state(words<8>(key), {1, 0x09000000u, 0x4a000000u, 0});
    const Block expected = words<16>(hex("10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
                                         "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e"));
    Block out;
    tarvik::chacha_block(in, 20, out);
    CHECK(out == expected);
    tarvik::chacha_block(in, 20, in);  // in place
    CHECK(in == expected);
}

TEST(chacha20_keystream_rfc_vectors) {
    // RFC 8439 appendix A.2, vectors 1 and 3; words 12-15 are counter then nonce.
    struct Case { const char* key; const char* iv; const char* plain; const char* cipher; };
    const Case cases[] = {
        {"0000000000000000000000000000000000000000000000000000000000000000",
         "00000000000000000000000000000000",
         "0000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000",
         "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
         "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"},
        {"1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0",
         "2a000000000000000000000000000002",
         "2754776173206272696c6c69672c20616e642074686520736c6974687920746f"
         "7665730a446964206779726520616e642067696d626c6520696e207468652077"
         "6162653a0a416c6c206d696d737920776572652074686520626f726f676f7665"
         "732c0a416e6420746865206d6f6d65207261746873206f757467726162652e",
         "62e6347f95ed87a45ffae7426f27a1df5fb69110044c0d73118effa95b01e5cf"
         "166d3df2d721caf9b21e5fb14c616871fd84c54f9d65b283196c7fe4f60553eb"
         "f39c6402c42234e32a356b3e764312a61a5532055716ead6962568f87d3f3f77"
         "04c6a8d1bcd1bf4d50d6154b6da731b187b58dfd728afa36757a797ac188d1"},
    };
    for (const Case& c : cases)
        CHECK(apply_keystream(words<8>(hex(c.key)), words<4>(hex(c.iv)), 20, hex(c.plain)) == hex(c.cipher));
}

TEST(chacha12_published_vectors) {
    // XChaCha12 vectors of the Linux kernel's crypto test manager (1, 2 and 5:
    // one block, two blocks, and counter 42 with a text).
    struct Case { const char* key; const char* iv; const char* plain; const char* cipher; };
    const Case cases[] = {
        {"79c99798ac67300bbb2704c95c341e3245f3dcb21761b98e52ff45b24f304fc4",
         "b33ffd3096479bcfbc9aee49417688a0a2554f8d953894190000000000000000",
         "0000000000000000000000000000000000000000000000000000000000",
         "1b787fd7a14168ab3d3fd17b6956b2d543ceebaf36f0299d3afb18ae1b"},
        {"9d23bd4149cb979ccf3c5c94dd217e9808cb0e50cd0f67812235eaaf601d6232",
         "c047548266b7c370d33566a2425cbf30d82d1eaf5294109e0000000000000000",
         "0000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000",
         "fb32091d8305ae4c131f1271f2cab2eb5b83147d83f657772e401f922cf9ec35"
         "341f93dffb30d735030578c1203b7ae362a389dc111145a88289a0f14ec70f11"
         "69dd0c842b895cdcf0de01efc56579238767d650d98dd992545b0e"},
        {"1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0",
         "000000000000000000000002765a2e63339fc99a66320db72a00000000000000",
         "2754776173206272696c6c69672c20616e642074686520736c6974687920746f"
         "7665730a446964206779726520616e642067696d626c6520696e207468652077"
         "6162653a0a416c6c206d696d737920776572652074686520626f726f676f7665"
         "732c0a416e6420746865206d6f6d65207261746873206f757467726162652e",
         "b968bc6a24bcccd89b2a8d5b96af56e31161e7a79bce4e7d600248acebd53a26"
         "9d773bb53213868e20822672ae641b7e2e0168b48745a124e44840f0aaaceea9"
         "fc31ad9d89a3bbd2e42513ad0f5edf3c27abb86246223048552c4e84781d0d34"
         "8d3c910a7f5b199f97054ca762478bc5442e2033dda082a9257637e63c675b"},
    };
    for (const Case& c : cases) CHECK(xchacha(hex(c.key), hex(c.iv), 12, hex(c.plain)) == hex(c.cipher));

    // ChaCha12 with a 64-bit counter and 64-bit nonce, the generator's layout
    // (test vector of the c2-chacha Rust crate).
    const Bytes nonce = hex("db4b4a41d8df18aa");
    CHECK(apply_keystream(words<8>(hex("27fc120b013b829f1faeefd1ab417e8662f43e0d73f98de866e346353180fdb7")),
                          {0, 0, le32(nonce, 0), le32(nonce, 4)}, 12, Bytes(100)) ==
          hex("5f3c8c190a78ab7fe808cae9cbcb0a9837c893492d963a1c2eda6c1558b02c83"
              "fc02a44cbbb7e6204d51d1c2430e9c0b58f2937bf593840c850bda9051a1f051"
              "ddf09d2a03ebf09f01bdba9da0b6da791b2e645641047d11ebf85087d4de5c01"
              "5fddd044"));
}

TEST(seeded_stream_known_answers) {
    // Computed outside this code base: SplitMix64 written from its definition,
    // and randomgen's ChaCha (Python, rounds=12, counter 0) keyed with its output.
    const std::array<std::uint64_t, 4> splitmix0 = {0xe220a8397b1dcdafu, 0x6e789e6aa1b965f4u, 0x06c45d188009454fu,
                                                    0xf88bb8a8724c81ecu};
    const auto key = tarvik::expand_seed(0);
    for (std::size_t i = 0; i < 4; ++i) {
        CHECK_EQ(key[2 * i], static_cast<std::uint32_t>(splitmix0[i]));
        CHECK_EQ(key[2 * i + 1], static_cast<std::uint32_t>(splitmix0[i] >> 32));
    }

    struct Case { std::uint64_t seed; std::vector<std::uint64_t> stream; };
    const Case cases[] = {
        // Ten values: the ninth starts the second block.
        {0, {0xd18c9d7b82b67bcau, 0x73f1688add8c2eb1u, 0x65b16a722bbe7197u, 0x544515e3ab5ceb0au,
             0xc348ae597cefd08fu, 0x19169280adcb0258u, 0xbea270700513251cu, 0xa4599b32f8fca523u,
             0x90eb499ae6e15f10u, 0xc07d704bbedb63ecu}},
        {0xffffffffffffffffu, {0xfaad820e10198c2au, 0xcbe4ff9da3a93d15u}},
    };
    for (const Case& c : cases) {
        ChaCha12Rng rng(c.seed);
        for (std::uint64_t expected : c.stream) CHECK_EQ(rng.next_u64(), expected);
    }
}

TEST(stream_words_in_order_and_reproducible) {
    // A 64-bit value is two consecutive words, low first, even across blocks.
    ChaCha12Rng by_word(7), mixed(7);
    std::vector<std::uint32_t> w;
    for (int i = 0; i < 40; ++i) w.push_back(by_word.next_u32());
    for (int i = 0; i < 15; ++i) CHECK_EQ(mixed.next_u32(), w[i]);
    CHECK_EQ(mixed.next_u64(), std::uint64_t{w[15]} | std::uint64_t{w[16]} << 32);
    CHECK_EQ(mixed.next_u32(), w[17]);

    // Same seed, same stream, also when it is drawn in pieces by several
    // operations; an empty sample draws nothing.
    ChaCha12Rng a(42), b(42);
    std::vector<std::uint64_t> from_a, from_b;
    for (int round = 0; round < 50; ++round) {
        tarvik::sample_indices(a, 1000, 7, from_a);
        tarvik::sample_indices(a, 5, 0, from_a);
        from_a.push_back(a.below(1000));
    }
    for (int round = 0; round < 50; ++round) {
        tarvik::sample_indices(b, 1000, 7, from_b);
        from_b.push_back(b.below(1000));
    }
    CHECK(from_a == from_b);
    // The stream goes on: later samples are not copies of the first.
    CHECK(!std::equal(from_a.begin(), from_a.begin() + 8, from_a.begin() + 8));

    // Different seeds, different streams.
    std::vector<std::uint64_t> firsts;
    for (std::uint64_t seed = 0; seed < 1000; ++seed) firsts.push_back(ChaCha12Rng(seed).next_u64());
    std::sort(firsts.begin(), firsts.end());
    CHECK(std::adjacent_find(firsts.begin(), firsts.end()) == firsts.end());
}

TEST(below_in_range_and_unbiased) {
    ChaCha12Rng rng(2024);
    for (int i = 0; i < 100; ++i) CHECK_EQ(rng.below(1), 0u);
    for (int i = 0; i < 1000; ++i) CHECK(rng.below(~std::uint64_t{0}) < ~std::uint64_t{0});

    // Bound 7: every value, evenly.
    std::vector<std::uint64_t> counts(7);
    for (int i = 0; i < 70000; ++i) {
        const std::uint64_t v = rng.below(7);
        CHECK(v < 7);
        if (v < 7) ++counts[v];
    }
    CHECK(chi_square(counts, 10000) <= chi_square_bound(6));

    // Bound 3 * 2^62, where biases show: with x mod bound the lowest third is
    // hit twice as often as the others, and a multiply without rejection hits
    // multiples of 3 twice as often as the other residues.
    const std::uint64_t bound = 3ull << 62;
    std::vector<std::uint64_t> thirds(3), residues(3);
    for (int i = 0; i < 30000; ++i) {
        const std::uint64_t v = rng.below(bound);
        CHECK(v < bound);
        ++thirds[std::min<std::uint64_t>(v >> 62, 2)];
        ++residues[v % 3];
    }
    CHECK(chi_square(thirds, 10000) <= chi_square_bound(2));
    CHECK(chi_square(residues, 10000) <= chi_square_bound(2));
}

TEST(sample_indices_edge_cases) {
    ChaCha12Rng rng(5);
    std::vector<std::uint64_t> out = {99};  // samples are appended
    tarvik::sample_indices(rng, 0, 0, out);
    tarvik::sample_indices(rng, 10, 0, out);
    CHECK(out == std::vector<std::uint64_t>{99});
    CHECK_THROWS(tarvik::EngineError, tarvik::sample_indices(rng, 3, 4, out));

    // k == n: a permutation, however many entries were displaced.
    for (std::uint64_t n : {1u, 2u, 6u, 5000u}) {
        out.clear();
        tarvik::sample_indices(rng, n, n, out);
        std::vector<std::uint64_t> identity(n);
        std::iota(identity.begin(), identity.end(), 0);
        std::sort(out.begin(), out.end());
        CHECK(out == identity);
    }

    // Huge n: distinct and in range, with memory for k entries only.
    for (std::uint64_t n : {std::uint64_t{1000000}, ~std::uint64_t{0}}) {
        out.clear();
        tarvik::sample_indices(rng, n, 2000, out);
        CHECK_EQ(out.size(), 2000u);
        CHECK(std::all_of(out.begin(), out.end(), [n](std::uint64_t v) { return v < n; }));
        std::sort(out.begin(), out.end());
        CHECK(std::adjacent_find(out.begin(), out.end()) == out.end());
    }
}

TEST(sample_indices_uniform_over_ordered_sequences) {
    // Chi-square over all n!/(n-k)! ordered sequences, 1000 expected each.
    // The same statistic must reject a biased sampler drawn from the same
    // generator: the first k entries of a naive shuffle that swaps every
    // position with one anywhere in the array (n^n equally likely paths
    // cannot cover the sequences evenly; the most likely is about twice as
    // likely as the least for these sizes), which proves the bound is tight
    // enough to catch a plausible mistake.
    using Sampler = void (*)(ChaCha12Rng&, std::uint64_t, std::uint64_t, std::vector<std::uint64_t>&);
    const Sampler naive = [](ChaCha12Rng& rng, std::uint64_t n, std::uint64_t k, std::vector<std::uint64_t>& out) {
        std::vector<std::uint64_t> a(n);
        std::iota(a.begin(), a.end(), 0);
        for (std::uint64_t i = 0; i < n; ++i) std::swap(a[i], a[rng.below(n)]);
        out.insert(out.end(), a.begin(), a.begin() + static_cast<std::ptrdiff_t>(k));
    };
    auto statistic = [](Sampler sample, std::uint64_t n, std::uint64_t k, std::size_t sequences) {
        ChaCha12Rng rng(12345);
        std::map<std::vector<std::uint64_t>, std::uint64_t> seen;
        std::vector<std::uint64_t> out;
        for (std::size_t i = 0; i < 1000 * sequences; ++i) {
            out.clear();
            sample(rng, n, k, out);
            std::vector<std::uint64_t> sorted = out;
            std::sort(sorted.begin(), sorted.end());
            const bool valid = sorted.size() == k && (k == 0 || sorted.back() < n) &&
                               std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
            if (!valid) return HUGE_VAL;
            ++seen[out];
        }
        std::vector<std::uint64_t> counts;
        for (const auto& [sequence, count] : seen) counts.push_back(count);
        counts.resize(sequences);  // sequences never drawn count 0
        return chi_square(counts, 1000);
    };
    struct Case { std::uint64_t n, k; std::size_t sequences; };
    for (const Case& c : {Case{6, 3, 120}, Case{4, 4, 24}}) {
        const double bound = chi_square_bound(c.sequences - 1);
        CHECK(statistic(tarvik::sample_indices, c.n, c.k, c.sequences) <= bound);
        CHECK(statistic(naive, c.n, c.k, c.sequences) > bound);
    }
}
