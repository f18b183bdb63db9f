#pragma once
// The console picture of a game: header, one coloured line per player, board.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/blocking_io.hpp"
#include "engine/map.hpp"

namespace tarvik {

// Console colours. Players 0-9 have one each; the order matches player numbers.
enum class Color : std::uint8_t {
    Red, Green, Blue, Yellow, Magenta, Cyan, DarkRed, DarkGreen, DarkMagenta, DarkYellow,
    DarkBlue, Grey, White,
};

// 256-colour palette number of a colour.
std::uint8_t palette_number(Color color) noexcept;
// The player's colour; throws EngineError("Invalid player number") from 10 on.
Color player_color(std::uint64_t player);
// The colour a cell's entity is drawn in (the cell must not be empty).
Color cell_color(const Cell& cell);
// The character a cell's entity is drawn as (the cell must not be empty).
char cell_symbol(const Cell& cell) noexcept;

// How colour sequences are written; decided once per process by the caller.
enum class ColorMode { Ansi, NoColor };

struct BoardView {
    const Map& map;
    std::uint64_t turn;
    const std::vector<std::uint64_t>& scores;
    const std::vector<std::uint64_t>& live_ants;
    const std::vector<std::uint64_t>& hive;
};

// Appends the picture's bytes to `out`. Throws EngineError("Invalid player
// number") at player 10 or above; `out` then holds everything before it.
void render_board(const BoardView& view, ColorMode mode, std::string& out);

// Renders the picture and writes it to file descriptor 1 with as few writes
// as possible; what was rendered before a failure is written too. Throws
// EngineError on a render failure or when the write fails; blocking calls go
// through `io`, and what its hooks throw propagates.
void draw_board(const BoardView& view, ColorMode mode, BlockingCalls& io = no_blocking_hooks());

// The colour mode for this process's environment (NO_COLOR set and non-empty).
ColorMode color_mode_from_environment();

}  // namespace tarvik
