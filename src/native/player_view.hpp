#pragma once
// One player's view of a snapshot, in plain C++: the player's live ants and
// the union of their fields of vision, each entity once, in row-major order
// with a hill before the ant standing on it. No interpreter inside.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/state.hpp"

namespace tarvik::native {

// Marks entities already taken for one view; reused from view to view so
// that no view clears or allocates a grid-sized buffer.
class SeenMarks {
public:
    // Starts a new view of a grid of `cells` cells: every entity unmarked.
    // The buffer is allocated at the first view (two marks per cell).
    void next_view(std::uint64_t cells);
    // Marks `key`; false when it was already marked in this view.
    bool mark(std::uint64_t key) noexcept {
        if (stamps_[key] == epoch_) return false;
        stamps_[key] = epoch_;
        return true;
    }

private:
    std::vector<std::uint32_t> stamps_;
    std::uint32_t epoch_ = 0;
};

// The entities player `player` sees in `state` (pointers into `state.seen`),
// in view order. `cols` and `cells` describe the grid.
std::vector<const EntityView*> visible_entities(const Snapshot& state, std::uint64_t player, std::uint64_t cols,
                                                std::uint64_t cells, SeenMarks& marks);

// Appends the bot protocol's turn message for `player` (one JSON object and
// a newline) to `out`.
void append_turn_message(const Snapshot& state, std::uint64_t player,
                         const std::vector<const EntityView*>& seen, std::string& out);

}  // namespace tarvik::native
