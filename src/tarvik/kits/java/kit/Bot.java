package kit;

/** A strategy: {@link #turn} gives its orders through {@link Game#order}. */
public interface Bot {
    /** Called once, after the {@code start} message, before the first turn. */
    default void start(Game game) {}

    /** Called for every {@code turn} message; the library answers with the orders given. */
    void turn(Game game);

    /** Called on the {@code end} message; {@code winner} is a player number, or -1 for none. */
    default void end(Game game, int winner) {}
}
