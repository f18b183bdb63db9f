/*
 * Holds a batch of games that share one map text and config and run on a thread pool. The
 * constructor parses a probe game once to fix rows, cols, players and the map features every slot
 * uses. reset builds a fresh game per slot with its own seed; step turns each player's action
 * array into orders, merges them and advances the game. Both then call observe_all to write each
 * player's planes. With keep_outputs on, KeptWrites records which cells went into the last two
 * output arrays per player, so a later write can undo just those cells instead of zeroing the
 * whole block.
 */
#include "native/games.hpp"

#include <cstring>
#include <new>
#include <utility>

#include "engine/error.hpp"
#include "engine/turn.hpp"
#include "native/observation.hpp"

namespace tarvik::native {

GameBatch::GameBatch(std::string map_text, const GameConfig& config, std::size_t count, std::size_t threads)
    : map_text_(std::move(map_text)), config_(config), pool_(threads) {
    // The probe is parsed once and then discarded. A map that cannot be built throws here, so no
    // batch is ever made from it.
    const Game probe(map_text_, config_);
    rows_ = probe.map.rows();
    cols_ = probe.map.cols();
    players_ = probe.players();
    features_ = MapFeatures(probe.map);
    // An impossible count fails as bad_alloc, the same as an allocation failure.
    if (count > slots_.max_size()) throw std::bad_alloc();
    slots_.resize(count);
}

// Two records are kept per player. An array already seen gets its own record back. A new array
// takes the slot `next`, flips `next`, and starts unheld and empty, which forces a full zeroing on
// its first write. With alternating arrays A, B, A, B, each array keeps its own record.
WrittenCells& KeptWrites::of(const void* array) {
    for (int k = 0; k < 2; ++k) {
        if (at[k] == array) return written[k];
    }
    const int k = next;
    next ^= 1;
    at[k] = array;
    written[k].held = false;
    written[k].clear();
    return written[k];
}

void GameBatch::keep_outputs(bool on) {
    keep_outputs_ = on;
    for (Slot& slot : slots_) {
        // Records are discarded on every toggle, since the old ones no longer describe what the
        // arrays hold.
        slot.kept_planes.assign(players_, KeptWrites{});
        slot.kept_masks.assign(players_, KeptWrites{});
    }
}

void GameBatch::observe_all(Slot& slot, std::uint8_t* observations, bool keep) {
    const RadiusShape sight(config_.fov_radius2, rows_);
    const std::size_t n = static_cast<std::size_t>(cells());
    for (std::uint64_t p = 0; p < players_; ++p) {
        std::uint8_t* out = observations != nullptr ? observations + p * kPlaneCount * n : nullptr;
        // Kept path: if this array's record is held, only the cells it lists are undone; otherwise
        // the current planes are zeroed.
        if (out != nullptr && keep) {
            KeptWrites& kept = slot.kept_planes[p];
            WrittenCells& written = kept.of(out);
            const bool held = std::exchange(written.held, false);  // not held until the write is whole
            // Memory planes are updated incrementally only when this same array received this
            // player's last kept write. With two alternating arrays that is false, and
            // write_memory gets no record.
            const bool memory_held = held && std::exchange(kept.last, out) == out;
            if (held) {
                written.undo(out);
            } else {
                std::memset(out, 0, kCurrentPlanes * n);
            }
            written.clear();
            observe_player(slot.game->map, features_, slot.turn, sight, p, out, slot.memory[p], &written);
            write_memory(features_, slot.memory[p], n, out + kCurrentPlanes * n, held,
                         memory_held ? &written : nullptr, kVisible * n);
            kept.last = out;
            written.held = true;
            continue;
        }
        // With no output array the planes go to scratch, so the player's memory is still updated.
        observe_player(slot.game->map, features_, slot.turn, sight, p, out != nullptr ? out : slot.scratch.data(),
                       slot.memory[p]);
        if (out != nullptr) write_memory(features_, slot.memory[p], n, out + kCurrentPlanes * n);
    }
}

void GameBatch::reset(std::size_t i, std::uint64_t seed, std::uint8_t* observations, bool may_keep) {
    Slot& slot = slots_[i];
    // The batch config is copied; only the seed differs from game to game.
    GameConfig config = config_;
    config.seed = seed;
    auto game = std::make_unique<Game>(map_text_, std::move(config));
    start_game(*game);
    TurnView turn;
    turn.read_start(game->map);
    const std::size_t n = static_cast<std::size_t>(cells());
    slot.memory.resize(players_);
    for (PlayerMemory& memory : slot.memory) memory.clear(game->map, features_);
    slot.scratch.resize(kCurrentPlanes * n);
    slot.per_player.resize(players_);
    slot.game = std::move(game);
    slot.turn = std::move(turn);
    // Kept records are created the first time a slot is reset.
    if (slot.kept_planes.size() != players_) {
        slot.kept_planes.assign(players_, KeptWrites{});
        slot.kept_masks.assign(players_, KeptWrites{});
    }
    for (KeptWrites& kept : slot.kept_planes) kept.last = nullptr;  // the memory planes start again
    slot.before.assign(players_, SeatBefore{});
    // Until the first step, result reports a fixed zero-reward result for this slot.
    slot.fresh = true;
    observe_all(slot, observations, may_keep && keep_outputs_);
}

void GameBatch::step(std::size_t i, const ActionArray* actions, std::uint8_t* observations, bool may_keep) {
    Slot& slot = slots_[i];
    if (!slot.game) throw EngineError("game " + std::to_string(i) + " has not been reset");
    if (slot.game->finished()) throw EngineError("game " + std::to_string(i) + " has ended; reset it first");
    for (std::uint64_t p = 0; p < players_; ++p) {
        player_orders(slot.turn.live(p), cols_, actions[p], slot.per_player[p]);
    }
    // Orders are merged for the next turn number, turn + 1.
    merge_orders(slot.per_player, slot.game->turn + 1, slot.merged);
    for (std::uint64_t p = 0; p < players_; ++p) {
        // Snapshot taken before the update: each seat's score, and whether it was in the game. A
        // freshly reset slot counts as in the game.
        slot.before[p] = SeatBefore{slot.game->scores[p], slot.fresh || result(i, RewardKind::Score, p).in_game};
    }
    update_game(*slot.game, slot.merged, slot.turn);
    slot.fresh = false;
    observe_all(slot, observations, may_keep && keep_outputs_);
}

SeatResult GameBatch::result(std::size_t i, RewardKind kind, std::uint64_t p) const noexcept {
    const Slot& slot = slots_[i];
    if (slot.fresh) return SeatResult{0.0, false, false, true};
    return seat_result(kind, *slot.game, p, slot.turn.live(p).size(), slot.before[p]);
}

void GameBatch::observe(std::size_t i, std::uint8_t* observations, std::int8_t* masks, bool may_keep) {
    Slot& slot = slots_[i];
    const bool keep = may_keep && keep_outputs_;
    // Observing again the state the memory already holds adds nothing to it.
    if (observations != nullptr) observe_all(slot, observations, keep);
    if (masks == nullptr) return;
    for (std::uint64_t p = 0; p < players_; ++p) {
        // Each player's mask is cells x 5 int8 values. For example, with 20 cells player 1's mask
        // starts at offset 100.
        std::int8_t* mask = masks + p * cells() * 5;
        if (!keep) {
            fill_mask(slot.game->map, slot.turn, p, mask);
            continue;
        }
        WrittenCells& written = slot.kept_masks[p].of(mask);
        auto* bytes = reinterpret_cast<std::uint8_t*>(mask);
        // Masks use the same scheme as planes: undo the recorded cells when the record is held,
        // otherwise zero the whole mask.
        if (std::exchange(written.held, false)) {
            written.undo(bytes);
        } else {
            std::memset(mask, 0, static_cast<std::size_t>(cells()) * 5);
        }
        written.clear();
        fill_mask(slot.game->map, slot.turn, p, mask, &written);
        written.held = true;
    }
}

}  // namespace tarvik::native
