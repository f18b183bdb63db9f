// The bot protocol, version 1, for a bot written in C++20 (standard library only).
//
// ants::run(bot) plays one game over stdin and stdout: it reads each message
// into a Game, calls bot.turn(game) every turn, and writes the orders the bot
// gave with game.order(...). The Game keeps what the bot has seen across turns
// (water, hills, when each cell was last in view), so a strategy only decides.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "json.hpp"

namespace ants {

struct Cell {
  int row = 0;
  int col = 0;
  bool operator==(const Cell&) const = default;
};

enum class Direction : char { N = 'N', E = 'E', S = 'S', W = 'W' };
constexpr std::array<Direction, 4> kDirections = {Direction::N, Direction::E, Direction::S, Direction::W};
constexpr int kNever = -1;  // the last_seen of a cell that was never in view

// The cell one step from `cell` towards `direction` (it may lie off the map).
Cell step(Cell cell, Direction direction);
// Squared distance between two cells: what the game's radii measure.
std::int64_t distance2(Cell a, Cell b);
// Steps between two cells on an open map.
int manhattan(Cell a, Cell b);

struct Ant {
  Cell cell;
  int owner = 0;
};

// Steps from the nearest source of a breadth-first search, per cell.
class Distances {
 public:
  Distances(int rows, int cols) : cols_(cols), steps_(static_cast<std::size_t>(rows) * cols, -1) {}
  bool reached(Cell cell) const { return at(cell) >= 0; }
  int at(Cell cell) const { return steps_[index(cell)]; }  // -1 where not reached
  void set(Cell cell, int steps) { steps_[index(cell)] = steps; }

 private:
  std::size_t index(Cell cell) const { return static_cast<std::size_t>(cell.row) * cols_ + cell.col; }
  int cols_;
  std::vector<int> steps_;
};

class Game {
 public:
  explicit Game(const json::Value& start);

  // The parameters, from the start message.
  int player = 0, players = 0, rows = 0, cols = 0;
  int fov_radius2 = 0, attack_radius2 = 0, food_radius2 = 0, max_turns = 0, turn_ms = 0;

  // This turn's view.
  int turn = -1;
  std::vector<Cell> my_ants;
  std::vector<Ant> enemy_ants;
  std::vector<Ant> dead_ants;     // ants that died in the last turn
  std::vector<Cell> food;
  std::vector<std::int64_t> scores;
  std::int64_t hive = 0;

  // Takes in one turn message.
  void update(const json::Value& turn_message);

  // The map, and what the bot remembers of it.
  bool inside(Cell cell) const;
  bool passable(Cell cell) const;  // inside, and not known water or food
  bool is_water(Cell cell) const { return water_[index(cell)]; }
  bool is_food(Cell cell) const { return food_at_[index(cell)]; }
  bool is_visible(Cell cell) const { return visible_[index(cell)]; }
  int last_seen(Cell cell) const { return last_seen_[index(cell)]; }
  int enemy_ant_at(Cell cell) const { return enemy_at_[index(cell)]; }  // its owner, or -1
  std::vector<Ant> hills() const;  // every hill seen and not razed since, with its owner
  std::vector<Cell> my_hills() const;
  std::vector<Cell> enemy_hills() const;

  // Helpers.
  std::vector<std::pair<Direction, Cell>> neighbours(Cell cell) const;  // inside the map
  std::vector<Cell> field_of_vision(const std::vector<Cell>& ants) const;
  // Breadth-first search from `sources` around water and food (the sources
  // themselves may be impassable, a food say), at most `max_steps` (-1: no limit).
  Distances bfs(const std::vector<Cell>& sources, int max_steps = -1) const;

  // Orders and drawings.
  void order(Cell ant, Direction direction);
  void debug_text(Cell cell, const std::string& text);    // shown in the viewer's hover line
  void debug_cell(Cell cell);                             // a highlighted cell
  void debug_line(Cell from, Cell to);
  void debug_label(Cell cell, const std::string& text);
  // This turn's answer line: the orders, and the drawings if there are any.
  std::string answer() const;

 private:
  std::size_t index(Cell cell) const { return static_cast<std::size_t>(cell.row) * cols + cell.col; }
  std::vector<std::pair<int, int>> fov_;  // offsets within fov_radius2
  std::vector<unsigned char> water_, food_at_, visible_;
  std::vector<int> last_seen_, enemy_at_;
  std::map<std::size_t, int> hills_;  // cell index -> owner
  std::string orders_;
  std::string debug_text_, debug_marks_;
};

class Bot {
 public:
  virtual ~Bot() = default;
  virtual void start(Game&) {}
  virtual void turn(Game& game) = 0;
};

// Plays one game: bot.start(game) after the start message, bot.turn(game) for
// every turn; returns at end or when `in` closes. Blank lines, lines that are
// not JSON objects and unknown message types are skipped, as the protocol asks.
void run(Bot& bot, std::istream& in, std::ostream& out);
void run(Bot& bot);

}  // namespace ants
