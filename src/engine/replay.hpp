#pragma once
// The replay recorder: every visible change of the board is reported to it.
// NullReplayRecorder discards everything; JsonReplayRecorder keeps it all in
// memory and writes the replay document (replay_writer.hpp) on save().
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/ant_id.hpp"
#include "engine/blocking_io.hpp"
#include "engine/entities.hpp"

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
};

// Everything a JsonReplayRecorder holds; the writer reads it.
struct ReplayDocument {
    std::string replay_filename;
    std::uint64_t players = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::string contents;
    std::vector<TurnRecord> turns;
    // Looked up by the turn number of each record; never iterated.
    std::unordered_map<std::uint64_t, std::vector<ReplayEvent>> events;
    std::optional<std::string> finished_reason;
    std::optional<std::uint64_t> winner;
};

class ReplayRecorder {
public:
    virtual ~ReplayRecorder() = default;

    virtual void record_turn(std::uint64_t turn, std::vector<std::uint64_t> ants,
                             std::vector<std::uint64_t> hive, std::vector<std::uint64_t> scores) = 0;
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
    void record_turn(std::uint64_t, std::vector<std::uint64_t>, std::vector<std::uint64_t>,
                     std::vector<std::uint64_t>) override {}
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
    // A copy would share the cached list pointer of the original.
    JsonReplayRecorder(const JsonReplayRecorder&) = delete;
    JsonReplayRecorder& operator=(const JsonReplayRecorder&) = delete;

    void record_turn(std::uint64_t turn, std::vector<std::uint64_t> ants, std::vector<std::uint64_t> hive,
                     std::vector<std::uint64_t> scores) override;
    void set_result(std::string_view finished_reason, std::optional<std::uint64_t> winner) override;
    void add_event(std::uint64_t turn, const ReplayEvent& event) override;
    void reset() override;
    using ReplayRecorder::save;
    void save(BlockingCalls& io) override;  // write_replay(document(), io); throws EngineError
    std::unique_ptr<ReplayRecorder> fresh() const override;

    const ReplayDocument& document() const noexcept { return document_; }

private:
    ReplayDocument document_;
    // The list of the turn last appended to: events come in runs of one turn.
    std::uint64_t last_turn_ = 0;
    std::vector<ReplayEvent>* last_list_ = nullptr;
};

std::unique_ptr<ReplayRecorder> create_recorder(std::optional<std::string> replay_filename, std::uint64_t players,
                                                std::uint64_t width, std::uint64_t height, std::string contents);

}  // namespace tarvik
