// A sample strategy: gather the food in sight, raze the enemy hills the bot
// knows of, and send every other ant to the cells seen least recently.
//
// Each turn hands out jobs in that order, each to the ants still idle. No ant
// steps onto a cell that holds one of our ants or that another of our ants
// steps onto this turn (two ants meeting in a cell both die), nor onto an
// enemy ant; and while few ants wait in the hive, none steps where the enemy
// ants one step from fighting range outnumber ours (with reinforcements
// waiting, the colony fights and sends every idle ant to a known hill).
// Run with --debug to draw the plan on the replay.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "ants.hpp"

using ants::Cell;
using ants::Direction;
using ants::Distances;
using ants::Game;

namespace {

constexpr int kFoodSteps = 12;   // food farther away than this is left to the explorers
constexpr int kHillSteps = 24;   // idle ants this close to a known enemy hill go and raze it
constexpr int kStaleTurns = 10;  // a cell out of view this long is worth a look again
constexpr int kReserve = 5;      // with this many ants waiting in the hive, a lost ant is soon replaced

// This turn's orders, and which ants and cells they have used up.
class Plan {
 public:
  explicit Plan(Game& game)
      : game_(game), idle_(game.my_ants), taken_(static_cast<std::size_t>(game.rows) * game.cols, 0) {
    for (Cell ant : game.my_ants) taken_[index(ant)] = 1;
  }

  const std::vector<Cell>& idle() const { return idle_; }  // ants without a job yet, in view order

  // A cell an ant of ours may step onto: passable, not taken, no enemy on it,
  // and, for a careful ant, not where enemies that step in next could outnumber us.
  bool free(Cell cell, bool careful = true) const {
    return game_.passable(cell) && !taken_[index(cell)] && game_.enemy_ant_at(cell) < 0 &&
           (!careful || safe(cell));
  }

  // Fewer enemies than ants of ours within one step of fighting range of `cell`.
  bool safe(Cell cell) const {
    int reach = game_.attack_radius2 + 2 * static_cast<int>(std::sqrt(game_.attack_radius2)) + 1;
    int enemies = 0;
    for (const auto& enemy : game_.enemy_ants) enemies += ants::distance2(cell, enemy.cell) <= reach;
    if (enemies == 0) return true;
    int friends = 0;
    for (Cell ant : game_.my_ants) friends += ants::distance2(cell, ant) <= reach;
    return friends > enemies;
  }

  void stay(Cell ant) { idle_.erase(std::find(idle_.begin(), idle_.end(), ant)); }

  void move(Cell ant, Direction direction, Cell destination) {
    stay(ant);
    taken_[index(destination)] = 1;
    game_.order(ant, direction);
  }

 private:
  std::size_t index(Cell cell) const { return static_cast<std::size_t>(cell.row) * game_.cols + cell.col; }
  Game& game_;
  std::vector<Cell> idle_;
  std::vector<unsigned char> taken_;  // cells no ant of ours may step onto
};

class SampleBot : public ants::Bot {
 public:
  explicit SampleBot(bool debug) : debug_(debug) {}

  void start(Game& game) override {
    // Two copies of this bot in one match should not play alike.
    random_.seed(static_cast<unsigned>(game.player) + 1);
  }

  void turn(Game& game) override {
    Plan plan(game);
    // Ants waiting in the hive replace any ant lost: then no ant shuns a fight.
    careful_ = game.hive < kReserve;
    gather(game, plan);
    attack(game, plan);
    explore(game, plan);
  }

 private:
  bool debug_;
  bool careful_ = true;
  std::mt19937 random_{1};

  void gather(Game& game, Plan& plan) {
    for (Cell food : game.food) {
      if (plan.idle().empty()) return;
      Distances distance = game.bfs({food}, kFoodSteps);
      const Cell* best = nullptr;
      for (const Cell& ant : plan.idle()) {
        if (distance.reached(ant) && (!best || distance.at(ant) < distance.at(*best))) best = &ant;
      }
      if (!best) continue;
      Cell ant = *best;
      if (debug_) game.debug_line(ant, food);
      if (ants::distance2(ant, food) <= game.food_radius2) {
        plan.stay(ant);  // close enough: it harvests at the end of the turn
      } else {
        step_along(game, plan, ant, distance, false);
      }
    }
  }

  void attack(Game& game, Plan& plan) {
    std::vector<Cell> hills = game.enemy_hills();
    if (hills.empty() || plan.idle().empty()) return;
    // A bold colony sends every idle ant, however far.
    Distances distance = game.bfs(hills, careful_ ? kHillSteps : -1);
    for (Cell ant : std::vector<Cell>(plan.idle())) {
      if (!distance.reached(ant)) continue;
      if (debug_) game.debug_label(ant, "raze");
      step_along(game, plan, ant, distance, false);
    }
    if (debug_) {
      for (Cell hill : hills) game.debug_cell(hill);
    }
  }

  void explore(Game& game, Plan& plan) {
    if (plan.idle().empty()) return;
    std::vector<Cell> targets;
    for (int row = 0; row < game.rows; ++row) {
      for (int col = 0; col < game.cols; ++col) {
        Cell cell{row, col};
        if (game.last_seen(cell) < game.turn - kStaleTurns && !game.is_water(cell)) targets.push_back(cell);
      }
    }
    Distances distance = game.bfs(targets);
    for (Cell ant : std::vector<Cell>(plan.idle())) {
      if (debug_ && distance.reached(ant)) {
        game.debug_text(ant, "explore: " + std::to_string(distance.at(ant)) + " steps to go");
      }
      step_along(game, plan, ant, distance, true);
    }
  }

  // Moves `ant` one step nearer to where `distance` was measured from; when no
  // such step is free, a wanderer takes any free step and the others stay.
  void step_along(Game& game, Plan& plan, Cell ant, const Distances& distance, bool wander) {
    auto steps = game.neighbours(ant);
    std::shuffle(steps.begin(), steps.end(), random_);
    if (distance.reached(ant)) {
      for (auto [direction, cell] : steps) {
        if (distance.at(cell) == distance.at(ant) - 1 && plan.free(cell, careful_)) {
          plan.move(ant, direction, cell);
          return;
        }
      }
    }
    if (wander) {
      for (auto [direction, cell] : steps) {
        if (plan.free(cell, careful_)) {
          plan.move(ant, direction, cell);
          return;
        }
      }
    }
    plan.stay(ant);
  }
};

}  // namespace

int main(int argc, char** argv) {
  bool debug = argc > 1 && std::string(argv[argc - 1]) == "--debug";
  SampleBot bot(debug);
  ants::run(bot);
  return 0;
}
