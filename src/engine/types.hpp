#pragma once
// Small value types shared by the engine and the binding.
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>

namespace tarvik {

enum class Direction : std::uint8_t { North = 0, East = 1, South = 2, West = 3 };

enum class FinishedReason : std::uint8_t {
    LoneSurvivor = 0,
    RankStabilized = 1,
    TooMuchFood = 2,
    TurnLimitReached = 3,
};

// Every reason, in code order.
inline constexpr FinishedReason kFinishedReasons[] = {
    FinishedReason::LoneSurvivor,
    FinishedReason::RankStabilized,
    FinishedReason::TooMuchFood,
    FinishedReason::TurnLimitReached,
};

// The bare member names ("TooMuchFood"), indexed by code: the one list of
// them, which the binding's FinishedReason and the toolkit's tables are made from.
inline constexpr std::string_view kFinishedReasonNames[] = {
    "LoneSurvivor",
    "RankStabilized",
    "TooMuchFood",
    "TurnLimitReached",
};
static_assert(std::size(kFinishedReasonNames) == std::size(kFinishedReasons));

// The bare member name ("TooMuchFood"), as the replay receives it.
std::string_view finished_reason_name(FinishedReason reason) noexcept;

struct Action {
    std::uint64_t row;
    std::uint64_t col;
    Direction direction;
};

struct TurnStats {
    std::uint64_t turn = 0;
    std::uint64_t food_harvested = 0;
    std::uint64_t ants_spawned = 0;
    std::uint64_t ants_killed = 0;
    std::uint64_t hills_razed = 0;
    std::uint64_t ants_lost = 0;
    std::uint64_t hills_lost = 0;
};

}  // namespace tarvik
