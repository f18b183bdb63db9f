// The turn reader: what it sees in the middle of a turn, and that a failing
// reader breaks the game like any failure after the turn's first change.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "check.hpp"
#include "engine/error.hpp"
#include "engine/game.hpp"
#include "engine/turn.hpp"

using namespace tarvik;

namespace {

// a(0,0) and b(0,2) kill each other on the first turn, in sight of a(0,5);
// b(0,16) is out of everyone's way.
const char* const kMap = "rows 1\ncols 17\nplayers 2\nm a.b..a..........b\n";

GameConfig config() {
    GameConfig c;
    c.fov_radius2 = 16;
    c.attack_radius2 = 4;
    c.food_radius2 = 1;
    c.max_turns = 100;
    c.max_colony_size = 100;
    return c;
}

struct DeadAntsReader final : TurnReader {
    void read(const Game& game) override {
        game.map.ants().for_each([&](std::uint64_t index) {
            if (!game.map.cell(index).alive()) dead.push_back(index);
        });
        state = build_state(game);
    }
    std::vector<std::uint64_t> dead;
    Snapshot state;
};

struct FailingReader final : TurnReader {
    void read(const Game&) override { throw std::runtime_error("reader failed"); }
};

}  // namespace

TEST(reader_sees_the_turns_dead_ants_before_they_leave) {
    Game game(kMap, config());
    start_game(game);
    DeadAntsReader reader;
    update_game(game, {}, reader);
    CHECK(reader.dead == (std::vector<std::uint64_t>{0, 2}));
    CHECK(!game.map.ants().test(0) && !game.map.ants().test(2));
    CHECK_EQ(game.turn, std::uint64_t{1});

    // The snapshot form returns exactly the state a reader builds at that point.
    Game twin(kMap, config());
    start_game(twin);
    const Snapshot state = update_game(twin, {});
    CHECK_EQ(state.turn, reader.state.turn);
    CHECK(state.player_begin == reader.state.player_begin);
    CHECK_EQ(state.ants.size(), reader.state.ants.size());
    CHECK_EQ(state.seen.size(), reader.state.seen.size());
    bool dead_seen = false;
    for (std::size_t k = 0; k < state.seen.size() && k < reader.state.seen.size(); ++k) {
        const EntityView& a = state.seen[k];
        const EntityView& b = reader.state.seen[k];
        CHECK(a.row == b.row && a.col == b.col && a.kind == b.kind && a.player == b.player && a.alive == b.alive);
        dead_seen |= a.kind == EntityKind::Ant && !a.alive && a.col == 2;
    }
    CHECK(dead_seen);
}

TEST(failing_reader_breaks_the_game) {
    Game game(kMap, config());
    start_game(game);
    FailingReader reader;
    CHECK_THROWS(std::runtime_error, update_game(game, {}, reader));
    CHECK(game.broken);
    CHECK_THROWS(EngineError, update_game(game, {}));
    start_game(game);
    CHECK(!game.broken);
    CHECK_EQ(update_game(game, {}).turn, std::uint64_t{1});
}
