#include "native/turn_view.hpp"

namespace tarvik::native {

void TurnView::read_ants(const Map& map, bool dead_leave) {
    live_.resize(map.players());
    for (std::vector<std::uint64_t>& cells : live_) cells.clear();
    dead_.clear();
    map.ants().for_each([&](std::uint64_t index) {
        const Cell& cell = map.cell(index);
        if (!cell.alive()) {
            // Dead ants that stay on the grid are seen there.
            if (dead_leave) dead_.push_back(DeadAnt{index, cell.player});
        } else if (cell.player < live_.size()) {  // the engine checks every ant's player at start
            live_[cell.player].push_back(index);
        }
    });
}

}  // namespace tarvik::native
