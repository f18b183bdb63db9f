package kit;

/** A cell of the map: row 0 at the top, column 0 on the left. */
public record Cell(int row, int col) {
    /** The squared distance to {@code other}, as the game's radii measure it. */
    public long distance2(Cell other) {
        long dr = row - other.row;
        long dc = col - other.col;
        return dr * dr + dc * dc;
    }

    /** The number of steps to {@code other} on open land (no water in the way). */
    public int manhattan(Cell other) {
        return Math.abs(row - other.row) + Math.abs(col - other.col);
    }

    @Override
    public String toString() {
        return "[" + row + "," + col + "]";
    }
}
