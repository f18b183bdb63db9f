package kit;

import java.io.BufferedInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.Map;

/** Plays one game on standard input and output for a {@link Bot}. */
public final class Runner {
    private Runner() {}

    /**
     * Returns after {@code end} or when the input closes. Lines that are not JSON
     * objects, and messages of types it does not know, are skipped (later
     * protocol versions may add some).
     */
    public static void run(Bot bot) throws IOException {
        InputStream in = new BufferedInputStream(System.in);
        PrintStream out = new PrintStream(System.out, false, StandardCharsets.UTF_8);
        Game game = null;
        for (String line; (line = readLine(in)) != null; ) {
            if (line.isBlank()) continue;
            Object message;
            try {
                message = Json.parse(line);
            } catch (Json.ParseError error) {
                System.err.println("skipping a line that is not JSON: " + error.getMessage());
                continue;
            }
            if (!(message instanceof Map)) continue;
            String type = Json.toStr(Json.get(message, "type"));
            if ("start".equals(type)) {
                game = new Game(message);
                bot.start(game);
            } else if ("turn".equals(type)) {
                // A turn before any start: play with the protocol's defaults.
                if (game == null) game = new Game(Map.of());
                game.update(message);
                bot.turn(game);
                out.println(game.answer());
                out.flush();
                if (out.checkError()) return; // the runner is gone
            } else if ("end".equals(type)) {
                if (game != null) bot.end(game, (int) Json.toLong(Json.get(message, "winner"), -1));
                return;
            }
        }
    }

    /**
     * The next line of {@code in} without its newline, or null at the end of the
     * input. Only '\n' ends a line: a '\r' is white space inside a JSON line
     * (BufferedReader.readLine would cut the line there). Bytes that are not
     * UTF-8 become U+FFFD.
     */
    public static String readLine(InputStream in) throws IOException {
        ByteArrayOutputStream line = new ByteArrayOutputStream();
        int b;
        while ((b = in.read()) != -1 && b != '\n') line.write(b);
        if (b == -1 && line.size() == 0) return null;
        return line.toString(StandardCharsets.UTF_8);
    }
}
