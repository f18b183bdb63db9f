/*
 * Reads action arrays of any integer width through ActionArray, which switches on its element type
 * to give element access, offset views, decimal text and range checks. player_orders turns one
 * player's array into engine Actions for the cells of its live ants. first_invalid locates the
 * first value outside 0..4, and player_orders still treats any such value as stay.
 */
#include "native/orders.hpp"

#include <algorithm>
#include <type_traits>

namespace tarvik::native {

namespace {

template <class T>
std::size_t first_invalid_of(const T* values, std::size_t begin, std::size_t end) noexcept {
    // Whole blocks without an early exit and with bit operations only (no
    // 64-bit compares before AVX-512), so that the compiler vectorises the
    // test; the exact index is looked for only in a block that has one. As
    // unsigned numbers, the invalid values are 8 and more (a bit above the
    // lowest three) and 5, 6, 7 (bit 2 with bit 0 or 1).
    static_assert(kActionCount == 5);
    using U = std::make_unsigned_t<T>;
    constexpr std::size_t kBlock = 1024;
    for (std::size_t first = begin; first < end; first += kBlock) {
        const std::size_t last = std::min(end, first + kBlock);
        U flags = 0;
        for (std::size_t i = first; i < last; ++i) {
            const U u = static_cast<U>(values[i]);
            // Example: 3 (011) has no high bit and no bit 2, so it gives 0. 5 (101) has bit 2 with
            // bit 0, which sets the flag. 4 (100) has bit 2 alone and gives 0. A signed -1 read as
            // unsigned has high bits set, so it is flagged too.
            flags |= static_cast<U>(u & static_cast<U>(~U{7})) | static_cast<U>((u >> 2) & (u | (u >> 1)) & U{1});
        }
        if (flags == 0) continue;
        // Only a flagged block is scanned again, with a plain compare. Negative signed values are
        // large as unsigned, so >= 5 catches them as well.
        for (std::size_t i = first; i < last; ++i) {
            if (static_cast<U>(values[i]) >= static_cast<U>(kActionCount)) return i;
        }
    }
    return end;
}

}  // namespace

ActionArray ActionArray::from(std::size_t offset) const noexcept {
    std::size_t size = 1;
    switch (type_) {
        case Type::I8: case Type::U8: size = 1; break;
        case Type::I16: case Type::U16: size = 2; break;
        case Type::I32: case Type::U32: size = 4; break;
        case Type::I64: case Type::U64: size = 8; break;
    }
    // The offset is in bytes, scaled by the element size: an I32 array taken from element 100
    // starts 400 bytes in.
    return ActionArray(static_cast<const char*>(data_) + offset * size, type_);
}

std::int64_t ActionArray::at(std::size_t i) const noexcept {
    switch (type_) {
        case Type::I8: return static_cast<const std::int8_t*>(data_)[i];
        case Type::U8: return static_cast<const std::uint8_t*>(data_)[i];
        case Type::I16: return static_cast<const std::int16_t*>(data_)[i];
        case Type::U16: return static_cast<const std::uint16_t*>(data_)[i];
        case Type::I32: return static_cast<const std::int32_t*>(data_)[i];
        case Type::U32: return static_cast<const std::uint32_t*>(data_)[i];
        case Type::I64: return static_cast<const std::int64_t*>(data_)[i];
        case Type::U64: {
            const std::uint64_t v = static_cast<const std::uint64_t*>(data_)[i];
            // A U64 value of 5 or more is returned as -1, because it may not fit in int64. Every
            // other type returns its value unchanged, negative values included.
            return v < std::uint64_t{kActionCount} ? static_cast<std::int64_t>(v) : -1;
        }
    }
    return -1;
}

std::string ActionArray::text(std::size_t i) const {
    // U64 is read directly because at() would give -1 for every large value.
    if (type_ == Type::U64) return std::to_string(static_cast<const std::uint64_t*>(data_)[i]);
    return std::to_string(at(i));
}

std::size_t ActionArray::first_invalid(std::size_t begin, std::size_t end) const noexcept {
    switch (type_) {
        case Type::I8: return first_invalid_of(static_cast<const std::int8_t*>(data_), begin, end);
        case Type::U8: return first_invalid_of(static_cast<const std::uint8_t*>(data_), begin, end);
        case Type::I16: return first_invalid_of(static_cast<const std::int16_t*>(data_), begin, end);
        case Type::U16: return first_invalid_of(static_cast<const std::uint16_t*>(data_), begin, end);
        case Type::I32: return first_invalid_of(static_cast<const std::int32_t*>(data_), begin, end);
        case Type::U32: return first_invalid_of(static_cast<const std::uint32_t*>(data_), begin, end);
        case Type::I64: return first_invalid_of(static_cast<const std::int64_t*>(data_), begin, end);
        case Type::U64: return first_invalid_of(static_cast<const std::uint64_t*>(data_), begin, end);
    }
    return begin;
}

void player_orders(const std::vector<std::uint64_t>& ants, std::uint64_t cols, const ActionArray& actions,
                   std::vector<Action>& out) {
    out.clear();
    if (!actions.present()) return;
    for (const std::uint64_t cell : ants) {
        const std::int64_t value = actions.at(cell);
        // 0 (stay) and any out-of-range value give no order, and 1..4 map to directions 0..3. With
        // cols 10, cell 23 becomes row 2, col 3.
        if (value < 1 || value >= kActionCount) continue;
        out.push_back(Action{cell / cols, cell % cols, static_cast<Direction>(value - 1)});
    }
}

}  // namespace tarvik::native
