#pragma once
// Ant identifiers: random version-4 UUIDs from the operating system's random
// source (never from the game's seeded generator). Kept as 16 raw bytes; they
// become 36-character text only when they leave the engine.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvik {

using AntId = std::array<std::uint8_t, 16>;

inline constexpr std::size_t kAntIdTextLength = 36;

// Writes the 36 lower-case characters (8-4-4-4-12) of `id` to `out`.
void format_ant_id(const AntId& id, char* out) noexcept;
std::string ant_id_text(const AntId& id);

// Hands out fresh ids; reads the OS source in blocks so that a map with many
// ants does not cost one system call per ant. One per game: no shared state.
class AntIdSource {
public:
    AntId next();

private:
    void refill();
    std::array<std::uint8_t, 512> buffer_{};
    std::size_t used_ = sizeof(buffer_);
};

}  // namespace tarvik
