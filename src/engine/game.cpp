#include "engine/game.hpp"

#include <new>
#include <string>
#include <utility>

#include "engine/error.hpp"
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

// Free hills (intact, directly in their cells), row-major.
std::vector<std::uint64_t> free_hills(const Map& map) {
    std::vector<std::uint64_t> hills;
    map.hill_sites().for_each([&](std::uint64_t index) {
        if (map.cell(index).free_hill()) hills.push_back(index);
    });
    return hills;
}

void place_opening_food(Game& game, const std::vector<std::uint64_t>& hills) {
    Map& map = game.map;
    std::vector<std::uint64_t> chosen;
    std::vector<std::uint64_t> neighbours;
    std::vector<std::uint64_t> picks;
    // Every hill samples the grid as it was before any food was placed.
    for (std::uint64_t hill : hills) {
        map.empty_neighbours(map.row_of(hill), map.col_of(hill), neighbours);
        picks.clear();
        sample_indices(game.rng, neighbours.size(), std::min<std::uint64_t>(3, neighbours.size()), picks);
        for (std::uint64_t pick : picks) chosen.push_back(neighbours[pick]);
    }
    for (std::uint64_t cell : chosen) {
        map.place_food(cell);
        game.recorder->food_spawned(0, map.row_of(cell), map.col_of(cell));
    }
}

void place_opening_ants(Game& game, const std::vector<std::uint64_t>& hills) {
    Map& map = game.map;
    for (std::uint64_t hill : hills) {
        const std::uint8_t player = map.cell(hill).player;
        const AntId id = game.ant_ids.next();
        map.place_ant_on_hill(hill, id, player, true, player, true);
        game.recorder->ant_spawned(0, id, player, map.row_of(hill), map.col_of(hill));
    }
}

}  // namespace

Game::Game(std::string text, GameConfig config)
    : map(parse_map(text, ant_ids)),
      map_contents(std::move(text)),
      rng(config.seed),
      fov_radius2(config.fov_radius2),
      attack_radius2(config.attack_radius2),
      food_radius2(config.food_radius2),
      food_target(config.food_rate * map.players()),  // beyond 2^64-1 is unsupported
      max_turns(config.max_turns),
      max_colony_size(config.max_colony_size) {
    // The largest table first: an absurd player count fails before the
    // smaller tables have been filled.
    turn_stats = per_player<TurnStats>(map.players());
    scores = per_player<std::uint64_t>(map.players());
    hive = per_player<std::uint64_t>(map.players());
    recorder = create_recorder(std::move(config.replay_filename), map.players(), map.cols(), map.rows(),
                               map_contents);
}

void check_player_index(const Game& game, std::uint64_t player) {
    if (player >= game.players()) {
        throw EngineError("Player index out of range: the game has " + std::to_string(game.players()) +
                          " players but the index is " + std::to_string(player));
    }
}

std::vector<std::uint64_t> live_ants_per_player(const Game& game) {
    std::vector<std::uint64_t> counts = per_player<std::uint64_t>(game.players());
    game.map.ants().for_each([&](std::uint64_t index) {
        const Cell& cell = game.map.cell(index);
        if (!cell.alive()) return;
        check_player_index(game, cell.player);
        ++counts[cell.player];
    });
    return counts;
}

Snapshot start_game(Game& game) {
    game.turn = 0;
    game.started = true;
    game.finished = false;
    game.finished_reason.reset();
    game.winner.reset();
    game.too_much_food_turns = 0;
    game.hive = per_player<std::uint64_t>(game.players());
    game.map = parse_map(game.map_contents, game.ant_ids);
    game.recorder->reset();

    const std::vector<std::uint64_t> hills = free_hills(game.map);
    std::vector<std::uint64_t> scores = per_player<std::uint64_t>(game.players());
    for (std::uint64_t hill : hills) {
        const std::uint8_t player = game.map.cell(hill).player;
        check_player_index(game, player);
        ++scores[player];
    }
    game.scores = std::move(scores);

    place_opening_food(game, hills);
    place_opening_ants(game, free_hills(game.map));
    game.recorder->record_turn(0, live_ants_per_player(game), game.hive, game.scores);
    return build_state(game);
}

}  // namespace tarvik
