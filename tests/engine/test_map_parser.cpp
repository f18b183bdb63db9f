// Map text: the three patterns, row placement, and every failure with its
// exact message and in the order the checks run.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "check.hpp"
#include "engine/console.hpp"
#include "engine/error.hpp"
#include "engine/map_parser.hpp"
#include "engine/unicode.hpp"

using namespace tarvik;
using namespace std::string_literals;

namespace {

// Each grid row as its symbols ('.' for land), rows separated by '/'.
// An ant on anything but its own intact hill shows as '?'.
std::string layout(const Map& map) {
    std::string out;
    if (map.cell_count() == 0) return out;
    for (std::uint64_t r = 0; r < map.rows(); ++r) {
        if (r != 0) out += '/';
        for (std::uint64_t c = 0; c < map.cols(); ++c) {
            const Cell& cell = map.cell(map.index(r, c));
            if (cell.empty()) {
                out += '.';
            } else if (cell.is_ant() && cell.on_hill() && (cell.hill_player != cell.player || !cell.hill_alive())) {
                out += '?';
            } else {
                out += cell_symbol(cell);
            }
        }
    }
    return out;
}

std::string parse_error(std::string_view text) {
    AntIdSource ids;
    try {
        (void)parse_map(text, ids);
    } catch (const EngineError& e) {
        return e.message();
    }
    return "parsed";
}

constexpr std::string_view kExample = "rows 3\ncols 5\nplayers 2\nm %.*.%\nm .a0b.\nm %...%\n";

}  // namespace

TEST(parses_example_map) {
    AntIdSource ids;
    const Map map = parse_map(kExample, ids);
    CHECK_EQ(map.rows(), std::uint64_t{3});
    CHECK_EQ(map.cols(), std::uint64_t{5});
    CHECK_EQ(map.players(), std::uint64_t{2});
    CHECK_EQ(layout(map), std::string("%.*.%/.a0b./%...%"));
    CHECK(map.cell(map.index(1, 1)).alive() && map.cell(map.index(1, 2)).alive());
    CHECK_EQ(map.ants().count(), std::uint64_t{2});
    CHECK_EQ(map.food().count(), std::uint64_t{1});
    CHECK_EQ(map.hill_sites().count(), std::uint64_t{1});

    // Every parse draws fresh version-4 ids.
    const Map again = parse_map(kExample, ids);
    std::set<std::string> texts;
    for (const Map* m : {&map, &again}) {
        m->ants().for_each([&](std::uint64_t i) {
            const std::string text = ant_id_text(m->ant_id(m->cell(i)));
            CHECK_EQ(text[14], '4');
            texts.insert(text);
        });
    }
    CHECK_EQ(texts.size(), std::size_t{4});
}

TEST(capital_letter_is_an_ant_on_its_own_hill) {
    AntIdSource ids;
    const Map map = parse_map("rows 1 cols 2 players 10\nm Jb", ids);
    const Cell& ant = map.cell(0);
    CHECK(ant.is_ant() && ant.alive() && ant.player == 9);
    CHECK(ant.on_hill() && ant.hill_alive() && ant.hill_player == 9);
    CHECK(map.hill_sites().test(0) && map.ants().test(0) && map.ants().test(1));
}

