package kit;

import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.function.Predicate;

/** The steps from the nearest start cell to every cell a breadth-first search reached. */
public final class Distances {
    public static final int UNREACHED = -1;

    private final Game game;
    private final int[] steps;
    /** The cells reached, nearest first. */
    public final List<Cell> order = new ArrayList<>();

    private Distances(Game game) {
        this.game = game;
        this.steps = new int[game.rows() * game.cols()];
        Arrays.fill(steps, UNREACHED);
    }

    /**
     * A breadth-first search from {@code starts}, around known water, the food in
     * view and the cells {@code blocked} accepts (unknown cells count as land), at
     * most {@code maxSteps} steps. Start cells are reached at 0 steps even when
     * blocked (a food, say).
     */
    public static Distances search(Game game, List<Cell> starts, int maxSteps, Predicate<Cell> blocked) {
        Distances d = new Distances(game);
        ArrayDeque<Cell> frontier = new ArrayDeque<>();
        for (Cell start : starts) {
            if (d.steps[game.index(start)] == UNREACHED) {
                d.steps[game.index(start)] = 0;
                frontier.add(start);
            }
        }
        while (!frontier.isEmpty()) {
            Cell cell = frontier.poll();
            d.order.add(cell);
            int next = d.steps[game.index(cell)] + 1;
            if (next > maxSteps) continue;
            for (Cell neighbour : game.neighbours(cell)) {
                int i = game.index(neighbour);
                if (d.steps[i] == UNREACHED && !game.hasFood(neighbour) && !blocked.test(neighbour)) {
                    d.steps[i] = next;
                    frontier.add(neighbour);
                }
            }
        }
        return d;
    }

    /** A search around known water and the food in view. */
    public static Distances search(Game game, List<Cell> starts, int maxSteps) {
        return search(game, starts, maxSteps, cell -> false);
    }

    /** The steps from {@code cell} to the nearest start, or {@link #UNREACHED}. */
    public int get(Cell cell) {
        return steps[game.index(cell)];
    }

    /** The directions that take {@code cell} one step nearer to the start cells. */
    public List<Direction> downhill(Cell cell) {
        List<Direction> result = new ArrayList<>();
        int here = get(cell);
        if (here <= 0) return result;
        for (Direction d : Direction.values()) {
            Cell next = game.step(cell, d);
            if (next != null && get(next) == here - 1) result.add(d);
        }
        return result;
    }
}
