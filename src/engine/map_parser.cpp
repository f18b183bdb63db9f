#include "engine/map_parser.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/decimal.hpp"
#include "engine/error.hpp"
#include "engine/unicode.hpp"

namespace tarvik {

namespace {

// The patterns are matched by hand: each has one literal prefix followed by
// classes that cannot overlap their successor, so at any start position the
// match is decided in one forward pass without backtracking.

// Byte length of the run of scalars satisfying `in_class` that starts at `offset`.
template <class Pred>
std::size_t run_length(std::string_view text, std::size_t offset, Pred in_class) {
    std::size_t end = offset;
    while (end < text.size()) {
        const DecodedScalar s = decode_utf8_at(text, end);
        if (!in_class(s.value)) break;
        end += s.size;
    }
    return end - offset;
}

std::size_t digit_run(std::string_view text, std::size_t offset) {
    return run_length(text, offset, is_decimal_digit);
}

// "rows (\d+)\s+cols (\d+)", leftmost match.
bool find_rows_cols(std::string_view text, std::string_view& rows, std::string_view& cols) {
    constexpr std::string_view kRows = "rows ";
    constexpr std::string_view kCols = "cols ";
    for (std::size_t at = text.find(kRows); at != std::string_view::npos; at = text.find(kRows, at + 1)) {
        const std::size_t rows_at = at + kRows.size();
        const std::size_t rows_len = digit_run(text, rows_at);
        if (rows_len == 0) continue;
        std::size_t p = rows_at + rows_len;
        const std::size_t blank = run_length(text, p, is_white_space);
        if (blank == 0) continue;
        p += blank;
        if (text.substr(p, kCols.size()) != kCols) continue;
        const std::size_t cols_at = p + kCols.size();
        const std::size_t cols_len = digit_run(text, cols_at);
        if (cols_len == 0) continue;
        rows = text.substr(rows_at, rows_len);
        cols = text.substr(cols_at, cols_len);
        return true;
    }
    return false;
}

// "players (\d+)", leftmost match.
bool find_players(std::string_view text, std::string_view& players) {
    constexpr std::string_view kPlayers = "players ";
    for (std::size_t at = text.find(kPlayers); at != std::string_view::npos; at = text.find(kPlayers, at + 1)) {
        const std::size_t len = digit_run(text, at + kPlayers.size());
        if (len == 0) continue;
        players = text.substr(at + kPlayers.size(), len);
        return true;
    }
    return false;
}

// Digits of a header number quoted in an error message; a longer number is
// cut (at a character boundary) and ends in "...".
constexpr std::size_t kQuotedDigits = 64;

[[noreturn]] void number_error(std::string_view digits, const char* kind) {
    std::string message = "Invalid map: cannot parse number '";
    if (digits.size() <= kQuotedDigits) {
        message.append(digits);
    } else {
        std::size_t cut = 0;
        while (cut < digits.size()) {
            const std::size_t next = cut + decode_utf8_at(digits, cut).size;
            if (next > kQuotedDigits) break;
            cut = next;
        }
        message.append(digits.substr(0, cut));
        message += "...";
    }
    message += "': ";
    message += kind;
    throw EngineError(std::move(message));
}

// Plain ASCII decimal; the pattern's \d also lets other scripts' digits through.
std::uint64_t to_number(std::string_view digits) {
    std::uint64_t value = 0;
    for (std::size_t pos = 0; pos < digits.size();) {
        const DecodedScalar s = decode_utf8_at(digits, pos);
        pos += s.size;
        if (s.value < U'0' || s.value > U'9') number_error(digits, "invalid digit");
        if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
            __builtin_add_overflow(value, static_cast<std::uint64_t>(s.value - U'0'), &value)) {
            number_error(digits, "number too large");
        }
    }
    return value;
}

// A cell index can pass 2^64 - 1 (a row far below a wide grid): the digits
// above the last 19 first, then those 19.
std::string to_decimal(unsigned __int128 value) {
    if (value <= UINT64_MAX) return std::string(Decimal(static_cast<std::uint64_t>(value)).text());
    constexpr std::uint64_t kSplit = 10'000'000'000'000'000'000u;
    std::string text = to_decimal(value / kSplit);
    const Decimal low(static_cast<std::uint64_t>(value % kSplit));
    text.append(19 - low.text().size(), '0');
    text += low.text();
    return text;
}

// One row's content (the capture of "m (.*)"), placed as grid row `row`.
void place_row(Map& map, AntIdSource& ids, std::string_view content, std::uint64_t row) {
    // Trim white space at both ends: find the bytes of the first and last
    // non-blank scalars.
    std::size_t first = content.size();
    std::size_t last = content.size();
    for (std::size_t pos = 0; pos < content.size();) {
        const DecodedScalar s = decode_utf8_at(content, pos);
        if (!is_white_space(s.value)) {
            if (first == content.size()) first = pos;
            last = pos + s.size;
        }
        pos += s.size;
    }

    const unsigned __int128 row_start = static_cast<unsigned __int128>(row) * map.cols();
    std::uint64_t k = 0;
    for (std::size_t pos = first; pos < last; ++k) {
        const DecodedScalar s = decode_utf8_at(content, pos);
        const char32_t c = s.value;
        const bool known = c == U'.' || c == U'%' || c == U'*' || (c >= U'0' && c <= U'9') ||
                           (c >= U'a' && c <= U'j') || (c >= U'A' && c <= U'J');
        if (!known) throw EngineError("Invalid character value: " + std::string(content.substr(pos, s.size)));
        pos += s.size;
        if (c == U'.') continue;  // land: nothing to place, so never out of range

        const unsigned __int128 index = row_start + k;
        if (index >= map.cell_count()) {
            throw EngineError("Cell index out of range: the grid has " + std::to_string(map.cell_count()) +
                              " cells but the index is " + to_decimal(index));
        }
        const auto i = static_cast<std::uint64_t>(index);
        if (c == U'%') {
            map.place_water(i);
        } else if (c == U'*') {
            map.place_food(i);
        } else if (c >= U'0' && c <= U'9') {
            map.place_hill(i, static_cast<std::uint8_t>(c - U'0'), true);
        } else if (c >= U'a' && c <= U'j') {
            map.place_ant(i, ids.next(), static_cast<std::uint8_t>(c - U'a'), true);
        } else {
            const auto player = static_cast<std::uint8_t>(c - U'A');
            map.place_ant_on_hill(i, ids.next(), player, true, player, true);
        }
    }
}

}  // namespace

Map parse_map(std::string_view text, AntIdSource& ids) {
    std::string_view rows_digits;
    std::string_view cols_digits;
    if (!find_rows_cols(text, rows_digits, cols_digits)) {
        throw EngineError("Invalid map: missing required value 'rows' and 'cols'");
    }
    const std::uint64_t rows = to_number(rows_digits);
    const std::uint64_t cols = to_number(cols_digits);

    std::string_view players_digits;
    if (!find_players(text, players_digits)) throw EngineError("Invalid map: missing required value 'players'");
    const std::uint64_t players = to_number(players_digits);

    Map map(rows, cols, players);

    // "m (.*)": every match is one row; "." stops only at a line feed, and the
    // next search resumes where the match ended.
    constexpr std::string_view kRow = "m ";
    std::uint64_t row = 0;
    std::size_t at = text.find(kRow);
    while (at != std::string_view::npos) {
        const std::size_t begin = at + kRow.size();
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        place_row(map, ids, text.substr(begin, end - begin), row++);
        at = text.find(kRow, end);
    }
    return map;
}

}  // namespace tarvik
