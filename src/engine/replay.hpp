#pragma once
// The replay recorder: every visible change of the board is reported to it.
// NullReplayRecorder discards everything; JsonReplayRecorder keeps it all in
// memory and writes the replay document (replay_writer.hpp) on save().
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ant_id.hpp"
#include "engine/blocking_io.hpp"
#include "engine/entities.hpp"
#include "engine/map.hpp"

namespace tarvik {

enum class EventType : std::uint8_t { Spawn = 0, Remove = 1, Move = 2, Attack = 3 };
std::string_view event_type_name(EventType type) noexcept;

struct Location {
    std::uint64_t row = 0;
    std::uint64_t col = 0;
};

struct ReplayEvent {
    EventType event_type = EventType::Spawn;
    EntityKind entity = EntityKind::Ant;  // "Ant", "Food" or "Hill"
    bool has_entity_id = false;
    bool has_player = false;
    bool has_location = false;
    bool has_destination = false;
    AntId entity_id{};
    std::uint64_t player = 0;
    Location location;
    Location destination;
};

struct TurnRecord {
    std::uint64_t turn = 0;
    std::vector<std::uint64_t> ants;
    std::vector<std::uint64_t> hive;
    std::vector<std::uint64_t> scores;
    std::vector<ReplayEvent> events;  // in the order reported
};

// Everything a JsonReplayRecorder holds; the writer reads it.
struct ReplayDocument {
    std::string replay_filename;
    std::uint64_t players = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::string contents;
    std::vector<TurnRecord> turns;
    std::optional<std::string> finished_reason;
    std::optional<std::uint64_t> winner;
};

class ReplayRecorder {
public:
    virtual ~ReplayRecorder() = default;

    // Closes a turn: the live ants of each player on `map`, the hive and the
    // scores, with the events reported under the same turn number since the
    // previous record. Only a recording recorder reads them.
    virtual void record_turn(std::uint64_t turn, const Map& map, const std::vector<std::uint64_t>& hive,
                             const std::vector<std::uint64_t>& scores) = 0;
    virtual void set_result(std::string_view finished_reason, std::optional<std::uint64_t> winner) = 0;
    virtual void add_event(std::uint64_t turn, const ReplayEvent& event) = 0;
    virtual void reset() = 0;
    // Writes the replay; blocking calls go through `io`.
    virtual void save(BlockingCalls& io) = 0;
    void save() { save(no_blocking_hooks()); }
    // An empty recorder of the same kind and file, for the next game.
    virtual std::unique_ptr<ReplayRecorder> fresh() const = 0;

    // The event operations, the same for both variants: each builds one event
    // and hands it to add_event.
    void ant_spawned(std::uint64_t turn, const AntId& id, std::uint64_t player, std::uint64_t row, std::uint64_t col);
    void food_spawned(std::uint64_t turn, std::uint64_t row, std::uint64_t col);
    void ant_removed(std::uint64_t turn, const AntId& id);
    void ant_moved(std::uint64_t turn, const AntId& id, std::uint64_t row, std::uint64_t col,
                   std::uint64_t new_row, std::uint64_t new_col);
    void hill_removed(std::uint64_t turn, std::uint64_t row, std::uint64_t col);
    void food_removed(std::uint64_t turn, std::uint64_t row, std::uint64_t col);
    void ant_attacked(std::uint64_t turn, std::uint64_t row, std::uint64_t col, std::uint64_t target_row,
                      std::uint64_t target_col);
};

class NullReplayRecorder final : public ReplayRecorder {
public:
    void record_turn(std::uint64_t, const Map&, const std::vector<std::uint64_t>&,
                     const std::vector<std::uint64_t>&) override {}
    void set_result(std::string_view, std::optional<std::uint64_t>) override {}
    void add_event(std::uint64_t, const ReplayEvent&) override {}
    void reset() override {}
    using ReplayRecorder::save;
    void save(BlockingCalls&) override {}
    std::unique_ptr<ReplayRecorder> fresh() const override { return std::make_unique<NullReplayRecorder>(); }
};

class JsonReplayRecorder final : public ReplayRecorder {
public:
    JsonReplayRecorder(std::string replay_filename, std::uint64_t players, std::uint64_t width,
                       std::uint64_t height, std::string contents);

    void record_turn(std::uint64_t turn, const Map& map, const std::vector<std::uint64_t>& hive,
                     const std::vector<std::uint64_t>& scores) override;
    void set_result(std::string_view finished_reason, std::optional<std::uint64_t> winner) override;
    void add_event(std::uint64_t turn, const ReplayEvent& event) override;
    void reset() override;
    using ReplayRecorder::save;
    void save(BlockingCalls& io) override;  // write_replay(document(), io); throws EngineError
    std::unique_ptr<ReplayRecorder> fresh() const override;

    const ReplayDocument& document() const noexcept { return document_; }

private:
    ReplayDocument document_;
    // The events of the turn in progress, which its record takes over. The
    // engine reports a turn's events before its record and under its number;
    // a list under another number belongs to no record and is dropped.
    std::uint64_t events_turn_ = 0;
    std::vector<ReplayEvent> events_;
};

std::unique_ptr<ReplayRecorder> create_recorder(std::optional<std::string> replay_filename, std::uint64_t players,
                                                std::uint64_t width, std::uint64_t height, std::string contents);

}  // namespace tarvik
