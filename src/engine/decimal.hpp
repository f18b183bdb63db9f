#pragma once
// The engine's one decimal formatter: plain digits, no sign, no separators.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik {

class Decimal {
public:
    explicit Decimal(std::uint64_t value) noexcept
        : size_(static_cast<std::size_t>(std::to_chars(digits_, digits_ + sizeof(digits_), value).ptr - digits_)) {}
    std::string_view text() const noexcept { return {digits_, size_}; }

private:
    char digits_[20];  // 2^64 - 1 has 20 digits
    std::size_t size_;
};

inline void append_decimal(std::string& out, std::uint64_t value) { out += Decimal(value).text(); }

}  // namespace tarvik
