#include "engine/game.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "engine/map_parser.hpp"

namespace tarvik {

namespace {

template <class T>
std::vector<T> per_player(std::uint64_t players) {
    std::vector<T> list;
    if (players > list.max_size()) throw std::bad_alloc();
    list.resize(players);
    return list;
}

std::uint64_t saturated_product(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::uint64_t>::max();
    return product;
}

// Everything start() replaces, built aside from the game it replaces. After
// swap_with() the game holds the new values and this holds the old ones.
struct Opening {
    AntIdSource ant_ids;
    Map map;
    std::unique_ptr<ReplayRecorder> recorder;
    ChaCha12Rng rng;
    std::vector<std::uint64_t> scores{};
    std::vector<std::uint64_t> hive{};
    std::uint64_t turn = 0;
    std::uint64_t too_much_food_turns = 0;
    bool started = true;
    bool broken = false;
    std::optional<FinishedReason> finished_reason{};
    std::optional<std::uint64_t> winner{};

    void swap_with(Game& game) noexcept {
        using std::swap;
        swap(ant_ids, game.ant_ids);
        swap(map, game.map);
        swap(recorder, game.recorder);
        swap(rng, game.rng);
        swap(scores, game.scores);
        swap(hive, game.hive);
        swap(turn, game.turn);
        swap(too_much_food_turns, game.too_much_food_turns);
        swap(started, game.started);
        swap(broken, game.broken);
        swap(finished_reason, game.finished_reason);
        swap(winner, game.winner);
    }
};

// Every player number on the board must index the per-player tables; the
// parser accepts any digit or letter whatever the header says. Free hills
// are checked first, as they are counted first.
void check_player_numbers(const Map& map, const std::vector<std::uint64_t>& hills) {
    for (std::uint64_t hill : hills) check_player_index(map, map.cell(hill).player);
    map.ants().for_each([&](std::uint64_t index) {
        const Cell& cell = map.cell(index);
        check_player_index(map, cell.player);
        if (cell.on_hill()) check_player_index(map, cell.hill_player);
    });
}

void place_opening_food(Opening& next, const std::vector<std::uint64_t>& hills) {
    Map& map = next.map;
    std::vector<std::uint64_t> chosen;
    std::vector<std::uint64_t> neighbours;
    std::vector<std::uint64_t> picks;
    // Every hill samples the grid as it was before any food was placed.
    for (std::uint64_t hill : hills) {
        map.empty_neighbours(map.row_of(hill), map.col_of(hill), neighbours);
        picks.clear();
        sample_indices(next.rng, neighbours.size(), std::min<std::uint64_t>(3, neighbours.size()), picks);
        for (std::uint64_t pick : picks) chosen.push_back(neighbours[pick]);
    }
    for (std::uint64_t cell : chosen) {
        map.place_food(cell);
        next.recorder->food_spawned(0, map.row_of(cell), map.col_of(cell));
    }
}

void place_opening_ants(Opening& next, const std::vector<std::uint64_t>& hills) {
    Map& map = next.map;
    for (std::uint64_t hill : hills) {
        const std::uint8_t player = map.cell(hill).player;
        const AntId id = next.ant_ids.next();
        map.place_ant_on_hill(hill, id, player, true, player, true);
        next.recorder->ant_spawned(0, id, player, map.row_of(hill), map.col_of(hill));
    }
}

Opening open_game(const Game& game) {
    AntIdSource ant_ids = game.ant_ids;
    Map map = parse_map(game.map_contents, ant_ids);
    Opening next{ant_ids, std::move(map), game.recorder->fresh(), game.rng};
    const std::vector<std::uint64_t> hills = free_hills(next.map);
    check_player_numbers(next.map, hills);

    next.hive = per_player<std::uint64_t>(next.map.players());
    next.scores = per_player<std::uint64_t>(next.map.players());
    for (std::uint64_t hill : hills) ++next.scores[next.map.cell(hill).player];

    place_opening_food(next, hills);
    place_opening_ants(next, free_hills(next.map));
    next.recorder->record_turn(0, next.map, next.hive, next.scores);
    return next;
}

}  // namespace

Game::Game(std::string text, GameConfig game_config)
    : config(std::move(game_config)),
      map_contents(std::move(text)),
      map(parse_map(map_contents, ant_ids)),
      food_target(saturated_product(config.food_rate, map.players())),
      rng(config.seed) {
    // The largest table first: an absurd player count fails before the
    // smaller tables have been filled.
    turn_stats = per_player<TurnStats>(map.players());
    scores = per_player<std::uint64_t>(map.players());
    hive = per_player<std::uint64_t>(map.players());
    recorder = create_recorder(config.replay_filename, map.players(), map.cols(), map.rows(), map_contents);
}

Snapshot start_game(Game& game) {
    Opening next = open_game(game);
    next.swap_with(game);
    try {
        return build_state(game);
    } catch (...) {
        next.swap_with(game);  // the previous game back, untouched
        throw;
    }
}

}  // namespace tarvik
