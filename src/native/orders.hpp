#pragma once
// Actions as arrays (one value per cell: 0 stay, 1 North, 2 East, 3 South,
// 4 West) become engine orders, merged by the runner's fair rule.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/types.hpp"

namespace tarvik::native {

inline constexpr std::int64_t kActionCount = 5;

// A read-only integer array of any width and signedness, as a buffer gives it.
class ActionArray {
public:
    enum class Type : std::uint8_t { I8, U8, I16, U16, I32, U32, I64, U64 };

    ActionArray() = default;
    ActionArray(const void* data, Type type) : data_(data), type_(type) {}

    bool present() const noexcept { return data_ != nullptr; }
    // The same array from element `offset` on.
    ActionArray from(std::size_t offset) const noexcept;
    std::int64_t at(std::size_t i) const noexcept;
    // Element i in decimal, whatever its type.
    std::string text(std::size_t i) const;
    // Index of the first value outside 0..4 in [begin, end), or `end`.
    std::size_t first_invalid(std::size_t begin, std::size_t end) const noexcept;

private:
    const void* data_ = nullptr;
    Type type_ = Type::I8;
};

// The orders of one player (none when `actions` is absent): for each of its
// live ants (`ants`: their cells in row-major order), the cell's action
// unless it is 0 (stay). A value outside 0..4 is taken as stay: it can only
// appear here if the array was changed after it was checked.
void player_orders(const std::vector<std::uint64_t>& ants, std::uint64_t cols, const ActionArray& actions,
                   std::vector<Action>& out);

// The fair merge for the update that produces turn `turn`: one order of each
// player in turn, starting with player turn mod n, round after round; a player
// whose orders have run out is skipped.
template <class Order>
void merge_orders(const std::vector<std::vector<Order>>& per_player, std::uint64_t turn, std::vector<Order>& merged) {
    merged.clear();
    const std::size_t players = per_player.size();
    if (players == 0) return;
    std::size_t longest = 0;
    for (const std::vector<Order>& orders : per_player) longest = orders.size() > longest ? orders.size() : longest;
    const std::size_t first = static_cast<std::size_t>(turn % players);
    for (std::size_t index = 0; index < longest; ++index) {
        for (std::size_t k = 0; k < players; ++k) {
            const std::vector<Order>& orders = per_player[(first + k) % players];
            if (index < orders.size()) merged.push_back(orders[index]);
        }
    }
}

}  // namespace tarvik::native
