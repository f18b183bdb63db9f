/*
 * The shared event helpers each build one ReplayEvent, set has_ flags for the fields they fill,
 * and pass it to the virtual add_event. JsonReplayRecorder keeps the events of one turn number in
 * a buffer until record_turn closes that turn and moves them into the TurnRecord. The whole
 * document stays in memory until save hands it to write_replay. create_recorder picks the
 * discarding or the JSON variant by whether a filename is given.
 */
#include "engine/replay.hpp"

#include <utility>

#include "engine/replay_writer.hpp"

namespace tarvik {

std::string_view event_type_name(EventType type) noexcept {
    switch (type) {
        case EventType::Spawn: return "Spawn";
        case EventType::Remove: return "Remove";
        case EventType::Move: return "Move";
        case EventType::Attack: return "Attack";
    }
    // Reached only for a value outside the four enumerators, which gets an empty name.
    return "";
}

namespace {

// Every has_ flag keeps its false default, so the writer emits only the fields the set_ helpers
// mark.
ReplayEvent make_event(EventType type, EntityKind entity) noexcept {
    ReplayEvent event;
    event.event_type = type;
    event.entity = entity;
    return event;
}

void set_location(ReplayEvent& event, std::uint64_t row, std::uint64_t col) noexcept {
    event.has_location = true;
    event.location = Location{row, col};
}

void set_destination(ReplayEvent& event, std::uint64_t row, std::uint64_t col) noexcept {
    event.has_destination = true;
    event.destination = Location{row, col};
}

void set_entity_id(ReplayEvent& event, const AntId& id) noexcept {
    event.has_entity_id = true;
    event.entity_id = id;
}

}  // namespace

// Spawn is the only event that carries a player.
void ReplayRecorder::ant_spawned(std::uint64_t turn, const AntId& id, std::uint64_t player, std::uint64_t row,
                                 std::uint64_t col) {
    ReplayEvent event = make_event(EventType::Spawn, EntityKind::Ant);
    set_entity_id(event, id);
    event.has_player = true;
    event.player = player;
    set_location(event, row, col);
    add_event(turn, event);
}

void ReplayRecorder::food_spawned(std::uint64_t turn, std::uint64_t row, std::uint64_t col) {
    ReplayEvent event = make_event(EventType::Spawn, EntityKind::Food);
    set_location(event, row, col);
    add_event(turn, event);
}

// A removed ant is identified by its id alone, with no location.
void ReplayRecorder::ant_removed(std::uint64_t turn, const AntId& id) {
    ReplayEvent event = make_event(EventType::Remove, EntityKind::Ant);
    set_entity_id(event, id);
    add_event(turn, event);
}

void ReplayRecorder::ant_moved(std::uint64_t turn, const AntId& id, std::uint64_t row, std::uint64_t col,
                               std::uint64_t new_row, std::uint64_t new_col) {
    ReplayEvent event = make_event(EventType::Move, EntityKind::Ant);
    set_entity_id(event, id);
    set_location(event, row, col);
    set_destination(event, new_row, new_col);
    add_event(turn, event);
}

void ReplayRecorder::hill_removed(std::uint64_t turn, std::uint64_t row, std::uint64_t col) {
    ReplayEvent event = make_event(EventType::Remove, EntityKind::Hill);
    set_location(event, row, col);
    add_event(turn, event);
}

void ReplayRecorder::food_removed(std::uint64_t turn, std::uint64_t row, std::uint64_t col) {
    ReplayEvent event = make_event(EventType::Remove, EntityKind::Food);
    set_location(event, row, col);
    add_event(turn, event);
}

// No entity id: the attacker's cell goes in location and the attacked cell in destination.
void ReplayRecorder::ant_attacked(std::uint64_t turn, std::uint64_t row, std::uint64_t col,
                                  std::uint64_t target_row, std::uint64_t target_col) {
    ReplayEvent event = make_event(EventType::Attack, EntityKind::Ant);
    set_location(event, row, col);
    set_destination(event, target_row, target_col);
    add_event(turn, event);
}

JsonReplayRecorder::JsonReplayRecorder(std::string replay_filename, std::uint64_t players, std::uint64_t width,
                                       std::uint64_t height, std::string contents) {
    document_.replay_filename = std::move(replay_filename);
    document_.players = players;
    document_.width = width;
    document_.height = height;
    document_.contents = std::move(contents);
}

void JsonReplayRecorder::record_turn(std::uint64_t turn, const Map& map, const std::vector<std::uint64_t>& hive,
                                     const std::vector<std::uint64_t>& scores) {
    // Live ants are counted from the map at record time, while hive and scores are copied as
    // given.
    TurnRecord record{turn, live_ants_per_player(map), hive, scores, {}};
    // Buffered events are taken only when they were added under this same turn number. For
    // example, events added for turn 3 followed by record_turn(4) are dropped, and record 4 gets
    // no events.
    if (turn == events_turn_) record.events.swap(events_);
    events_.clear();
    document_.turns.push_back(std::move(record));
}

void JsonReplayRecorder::set_result(std::string_view finished_reason, std::optional<std::uint64_t> winner) {
    // The view is copied into an owned string, so the caller's text need not outlive the recorder.
    // A later call overwrites the result.
    document_.finished_reason.emplace(finished_reason);
    document_.winner = winner;
}

void JsonReplayRecorder::add_event(std::uint64_t turn, const ReplayEvent& event) {
    // A new turn number discards any events left over from a turn that was never recorded.
    if (turn != events_turn_) {
        events_.clear();
        events_turn_ = turn;
    }
    events_.push_back(event);
}

// Only the turns and pending events go. The header fields, the result and events_turn_ are kept.
void JsonReplayRecorder::reset() {
    document_.turns.clear();
    events_.clear();
}

void JsonReplayRecorder::save(BlockingCalls& io) { write_replay(document_, io); }

// The copy carries the header fields only, with no turns, events or result.
std::unique_ptr<ReplayRecorder> JsonReplayRecorder::fresh() const {
    return std::make_unique<JsonReplayRecorder>(document_.replay_filename, document_.players, document_.width,
                                                document_.height, document_.contents);
}

std::unique_ptr<ReplayRecorder> create_recorder(std::optional<std::string> replay_filename, std::uint64_t players,
                                                std::uint64_t width, std::uint64_t height, std::string contents) {
    // With no filename, every report is discarded and save writes nothing.
    if (!replay_filename) return std::make_unique<NullReplayRecorder>();
    return std::make_unique<JsonReplayRecorder>(std::move(*replay_filename), players, width, height,
                                                std::move(contents));
}

}  // namespace tarvik
