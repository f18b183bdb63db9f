#pragma once
// The little of Unicode the map text needs: stepping through UTF-8 one scalar
// value at a time, and the two character classes its patterns use.
#include <cstddef>
#include <string_view>

namespace tarvik {

struct DecodedScalar {
    char32_t value;    // the scalar value
    std::size_t size;  // its length in bytes (1 to 4)
};

// Decodes the scalar value that starts at byte `offset` (< text.size()).
// Text from the binding is valid UTF-8; a malformed byte still decodes, as
// U+FFFD of one byte, so that no input can make a caller read out of bounds.
DecodedScalar decode_utf8_at(std::string_view text, std::size_t offset) noexcept;

// General category Nd, in every script.
bool is_decimal_digit(char32_t c) noexcept;
// The White_Space property.
bool is_white_space(char32_t c) noexcept;

}  // namespace tarvik
