// The console picture: exact bytes, colour modes, failures and the write to fd 1.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>

#include "check.hpp"
#include "engine/console.hpp"
#include "engine/error.hpp"

using namespace tarvik;

namespace {

// Every ant placed in these tests carries this same default id.
const AntId kId{};

// 2 x 4:  A X . .      ant of 0 on its hill, razed hill of 1, dead ant, land
//         * % b 0      food, water, ant of 1, hill of 0
struct SmallBoard {
    // Two rows, four columns and two players. Cells are numbered row by row, so index 5 is row 1,
    // column 1.
    Map map{2, 4, 2};
    std::vector<std::uint64_t> scores{3, 10};
    std::vector<std::uint64_t> ants{1, 1};
    std::vector<std::uint64_t> hive{0, 2};
    SmallBoard() {
        map.place_ant_on_hill(0, kId, 0, true, 0, true);
        map.place_hill(1, 1, false);
        map.place_ant(2, kId, 1, false);
        map.place_food(4);
        map.place_water(5);
        map.place_ant(6, kId, 1, true);
        map.place_hill(7, 0, true);
    }
    // Turn 12 and the per-player vectors supply the header lines of the expected text.
    BoardView view() const { return BoardView{map, 12, scores, ants, hive}; }
};

// Both expected texts share the same printable characters and newlines; they differ only in the
// escape sequences wrapped around each player line and each cell.
const char* const kSmallBoardAnsi =
    "\x1b[2J\x1b[?25lPlayers: 2\nTurn: 12"
    "\x1b[38;5;9m\nPlayer 0: Score = 3, Ants = 1, Hive = 0\x1b[39m"
    "\x1b[38;5;10m\nPlayer 1: Score = 10, Ants = 1, Hive = 2\x1b[39m"
    "\n\n"
    "\x1b[38;5;9mA\x1b[39m\x1b[38;5;10mX\x1b[39m\x1b[38;5;15m.\x1b[39m\x1b[39m.\x1b[39m\n"
    "\x1b[38;5;7m*\x1b[39m\x1b[38;5;4m%\x1b[39m\x1b[38;5;10mb\x1b[39m\x1b[38;5;9m0\x1b[39m\n";

const char* const kSmallBoardNoColor =
    "\x1b[2J\x1b[?25lPlayers: 2\nTurn: 12"
    "\x1b[m\nPlayer 0: Score = 3, Ants = 1, Hive = 0\x1b[m"
    "\x1b[m\nPlayer 1: Score = 10, Ants = 1, Hive = 2\x1b[m"
    "\n\n"
    "\x1b[mA\x1b[m\x1b[mX\x1b[m\x1b[m.\x1b[m\x1b[m.\x1b[m\n"
    "\x1b[m*\x1b[m\x1b[m%\x1b[m\x1b[mb\x1b[m\x1b[m0\x1b[m\n";

// Renders into `out`; returns the EngineError message, or nothing.
std::optional<std::string> render_error(const BoardView& view, ColorMode mode, std::string& out) {
    try {
        // When rendering fails, `out` keeps the part written before the failure, which the failure
        // tests compare.
        render_board(view, mode, out);
    } catch (const EngineError& e) {
        return e.message();
    }
    return std::nullopt;
}

std::string read_file(const std::string& path) {
    // Binary mode keeps the bytes exact, with no newline translation.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `draw` with file descriptor 1 pointing at `path`; returns its EngineError message.
std::optional<std::string> with_stdout_at(const std::string& path, const std::function<void()>& draw) {
    // Both C++ and C buffers are flushed so that earlier output goes to the real stdout and not
    // into the file.
    std::cout.flush();
    std::fflush(stdout);
    // A duplicate of fd 1, used to put stdout back after drawing.
    const int saved = ::dup(1);
    // O_TRUNC empties the file, so each call sees only its own output.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(fd, 1);
    ::close(fd);
    std::optional<std::string> message;
    // EngineError is caught before fd 1 is restored, so the failing cases still get stdout back.
    try {
        draw();
    } catch (const EngineError& e) {
        message = e.message();
    }
    ::dup2(saved, 1);
    ::close(saved);
    return message;
}

}  // namespace

TEST(board_bytes_in_both_modes) {
    const SmallBoard board;
    const struct {
        ColorMode mode;
        const char* expected;
    } cases[] = {{ColorMode::Ansi, kSmallBoardAnsi}, {ColorMode::NoColor, kSmallBoardNoColor}};
    for (const auto& c : cases) {
        // Starting with "kept" shows that render_board appends to `out` instead of replacing it.
        std::string out = "kept";
        CHECK(!render_error(board.view(), c.mode, out));
        CHECK_EQ(out, "kept" + std::string(c.expected));
    }
}

TEST(board_without_players_or_entities) {
    const Map map(2, 3, 0);
    const std::vector<std::uint64_t> none;
    std::string out;
    // With no players there are no player lines; each of the 2 x 3 land cells is wrapped in the
    // same sequence.
    render_board(BoardView{map, 0, none, none, none}, ColorMode::Ansi, out);
    const std::string land = "\x1b[39m.\x1b[39m";
    CHECK_EQ(out, "\x1b[2J\x1b[?25lPlayers: 0\nTurn: 0\n\n" + land + land + land + "\n" + land + land + land + "\n");
}

TEST(board_player_ten_fails_in_header) {
    const Map map(1, 1, 11);
    std::vector<std::uint64_t> scores, ants, hive;
    for (std::uint64_t p = 0; p < 11; ++p) {
        scores.push_back(p);
        ants.push_back(1);
        hive.push_back(0);
    }
    const char* const palette[] = {"9", "10", "12", "11", "13", "14", "1", "2", "5", "3"};
    std::string expected = "\x1b[2J\x1b[?25lPlayers: 11\nTurn: 5";
    for (std::uint64_t p = 0; p < 10; ++p) {
        expected += std::string("\x1b[38;5;") + palette[p] + "m\nPlayer " + std::to_string(p) +
                    ": Score = " + std::to_string(p) + ", Ants = 1, Hive = 0\x1b[39m";
    }
    std::string out;
    // Eleven players but only ten colours: lines for players 0 to 9 are written, then the eleventh
    // fails, so `out` holds exactly those ten lines.
    CHECK(render_error(BoardView{map, 5, scores, ants, hive}, ColorMode::Ansi, out) ==
          std::optional<std::string>("Invalid player number"));
    CHECK_EQ(out, expected);
}

TEST(board_entity_of_player_ten_fails_mid_board) {
    // Food, a dead ant of player 10 (white, no failure), then the failing cell.
    const std::function<void(Map&)> failing[] = {
        [](Map& m) { m.place_hill(2, 10, true); },
        [](Map& m) { m.place_hill(2, 10, false); },
        [](Map& m) { m.place_ant(2, kId, 10, true); },
        [](Map& m) { m.place_ant_on_hill(2, kId, 10, true, 0, true); },
    };
    // The header, then food at cell 0 and the dead ant at cell 1; the failure at cell 2 stops
    // output before the water at cell 3.
    const std::string expected = "\x1b[2J\x1b[?25lPlayers: 1\nTurn: 3"
                                 "\x1b[38;5;9m\nPlayer 0: Score = 1, Ants = 0, Hive = 0\x1b[39m\n\n"
                                 "\x1b[38;5;7m*\x1b[39m\x1b[38;5;15m.\x1b[39m";
    // The counts come from the view, not the map: "Ants = 0" is printed although ants sit on the
    // board.
    const std::vector<std::uint64_t> one{1}, zero{0};
    for (const auto& place : failing) {
        Map map(1, 4, 1);
        map.place_food(0);
        map.place_ant(1, kId, 10, false);
        place(map);
        map.place_water(3);
        std::string out;
        CHECK(render_error(BoardView{map, 3, one, zero, zero}, ColorMode::Ansi, out) ==
              std::optional<std::string>("Invalid player number"));
        CHECK_EQ(out, expected);
    }
}

TEST(draw_board_writes_to_fd_1) {
    struct TempDir {
        std::filesystem::path path;
        TempDir() {
            // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable
            // array.
            char name[] = "/tmp/tarvik-console-XXXXXX";
            path = ::mkdtemp(name);
        }
        // The directory is removed when the test ends, whatever the checks found.
        ~TempDir() { std::filesystem::remove_all(path); }
    } dir;
    const std::string path = (dir.path / "stdout").string();
    const SmallBoard board;

    CHECK(!with_stdout_at(path, [&] { draw_board(board.view(), ColorMode::Ansi); }));
    CHECK_EQ(read_file(path), std::string(kSmallBoardAnsi));

    // A render failure still writes what came before it.
    Map bad(1, 2, 1);
    bad.place_water(0);
    bad.place_hill(1, 10, true);
    const std::vector<std::uint64_t> one{1};
    const BoardView bad_view{bad, 0, one, one, one};
    std::string prefix;
    (void)render_error(bad_view, ColorMode::NoColor, prefix);
    CHECK(with_stdout_at(path, [&] { draw_board(bad_view, ColorMode::NoColor); }) ==
          std::optional<std::string>("Invalid player number"));
    CHECK_EQ(read_file(path), prefix);

    // Every write to /dev/full fails with ENOSPC, and the message carries the system's error text.
    CHECK(with_stdout_at("/dev/full", [&] { draw_board(board.view(), ColorMode::Ansi); }) ==
          std::optional<std::string>("Failed to write to standard output: No space left on device"));
}

TEST(color_mode_follows_no_color) {
    const char* original = std::getenv("NO_COLOR");
    // The environment is process-wide, so the original value is saved here and put back at the
    // end.
    const std::optional<std::string> saved = original ? std::optional<std::string>(original) : std::nullopt;
    const struct {
        const char* value;  // nullptr: unset
        ColorMode mode;
    } cases[] = {{nullptr, ColorMode::Ansi}, {"", ColorMode::Ansi}, {"1", ColorMode::NoColor}};
    for (const auto& c : cases) {
        if (c.value) {
            ::setenv("NO_COLOR", c.value, 1);
        } else {
            ::unsetenv("NO_COLOR");
        }
        CHECK(color_mode_from_environment() == c.mode);
    }
    if (saved) {
        ::setenv("NO_COLOR", saved->c_str(), 1);
    } else {
        ::unsetenv("NO_COLOR");
    }
}

TEST(symbols_and_colours) {
    Map map(1, 8, 11);
    map.place_hill(0, 3, false);
    map.place_ant(1, kId, 4, false);
    map.place_ant_on_hill(2, kId, 2, true, 2, true);
    map.place_ant(3, kId, 2, true);
    map.place_hill(4, 7, true);
    map.place_water(5);
    map.place_food(6);
    // Each character pairs with the cell of the same index above: the dead ant at 1 shows '.', and
    // player 2's ant shows 'C' on its hill and 'c' away from it.
    const std::string expected = "X.Cc7%*";
    for (std::uint64_t i = 0; i < expected.size(); ++i) CHECK_EQ(cell_symbol(map.cell(i)), expected[i]);

    CHECK(cell_color(map.cell(0)) == Color::Yellow);  // a razed hill keeps its player's colour
    CHECK(cell_color(map.cell(1)) == Color::White);
    CHECK(cell_color(map.cell(2)) == Color::Blue);
    CHECK(cell_color(map.cell(4)) == Color::DarkGreen);
    CHECK(cell_color(map.cell(5)) == Color::DarkBlue);
    CHECK(cell_color(map.cell(6)) == Color::Grey);
    const int palette[] = {9, 10, 12, 11, 13, 14, 1, 2, 5, 3};
    for (int p = 0; p < 10; ++p) CHECK_EQ(int{palette_number(player_color(static_cast<std::uint64_t>(p)))}, palette[p]);
    CHECK_EQ(int{palette_number(Color::DarkBlue)}, 4);
    CHECK_EQ(int{palette_number(Color::Grey)}, 7);
    CHECK_EQ(int{palette_number(Color::White)}, 15);

    // Player 10: hills (razed or not) and live ants fail; a dead ant is white.
    const auto color_error = [&](std::uint64_t i) -> std::string {
        try {
            (void)cell_color(map.cell(i));
        } catch (const EngineError& e) {
            return e.message();
        }
        return "no error";
    };
    // Cell 0 receives each new placement in turn.
    map.place_hill(0, 10, true);
    CHECK_EQ(color_error(0), std::string("Invalid player number"));
    map.place_hill(0, 10, false);
    CHECK_EQ(color_error(0), std::string("Invalid player number"));
    map.place_ant(0, kId, 10, true);
    CHECK_EQ(color_error(0), std::string("Invalid player number"));
    // The same player-10 ant, now dead, renders white instead of throwing.
    map.set_alive(0, false);
    CHECK(cell_color(map.cell(0)) == Color::White);
}
