#pragma once
// Observation planes packed eight cells to a byte along each row, as
// numpy.packbits(planes, axis=-1) packs them: the first column of a group in
// the highest bit, a row's last byte padded with 0 bits. A player's planes
// take an eighth of the memory, for models that unpack them or read bits.
#include <cstddef>
#include <cstdint>

namespace tarvik::native {

inline std::uint64_t packed_width(std::uint64_t cols) noexcept { return (cols + 7) / 8; }

// Packs `planes` planes of rows x cols bytes (0 or 1) from `dense` into
// planes x rows x packed_width(cols) bytes at `out`.
void pack_planes(const std::uint8_t* dense, std::size_t planes, std::uint64_t rows, std::uint64_t cols,
                 std::uint8_t* out) noexcept;

}  // namespace tarvik::native
