// The grid: radius query, neighbour list, moves, and
// the incremental sets (ants, food, hill sites, occupancy with its n-th-empty
// index) checked against plain scans of the cells after random changes.
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "engine/error.hpp"
#include "engine/map.hpp"

using namespace tarvik;

namespace {

// One entity as a radius query reports it, with `==` defaulted so the fast query's list and the
// reference scan's list can be compared whole, order included.
struct Seen {
    EntityKind kind;
    int player;  // hill and ant only, else 0
    bool alive;  // hill and ant only, else false
    std::uint64_t row;
    std::uint64_t col;
    bool operator==(const Seen&) const = default;
};

// Zeroes player and alive for kinds other than Hill and Ant, so those fields cannot make two lists
// differ for food or water; for example, seen(Food, 3, true, r, c) has player 0 and alive false.
Seen seen(EntityKind kind, int player, bool alive, std::uint64_t row, std::uint64_t col) {
    const bool has_player = kind == EntityKind::Hill || kind == EntityKind::Ant;
    return {kind, has_player ? player : 0, has_player && alive, row, col};
}

// Collects what for_each_within reports for the candidate cells in `members`, in callback order,
// and checks each time that the index passed to the callback is the one for its row and column.
std::vector<Seen> within(const Map& map, const CellBits& members, std::uint64_t row, std::uint64_t col,
                         std::uint64_t radius2) {
    std::vector<Seen> out;
    map.for_each_within(members, row, col, radius2,
                        [&](const SeenEntity& e, std::uint64_t r, std::uint64_t c, std::uint64_t index) {
                            CHECK_EQ(index, map.index(r, c));
                            out.push_back(seen(e.kind, e.player, e.alive, r, c));
                        });
    return out;
}

// All occupied cells are candidates, so every non-empty cell in range can be reported.
std::vector<Seen> within(const Map& map, std::uint64_t row, std::uint64_t col, std::uint64_t radius2) {
    return within(map, map.occupied(), row, col, radius2);
}

// The radius query as defined: clamped box of half-width floor(sqrt(radius2)),
// every cell of it tested by distance, the hill under an ant before the ant,
// the query's own occupant left out.
std::vector<Seen> within_reference(const Map& map, std::uint64_t row, std::uint64_t col, std::uint64_t radius2,
                                   bool ants_only) {
    std::vector<Seen> out;
    // Half-width of the search box; radius2 5 gives 2, so a 5 by 5 box whose corners (distance 8)
    // are dropped at the distance test below. Signed arithmetic lets row - e go below zero before
    // the clamp.
    const auto e = static_cast<std::int64_t>(std::sqrt(static_cast<double>(radius2)));
    const auto r0 = static_cast<std::int64_t>(row);
    const auto c0 = static_cast<std::int64_t>(col);
    for (std::int64_t r = std::max<std::int64_t>(0, r0 - e);
         r <= std::min<std::int64_t>(static_cast<std::int64_t>(map.rows()) - 1, r0 + e); ++r) {
        for (std::int64_t c = std::max<std::int64_t>(0, c0 - e);
             c <= std::min<std::int64_t>(static_cast<std::int64_t>(map.cols()) - 1, c0 + e); ++c) {
            // Squared Euclidean distance against radius2, so 1 << 40 reaches every cell while the
            // box itself stays clamped to the grid.
            if (static_cast<std::uint64_t>((r - r0) * (r - r0) + (c - c0) * (c - c0)) > radius2) continue;
            const auto ur = static_cast<std::uint64_t>(r);
            const auto uc = static_cast<std::uint64_t>(c);
            const Cell& cell = map.cell(map.index(ur, uc));
            // With ants_only a non-ant cell is skipped, but the hill beneath an ant is still
            // reported on the next line.
            if (cell.empty() || (ants_only && !cell.is_ant())) continue;
            // The hill beneath is reported even for the query's own cell; only the occupant itself
            // is left out there.
            if (cell.is_ant() && cell.on_hill()) out.push_back(seen(EntityKind::Hill, cell.hill_player, cell.hill_alive(), ur, uc));
            if (r != r0 || c != c0) out.push_back(seen(cell.kind, cell.player, cell.alive(), ur, uc));
        }
    }
    return out;
}

// Bytes 0-3 hold n little-endian and byte 15 a fixed value, so distinct n below 2^32 give distinct
// ids.
AntId make_id(std::uint32_t n) {
    AntId id{};
    for (int b = 0; b < 4; ++b) id[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(n >> (8 * b));
    id[15] = 0xA5;
    return id;
}

// Food in every cell, so any cell a query wrongly includes or skips changes the result.
void fill_food(Map& map) {
    for (std::uint64_t i = 0; i < map.cell_count(); ++i) map.place_food(i);
}

}  // namespace

// A 3 by 3 grid with radius2 2 at (0,0): the box clamps to rows and cols 0-1, all four cells are
// within distance 2, and row 2 and col 2 stay out.
TEST(within_corner_does_not_wrap) {
    Map map(3, 3, 2);
    fill_food(map);
    map.place_ant_on_hill(0, make_id(1), 1, true, 1, true);
    // Own cell: only the hill beneath; the far edges are not neighbours.
    const std::vector<Seen> expected = {
        seen(EntityKind::Hill, 1, true, 0, 0), seen(EntityKind::Food, 0, false, 0, 1),
        seen(EntityKind::Food, 0, false, 1, 0), seen(EntityKind::Food, 0, false, 1, 1)};
    CHECK(within(map, 0, 0, 2) == expected);
}

// The hill here is razed (last argument false), so it is reported with alive false; after
// place_ant puts a plain ant on the cell, nothing is left to report at radius 0.
TEST(within_radius_zero_shows_only_the_hill_underneath) {
    Map map(3, 3, 2);
    fill_food(map);
    map.place_ant_on_hill(4, make_id(1), 0, true, 1, false);
    CHECK(within(map, 1, 1, 0) == std::vector<Seen>{seen(EntityKind::Hill, 1, false, 1, 1)});
    map.place_ant(4, make_id(2), 0, true);
    CHECK(within(map, 1, 1, 0).empty());
}

// Ant at (3,3) on a 7 by 7 grid; results come row by row, so food at (1,2) precedes the hill at
// (4,3) and the food at (5,4).
TEST(within_radius5_box_excludes_corners) {
    Map map(7, 7, 1);
    map.place_water(map.index(1, 1));  // (-2,-2): distance 8
    map.place_water(map.index(5, 5));  // (+2,+2)
    map.place_food(map.index(1, 2));   // (-2,-1): distance 5
    map.place_food(map.index(5, 4));   // (+2,+1)
    map.place_hill(map.index(4, 3), 0, true);
    map.place_ant(map.index(3, 3), make_id(1), 0, true);
    const std::vector<Seen> expected = {seen(EntityKind::Food, 0, false, 1, 2),
                                        seen(EntityKind::Hill, 0, true, 4, 3),
                                        seen(EntityKind::Food, 0, false, 5, 4)};
    CHECK(within(map, 3, 3, 5) == expected);
}

// From (0,0) with radius2 1, (0,1) and (1,0) are in range and (1,1) at distance 2 is not; (1,0) is
// empty, so only the hill and the ant on it appear, hill first.
TEST(within_lists_hill_then_ant_on_it) {
    Map map(2, 2, 3);
    map.place_ant(0, make_id(1), 0, true);
    map.place_ant_on_hill(1, make_id(2), 2, false, 1, true);
    const std::vector<Seen> expected = {seen(EntityKind::Hill, 1, true, 0, 1), seen(EntityKind::Ant, 2, false, 0, 1)};
    CHECK(within(map, 0, 0, 1) == expected);
}

// Fixed seed, so a failing map can be rebuilt by rerunning.
TEST(within_matches_reference_on_random_maps) {
    std::mt19937_64 rng(7);
    // Squares and their neighbours (4 and 5, 8 and 9) probe the floor of the square root; 1 << 40
    // spans any grid here.
    const std::uint64_t radii[] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 13, 17, 25, 50, 200, std::uint64_t{1} << 40};
    for (int round = 0; round < 40; ++round) {
        const std::uint64_t rows = 1 + rng() % 13;
        const std::uint64_t cols = 1 + rng() % 70;  // rows crossing 64-bit words
        Map map(rows, cols, 10);
        for (std::uint64_t i = 0; i < map.cell_count(); ++i) {
            const auto p = static_cast<std::uint8_t>(rng() % 10);
            // Cases 5 and 6 fall to default, leaving about two cells in seven empty.
            switch (rng() % 7) {
                case 0: map.place_water(i); break;
                case 1: map.place_food(i); break;
                case 2: map.place_hill(i, p, rng() % 2); break;
                case 3: map.place_ant(i, make_id(p), p, rng() % 2); break;
                case 4: map.place_ant_on_hill(i, make_id(p), p, rng() % 2, static_cast<std::uint8_t>(rng() % 10), rng() % 2); break;
                default: break;
            }
        }
        for (int q = 0; q < 30; ++q) {
            const std::uint64_t r = rng() % rows;
            const std::uint64_t c = rng() % cols;
            const std::uint64_t r2 = radii[rng() % std::size(radii)];
            CHECK(within(map, r, c, r2) == within_reference(map, r, c, r2, false));
            // With the ant set as candidates, the reference keeps only ant cells and the hills
            // beneath them.
            CHECK(within(map, map.ants(), r, c, r2) == within_reference(map, r, c, r2, true));
        }
    }
}

