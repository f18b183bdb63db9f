#pragma once
// The MatchGame class of the private module `tarvik._match`.
#include "binding/owned_ref.hpp"

namespace tarvik::match {

// The MatchGame type object (a new reference), built from its slot table.
PyObject* build_match_game_class();

// The interned kind names the views share ("Water", "Food", "Hill", "Ant");
// false with an error set when they cannot be made.
bool init_kind_names();

}  // namespace tarvik::match