TEST(layouts) {
    struct Case {
        std::string text;
        std::uint64_t rows, cols, players;
        std::string layout;
    };
    const Case cases[] = {
        // rows and cols on one line; header lines in any order, anywhere.
        {"rows 3 cols 5 players 2\nm %.*.%\nm .a0b.\nm %...%", 3, 5, 2, "%.*.%/.a0b./%...%"},
        {"m %.*.%\r\nm .a0b.\r\nplayers 2\r\nrows 3\r\ncols 5\r\nm %...%\r\n", 3, 5, 2, "%.*.%/.a0b./%...%"},
        {"rows 3 \t\n\n cols 5 players 2", 3, 5, 2, "...../...../....."},
        {"rows 2\ncols 3\nplayers 1\nm    %\nm \t*  \t", 2, 3, 1, "%../*.."},  // rows trimmed
        {"rows 2 cols 3 players 3\nm a.b", 2, 3, 3, "a.b/..."},              // players as written
        {"rows 2 cols 3 players 1\nm %**.*\nm", 2, 3, 1, "%**/.*."},          // a row runs on
        {"rows 1 cols 2 players 1\nm .....", 1, 2, 1, ".."},                 // dots past the end
        {"rows 2 cols 1 players 1\nm .*\nm a", 2, 1, 1, "./a"},              // later entity wins
        {"rows 1 cols 1 players 1\nrows 2 cols 2\nplayers 4", 1, 1, 1, "."},  // first header counts
        {"rows  9 cols 9\nrows 1 cols 2 players  7 players 1", 1, 2, 1, ".."},  // skipped near-misses
        {"rows 18446744073709551615 cols 0 players 0", 18446744073709551615u, 0, 0, ""},
        {"rows 0 cols 3 players 1\nm ...", 0, 3, 1, ""},
        // Non-ASCII white space is \s and is trimmed; only a line feed ends a row.
        {"rows 1\u3000\u0085cols 3 players 1\nm \u00A0%\u2028\u3000\n", 1, 3, 1, "%.."},
        {"rows 2 cols 3 players 1\nmm %\nm *", 2, 3, 1, "%../*.."},  // second "m " of "mm " starts the row
    };
    for (const Case& c : cases) {
        AntIdSource ids;
        std::string got = "error";
        try {
            const Map map = parse_map(c.text, ids);
            CHECK_EQ(map.rows(), c.rows);
            CHECK_EQ(map.cols(), c.cols);
            CHECK_EQ(map.players(), c.players);
            got = layout(map);
        } catch (const EngineError& e) {
            got = "error: " + e.message();
        }
        if (got != c.layout) ::check::fail(__FILE__, __LINE__, "layout of [" + c.text + "]: " + got);
    }
}

