/*
 * Maps each entity kind to its display text; an empty cell, the only kind without a name, yields
 * an empty view.
 */
#include "engine/entities.hpp"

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

}  // namespace tarvik
