package kit;

import java.util.ArrayList;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * A small JSON reader and writer, enough for the game's protocol.
 *
 * <p>Values are {@code Map<String, Object>} (keys in order), {@code List<Object>},
 * {@code String}, {@code Boolean}, {@link Num} and {@link #NULL}. Numbers keep the
 * text they were written with, so a number too large for a {@code long} never
 * fails a message: only reading it as one does.
 */
public final class Json {
    /** JSON's null (Java's null stands for "no such key"). */
    public static final Object NULL = new Object() {
        @Override
        public String toString() {
            return "null";
        }
    };

    /** A number, as written. */
    public record Num(String text) {
        /** The number as a long, or {@code fallback} when it is not an integer that fits. */
        public long toLong(long fallback) {
            try {
                return Long.parseLong(text);
            } catch (NumberFormatException e) {
                return fallback;
            }
        }

        @Override
        public String toString() {
            return text;
        }
    }

    /** A line that is not JSON. */
    public static final class ParseError extends Exception {
        private static final long serialVersionUID = 1L;

        ParseError(String message) {
            super(message);
        }
    }

    // Deeper nesting than this is refused instead of overflowing the stack.
    private static final int MAX_DEPTH = 256;

    private final String text;
    private int at;

    private Json(String text) {
        this.text = text;
    }

    /** Reads one JSON text (surrounding white space allowed). */
    public static Object parse(String text) throws ParseError {
        Json reader = new Json(text);
        Object value = reader.value(0);
        reader.skipSpace();
        if (reader.at != text.length()) throw reader.error("text after the value");
        return value;
    }

    // -- reading values out --------------------------------------------------

    /** The value under {@code key} of an object, or null when it is not an object or has no such key. */
    public static Object get(Object object, String key) {
        return object instanceof Map<?, ?> map ? map.get(key) : null;
    }

    public static long toLong(Object value, long fallback) {
        return value instanceof Num number ? number.toLong(fallback) : fallback;
    }

    public static String toStr(Object value) {
        return value instanceof String s ? s : null;
    }

    public static Boolean toBool(Object value) {
        return value instanceof Boolean b ? b : null;
    }

    /** The items of an array, or none when {@code value} is not one. */
    @SuppressWarnings("unchecked")
    public static List<Object> toList(Object value) {
        return value instanceof List<?> list ? (List<Object>) list : Collections.emptyList();
    }

    // -- the reader ----------------------------------------------------------

    private ParseError error(String what) {
        return new ParseError(what + " at character " + at);
    }

    private char peek() {
        return at < text.length() ? text.charAt(at) : '\0';
    }

    private boolean atEnd() {
        return at >= text.length();
    }

    private void skipSpace() {
        while (!atEnd() && " \t\n\r".indexOf(text.charAt(at)) >= 0) at++;
    }

    private void expect(char c) throws ParseError {
        if (atEnd() || text.charAt(at) != c) throw error("expected '" + c + "'");
        at++;
    }

    private Object value(int depth) throws ParseError {
        if (depth > MAX_DEPTH) throw error("nested too deeply");
        skipSpace();
        if (atEnd()) throw error("expected a value");
        char c = peek();
        switch (c) {
            case '{': return object(depth);
            case '[': return array(depth);
            case '"': return string();
            case 't': return word("true", Boolean.TRUE);
            case 'f': return word("false", Boolean.FALSE);
            case 'n': return word("null", NULL);
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return number();
                throw error("expected a value");
        }
    }

    private Object word(String word, Object value) throws ParseError {
        if (!text.startsWith(word, at)) throw error("expected a value");
        at += word.length();
        return value;
    }

    private Map<String, Object> object(int depth) throws ParseError {
        at++;
        Map<String, Object> entries = new LinkedHashMap<>();
        skipSpace();
        if (peek() == '}' && !atEnd()) {
            at++;
            return entries;
        }
        while (true) {
            skipSpace();
            if (atEnd() || peek() != '"') throw error("expected a key");
            String key = string();
            skipSpace();
            expect(':');
            entries.put(key, value(depth + 1));
            skipSpace();
            if (atEnd()) throw error("expected ',' or '}'");
            char c = text.charAt(at++);
            if (c == '}') return entries;
            if (c != ',') throw error("expected ',' or '}'");
        }
    }

    private List<Object> array(int depth) throws ParseError {
        at++;
        List<Object> items = new ArrayList<>();
        skipSpace();
        if (peek() == ']' && !atEnd()) {
            at++;
            return items;
        }
        while (true) {
            items.add(value(depth + 1));
            skipSpace();
            if (atEnd()) throw error("expected ',' or ']'");
            char c = text.charAt(at++);
            if (c == ']') return items;
            if (c != ',') throw error("expected ',' or ']'");
        }
    }

    private int digits() {
        int start = at;
        while (!atEnd() && peek() >= '0' && peek() <= '9') at++;
        return at - start;
    }

    private Num number() throws ParseError {
        int start = at;
        if (peek() == '-') at++;
        boolean leadingZero = peek() == '0';
        int whole = digits();
        if (whole == 0 || (whole > 1 && leadingZero)) throw error("bad number");
        if (!atEnd() && peek() == '.') {
            at++;
            if (digits() == 0) throw error("bad number");
        }
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            at++;
            if (!atEnd() && (peek() == '+' || peek() == '-')) at++;
            if (digits() == 0) throw error("bad number");
        }
        return new Num(text.substring(start, at));
    }

    private String string() throws ParseError {
        at++;
        StringBuilder out = new StringBuilder();
        while (true) {
            if (atEnd()) throw error("unterminated string");
            char c = text.charAt(at++);
            if (c == '"') return out.toString();
            if (c < 0x20) throw error("control character in a string");
            if (c != '\\') {
                out.append(c);
                continue;
            }
            if (atEnd()) throw error("unterminated string");
            char e = text.charAt(at++);
            switch (e) {
                case '"', '\\', '/' -> out.append(e);
                case 'b' -> out.append('\b');
                case 'f' -> out.append('\f');
                case 'n' -> out.append('\n');
                case 'r' -> out.append('\r');
                case 't' -> out.append('\t');
                case 'u' -> out.append(hex4());
                default -> throw error("bad escape");
            }
        }
    }

    // Java strings are UTF-16, so a surrogate pair arrives as two escapes
    // and goes into the string as the two units it is.
    private char hex4() throws ParseError {
        if (at + 4 > text.length()) throw error("bad \\u escape");
        int code = 0;
        for (int i = 0; i < 4; i++) {
            int digit = Character.digit(text.charAt(at + i), 16);
            if (digit < 0) throw error("bad \\u escape");
            code = code * 16 + digit;
        }
        at += 4;
        return (char) code;
    }

    // -- the writer ----------------------------------------------------------

    /** {@code text} as a JSON string, quotes included. */
    public static String quote(String text) {
        StringBuilder out = new StringBuilder(text.length() + 2).append('"');
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            switch (c) {
                case '"' -> out.append("\\\"");
                case '\\' -> out.append("\\\\");
                case '\n' -> out.append("\\n");
                case '\r' -> out.append("\\r");
                case '\t' -> out.append("\\t");
                default -> {
                    boolean pair = Character.isHighSurrogate(c) && i + 1 < text.length()
                            && Character.isLowSurrogate(text.charAt(i + 1));
                    if (pair) {
                        out.append(c).append(text.charAt(++i));  // one character beyond U+FFFF
                    } else if (c < 0x20 || Character.isSurrogate(c)) {
                        out.append(String.format("\\u%04x", (int) c));  // a lone surrogate is not text: escaped
                    } else {
                        out.append(c);
                    }
                }
            }
        }
        return out.append('"').toString();
    }

    /** A value read by {@link #parse} (or built of the same types), as JSON text. */
    public static String write(Object value) {
        StringBuilder out = new StringBuilder();
        write(value, out);
        return out.toString();
    }

    private static void write(Object value, StringBuilder out) {
        if (value instanceof String s) {
            out.append(quote(s));
        } else if (value instanceof Map<?, ?> map) {
            out.append('{');
            boolean first = true;
            for (Map.Entry<?, ?> entry : map.entrySet()) {
                if (!first) out.append(',');
                first = false;
                out.append(quote(String.valueOf(entry.getKey()))).append(':');
                write(entry.getValue(), out);
            }
            out.append('}');
        } else if (value instanceof List<?> list) {
            out.append('[');
            for (int i = 0; i < list.size(); i++) {
                if (i > 0) out.append(',');
                write(list.get(i), out);
            }
            out.append(']');
        } else {
            out.append(value == null ? "null" : value.toString());
        }
    }
}