TEST(failures) {
    const std::string kHead = "rows 1 cols 3 players 1\n";
    const std::string kMissingRowsCols = "Invalid map: missing required value 'rows' and 'cols'";
    const std::string kMissingPlayers = "Invalid map: missing required value 'players'";
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"", kMissingRowsCols},
        {"rows  3\ncols 5\nplayers 2", kMissingRowsCols},   // two blanks after the keyword
        {"rows 3\ncols  5\nplayers 2", kMissingRowsCols},
        {"rows 3 x cols 5\nplayers 2", kMissingRowsCols},   // only white space between
        {"rows \u0663 cols\u00A05 players 2", kMissingRowsCols},
        {"rows 3 cols 5\nplayers  2", kMissingPlayers},
        {"rows 3 cols 5\nm x\nm y", kMissingPlayers},       // reported before the rows are read

        // Numbers: ASCII only, checked digit by digit, rows before cols before players.
        {"rows 100000000000000000000 cols 1 players 1",
         "Invalid map: cannot parse number '100000000000000000000': number too large"},
        {"rows 18446744073709551616 cols 1 players 1",
         "Invalid map: cannot parse number '18446744073709551616': number too large"},
        {"rows \u0663 cols 5 players 1", "Invalid map: cannot parse number '\u0663': invalid digit"},
        {"rows 1\u0663999999999999999999999 cols 1 players 1",
         "Invalid map: cannot parse number '1\u0663999999999999999999999': invalid digit"},
        {"rows 99999999999999999999\u0663 cols 1 players 1",
         "Invalid map: cannot parse number '99999999999999999999\u0663': number too large"},
        {"rows \uFF11 cols 99999999999999999999", "Invalid map: cannot parse number '\uFF11': invalid digit"},
        {"rows 1 cols 2\u0664 players 1", "Invalid map: cannot parse number '2\u0664': invalid digit"},
        {"rows 1 cols 1 players \U0001D7D9", "Invalid map: cannot parse number '\U0001D7D9': invalid digit"},
        {"players 1 rows 1 cols 99999999999999999999", "Invalid map: cannot parse number '99999999999999999999': number too large"},

        // Capacity, checked once the header is complete and before any row.
        {"rows 9223372036854775808 cols 4\nplayers 1\nm x",
         "Capacity overflow: a grid of 9223372036854775808 rows and 4 columns cannot be allocated"},
        {"rows 4294967296 cols 1073741824\nplayers 1",
         "Capacity overflow: a grid of 4294967296 rows and 1073741824 columns cannot be allocated"},
        {"rows 9223372036854775808 cols 4", kMissingPlayers},

        // Characters: any scalar outside the table, reported as written.
        {kHead + "m %.% *", "Invalid character value:  "},
        {kHead + "m %\u3000%", "Invalid character value: \u3000"},
        {kHead + "m %\r%\r\n", "Invalid character value: \r"},
        {kHead + "m %\u2028%", "Invalid character value: \u2028"},
        {kHead + "m %"s + '\0' + "%", "Invalid character value: "s + '\0'},
        {kHead + "m k", "Invalid character value: k"},
        {kHead + "m K", "Invalid character value: K"},
        {kHead + "m X", "Invalid character value: X"},
        {kHead + "m \U0001F41C", "Invalid character value: \U0001F41C"},
        {kHead + "m m %", "Invalid character value: m"},            // the row runs to the line feed
        {kHead + "# my team mates\nm %", "Invalid character value: m"},  // "m " inside words
        {kHead + "m %x\nm y", "Invalid character value: x"},        // first one, row by row
        {kHead + "m ...x", "Invalid character value: x"},           // before any range check

        // Range: entity characters only, the index counted without overflow.
        {kHead + "m ..%", "parsed"},
        {kHead + "m ...%", "Cell index out of range: the grid has 3 cells but the index is 3"},
        {kHead + "m \nm a", "Cell index out of range: the grid has 3 cells but the index is 3"},
        {kHead + "m ...%\nm x", "Cell index out of range: the grid has 3 cells but the index is 3"},
        {"rows 1 cols 2 players 1\nm ..%", "Cell index out of range: the grid has 2 cells but the index is 2"},
        {"rows 0 cols 0 players 1\nm *", "Cell index out of range: the grid has 0 cells but the index is 0"},
        {"rows 0 cols 18446744073709551615 players 1\nm .\nm .\nm %",
         "Cell index out of range: the grid has 0 cells but the index is 36893488147419103230"},
    };
    for (const Case& c : cases) {
        const std::string got = parse_error(c.text);
        if (got != c.message) ::check::fail(__FILE__, __LINE__, "[" + c.text + "] gave [" + got + "]");
    }
}

TEST(unicode_classes) {
    // Every script's decimal digits, not letters or other numbers.
    for (char32_t c : {U'0', U'9', U'\u0660', U'\u0669', U'\u0966', U'\uFF10', U'\U0001D7CE', U'\U0001D7FF',
                       U'\U0001FBF9'}) {
        CHECK(is_decimal_digit(c));
    }
    for (char32_t c : {U'/', U':', U'a', U'\u00B2', U'\u2460', U'\u065F', U'\u066A', U'\u2167', U'\U0001FBFA',
                       U'\U0010FFFF'}) {
        CHECK(!is_decimal_digit(c));
    }
    for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
                       U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
        CHECK(is_white_space(c));
    }
    for (char32_t c : {U'\0', U'\x08', U'\x0E', U'\x1C', U'\x1F', U'\u0084', U'\u180E', U'\u200B', U'\u2060',
                       U'\uFEFF'}) {
        CHECK(!is_white_space(c));
    }
    const std::string text = "a\u00E9\u20AC\U0001F41C";
    const char32_t values[] = {U'a', U'\u00E9', U'\u20AC', U'\U0001F41C'};
    std::size_t offset = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const DecodedScalar s = decode_utf8_at(text, offset);
        CHECK(s.value == values[i]);
        CHECK_EQ(s.size, i + 1);
        offset += s.size;
    }
    // Malformed bytes step one at a time.
    for (std::string bad : {"\x80"s, "\xC0\xAF"s, "\xE0\x80\x80"s, "\xED\xA0\x80"s, "\xF4\x90\x80\x80"s, "\xE2\x82"s}) {
        const DecodedScalar s = decode_utf8_at(bad, 0);
        CHECK(s.value == U'\uFFFD' && s.size == 1);
    }
}
