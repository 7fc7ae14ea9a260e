#pragma once
// JsonReader: the strict pull reader under every record reader.
//
// It walks one complete input in memory, once, from the front. Record and value readers
// (core/json/record.h) ask it for the next piece in the shape they expect; it resolves escapes,
// checks the JSON grammar, and on the first broken rule records one error and answers false (or
// kFailed). After a failure nothing more is read; callers just unwind and return false.
//
// Rules it enforces:
//   - white space is space, tab, line feed and carriage return only (a byte-order mark is refused);
//   - strings that are read (texts, keys) must be valid UTF-8 with paired surrogate escapes;
//   - records, lists and generic values may nest at most 127 levels (kMaxDepth - 1): opening the
//     128th level fails with "recursion limit exceeded";
//   - skip_value() scans a value of any depth without recursion and without storing it;
//   - a refused value is described in the error with its content ("string \"abc\"", "integer
//     `5`"), except a string read under HiddenStrings, which is only "a string";
//   - error positions are byte columns; errors found by a record or list reader itself (missing or
//     duplicate field, invalid length, no StringOrNumber form) get the position where that
//     container stops reading: after the closing brace or bracket when it comes next.
//
// Not thread-safe; use one reader per input on one thread. Readers share nothing, so any number of
// inputs may be read at the same time on different threads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/json/read_error.h"
#include "core/json/string_or_number.h"
#include "core/json/value_description.h"

namespace lanternwick::json {

// What a form expects, as error messages name it: a plain text ("u32", "a string") or a record
// ("struct {name}").
struct Expected {
  std::string_view text;
  bool is_record = false;

  std::string render() const;
};

class JsonReader {
 public:
  static constexpr int kEnd = -1;
  static constexpr std::size_t kMaxDepth = 128;

  explicit JsonReader(std::string_view input) noexcept;

  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // While one lives, a string that a form refuses is described by its kind only ("invalid type:
  // a string, expected ..."), never by its content: records that hold a secret read under one.
  // Guards nest; each puts back what it found.
  class HiddenStrings {
   public:
    explicit HiddenStrings(JsonReader& reader) noexcept
        : reader_(reader), previous_(std::exchange(reader.hide_strings_, true)) {}
    ~HiddenStrings() { reader_.hide_strings_ = previous_; }
    HiddenStrings(const HiddenStrings&) = delete;
    HiddenStrings& operator=(const HiddenStrings&) = delete;

   private:
    JsonReader& reader_;
    bool previous_;
  };

  bool failed() const noexcept { return failure_.has_value(); }
  // The recorded error with its line and column. Only after a failure.
  JsonReadError error() const;

  // --- Value forms. Each reads one whole value at the current position.
  bool read_text(std::string& out);
  bool read_flag(bool& out);
  bool read_count(std::uint64_t max, std::string_view expected, std::uint64_t& out);
  bool read_string_or_number(StringOrNumber& out);
  // Any JSON value into a tree (nullptr: checked and dropped). Containers count toward the depth.
  bool read_any(nlohmann::json* out);
  // Scans one value of any depth and drops it.
  bool skip_value();

  // What the next value is, judged by its first byte; nothing is consumed and nothing fails
  // (kEnd at the end of the input, kInvalid for a byte that starts no value).
  enum class Kind { kNull, kBoolean, kNumber, kString, kArray, kObject, kEnd, kInvalid };
  Kind peek_kind();

  enum class Null { kNull, kValue, kFailed };
  // Consumes a `null` when one comes next; kValue when another value comes (nothing consumed).
  Null take_null();

  // --- Containers.
  enum class Open { kObject, kArray, kFailed };
  // A record: "{" or "[" opens it (one level deeper); anything else is the invalid-type error.
  Open open_record(Expected expected);
  // A list: "[" opens it; anything else is the invalid-type error.
  bool open_list(Expected expected);

  enum class Step { kItem, kEnd, kFailed };
  // Before each element of an open array. `first` starts true and is kept by the caller.
  Step next_element(bool& first);
  // Before each member of an open object; on kItem `key` holds the resolved key (valid until the
  // next read).
  Step next_key(bool& first, std::string_view& key);
  bool read_colon();

  // Close the container opened last. `body_ok` says whether its contents were read without error;
  // when they were, the closing bracket must follow, otherwise a pending container error gets its
  // position. Both answer whether everything went well.
  bool close_object(bool body_ok);
  bool close_array(bool body_ok);

  // At the end of the input: only white space may follow. Answers false when reading failed at any
  // point (an error still without a position gets the current one).
  bool finish();

  // An error found by a record or list reader (missing field, duplicate field, invalid length, no
  // StringOrNumber form). Its position is set when the enclosing container closes.
  void fail_here(std::string message);
  // An error about the value just read that only its caller can see (a text that is no valid URL,
  // say), placed where that value ends.
  void fail_value(std::string message);

 private:
  struct Failure {
    std::string message;
    std::optional<std::size_t> index;  // the byte offset that locates the error
  };

  int peek() noexcept;            // skips white space, then the next byte or kEnd
  int peek_raw() const noexcept;  // the next byte or kEnd, nothing skipped
  void bump() noexcept { ++pos_; }

  bool fail_at(std::size_t index, std::string message);
  bool fail_error(std::string message);       // at the reading position
  bool fail_peek_error(std::string message);  // at the byte about to be read
  bool fail_invalid_type(Expected expected);  // reads the value found to describe it
  bool fail_eof_value();

  bool enter();
  void leave() noexcept { --depth_; }
  void place_pending(char close);

  bool parse_ident(std::string_view rest);
  // Moves past the run of bytes a string holds as they are (no quote, backslash or control);
  // answers whether any of them is above 0x7F.
  bool skip_plain_string_bytes();
  bool parse_string(std::string_view& out);  // after the opening quote; validated
  bool parse_escape();
  bool parse_unicode_escape();
  bool decode_hex_escape(std::uint16_t& out);
  bool skip_string();  // after the opening quote; escapes checked, UTF-8 not
  bool skip_escape();
  bool parse_number(bool negative, std::size_t start, JsonNumber& out);
  bool skip_number();
  bool parse_any(nlohmann::json* out);

  const char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  bool hide_strings_ = false;
  std::string scratch_;
  std::optional<Failure> failure_;
};

}  // namespace lanternwick::json
