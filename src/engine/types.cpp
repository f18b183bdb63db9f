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

}  // namespace tarvik
