#pragma once
// Writes a replay document as the exact JSON text of the replay file format.
#include <string>

#include "engine/replay.hpp"

namespace tarvik {

// Appends the document's JSON text to `out`.
void render_replay(const ReplayDocument& document, std::string& out);

// Creates or truncates document.replay_filename and writes the JSON text
// through an 8192-byte buffer. Throws EngineError with the OS error text.
void write_replay(const ReplayDocument& document);

}  // namespace tarvik
