#pragma once
// Many games of one map, owned in C++: reset, step from action arrays,
// observations and masks written into caller memory. No interpreter here.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/game.hpp"
#include "native/observation.hpp"
#include "native/orders.hpp"
#include "native/seat_results.hpp"
#include "native/turn_view.hpp"
#include "native/worker_pool.hpp"

namespace tarvik::native {

// The last writes into the arrays of one player, for the two arrays a
// caller alternates between (a step in flight writes one while the caller
// reads the other).
struct KeptWrites {
    const void* at[2] = {nullptr, nullptr};
    WrittenCells written[2];
    std::uint8_t next = 0;
    // The array written last, when it holds this game's memory of the turn
    // before (null after a reset wiped the memory).
    const void* last = nullptr;

    // The record of the writes into `array`; not held when it was not the
    // last array written through this record.
    WrittenCells& of(const void* array);
};

class GameBatch {
public:
    // Parses the map once (EngineError when it does not parse). Games exist
    // only from their first reset.
    // `config` holds the game parameters; each game takes its own seed at reset.
    GameBatch(std::string map_text, const GameConfig& config, std::size_t count, std::size_t threads);

    std::size_t count() const noexcept { return slots_.size(); }
    std::uint64_t rows() const noexcept { return rows_; }
    std::uint64_t cols() const noexcept { return cols_; }
    std::uint64_t players() const noexcept { return players_; }
    std::uint64_t cells() const noexcept { return rows_ * cols_; }
    WorkerPool& pool() noexcept { return pool_; }

    bool started(std::size_t i) const noexcept { return slots_[i].game != nullptr; }
    bool finished(std::size_t i) const noexcept { return slots_[i].game && slots_[i].game->finished(); }
    const Game& game(std::size_t i) const noexcept { return *slots_[i].game; }
    // The live and dead ants of game i's current turn.
    const TurnView& turn(std::size_t i) const noexcept { return slots_[i].turn; }

    // With `on`, the caller promises that the arrays it passes hold what
    // this batch last wrote into them (a new array at a new address is fine):
    // a write then changes only what changed. `may_keep` false below marks
    // arrays that other writes share (a thread's scratch), written in full.
    void keep_outputs(bool on);

    // A new game in slot i, played with `seed`; every player's memory is
    // wiped. Writes the observations (players x planes x cells) unless null.
    void reset(std::size_t i, std::uint64_t seed, std::uint8_t* observations, bool may_keep = true);
    // One turn of game i (started, not finished): `actions` has one array of
    // cells values per player (absent: no orders). Writes the observations
    // unless null.
    void step(std::size_t i, const ActionArray* actions, std::uint8_t* observations, bool may_keep = true);
    // How player p's last step (or reset) went in game i (started): its
    // reward of `kind` and whether it left the game. Right after a reset:
    // reward 0, no flag, every player in the game.
    SeatResult result(std::size_t i, RewardKind kind, std::uint64_t p) const noexcept;
    // Observations and masks (players x cells x 5) of game i as it stands;
    // either pointer may be null.
    void observe(std::size_t i, std::uint8_t* observations, std::int8_t* masks, bool may_keep = true);

private:
    // Neighbouring games run on different threads: no cache line shared.
    struct alignas(64) Slot {
        std::unique_ptr<Game> game;
        TurnView turn;
        std::vector<PlayerMemory> memory;   // per player
        std::vector<std::uint8_t> scratch;  // current planes when nobody reads them
        std::vector<std::vector<Action>> per_player;
        std::vector<Action> merged;
        std::vector<KeptWrites> kept_planes;  // per player
        std::vector<KeptWrites> kept_masks;   // per player
        std::vector<SeatBefore> before;       // per player: as the last step found them
        bool fresh = true;                    // no step since the reset
    };

    // Brings every player's memory up to the slot's state and writes the
    // observations, or only the memory when `observations` is null.
    void observe_all(Slot& slot, std::uint8_t* observations, bool keep);

    std::string map_text_;
    GameConfig config_;
    std::uint64_t rows_ = 0;
    std::uint64_t cols_ = 0;
    std::uint64_t players_ = 0;
    MapFeatures features_;
    std::vector<Slot> slots_;
    bool keep_outputs_ = false;
    WorkerPool pool_;
};

}  // namespace tarvik::native
