package kit;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The game as the bot knows it: this turn's message, what it has seen in
 * earlier turns (water, hills, explored cells), and the orders it is giving.
 */
public final class Game {
    private static final int NEVER = -1;

    public final Params params;
    public int turn;
    /** Our live ants, in the message's order (row-major). */
    public final List<Cell> ants = new ArrayList<>();
    /** Food in view this turn. */
    public final List<Cell> food = new ArrayList<>();
    /** Live enemy ants in view this turn. */
    public final List<Owned> enemies = new ArrayList<>();
    /** Every player's score, by player number. */
    public long[] scores;
    /** Our ants waiting in the hive. */
    public long hive;
    /** Our hills not razed, as far as we have seen them (remembered when out of view). */
    public final List<Cell> myHills = new ArrayList<>();
    /** Enemy hills not razed, as far as we have seen them. */
    public final List<Owned> enemyHills = new ArrayList<>();
    public final Debug debug = new Debug();

    private final boolean[] water;
    private final int[] lastSeen;
    private final boolean[] visible;
    private final boolean[] foodAt;
    private final boolean[] enemyAt;
    private final boolean[] mine;
    private final boolean[] claimed;
    private final boolean[] ordered;
    private final List<String> orders = new ArrayList<>();
    private final List<int[]> vision = new ArrayList<>();

    /** A game from the {@code start} message. */
    public Game(Object start) {
        params = Params.read(start);
        int size = Math.multiplyExact(params.rows(), params.cols());
        water = new boolean[size];
        lastSeen = new int[size];
        Arrays.fill(lastSeen, NEVER);
        visible = new boolean[size];
        foodAt = new boolean[size];
        enemyAt = new boolean[size];
        mine = new boolean[size];
        claimed = new boolean[size];
        ordered = new boolean[size];
        scores = new long[params.players()];
        int reach = (int) Math.sqrt((double) params.fovRadius2()) + 1;
        for (int dr = -reach; dr <= reach; dr++) {
            for (int dc = -reach; dc <= reach; dc++) {
                if ((long) dr * dr + (long) dc * dc <= params.fovRadius2()) vision.add(new int[] {dr, dc});
            }
        }
    }

    /** Takes in a {@code turn} message: this turn's view, added to what was seen before. */
    public void update(Object message) {
        turn = (int) Math.max(0, Math.min(Json.toLong(Json.get(message, "turn"), 0), Integer.MAX_VALUE));
        hive = Json.toLong(Json.get(message, "hive"), 0);
        Object scoreList = Json.get(message, "scores");
        if (scoreList != null) scores = Json.toList(scoreList).stream().mapToLong(s -> Json.toLong(s, 0)).toArray();
        clearTurn();
        for (Object pair : Json.toList(Json.get(message, "ants"))) {
            List<Object> numbers = Json.toList(pair);
            Cell ant = numbers.size() >= 2 ? checked(numbers.get(0), numbers.get(1)) : null;
            if (ant == null) continue;
            ants.add(ant);
            mine[index(ant)] = true;
        }
        lookAround();
        for (Object thing : Json.toList(Json.get(message, "seen"))) see(thing);
    }

    private void clearTurn() {
        for (boolean[] grid : new boolean[][] {visible, foodAt, enemyAt, mine, claimed, ordered}) {
            Arrays.fill(grid, false);
        }
        ants.clear();
        food.clear();
        enemies.clear();
        orders.clear();
        debug.clear();
    }

    // Marks what our ants see now; a remembered hill in view that is not in
    // the message any more is forgotten (see() puts back those that are).
    private void lookAround() {
        for (Cell ant : ants) {
            for (int[] delta : vision) {
                Cell cell = offset(ant, delta[0], delta[1]);
                if (cell == null) continue;
                visible[index(cell)] = true;
                lastSeen[index(cell)] = turn;
            }
        }
        myHills.removeIf(this::isVisible);
        enemyHills.removeIf(hill -> isVisible(hill.cell()));
    }

    private void see(Object thing) {
        Cell cell = checked(Json.get(thing, "row"), Json.get(thing, "col"));
        if (cell == null) return;
        String kind = Json.toStr(Json.get(thing, "kind"));
        long player = Json.toLong(Json.get(thing, "player"), -1);
        boolean alive = Boolean.TRUE.equals(Json.toBool(Json.get(thing, "alive")));
        if ("Water".equals(kind)) {
            water[index(cell)] = true;
        } else if ("Food".equals(kind)) {
            food.add(cell);
            foodAt[index(cell)] = true;
        } else if ("Hill".equals(kind) && alive && player >= 0) {
            if (player == params.player()) myHills.add(cell);
            else enemyHills.add(new Owned(cell, (int) Math.min(player, Integer.MAX_VALUE)));
        } else if ("Ant".equals(kind) && alive && player >= 0 && player != params.player()) {
            enemies.add(new Owned(cell, (int) Math.min(player, Integer.MAX_VALUE)));
            enemyAt[index(cell)] = true;
        }
        // Anything else: dead ants, razed hills, our own ants, kinds of later versions.
    }

