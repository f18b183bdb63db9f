#pragma once
// Writes a replay document as the exact JSON text of the replay file format.
#include <string>

#include "engine/blocking_io.hpp"
#include "engine/replay.hpp"

namespace tarvik {

// Appends the document's JSON text to `out`.
void render_replay(const ReplayDocument& document, std::string& out);

// Writes the JSON text to document.replay_filename through an 8192-byte
// buffer: a regular file is replaced only once the whole text is written,
// a FIFO or device is written in place. Throws EngineError with the OS error
// text; blocking calls go through `io`, and what its hooks throw propagates.
void write_replay(const ReplayDocument& document, BlockingCalls& io = no_blocking_hooks());

}  // namespace tarvik
