package kit;

/** The parameters of the game, from the {@code start} message. */
public record Params(int player, int players, int rows, int cols, long fovRadius2, long attackRadius2,
                     long foodRadius2, long maxTurns, long turnMs) {
    static Params read(Object start) {
        return new Params(
                (int) number(start, "player", 0, 0), (int) number(start, "players", 2, 1),
                (int) number(start, "rows", 1, 1), (int) number(start, "cols", 1, 1),
                number(start, "fov_radius2", 77, 0), number(start, "attack_radius2", 5, 0),
                number(start, "food_radius2", 1, 0), number(start, "max_turns", 500, 0),
                number(start, "turn_ms", 500, 0));
    }

    // A field of the message, kept within [least, 2^31) so that grids can be sized by it.
    private static long number(Object message, String key, long fallback, long least) {
        return Math.min(Math.max(Json.toLong(Json.get(message, key), fallback), least), Integer.MAX_VALUE);
    }
}
