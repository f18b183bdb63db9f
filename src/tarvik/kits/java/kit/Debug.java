package kit;

import java.util.ArrayList;
import java.util.List;

/**
 * Debug drawings: text and marks the bot sends with its orders, shown by the
 * viewer as a layer of the bot's own. They never change the game.
 */
public final class Debug {
    private final List<String> text = new ArrayList<>();
    private final List<String> marks = new ArrayList<>();

    /** Text for a cell (shown in the viewer's hover line). */
    public void text(Cell cell, String words) {
        text.add("[" + cell.row() + "," + cell.col() + "," + Json.quote(words) + "]");
    }

    /** Highlights a cell. */
    public void cell(Cell cell) {
        marks.add("{\"kind\":\"cell\",\"at\":" + cell + "}");
    }

    /** A line between two cells. */
    public void line(Cell from, Cell to) {
        marks.add("{\"kind\":\"line\",\"from\":" + from + ",\"to\":" + to + "}");
    }

    /** A label written on the map at a cell. */
    public void label(Cell cell, String words) {
        marks.add("{\"kind\":\"label\",\"at\":" + cell + ",\"text\":" + Json.quote(words) + "}");
    }

    public boolean isEmpty() {
        return text.isEmpty() && marks.isEmpty();
    }

    void clear() {
        text.clear();
        marks.clear();
    }

    /** The {@code debug} object of an answer. */
    public String toJson() {
        return "{\"text\":[" + String.join(",", text) + "],\"marks\":[" + String.join(",", marks) + "]}";
    }
}
