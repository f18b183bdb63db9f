import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Random;
import java.util.function.Predicate;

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
 *     search from the food around water); an ant already next to it stays and
 *     harvests;</li>
 * <li>raid: every enemy hill we know of calls the ants without an order that
 *     are within {@code RAID_STEPS} of it (an ant that survives on it razes it);</li>
 * <li>explore: each other ant walks towards the nearest cell not seen for
 *     {@code STALE_TURNS} turns (never seen first) that no explorer before it
 *     has chosen the surroundings of, so that the explorers spread out;</li>
 * <li>free the hills: an ant still standing on one of our hills steps off, so
 *     the hill can spawn.</li>
 * </ol>
 *
 * <p>{@code Game.order} refuses steps onto our own ants, enemies, water and food,
 * so the bot never kills its own ants in a collision.
 *
 * <p>Set {@code DRAW} to true to see the plan in the viewer: a line from each
 * gatherer to its food and a label on each hill under attack.
 */
public class MyBot implements Bot {
    static final int FOOD_STEPS = 15;
    static final int RAID_STEPS = 20;
    static final int STALE_TURNS = 12;
    static final int EXPLORE_STEPS = 40;
    static final boolean DRAW = false;

    private Random random = new Random(0);
    private boolean[] busy;

    @Override
    public void start(Game game) {
        random = new Random(game.params.player());
    }

    @Override
    public void turn(Game game) {
        busy = new boolean[game.rows() * game.cols()];
        gather(game);
        raid(game);
        explore(game);
        freeHills(game);
    }

    // Orders `ant` along one of `directions`; false when all are refused.
    private boolean trySteps(Game game, Cell ant, List<Direction> directions) {
        List<Direction> shuffled = new ArrayList<>(directions);
        Collections.shuffle(shuffled, random);
        for (Direction d : shuffled) {
            if (game.order(ant, d)) return true;
        }
        return false;
    }

    private void gather(Game game) {
        for (Cell food : game.food) {
            Distances distances = Distances.search(game, List.of(food), FOOD_STEPS);
            for (Cell cell : distances.order) {
                if (!game.isMine(cell) || busy[game.index(cell)]) continue;
                busy[game.index(cell)] = true;
                if (cell.distance2(food) > game.params.foodRadius2()) trySteps(game, cell, distances.downhill(cell));
                if (DRAW) game.debug.line(cell, food);
                break;
            }
        }
    }

    private void raid(Game game) {
        for (Owned hill : game.enemyHills) {
            Distances distances = Distances.search(game, List.of(hill.cell()), RAID_STEPS);
            for (Cell ant : game.ants) {
                if (busy[game.index(ant)] || distances.get(ant) == Distances.UNREACHED) continue;
                busy[game.index(ant)] = true;
                trySteps(game, ant, distances.downhill(ant));
            }
            if (DRAW) game.debug.label(hill.cell(), "raid");
        }
    }

    private void explore(Game game) {
        // Cells to look at: not seen for a while (never seen first). An
        // explorer's goal takes the cells around it off the list, so the next
        // explorer heads somewhere else.
        boolean[] wanted = new boolean[game.rows() * game.cols()];
        for (int row = 0; row < game.rows(); row++) {
            for (int col = 0; col < game.cols(); col++) {
                Cell cell = new Cell(row, col);
                wanted[game.index(cell)] = !game.isWater(cell)
                        && (!game.isExplored(cell) || game.lastSeen(cell) + STALE_TURNS < game.turn);
            }
        }
        for (Cell ant : game.ants) {
            if (busy[game.index(ant)]) continue;
            Step step = firstStepTo(game, ant, EXPLORE_STEPS, cell -> wanted[game.index(cell)]);
            boolean moved = false;
            if (step != null) {
                for (Cell cell : game.within(step.target, game.params.fovRadius2())) wanted[game.index(cell)] = false;
                if (DRAW) game.debug.text(ant, "exploring");
                moved = game.order(ant, step.direction);
            }
            if (!moved) trySteps(game, ant, Arrays.asList(Direction.values()));
        }
    }

    private record Step(Cell target, Direction direction) {}

    /**
     * The nearest cell (at most {@code maxSteps} away, around water and food) that
     * {@code wanted} accepts, and the first step from {@code ant} on a shortest
     * path to it that {@code Game.order} would take now; null when there is none.
     */
    private static Step firstStepTo(Game game, Cell ant, int maxSteps, Predicate<Cell> wanted) {
        Direction[] first = new Direction[game.rows() * game.cols()];
        int[] steps = new int[game.rows() * game.cols()];
        ArrayDeque<Cell> frontier = new ArrayDeque<>();
        for (Direction d : Direction.values()) {
            Cell next = game.step(ant, d);
            if (next == null || !game.isFree(next)) continue;
            first[game.index(next)] = d;
            steps[game.index(next)] = 1;
            frontier.add(next);
        }
        while (!frontier.isEmpty()) {
            Cell cell = frontier.poll();
            int i = game.index(cell);
            if (wanted.test(cell)) return new Step(cell, first[i]);
            if (steps[i] >= maxSteps) continue;
            for (Cell next : game.neighbours(cell)) {
                int j = game.index(next);
                if (next.equals(ant) || first[j] != null || game.hasFood(next)) continue;
                first[j] = first[i];
                steps[j] = steps[i] + 1;
                frontier.add(next);
            }
        }
        return null;
    }

    private void freeHills(Game game) {
        for (Cell hill : game.myHills) {
            if (game.isMine(hill) && !game.hasOrder(hill)) trySteps(game, hill, Arrays.asList(Direction.values()));
        }
    }

    public static void main(String[] args) throws Exception {
        Runner.run(new MyBot());
    }
}
