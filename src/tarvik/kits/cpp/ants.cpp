/*
 * Reads the runner's JSON messages one line at a time and plays them against a Bot. A start
 * message builds a Game, with each parameter clamped to a range. Each turn message runs update,
 * which replaces the per-turn view but keeps the water, last-seen turns and hills it remembers.
 * Then bot.turn adds orders and drawings as JSON fragments, and answer joins them into one output
 * line. update empties those fragments, so each answer carries only that turn's orders.
 */
#include "ants.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>

namespace ants {

namespace {

// A count from the runner: out-of-range values become 0, so a bad message
// cannot make the bot allocate without bound or index out of range.
int small_int(const json::Value& value, int limit = 1 << 20) {
  // A negative count or one above `limit` becomes 0: with the default limit, -3 and 2000000 both
  // give 0.
  std::int64_t number = value.as_int();
  return number >= 0 && number <= limit ? static_cast<int>(number) : 0;
}

// A row or column: anything out of range becomes -1, which no map holds.
int coordinate(const json::Value& value) {
  // Any value outside 0..1<<20 becomes -1, which `inside` rejects, so `update` drops that entry
  // instead of indexing with it.
  std::int64_t number = value.as_int(-1);
  return number >= 0 && number <= (1 << 20) ? static_cast<int>(number) : -1;
}

Cell cell_of(const json::Value& row, const json::Value& col) { return {coordinate(row), coordinate(col)}; }

}  // namespace

Cell step(Cell cell, Direction direction) {
  switch (direction) {
    case Direction::N: return {cell.row - 1, cell.col};
    case Direction::E: return {cell.row, cell.col + 1};
    case Direction::S: return {cell.row + 1, cell.col};
    case Direction::W: return {cell.row, cell.col - 1};
  }
  // Reached only for a Direction value outside the four enumerators; the cell comes back unmoved.
  return cell;
}

std::int64_t distance2(Cell a, Cell b) {
  // The squares are taken in 64 bits: cells (0,0) and (3,4) give 9 + 16 = 25.
  std::int64_t dr = a.row - b.row, dc = a.col - b.col;
  return dr * dr + dc * dc;
}

int manhattan(Cell a, Cell b) { return std::abs(a.row - b.row) + std::abs(a.col - b.col); }

Game::Game(const json::Value& start)
    : player(small_int(start["player"])),
      players(small_int(start["players"])),
      rows(small_int(start["rows"], 1 << 14)),
      cols(small_int(start["cols"], 1 << 14)),
      fov_radius2(small_int(start["fov_radius2"])),
      attack_radius2(small_int(start["attack_radius2"])),
      food_radius2(small_int(start["food_radius2"])),
      max_turns(small_int(start["max_turns"], 1 << 30)),
      turn_ms(small_int(start["turn_ms"], 1 << 30)) {
  // rows and cols are each capped at 1<<14, so the product stays within 2^28 cells.
  std::size_t cells = static_cast<std::size_t>(rows) * cols;
  water_.assign(cells, 0);
  food_at_.assign(cells, 0);
  visible_.assign(cells, 0);
  last_seen_.assign(cells, kNever);
  enemy_at_.assign(cells, -1);
  // One past the floored root covers every offset that can fit: fov_radius2 77 gives sqrt 8.77, so
  // reach 9, and only offsets with dr²+dc² ≤ 77 are kept.
  int reach = static_cast<int>(std::sqrt(static_cast<double>(fov_radius2))) + 1;
  for (int dr = -reach; dr <= reach; ++dr) {
    for (int dc = -reach; dc <= reach; ++dc) {
      if (dr * dr + dc * dc <= fov_radius2) fov_.emplace_back(dr, dc);
    }
  }
}

void Game::update(const json::Value& message) {
  turn = small_int(message["turn"], 1 << 30);
  // The marks from last turn are wiped through last turn's lists, so this must run before those
  // lists are cleared below.
  for (const auto& ant : enemy_ants) enemy_at_[index(ant.cell)] = -1;
  for (const auto& cell : food) food_at_[index(cell)] = 0;
  my_ants.clear();
  enemy_ants.clear();
  dead_ants.clear();
  food.clear();
  for (const auto& ant : message["ants"].items()) {
    Cell cell = cell_of(ant[0], ant[1]);
    if (inside(cell)) my_ants.push_back(cell);
  }
  scores.clear();
  for (const auto& score : message["scores"].items()) scores.push_back(score.as_int());
  hive = message["hive"].as_int();

  std::fill(visible_.begin(), visible_.end(), 0);
  // Visibility comes from this turn's own ants and the precomputed offsets, not from the seen
  // list.
  for (Cell cell : field_of_vision(my_ants)) {
    visible_[index(cell)] = 1;
    last_seen_[index(cell)] = turn;
  }
  std::map<std::size_t, int> listed;  // hills in this message: owner, or -1 for a razed one
  for (const auto& thing : message["seen"].items()) {
    Cell cell = cell_of(thing["row"], thing["col"]);
    if (!inside(cell)) continue;
    std::string kind = thing["kind"].as_string();
    // A missing player gives owner -1.
    int owner = static_cast<int>(thing["player"].as_int(-1));
    bool alive = thing["alive"].as_bool();
    if (kind == "Water") {
      water_[index(cell)] = 1;
    } else if (kind == "Food") {
      food.push_back(cell);
      food_at_[index(cell)] = 1;
    } else if (kind == "Hill") {
      listed[index(cell)] = alive ? owner : -1;
    } else if (kind == "Ant") {
      // Dead ants are kept whatever their owner; live ants of this player come only from the
      // "ants" list.
      if (!alive) {
        dead_ants.push_back({cell, owner});
      } else if (owner != player) {
        enemy_ants.push_back({cell, owner});
        enemy_at_[index(cell)] = owner;
      }
    }
  }
  // A hill in view that is not listed any more is gone from memory.
  for (auto it = hills_.begin(); it != hills_.end();) {
    // A remembered hill is dropped only if its cell is in view now and this message does not list
    // it; hills out of view stay remembered.
    it = visible_[it->first] && !listed.count(it->first) ? hills_.erase(it) : std::next(it);
  }
  // A listed hill that is not alive is erased; a live one records or updates its owner.
  for (const auto& [where, owner] : listed) {
    if (owner < 0) hills_.erase(where);
    else hills_[where] = owner;
  }
  // A new turn starts with no orders or drawings.
  orders_.clear();
  debug_text_.clear();
  debug_marks_.clear();
}

bool Game::inside(Cell cell) const {
  return cell.row >= 0 && cell.row < rows && cell.col >= 0 && cell.col < cols;
}

bool Game::passable(Cell cell) const {
  // Food blocks movement just as water does.
  return inside(cell) && !water_[index(cell)] && !food_at_[index(cell)];
}

std::vector<Ant> Game::hills() const {
  std::vector<Ant> found;
  for (const auto& [where, owner] : hills_) {
    // The stored index is turned back into a cell: with 10 columns, index 25 gives row 2, column
    // 5.
    found.push_back({{static_cast<int>(where / cols), static_cast<int>(where % cols)}, owner});
  }
  return found;
}

std::vector<Cell> Game::my_hills() const {
  std::vector<Cell> found;
  for (const auto& hill : hills()) {
    if (hill.owner == player) found.push_back(hill.cell);
  }
  return found;
}

std::vector<Cell> Game::enemy_hills() const {
  std::vector<Cell> found;
  for (const auto& hill : hills()) {
    if (hill.owner != player) found.push_back(hill.cell);
  }
  return found;
}

std::vector<std::pair<Direction, Cell>> Game::neighbours(Cell cell) const {
  std::vector<std::pair<Direction, Cell>> found;
  for (Direction direction : kDirections) {
    Cell next = step(cell, direction);
    if (inside(next)) found.emplace_back(direction, next);
  }
  return found;
}

std::vector<Cell> Game::field_of_vision(const std::vector<Cell>& ants) const {
  // Cells seen by several ants are listed once.
  std::vector<unsigned char> marked(static_cast<std::size_t>(rows) * cols, 0);
  std::vector<Cell> found;
  for (Cell ant : ants) {
    for (auto [dr, dc] : fov_) {
      Cell cell{ant.row + dr, ant.col + dc};
      if (inside(cell) && !marked[index(cell)]) {
        marked[index(cell)] = 1;
        found.push_back(cell);
      }
    }
  }
  return found;
}

Distances Game::bfs(const std::vector<Cell>& sources, int max_steps) const {
  Distances distance(rows, cols);
  std::vector<Cell> frontier;
  for (Cell source : sources) {
    // Sources off the map or repeated are skipped; they are not checked for being passable.
    if (inside(source) && !distance.reached(source)) {
      distance.set(source, 0);
      frontier.push_back(source);
    }
  }
  for (std::size_t head = 0; head < frontier.size(); ++head) {
    Cell cell = frontier[head];
    int steps = distance.at(cell) + 1;
    // A cell at exactly max_steps keeps its distance but is not expanded: with max_steps 2, cells
    // two steps away are reached and none at three.
    if (max_steps >= 0 && steps > max_steps) continue;
    for (const auto& [direction, next] : neighbours(cell)) {
      if (!distance.reached(next) && passable(next)) {
        distance.set(next, steps);
        frontier.push_back(next);
      }
    }
  }
  return distance;
}

namespace {
std::string pair_of(Cell cell) { return "[" + std::to_string(cell.row) + "," + std::to_string(cell.col) + "]"; }

void add(std::string& list, const std::string& item) {
  if (!list.empty()) list += ',';
  list += item;
}
}  // namespace

void Game::order(Cell ant, Direction direction) {
  // The order is written as [row,col,"N"], using the enum's character value.
  add(orders_, "[" + std::to_string(ant.row) + "," + std::to_string(ant.col) + ",\"" +
                   static_cast<char>(direction) + "\"]");
}

void Game::debug_text(Cell cell, const std::string& text) {
  add(debug_text_, "[" + std::to_string(cell.row) + "," + std::to_string(cell.col) + "," + json::quote(text) + "]");
}

void Game::debug_cell(Cell cell) { add(debug_marks_, "{\"kind\":\"cell\",\"at\":" + pair_of(cell) + "}"); }

void Game::debug_line(Cell from, Cell to) {
  add(debug_marks_, "{\"kind\":\"line\",\"from\":" + pair_of(from) + ",\"to\":" + pair_of(to) + "}");
}

void Game::debug_label(Cell cell, const std::string& text) {
  add(debug_marks_, "{\"kind\":\"label\",\"at\":" + pair_of(cell) + ",\"text\":" + json::quote(text) + "}");
}

// With one order and no drawings this gives {"orders":[[3,4,"N"]]} and a newline. The debug object
// appears only when something was drawn.
std::string Game::answer() const {
  std::string line = "{\"orders\":[" + orders_ + "]";
  if (!debug_text_.empty() || !debug_marks_.empty()) {
    std::string debug;
    if (!debug_text_.empty()) add(debug, "\"text\":[" + debug_text_ + "]");
    if (!debug_marks_.empty()) add(debug, "\"marks\":[" + debug_marks_ + "]");
    line += ",\"debug\":{" + debug + "}";
  }
  return line + "}\n";
}

void run(Bot& bot, std::istream& in, std::ostream& out) {
  std::unique_ptr<Game> game;
  std::string line;
  while (std::getline(in, line)) {
    std::optional<json::Value> message = json::parse(line);
    // Parse failures and non-object values are skipped without an answer.
    if (!message || !message->is_object()) continue;  // a blank line, or not an object
    std::string type = (*message)["type"].as_string();
    if (type == "start") {
      // A second start message replaces the Game, dropping everything it remembered.
      game = std::make_unique<Game>(*message);
      bot.start(*game);
    } else if (type == "turn") {
      if (!game) {
        // Even without a game the turn gets an answer line, with an empty order list.
        out << "{\"orders\":[]}\n" << std::flush;  // no start message: nothing to play with
        continue;
      }
      game->update(*message);
      bot.turn(*game);
      out << game->answer() << std::flush;
    } else if (type == "end") {
      return;
    }
  }
}

void run(Bot& bot) {
  // Unsyncing from C stdio speeds up the line reads and writes.
  std::ios::sync_with_stdio(false);
  run(bot, std::cin, std::cout);
}

}  // namespace ants
