#pragma once
// The snapshot handed to Python after start() and update(): flat, immutable
// storage built once per call. Ants are grouped by player (each group in
// row-major order); all fields of vision share one buffer.
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/ant_id.hpp"
#include "engine/entities.hpp"
#include "engine/types.hpp"

namespace tarvik {

struct Game;

struct EntityView {
    std::uint64_t row;
    std::uint64_t col;
    EntityKind kind;
    std::uint8_t player;  // hill and ant only
    bool alive;           // hill and ant only

    bool has_owner() const noexcept { return kind == EntityKind::Hill || kind == EntityKind::Ant; }
};

struct AntView {
    AntId id;
    std::uint64_t row;
    std::uint64_t col;
    std::uint64_t player;
    bool alive;
    std::uint64_t seen_begin;  // first entry in Snapshot::seen
    std::uint64_t seen_count;
};

struct Snapshot {
    std::uint64_t turn = 0;
    std::vector<std::uint64_t> scores;
    std::vector<std::uint64_t> hive;
    std::vector<TurnStats> turn_stats;
    bool finished = false;
    std::optional<FinishedReason> finished_reason;
    std::optional<std::uint64_t> winner;

    std::vector<AntView> ants;                // grouped by player
    std::vector<std::uint64_t> player_begin;  // players + 1 offsets into ants
    std::vector<EntityView> seen;

    std::uint64_t players() const noexcept { return scores.size(); }
};

Snapshot build_state(const Game& game);

}  // namespace tarvik
