// The JSON side of the deep-link reader: a one-pass SAX read of the payload array, with the
// reading position counted by the input iterator so that every error can name its line and column.
// The URL rules live in deep_link.cpp; this file only walks the JSON.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>

#include "core/url/deep_link.h"

namespace lanternwick::url {
namespace {

// A character iterator that reports how far the JSON reader has read.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* position, const char** furthest)
      : position_(position), furthest_(furthest) {}

  reference operator*() const { return *position_; }
  CountingIterator& operator++() {
    *furthest_ = ++position_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return position_ == other.position_; }

 private:
  const char* position_;
  const char** furthest_;
};

std::string position_suffix(std::string_view payload, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < offset && i < payload.size(); ++i) {
    if (payload[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// nlohmann's text is "[json.exception.parse_error.101] parse error at line 1, column 2: <what>;
// last read: '<text>'; expected <token>". Only <what> and the expectation are kept: the position
// is added like for every other error, and the last-read text may be part of a link.
std::string syntax_message(std::string_view what) {
  const std::size_t column = what.find(", column ");
  const std::size_t colon = column == std::string_view::npos ? column : what.find(": ", column);
  if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
  const std::size_t last_read = what.find("; last read: '");
  if (last_read == std::string_view::npos) return std::string(what);
  std::string message(what.substr(0, last_read));
  static constexpr std::string_view kExpectations[] = {"'['",
                                                       "'{'",
                                                       "']'",
                                                       "'}'",
                                                       "':'",
                                                       "','",
                                                       "<end of input>",
                                                       "'[', '{', or a literal",
                                                       "string literal",
                                                       "number literal",
                                                       "null literal",
                                                       "true literal",
                                                       "false literal"};
  for (const std::string_view expected : kExpectations) {
    const std::string tail = "; expected " + std::string(expected);
    if (what.ends_with(tail)) return message + tail;
  }
  return message;
}

// Reads the outer array and hands each string to read_deep_link_url; the first refusal stops
// the reader. Returning false from a handler is how the SAX parser is told to stop.
class PayloadReader {
 public:
  using Json = nlohmann::json;

  bool null() { return refuse_type("null"); }
  bool boolean(bool value) {
    return refuse_type(std::string("boolean `") + (value ? "true`" : "false`"));
  }
  bool number_integer(Json::number_integer_t value) {
    return refuse_type("integer `" + std::to_string(value) + "`");
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    return refuse_type("integer `" + std::to_string(value) + "`");
  }
  bool number_float(Json::number_float_t, const Json::string_t& text) {
    return refuse_type("floating point `" + text + "`");
  }
  bool string(Json::string_t& text) {
    // The content is left out of the error: a deep link's text may hold a launch token.
    if (!in_array_) return refuse_type("a string");
    Result<Url> url = read_deep_link_url(text);
    if (!url) return refuse(url.error().message());
    urls_.push_back(std::move(*url));
    return true;
  }
  bool binary(Json::binary_t&) { return refuse_type("bytes"); }
  bool start_object(std::size_t) { return refuse_type("a map"); }
  bool key(Json::string_t&) { return false; }
  bool end_object() { return false; }
  bool start_array(std::size_t) {
    if (in_array_) return refuse_type("a sequence");
    in_array_ = true;
    return true;
  }
  bool end_array() {
    closed_ = true;
    return false;  // the rest of the input is checked by the caller
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) {
    return refuse(syntax_message(error.what()));
  }

  bool closed() const { return closed_; }
  const std::optional<std::string>& error() const { return error_; }
  std::vector<Url> take_urls() { return std::move(urls_); }

 private:
  bool refuse_type(const std::string& found) {
    return refuse("invalid type: " + found + ", expected " +
                  (in_array_ ? "a string" : "a sequence"));
  }
  bool refuse(std::string message) {
    error_ = std::move(message);
    return false;
  }

  bool in_array_ = false;
  bool closed_ = false;
  std::optional<std::string> error_;
  std::vector<Url> urls_;
};

}  // namespace

Result<std::vector<Url>> read_deep_link_payload(std::string_view payload) {
  const char* const begin = payload.data();
  const char* const end = begin + payload.size();
  const char* furthest = begin;
  PayloadReader reader;
  try {
    nlohmann::json::sax_parse(CountingIterator(begin, &furthest), CountingIterator(end, &furthest),
                              &reader);
  } catch (const std::exception& e) {
    return fail(CoreError::invalid_input(e.what()));
  }
  auto refuse = [&](const std::string& message, const char* at) {
    return fail(CoreError::invalid_input(
        message + position_suffix(payload, static_cast<std::size_t>(at - begin))));
  };
  if (reader.error()) return refuse(*reader.error(), furthest);
  if (!reader.closed()) return refuse("EOF while parsing a list", furthest);
  for (const char* p = furthest; p != end; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') {
      return refuse("trailing characters", p + 1);
    }
  }
  return reader.take_urls();
}

}  // namespace lanternwick::url
