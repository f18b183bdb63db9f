// A small JSON reader: enough for the bot protocol, and for anything a later
// version of it may add (unknown keys, nested objects, huge numbers, escaped
// strings), which a bot reads and skips.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json {

class Value {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_object() const { return kind_ == Kind::Object; }
  bool is_array() const { return kind_ == Kind::Array; }

  // Each reader returns `fallback` when the value is of another kind.
  bool as_bool(bool fallback = false) const;
  double as_number(double fallback = 0) const;
  // An integer, clamped to the range of int64_t when it lies beyond it.
  std::int64_t as_int(std::int64_t fallback = 0) const;
  std::string as_string(const std::string& fallback = "") const;

  // Arrays: the items (none for another kind).
  const std::vector<Value>& items() const { return items_; }
  std::size_t size() const { return items_.size(); }
  const Value& operator[](std::size_t index) const;
  // Objects: the member named `key` (the last one when the key repeats, as
  // most readers do), or a null value when there is none.
  const Value& operator[](std::string_view key) const;
  bool has(std::string_view key) const;
  // Objects: the keys as written, beside items() (a repeated key twice).
  const std::vector<std::string>& keys() const { return keys_; }

 private:
  friend class Parser;
  Kind kind_ = Kind::Null;
  bool boolean_ = false;
  double number_ = 0;
  std::string text_;                  // a string's value
  std::vector<Value> items_;          // an array's items, an object's values
  std::vector<std::string> keys_;     // an object's keys, beside its values
};

// The value of one JSON text, or nothing when the text is not JSON (or nests
// deeper than `max_depth`).
std::optional<Value> parse(std::string_view text, int max_depth = 512);

// `text` as a JSON string, quotes included.
std::string quote(std::string_view text);

}  // namespace json
