// Walks every ant one step a turn, turning clockwise each turn.
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

public class Bot {
    private static final Pattern NUMBER = Pattern.compile("\\d+");

    // The integers of the message's "ants" list, row and column in turn.
    static List<Long> ants(String line) {
        List<Long> numbers = new ArrayList<>();
        int at = line.indexOf("\"ants\":");
        int end = at < 0 ? -1 : line.indexOf("]]", at);
        if (end < 0) return numbers;  // "ants": []
        Matcher matcher = NUMBER.matcher(line.substring(at, end));
        while (matcher.find()) numbers.add(Long.parseLong(matcher.group()));
        return numbers;
    }

    public static void main(String[] args) throws Exception {
        String directions = "NESW";
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in));
        int turn = 0;
        for (String line; (line = in.readLine()) != null; ) {
            // No text in the messages holds a space: without them, one spelling to look for.
            line = line.replace(" ", "");
            if (line.contains("\"type\":\"end\"")) break;
            if (!line.contains("\"type\":\"turn\"")) continue;
            List<Long> numbers = ants(line);
            StringBuilder orders = new StringBuilder();
            for (int i = 0; i + 1 < numbers.size(); i += 2) {
                if (orders.length() > 0) orders.append(", ");
                orders.append("[").append(numbers.get(i)).append(", ").append(numbers.get(i + 1))
                      .append(", \"").append(directions.charAt(turn % 4)).append("\"]");
            }
            System.out.println("{\"orders\": [" + orders + "]}");
            System.out.flush();
            turn++;
        }
    }
}
