#include "engine/types.hpp"

namespace tarvik {

std::string_view finished_reason_name(FinishedReason reason) noexcept {
    switch (reason) {
        case FinishedReason::LoneSurvivor: return "LoneSurvivor";
        case FinishedReason::RankStabilized: return "RankStabilized";
        case FinishedReason::TooMuchFood: return "TooMuchFood";
        case FinishedReason::TurnLimitReached: return "TurnLimitReached";
    }
    return "";
}

std::string_view direction_name(Direction direction) noexcept {
    switch (direction) {
        case Direction::North: return "North";
        case Direction::East: return "East";
        case Direction::South: return "South";
        case Direction::West: return "West";
    }
    return "";
}

}  // namespace tarvik
