#include "core/log/log.h"

#include <spdlog/spdlog.h>

#include <mutex>
#include <shared_mutex>
#include <vector>

namespace lanternwick::log {
namespace {

struct SpanFrame {
  std::string name;
  std::vector<std::pair<std::string, std::string>> fields;
};

// Spans belong to the thread that opened them.
thread_local std::vector<SpanFrame> t_spans;

// The installed filter. Written once at start-up, read on every event.
struct FilterSlot {
  std::shared_mutex mutex;
  TargetFilter filter;  // guarded by mutex
};

FilterSlot& filter_slot() {
  // spdlog builds its registry on first use inside its own library, whose one-time guard the
  // thread sanitizer cannot see. Building it here, under our own guard that every log call
  // passes first, gives all threads a visible order with that construction.
  static FilterSlot slot = [] {
    (void)spdlog::default_logger_raw();
    return FilterSlot{};
  }();
  return slot;
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::kError:
      return spdlog::level::err;
    case Level::kWarn:
      return spdlog::level::warn;
    case Level::kInfo:
      return spdlog::level::info;
    case Level::kDebug:
      return spdlog::level::debug;
    case Level::kTrace:
      return spdlog::level::trace;
  }
  return spdlog::level::info;
}

// A field value with its control characters escaped, so that a value from outside (a server's
// message inside an error text) can neither end the line nor start a forged one, nor drive a
// terminal: \n, \r and \t by name, every other C0 control, DEL and the C1 controls (U+0080 to
// U+009F) as \u00XX.
void append_value(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    unsigned control = 0x100;  // none
    if (c < 0x20 || c == 0x7F) {
      control = c;
    } else if (c == 0xC2 && i + 1 < value.size() &&
               static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(value[i + 1]) <= 0x9F) {
      control = static_cast<unsigned char>(value[++i]);
    }
    switch (control) {
      case 0x100:
        out.push_back(static_cast<char>(c));
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[control >> 4]);
        out.push_back(kHex[control & 0xF]);
        break;
    }
  }
}

void append_fields(std::string& out, const std::vector<std::pair<std::string, std::string>>& f) {
  bool first = true;
  for (const auto& [k, v] : f) {
    if (!first) out += ' ';
    first = false;
    out += k;
    out += '=';
    append_value(out, v);
  }
}

}  // namespace

Field::Field(std::string_view k, double v) : key(k), value(fmt::format("{}", v)) {}

void set_target_filter(TargetFilter filter) {
  auto& slot = filter_slot();
  std::unique_lock lock(slot.mutex);
  slot.filter = std::move(filter);
}

bool enabled(Level level, std::string_view target) {
  auto& slot = filter_slot();
  std::shared_lock lock(slot.mutex);
  if (slot.filter) return slot.filter(level, target);
  auto logger = spdlog::default_logger_raw();
  return logger != nullptr && logger->should_log(to_spdlog(level));
}

std::string format_event(std::string_view target, std::string_view message, Fields fields) {
  std::string line;
  line.reserve(64 + message.size());
  line += target;
  line += ": ";
  line += message;
  for (const auto& span : t_spans) {
    line += ' ';
    line += span.name;
    line += '{';
    append_fields(line, span.fields);
    line += '}';
  }
  for (const auto& f : fields) {
    line += ' ';
    line += f.key;
    line += '=';
    append_value(line, f.value);
  }
  return line;
}

void event(Level level, std::string_view target, std::string_view message, Fields fields) {
  try {
    if (!enabled(level, target)) return;
    auto logger = spdlog::default_logger_raw();
    if (logger == nullptr) return;
    // With a filter installed the application also opens the logger's own level, so the filter
    // alone decides.
    logger->log(spdlog::source_loc{}, to_spdlog(level), "{}",
                format_event(target, message, fields));
  } catch (...) {
    // Logging must never fail the caller.
  }
}

LogSpan::LogSpan(std::string_view name, Fields fields) : depth_(t_spans.size()) {
  SpanFrame frame{std::string(name), {}};
  for (const auto& f : fields) frame.fields.emplace_back(std::string(f.key), f.value);
  t_spans.push_back(std::move(frame));
}

LogSpan::~LogSpan() {
  if (t_spans.size() > depth_) t_spans.resize(depth_);
}

void LogSpan::record(Field field) {
  if (depth_ >= t_spans.size()) return;
  auto& frame = t_spans[depth_];
  for (auto& [k, v] : frame.fields) {
    if (k == field.key) {
      v = std::move(field.value);
      return;
    }
  }
  frame.fields.emplace_back(std::string(field.key), std::move(field.value));
}

}  // namespace lanternwick::log
