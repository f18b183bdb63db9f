/*
 * Implements the JSON value readers, a parser and a string quoter. parse builds a Parser over the
 * text, and its document() reads one value by recursive descent. The parser fills Value's private
 * fields directly as a friend, and it accepts nothing after the value except whitespace. Any fault
 * throws the local Invalid type, which parse turns into an empty optional, so no exception
 * escapes. Value's readers never fail: they return a fallback or a shared null value, so lookups
 * can be chained through missing or mistyped members.
 */
#include "json.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace json {

namespace {
// Shared result of every failed index or key lookup. Its kind is Null, so chaining [] on it gives
// kNull again.
const Value kNull{};
// Thrown for every fault in the text and caught only in parse.
struct Invalid {};
}  // namespace

bool Value::as_bool(bool fallback) const { return kind_ == Kind::Bool ? boolean_ : fallback; }

double Value::as_number(double fallback) const { return kind_ == Kind::Number ? number_ : fallback; }

std::int64_t Value::as_int(std::int64_t fallback) const {
  // NaN cannot be ordered against the bounds below, so it takes the fallback instead.
  if (kind_ != Kind::Number || std::isnan(number_)) return fallback;
  // 2^63 is exactly representable; anything from it up does not fit.
  if (number_ >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  // Anything at or below -2^63 maps to the minimum, including -infinity from an overflowing
  // literal such as -1e400.
  if (number_ <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  // Truncates toward zero: 3.9 gives 3 and -3.9 gives -3.
  return static_cast<std::int64_t>(number_);
}

std::string Value::as_string(const std::string& fallback) const {
  return kind_ == Kind::String ? text_ : fallback;
}

const Value& Value::operator[](std::size_t index) const {
  // Non-arrays and out-of-range indexes give kNull, e.g. index 5 of a 3-item array.
  return kind_ == Kind::Array && index < items_.size() ? items_[index] : kNull;
}

const Value& Value::operator[](std::string_view key) const {
  if (kind_ != Kind::Object) return kNull;
  // Protocol objects are small: a scan beats building an index.
  for (std::size_t i = keys_.size(); i > 0; --i) {
    // Scanning from the back makes the last repeated key win: for {"a":1,"a":2}, key "a" gives 2.
    if (keys_[i - 1] == key) return items_[i - 1];
  }
  return kNull;
}

bool Value::has(std::string_view key) const {
  if (kind_ != Kind::Object) return false;
  for (const auto& name : keys_) {
    if (name == key) return true;
  }
  return false;
}

// A recursive-descent reader of RFC 8259 JSON; any fault throws Invalid.
class Parser {
 public:
  // Keeps only a view of `text`, so the text must outlive the parser; parse finishes with it
  // before returning.
  Parser(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

  Value document() {
    Value value = read_value(0);
    skip_space();
    // Rejects trailing content: for "1 2" the value 1 is read, but pos_ stops short of the end.
    if (pos_ != text_.size()) throw Invalid{};
    return value;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  int max_depth_;

  // At the end of the text peek gives '\0', which no branch accepts, so the callers reject it.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool at_end() const { return pos_ >= text_.size(); }

  char next() {
    // This throw is how unterminated strings, arrays and objects are rejected.
    if (at_end()) throw Invalid{};
    return text_[pos_++];
  }

  void expect(char c) {
    if (next() != c) throw Invalid{};
  }

  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  void expect_word(std::string_view word) {
    // substr clamps at the end, so a truncated "tru" compares unequal and throws instead of
    // reading past the text.
    if (text_.substr(pos_, word.size()) != word) throw Invalid{};
    pos_ += word.size();
  }

  Value read_value(int depth) {
    // Depth rises by one per container entered, so nesting beyond max_depth throws before the
    // recursion grows further.
    if (depth > max_depth_) throw Invalid{};
    skip_space();
    Value value;
    switch (peek()) {
      case '{': read_object(value, depth); break;
      case '[': read_array(value, depth); break;
      case '"':
        value.kind_ = Value::Kind::String;
        value.text_ = read_string();
        break;
      case 't': expect_word("true"); value.kind_ = Value::Kind::Bool; value.boolean_ = true; break;
      // boolean_ already defaults to false, so only the kind is set.
      case 'f': expect_word("false"); value.kind_ = Value::Kind::Bool; break;
      // A default Value is already Null.
      case 'n': expect_word("null"); break;
      default:
        // Everything else is tried as a number; read_number throws when no number starts here,
        // which also rejects stray characters and the end of the text.
        value.kind_ = Value::Kind::Number;
        value.number_ = read_number();
    }
    return value;
  }

  void read_object(Value& value, int depth) {
    // Keys go to keys_ and values to items_ in step, so index i of each belongs together; repeated
    // keys are kept.
    value.kind_ = Value::Kind::Object;
    expect('{');
    skip_space();
    if (peek() == '}') {
      ++pos_;
      return;
    }
    while (true) {
      skip_space();
      // Also rejects a trailing comma, since {"a":1,} reaches '}' here.
      if (peek() != '"') throw Invalid{};
      value.keys_.push_back(read_string());
      skip_space();
      expect(':');
      value.items_.push_back(read_value(depth + 1));
      skip_space();
      // next() throws when the text ends before the closing brace.
      char c = next();
      if (c == '}') return;
      if (c != ',') throw Invalid{};
    }
  }

  void read_array(Value& value, int depth) {
    value.kind_ = Value::Kind::Array;
    expect('[');
    skip_space();
    if (peek() == ']') {
      ++pos_;
      return;
    }
    while (true) {
      // A trailing comma, as in [1,], fails here because ']' falls to read_number.
      value.items_.push_back(read_value(depth + 1));
      skip_space();
      char c = next();
      if (c == ']') return;
      if (c != ',') throw Invalid{};
    }
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  double read_number() {
    std::size_t start = pos_;
    // Grammar: an optional minus, then either a single 0 or a nonzero-led run of digits. For "01"
    // only 0 is read, and the leftover '1' then fails in the caller.
    if (peek() == '-') ++pos_;
    if (peek() == '0') {
      ++pos_;
    } else if (is_digit(peek())) {
      while (is_digit(peek())) ++pos_;
    } else {
      // Rejects numbers that begin with '+' or '.', and a lone '-'.
      throw Invalid{};
    }
    if (peek() == '.') {
      ++pos_;
      // A fraction needs at least one digit, so "1." throws.
      if (!is_digit(peek())) throw Invalid{};
      while (is_digit(peek())) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      // An exponent needs a digit, so "1e" and "1e+" throw.
      if (!is_digit(peek())) throw Invalid{};
      while (is_digit(peek())) ++pos_;
    }
    // strtod reads the longest valid prefix, which the checks above made exactly this text;
    // a number beyond double's range becomes ±HUGE_VAL, which as_int clamps.
    std::string digits(text_.substr(start, pos_ - start));
    // Copied into a std::string because strtod needs a terminated buffer, which a string_view does
    // not give.
    return std::strtod(digits.c_str(), nullptr);
  }

  unsigned read_hex4() {
    // Four hex digits in either case, most significant first: "00e9" gives 0xE9.
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      char c = next();
      code <<= 4;
      if (c >= '0' && c <= '9') code |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') code |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') code |= static_cast<unsigned>(c - 'A' + 10);
      else throw Invalid{};
    }
    return code;
  }

  static void append_utf8(std::string& out, unsigned code) {
    // Picks one to four bytes by range: 0xE9 becomes 0xC3 0xA9. The largest input, 0x10FFFF from a
    // surrogate pair, still fits in four bytes.
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  unsigned read_escaped_code_point() {
    unsigned code = read_hex4();
    if (code >= 0xD800 && code < 0xDC00 && text_.substr(pos_, 2) == "\\u") {
      std::size_t back = pos_;
      pos_ += 2;
      unsigned low = read_hex4();
      // The high half gives the upper ten bits and the low half the lower ten: D800 followed by
      // DC00 gives 0x10000, and DBFF followed by DFFF gives 0x10FFFF.
      if (low >= 0xDC00 && low < 0xE000) return 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      pos_ = back;  // a lone high surrogate; the next escape is read on its own
    }
    // A lone surrogate is valid JSON but no character: the replacement
    // character stands for it, so that every string read is UTF-8.
    if (code >= 0xD800 && code < 0xE000) return 0xFFFD;
    return code;
  }

  std::string read_string() {
    expect('"');
    std::string out;
    while (true) {
      char c = next();
      if (c == '"') return out;
      // Raw control bytes are not allowed inside JSON strings. Bytes of 0x80 and above are copied
      // unchanged, so multibyte UTF-8 passes through byte by byte.
      if (static_cast<unsigned char>(c) < 0x20) throw Invalid{};
      if (c != '\\') {
        out += c;
        continue;
      }
      switch (next()) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': append_utf8(out, read_escaped_code_point()); break;
        // Only the eight JSON escapes are accepted; an escape such as \x throws.
        default: throw Invalid{};
      }
    }
  }
};

std::optional<Value> parse(std::string_view text, int max_depth) {
  try {
    // A fresh Parser per call, so no position or state is shared between calls.
    return Parser(text, max_depth).document();
  } catch (const Invalid&) {
    return std::nullopt;
  }
}

std::string quote(std::string_view text) {
  static const char* const kHex = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      // The high and low nibbles pick the two hex digits: byte 0x1f gives "1" then "f".
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace json
