/*
 * Packs 0/1 bytes into bits, treating the rows of all planes as planes * rows consecutive lines of
 * cols bytes each.
 */
#include "native/packed_planes.hpp"

namespace tarvik::native {

void pack_planes(const std::uint8_t* dense, std::size_t planes, std::uint64_t rows, std::uint64_t cols,
                 std::uint8_t* out) noexcept {
    const std::uint64_t width = packed_width(cols);
    const std::uint64_t whole = cols / 8;
    for (std::uint64_t line = 0; line < planes * rows; ++line) {
        const std::uint8_t* in = dense + line * cols;
        std::uint8_t* to = out + line * width;
        for (std::uint64_t b = 0; b < whole; ++b) {
            const std::uint8_t* v = in + 8 * b;
            to[b] = static_cast<std::uint8_t>(v[0] << 7 | v[1] << 6 | v[2] << 5 | v[3] << 4 | v[4] << 3 | v[5] << 2 |
                                              v[6] << 1 | v[7]);
        }
        // This handles a partial last byte. With cols 10, columns 8 and 9 go to bits 7 and 6 of
        // byte 1, and its lower bits stay 0.
        if (whole < width) {
            std::uint8_t last = 0;
            for (std::uint64_t c = 8 * whole; c < cols; ++c) last |= static_cast<std::uint8_t>(in[c] << (7 - (c % 8)));
            to[whole] = last;
        }
    }
}

}  // namespace tarvik::native