// Each result is the empty cells of the 3 by 3 block around the given cell, the cell itself
// included, in row-major order and clamped at the edges; each call leaves only its own result in
// `out`.
TEST(empty_neighbours_order_and_edges) {
    Map map(3, 4, 1);
    map.place_water(map.index(1, 1));
    map.place_food(map.index(0, 2));
    std::vector<std::uint64_t> out;
    map.empty_neighbours(0, 0, out);
    CHECK(out == (std::vector<std::uint64_t>{map.index(0, 0), map.index(0, 1), map.index(1, 0)}));
    map.empty_neighbours(1, 2, out);
    CHECK(out == (std::vector<std::uint64_t>{map.index(0, 1), map.index(0, 3), map.index(1, 2), map.index(1, 3),
                                             map.index(2, 1), map.index(2, 2), map.index(2, 3)}));
    map.empty_neighbours(2, 3, out);  // bottom-right corner
    CHECK(out == (std::vector<std::uint64_t>{map.index(1, 2), map.index(1, 3), map.index(2, 2), map.index(2, 3)}));
}

// A one-row grid: an ant walks from a razed hill of player 1, across empty land, onto player 2's
// intact hill, and off again.
TEST(relocate_ant_restores_and_takes_hills) {
    Map map(1, 4, 3);
    const AntId id = make_id(9);
    map.place_ant_on_hill(0, id, 1, true, 1, false);  // standing on a razed hill
    map.place_hill(2, 2, true);

    map.relocate_ant(0, 1);
    CHECK(map.cell(0).kind == EntityKind::Hill && map.cell(0).player == 1 && !map.cell(0).alive());
    CHECK(map.cell(1).is_ant() && !map.cell(1).on_hill() && map.cell(1).alive());
    CHECK(map.ant_id(map.cell(1)) == id);

    map.relocate_ant(1, 2);
    const Cell& ant = map.cell(2);
    CHECK(map.cell(1).empty());
    CHECK(ant.is_ant() && ant.on_hill() && ant.hill_player == 2 && ant.hill_alive() && ant.player == 1);
    CHECK(map.ant_id(ant) == id);

    map.relocate_ant(2, 3);
    CHECK(map.cell(2).free_hill() && map.cell(2).player == 2);
    CHECK(map.cell(3).is_ant() && !map.cell(3).on_hill());
    CHECK(map.ants().count() == 1 && map.ants().test(3));
    CHECK(map.hill_sites().count() == 2 && map.hill_sites().test(0) && map.hill_sites().test(2));
    // Only cell 1 ends empty: cells 0 and 2 hold hills, and cell 3 holds the ant.
    CHECK_EQ(map.empty_count(), std::uint64_t{1});
}

