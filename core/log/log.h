#pragma once
// Structured logging for the core: an event has a level, a target (a module path such as
// "zididedira_zeri_dedi::transfer"), a message and named fields. A LogSpan adds its name and fields
// to every event logged inside it on the same thread, and to no other.
//
// Events go to spdlog's default logger as one line:
//   "<target>: <message> span{k=v} k=v k=v"
// Field values are written with their control characters escaped (\n, \r, \t, else \u00XX, for
// C0, DEL and C1), so a value from outside cannot break the line or forge another, in every sink.
// The application installs the real sink (daily file, non-blocking writer) and the target filter
// at start-up; until then events go wherever spdlog's default logger writes.
//
// Never put a secret (token, password, signed URL) in a message or a field.
//
// Thread-safe. A failure inside the logging library is swallowed: logging never fails a caller.

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace lanternwick::log {

enum class Level { kError, kWarn, kInfo, kDebug, kTrace };

// One named value. Numbers and flags are written in their plain text form; texts as given, but
// for their control characters (see above).
struct Field {
  std::string_view key;
  std::string value;

  Field(std::string_view k, std::string v) : key(k), value(std::move(v)) {}
  Field(std::string_view k, std::string_view v) : key(k), value(v) {}
  Field(std::string_view k, const char* v) : key(k), value(v) {}
  Field(std::string_view k, bool v) : key(k), value(v ? "true" : "false") {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) Field(std::string_view k, I v)
      : key(k), value(std::to_string(v)) {}
  Field(std::string_view k, double v);
};

using Fields = std::initializer_list<Field>;

// Decides whether an event of `level` for `target` is written. The application installs one built
// from its directive filter; the default lets everything through to spdlog's own level check.
using TargetFilter = std::function<bool(Level level, std::string_view target)>;
void set_target_filter(TargetFilter filter);

// Whether an event would be written; lets callers skip building costly fields.
bool enabled(Level level, std::string_view target);

void event(Level level, std::string_view target, std::string_view message, Fields fields = {});

inline void error(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::kError, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::kWarn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::kInfo, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::kDebug, target, message, fields);
}

// A scope whose name and fields go with every event logged on this thread while it lives.
// Spans nest; they must be destroyed in reverse order of creation (stack objects do that).
class LogSpan {
 public:
  LogSpan(std::string_view name, Fields fields = {});
  ~LogSpan();
  LogSpan(const LogSpan&) = delete;
  LogSpan& operator=(const LogSpan&) = delete;

  // Adds or replaces a field after the span started (for values known only later).
  void record(Field field);

 private:
  std::size_t depth_;
};

// The line an event would produce, without the level; exposed for tests of the format.
std::string format_event(std::string_view target, std::string_view message, Fields fields);

}  // namespace lanternwick::log
