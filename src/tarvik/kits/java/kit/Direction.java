package kit;

/** A step of one cell: N (row - 1), E (col + 1), S (row + 1), W (col - 1). */
public enum Direction {
    N(-1, 0), E(0, 1), S(1, 0), W(0, -1);

    public final int dRow;
    public final int dCol;

    Direction(int dRow, int dCol) {
        this.dRow = dRow;
        this.dCol = dCol;
    }
}
