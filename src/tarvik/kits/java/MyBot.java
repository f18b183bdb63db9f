import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Random;

import kit.Bot;
import kit.Cell;
import kit.Direction;
import kit.Distances;
import kit.Game;
import kit.Owned;
import kit.Runner;

/**
 * The sample strategy. Each turn, in this order:
 *
 * <ol>
 * <li>gather: every food in view calls the nearest ant without an order (a
 *     search from the food around water and food); an ant already next to it
 *     stays and harvests;</li>
 * <li>raze: the ants without an order within {@code HILL_STEPS} of an enemy
 *     hill we know of walk to it (an ant that survives on it razes it);</li>
 * <li>explore: the other ants walk towards the nearest cell not seen for
 *     {@code STALE_TURNS} turns (never seen first), one search for all of them.</li>
 * </ol>
 *
 * <p>{@code Game.order} refuses steps onto our own ants, enemies, water and food,
 * so the bot never kills its own ants in a collision. While few ants wait in
 * the hive, no ant steps where the enemy ants one step from fighting range
 * outnumber ours; with reinforcements waiting, the colony fights, and every
 * idle ant heads for a known enemy hill. Run with {@code --debug} as the last
 * argument to draw the plan on the replay.
 */
public class MyBot implements Bot {
    static final int FOOD_STEPS = 12;   // food farther away than this is left to the explorers
    static final int HILL_STEPS = 24;   // idle ants this close to a known enemy hill go and raze it
    static final int STALE_TURNS = 10;  // a cell out of view this long is worth a look again
    static final int RESERVE = 5;       // with this many ants waiting in the hive, a lost ant is soon replaced

    private final boolean debug;
    private Random random = new Random(1);
    private boolean[] busy;
    private boolean careful = true;

    MyBot(boolean debug) {
        this.debug = debug;
    }

    @Override
    public void start(Game game) {
        // Two copies of this bot in one match should not play alike.
        random = new Random(game.params.player() + 1);
    }

    @Override
    public void turn(Game game) {
        // Ants waiting in the hive replace any ant lost: then no ant shuns a fight.
        careful = game.hive < RESERVE;
        busy = new boolean[game.rows() * game.cols()];
        gather(game);
        raze(game);
        explore(game);
    }

    // Orders `ant` along one of `directions` (a careful ant only where it is
    // safe); false when all are refused.
    private boolean trySteps(Game game, Cell ant, List<Direction> directions) {
        List<Direction> shuffled = new ArrayList<>(directions);
        Collections.shuffle(shuffled, random);
        for (Direction d : shuffled) {
            Cell target = game.step(ant, d);
            if (target == null || (careful && !safe(game, target))) continue;
            if (game.order(ant, d)) return true;
        }
        return false;
    }

    // Fewer enemies than ants of ours within one step of fighting range of `cell`.
    private static boolean safe(Game game, Cell cell) {
        long attack = game.params.attackRadius2();
        long reach = attack + 2 * (long) Math.sqrt((double) attack) + 1;
        long enemies = game.enemies.stream().filter(enemy -> cell.distance2(enemy.cell()) <= reach).count();
        return enemies == 0 || game.ants.stream().filter(ant -> cell.distance2(ant) <= reach).count() > enemies;
    }

    private void gather(Game game) {
        for (Cell food : game.food) {
            Distances distances = Distances.search(game, List.of(food), FOOD_STEPS);
            for (Cell ant : distances.order) {
                if (!game.isMine(ant) || busy[game.index(ant)]) continue;
                busy[game.index(ant)] = true;
                if (ant.distance2(food) > game.params.foodRadius2()) trySteps(game, ant, distances.downhill(ant));
                if (debug) game.debug.line(ant, food);
                break;
            }
        }
    }

    private void raze(Game game) {
        if (game.enemyHills.isEmpty()) return;
        List<Cell> hills = game.enemyHills.stream().map(Owned::cell).toList();
        // A bold colony sends every idle ant, however far.
        Distances distances = Distances.search(game, hills, careful ? HILL_STEPS : Integer.MAX_VALUE);
        for (Cell ant : game.ants) {
            if (busy[game.index(ant)] || distances.get(ant) == Distances.UNREACHED) continue;
            busy[game.index(ant)] = true;
            trySteps(game, ant, distances.downhill(ant));
            if (debug) game.debug.label(ant, "raze");
        }
        if (debug) hills.forEach(game.debug::cell);
    }

    private void explore(Game game) {
        List<Cell> stale = new ArrayList<>();
        for (int row = 0; row < game.rows(); row++) {
            for (int col = 0; col < game.cols(); col++) {
                Cell cell = new Cell(row, col);
                if (!game.isWater(cell) && (!game.isExplored(cell) || game.lastSeen(cell) + STALE_TURNS < game.turn)) {
                    stale.add(cell);
                }
            }
        }
        Distances distances = Distances.search(game, stale, Integer.MAX_VALUE);
        for (Cell ant : game.ants) {
            if (busy[game.index(ant)]) continue;
            if (debug && distances.get(ant) != Distances.UNREACHED) {
                game.debug.text(ant, "explore: " + distances.get(ant) + " steps to go");
            }
            if (!trySteps(game, ant, distances.downhill(ant))) trySteps(game, ant, Arrays.asList(Direction.values()));
        }
    }

    public static void main(String[] args) throws Exception {
        boolean debug = args.length > 0 && args[args.length - 1].equals("--debug");
        Runner.run(new MyBot(debug));
    }
}
