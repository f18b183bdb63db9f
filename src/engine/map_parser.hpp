#pragma once
// The map text format: three patterns searched in the whole text.
//   "rows (\d+)\s+cols (\d+)"  first match: rows, cols
//   "players (\d+)"            first match: players
//   "m (.*)"                   every match: one map row each, in text order
#include <string_view>

#include "engine/ant_id.hpp"
#include "engine/map.hpp"

namespace tarvik {

// Parses UTF-8 map text into a Map, drawing ids for the ants from `ids`.
// Throws EngineError with the parse message; std::bad_alloc passes through.
Map parse_map(std::string_view text, AntIdSource& ids);

}  // namespace tarvik
