#pragma once
// Invoke: one command call of the front end, as the dispatcher receives and owns it.
//
// An invoke carries the command's name (compared byte for byte), its arguments (a JSON value, or
// the raw byte body that the bridge can also deliver and no command accepts), the invoking window
// with the application handle, and the Responder through which it is answered.
//
// Responder: the one-shot answer channel. Copies share the channel; the first answer is delivered
// and every later one is dropped, so an invoke is answered exactly once whichever thread answers.
// Success carries compact JSON text; failure carries one text, delivered as a JSON string. A
// channel whose last copy goes away unanswered (a command task that died, a task the runtime
// refused at shutdown) answers a failure then, so that no call of the front end waits forever.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/commands/call/arg_value.h"
#include "app/host/app_handle.h"

namespace lanternwick::commands {

// What the front end receives: ok with the JSON text of the result, or not ok with the JSON text
// of the failure (always a JSON string).
struct Answer {
  bool ok = false;
  std::string json;

  friend bool operator==(const Answer&, const Answer&) = default;
};

// The text of a channel dropped unanswered.
inline constexpr std::string_view kUnansweredText =
    "unknown error: the command ended without an answer";

class Responder {
 public:
  using Sink = std::function<void(Answer)>;

  explicit Responder(Sink sink);

  // Success with `json_text`, which must be one compact JSON value.
  void succeed(std::string json_text) const;
  // Failure with `message`, sent as a JSON string.
  void fail(std::string_view message) const;
  // Gives the invoke back to the bridge unanswered: nothing is sent, now or when the channel
  // goes. The dispatcher does this for a name it does not take, which the bridge answers itself.
  void release() const;
  // Whether an answer has gone out (or the channel was released).
  bool answered() const;

 private:
  struct Channel;
  std::shared_ptr<Channel> channel_;
};

class InvokeArgs {
 public:
  InvokeArgs() : body_(ArgValue::object()) {}
  explicit InvokeArgs(ArgValue value) : body_(std::move(value)) {}
  static InvokeArgs bytes(std::vector<std::uint8_t> body) {
    InvokeArgs args;
    args.body_ = std::move(body);
    return args;
  }

  bool is_bytes() const noexcept {
    return std::holds_alternative<std::vector<std::uint8_t>>(body_);
  }
  // The JSON arguments; null when the call carried bytes.
  const ArgValue* json() const noexcept { return std::get_if<ArgValue>(&body_); }

 private:
  std::variant<ArgValue, std::vector<std::uint8_t>> body_;
};

// The invoking window: its label and the application handle taken from it. Every invoke that
// reaches the dispatcher carries the handle.
struct InvokeWindow {
  std::string label{host::kMainWindowLabel};
  std::shared_ptr<host::AppHandle> app;
};

struct Invoke {
  std::string name;
  InvokeArgs args;
  Responder responder;
  InvokeWindow window;
};

}  // namespace lanternwick::commands