// Clearing an ant standing on a hill removes both from every set, leaving all four cells empty.
TEST(clear_removes_ant_and_hill_underneath) {
    Map map(2, 2, 1);
    map.place_ant_on_hill(3, make_id(1), 0, true, 0, true);
    map.clear(3);
    CHECK(map.cell(3).empty());
    CHECK(!map.hill_sites().test(3) && !map.ants().test(3) && !map.occupied().test(3));
    CHECK_EQ(map.empty_count(), std::uint64_t{4});
    CHECK(within(map, 1, 1, 0).empty());
}

// Random changes through every mutator; after each one the incremental sets,
// the empty index and the ant ids must agree with a plain scan of the cells.
TEST(incremental_sets_match_a_scan_after_random_changes) {
    std::mt19937_64 rng(12345);
    // The shapes cover a single cell, one full 64-bit word and one bit past it, and rows spanning
    // many words.
    const std::pair<std::uint64_t, std::uint64_t> shapes[] = {{1, 1}, {1, 64}, {1, 65}, {8, 8}, {37, 53}, {3, 1400}};
    std::uint32_t next_id = 0;
    // Baseline, so the loop can stop at the first step whose checks failed.
    const int failures_before = check::failures();
    for (const auto& [rows, cols] : shapes) {
        Map map(rows, cols, 10);
        const std::uint64_t cells = rows * cols;
        std::map<std::uint64_t, AntId> ids;  // expected id of the ant in each cell
        for (int step = 0; step < 1500; ++step) {
            const std::uint64_t i = rng() % cells;
            const auto p = static_cast<std::uint8_t>(rng() % 10);
            const bool alive = rng() % 2;
            // A copy, since the mutation below changes the cell it was taken from.
            const Cell before = map.cell(i);
            switch (rng() % 9) {
                case 0: map.place_water(i); ids.erase(i); break;
                case 1: map.place_food(i); ids.erase(i); break;
                case 2: map.place_hill(i, p, alive); ids.erase(i); break;
                // The expected id is stored first so that the ant is placed with that same id.
                case 3: ids[i] = make_id(++next_id); map.place_ant(i, ids[i], p, alive); break;
                case 4:
                    ids[i] = make_id(++next_id);
                    map.place_ant_on_hill(i, ids[i], p, alive, static_cast<std::uint8_t>(rng() % 10), rng() % 2);
                    break;
                case 5: map.set_hill_under(i, p, alive); break;
                case 6: map.set_alive(i, alive); break;
                case 7: {
                    const std::uint64_t to = rng() % cells;
                    const Cell& target = map.cell(to);
                    // Moves only an ant, only to another cell, and only onto empty land or a hill;
                    // otherwise this step changes nothing.
                    if (before.is_ant() && to != i && (target.empty() || target.kind == EntityKind::Hill)) {
                        map.relocate_ant(i, to);
                        // Copy the id before erasing, since `to` differs from `i`.
                        ids[to] = ids[i];
                        ids.erase(i);
                        // What the ant stood on is back in place.
                        CHECK(before.on_hill() ? map.cell(i).kind == EntityKind::Hill : map.cell(i).empty());
                    }
                    break;
                }
                default: map.clear(i); ids.erase(i); break;
            }

            std::vector<std::uint64_t> ants, food, hills, occupied, empty;
            for (std::uint64_t c = 0; c < cells; ++c) {
                const Cell& cell = map.cell(c);
                if (cell.is_ant()) ants.push_back(c);
                if (cell.kind == EntityKind::Food) food.push_back(c);
                // Hill sites include hills with an ant standing on them.
                if (cell.kind == EntityKind::Hill || (cell.is_ant() && cell.on_hill())) hills.push_back(c);
                (cell.empty() ? empty : occupied).push_back(c);
                if (cell.is_ant()) CHECK(map.ant_id(cell) == ids.at(c));
            }
            // Equal sizes mean no expected id is left over for a cell that lost its ant.
            CHECK_EQ(ids.size(), ants.size());
            // Lists a set's members in for_each order; comparing the list with an ascending scan
            // requires for_each to visit cells in increasing order, and count must match how many
            // were visited.
            const auto members = [](const CellBits& bits) {
                std::vector<std::uint64_t> out;
                bits.for_each([&](std::uint64_t c) { out.push_back(c); });
                CHECK_EQ(bits.count(), out.size());
                return out;
            };
            CHECK(members(map.ants()) == ants);
            CHECK(members(map.food()) == food);
            CHECK(members(map.hill_sites()) == hills);
            CHECK(members(map.occupied()) == occupied);
            CHECK_EQ(map.empty_count(), empty.size());
            // A random stride of 1 to 7 samples the n-th-empty index without checking every n on
            // the large grids.
            for (std::uint64_t n = 0; n < empty.size(); n += 1 + rng() % 7) CHECK_EQ(map.nth_empty(n), empty[n]);
            // The last empty cell is always checked, whatever the stride skipped.
            if (!empty.empty()) CHECK_EQ(map.nth_empty(empty.size() - 1), empty.back());
            if (check::failures() != failures_before) return;  // one broken state is enough to report
        }
    }
}
