#include "engine/entities.hpp"

#include "engine/error.hpp"

namespace tarvik {

std::string_view entity_name(EntityKind kind) noexcept {
    switch (kind) {
        case EntityKind::Water: return "Water";
        case EntityKind::Food: return "Food";
        case EntityKind::Hill: return "Hill";
        case EntityKind::Ant: return "Ant";
        case EntityKind::Empty: break;
    }
    return "";
}

std::uint8_t palette_number(Color color) noexcept {
    static constexpr std::uint8_t kPalette[] = {9, 10, 12, 11, 13, 14, 1, 2, 5, 3, 4, 7, 15};
    return kPalette[static_cast<std::uint8_t>(color)];
}

Color player_color(std::uint64_t player) {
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
        case EntityKind::Hill: return cell.alive() ? static_cast<char>('0' + cell.player) : 'X';
        case EntityKind::Ant:
            if (!cell.alive()) return '.';
            return static_cast<char>((cell.on_hill() ? 'A' : 'a') + cell.player);
        case EntityKind::Empty: break;
    }
    return '.';
}

}  // namespace tarvik
