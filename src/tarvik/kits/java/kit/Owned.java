package kit;

/** An ant or a hill of some player. */
public record Owned(Cell cell, int player) {}
