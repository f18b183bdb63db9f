/*
 * Maps a finished reason to its bare name, giving an empty view for a code outside the name table.
 */
#include <cstddef>

#include "engine/types.hpp"

namespace tarvik {

std::string_view finished_reason_name(FinishedReason reason) noexcept {
    const auto code = static_cast<std::size_t>(reason);
    return code < std::size(kFinishedReasonNames) ? kFinishedReasonNames[code] : std::string_view();
}

}  // namespace tarvik