    private Cell checked(Object row, Object col) {
        long r = Json.toLong(row, -1);
        long c = Json.toLong(col, -1);
        return r >= 0 && r < params.rows() && c >= 0 && c < params.cols() ? new Cell((int) r, (int) c) : null;
    }

    // -- the map ---------------------------------------------------------------

    public int rows() {
        return params.rows();
    }

    public int cols() {
        return params.cols();
    }

    /** The cell's place in a row-major grid of {@code rows() * cols()} entries. */
    public int index(Cell cell) {
        return cell.row() * params.cols() + cell.col();
    }

    /** The cell at ({@code dRow}, {@code dCol}) from {@code cell}, or null off the map (the map does not wrap). */
    public Cell offset(Cell cell, int dRow, int dCol) {
        int row = cell.row() + dRow;
        int col = cell.col() + dCol;
        return row >= 0 && row < params.rows() && col >= 0 && col < params.cols() ? new Cell(row, col) : null;
    }

    /** The cell one step from {@code cell} in {@code direction}, or null off the map. */
    public Cell step(Cell cell, Direction direction) {
        return offset(cell, direction.dRow, direction.dCol);
    }

    /** The neighbours of {@code cell} that are on the map and not known to be water. */
    public List<Cell> neighbours(Cell cell) {
        List<Cell> result = new ArrayList<>(4);
        for (Direction d : Direction.values()) {
            Cell next = step(cell, d);
            if (next != null && !isWater(next)) result.add(next);
        }
        return result;
    }

    /** The cells within {@code radius2} (squared) of {@code cell}: what an ant there sees, or fights. */
    public List<Cell> within(Cell cell, long radius2) {
        List<Cell> result = new ArrayList<>();
        int reach = (int) Math.sqrt((double) radius2) + 1;
        for (int row = Math.max(0, cell.row() - reach); row <= Math.min(rows() - 1, cell.row() + reach); row++) {
            for (int col = Math.max(0, cell.col() - reach); col <= Math.min(cols() - 1, cell.col() + reach); col++) {
                Cell other = new Cell(row, col);
                if (cell.distance2(other) <= radius2) result.add(other);
            }
        }
        return result;
    }

    /** The cells that {@code ants} see together (each once, row-major), with the game's {@code fov_radius2}. */
    public List<Cell> fieldOfVision(List<Cell> ants) {
        boolean[] seen = new boolean[rows() * cols()];
        for (Cell ant : ants) {
            for (Cell cell : within(ant, params.fovRadius2())) seen[index(cell)] = true;
        }
        List<Cell> result = new ArrayList<>();
        for (int i = 0; i < seen.length; i++) {
            if (seen[i]) result.add(new Cell(i / cols(), i % cols()));
        }
        return result;
    }

    /** Water never moves: once seen, a water cell is known for the rest of the game. */
    public boolean isWater(Cell cell) {
        return water[index(cell)];
    }

    /** Whether one of our ants sees {@code cell} this turn. */
    public boolean isVisible(Cell cell) {
        return visible[index(cell)];
    }

    /** Whether one of our ants has ever seen {@code cell}. */
    public boolean isExplored(Cell cell) {
        return lastSeen[index(cell)] != NEVER;
    }

    /** The last turn one of our ants saw {@code cell}, or -1 for never. */
    public int lastSeen(Cell cell) {
        return lastSeen[index(cell)];
    }

    public boolean hasFood(Cell cell) {
        return foodAt[index(cell)];
    }

    public boolean hasEnemy(Cell cell) {
        return enemyAt[index(cell)];
    }

    /** Whether one of our ants stands on {@code cell} at the start of this turn. */
    public boolean isMine(Cell cell) {
        return mine[index(cell)];
    }

    /**
     * Whether an ant of ours may step onto {@code cell} this turn without being
     * refused or dying in a collision: no water or food, none of our ants there
     * now or heading there, no enemy ant in view there.
     */
    public boolean isFree(Cell cell) {
        int i = index(cell);
        return !(water[i] || foodAt[i] || mine[i] || claimed[i] || enemyAt[i]);
    }

    // -- orders ----------------------------------------------------------------

    /**
     * Orders the ant on {@code ant} one step in {@code direction}. Refused (returns
     * false, nothing ordered) when the ant has an order already, is not ours, or
     * the step leads off the map or where {@link #isFree} says no.
     */
    public boolean order(Cell ant, Direction direction) {
        Cell target = step(ant, direction);
        if (target == null || !mine[index(ant)] || ordered[index(ant)] || !isFree(target)) return false;
        ordered[index(ant)] = true;
        claimed[index(target)] = true;
        orders.add("[" + ant.row() + "," + ant.col() + ",\"" + direction + "\"]");
        return true;
    }

    /** Whether the ant on {@code ant} has an order this turn. */
    public boolean hasOrder(Cell ant) {
        return ordered[index(ant)];
    }

    /** The answer to this turn: the orders, and the debug drawings when there are any. */
    public String answer() {
        String list = "{\"orders\":[" + String.join(",", orders) + "]";
        return debug.isEmpty() ? list + "}" : list + ",\"debug\":" + debug.toJson() + "}";
    }
}
