/*
 * Composes the console picture of a game into one string and writes it to standard output.
 * render_board appends a clear-screen and cursor-hide sequence, then a header with player count
 * and turn. It then writes one coloured line per player with score, ants and hive, followed by the
 * grid row by row. Painter emits 256-colour foreground codes, or in NoColor mode a plain attribute
 * reset in place of every colour change. draw_board still writes a partly rendered picture before
 * letting the render error propagate.
 */
#include "engine/console.hpp"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/decimal.hpp"
#include "engine/error.hpp"

namespace tarvik {

std::uint8_t palette_number(Color color) noexcept {
    // Indexed by the Color's underlying value, so the entries follow the enum's declaration order,
    // one per colour, 13 in all.
    static constexpr std::uint8_t kPalette[] = {9, 10, 12, 11, 13, 14, 1, 2, 5, 3, 4, 7, 15};
    return kPalette[static_cast<std::uint8_t>(color)];
}

Color player_color(std::uint64_t player) {
    // Players 0 to 9 map directly onto the first ten enum values, which are the player colours.
    if (player >= 10) throw EngineError("Invalid player number");
    return static_cast<Color>(player);
}

Color cell_color(const Cell& cell) {
    switch (cell.kind) {
        case EntityKind::Water: return Color::DarkBlue;
        case EntityKind::Food: return Color::Grey;
        case EntityKind::Hill: return player_color(cell.player);
        case EntityKind::Ant: return cell.alive() ? player_color(cell.player) : Color::White;
        case EntityKind::Empty: break;
    }
    return Color::White;
}

char cell_symbol(const Cell& cell) noexcept {
    switch (cell.kind) {
        case EntityKind::Water: return '%';
        case EntityKind::Food: return '*';
        // Hills of player 0 upward show as '0', '1' and so on; a dead hill shows as 'X'.
        case EntityKind::Hill: return cell.alive() ? static_cast<char>('0' + cell.player) : 'X';
        case EntityKind::Ant:
            if (!cell.alive()) return '.';
            // Example: a live ant of player 2 shows as 'C' while standing on a hill and 'c'
            // elsewhere.
            return static_cast<char>((cell.on_hill() ? 'A' : 'a') + cell.player);
        case EntityKind::Empty: break;
    }
    return '.';
}

namespace {

constexpr std::string_view kReset = "\x1b[39m";
constexpr std::string_view kPlain = "\x1b[m";  // every colour change when colours are off

class Painter {
public:
    Painter(ColorMode mode, std::string& out) noexcept : mode_(mode), out_(out) {}

    void set(Color color) {
        if (mode_ == ColorMode::NoColor) {
            out_ += kPlain;
            return;
        }
        out_ += "\x1b[38;5;";
        // Example: Color::Blue has palette number 12, so the sequence becomes ESC[38;5;12m.
        append_decimal(out_, palette_number(color));
        out_ += 'm';
    }

    void reset() { out_ += mode_ == ColorMode::NoColor ? kPlain : kReset; }

private:
    ColorMode mode_;
    std::string& out_;
};

std::uint64_t value_of(const std::vector<std::uint64_t>& values, std::uint64_t player) {
    // Each player's values are looked up by number, so every list must cover all the map's
    // players.
    if (player >= values.size()) throw EngineError("Board view lists fewer values than the map has players");
    return values[player];
}

void write_stdout(const std::string& text, BlockingCalls& io) {
    if (const int error = write_all(1, text.data(), text.size(), io); error != 0) {
        throw EngineError(std::string("Failed to write to standard output: ") + std::strerror(error));
    }
}

}  // namespace

void render_board(const BoardView& view, ColorMode mode, std::string& out) {
    const Map& map = view.map;
    Painter paint(mode, out);
    // At most 16 bytes per cell (colour set, symbol, reset) and a line break
    // per row; only a hint, so absurd sizes are left to growth.
    const std::uint64_t cells = map.cell_count();
    // Reserving only for modest sizes keeps the estimate from overflowing or asking for huge
    // memory. Example: a 100 by 100 map with 4 players reserves 64 + 320 + 160000 + 100 = 160484
    // bytes.
    if (cells <= (std::uint64_t{1} << 24) && map.rows() <= (std::uint64_t{1} << 24)) {
        // Header lines are capped at ten, since player_color throws beyond that.
        const std::uint64_t header_players = map.players() < 10 ? map.players() : 10;
        out.reserve(out.size() + 64 + 80 * header_players + 16 * cells + map.rows());
    }

    out += "\x1b[2J\x1b[?25l";
    out += "Players: ";
    append_decimal(out, map.players());
    out += "\nTurn: ";
    append_decimal(out, view.turn);

    for (std::uint64_t p = 0; p < map.players(); ++p) {
        // Colour and all three values are fetched before anything is appended, so a throw leaves
        // no half-written player line.
        const Color color = player_color(p);  // throws from player 10 on
        const std::uint64_t score = value_of(view.scores, p);
        const std::uint64_t ants = value_of(view.live_ants, p);
        const std::uint64_t hive = value_of(view.hive, p);
        paint.set(color);
        out += "\nPlayer ";
        append_decimal(out, p);
        out += ": Score = ";
        append_decimal(out, score);
        out += ", Ants = ";
        append_decimal(out, ants);
        out += ", Hive = ";
        append_decimal(out, hive);
        paint.reset();
    }
    out += "\n\n";

    std::uint64_t index = 0;
    for (std::uint64_t r = 0; r < map.rows(); ++r) {
        for (std::uint64_t c = 0; c < map.cols(); ++c, ++index) {
            const Cell& cell = map.cell(index);
            if (cell.empty()) {
                paint.reset();
                out += '.';
            } else {
                paint.set(cell_color(cell));  // throws for a hill or live ant of player 10 on
                out += cell_symbol(cell);
            }
            // Resetting after every cell keeps a symbol's colour from spilling into the next cell
            // or the line break.
            paint.reset();
        }
        out += '\n';
    }
}

void draw_board(const BoardView& view, ColorMode mode, BlockingCalls& io) {
    std::string out;
    try {
        render_board(view, mode, out);
    } catch (...) {
        // What was composed before the failure still reaches the console;
        // the render failure is the one reported.
        (void)write_all(1, out.data(), out.size(), io);
        throw;
    }
    write_stdout(out, io);
}

ColorMode color_mode_from_environment() {
    const char* no_color = std::getenv("NO_COLOR");
    // An unset or empty NO_COLOR leaves colours on.
    return no_color != nullptr && no_color[0] != '\0' ? ColorMode::NoColor : ColorMode::Ansi;
}

}  // namespace tarvik
