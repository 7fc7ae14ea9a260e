/*
 * Takes a command call from the page, parses its JSON arguments and routes it by name. Event
 * subscriptions are counted in the EventRegistry and answered at once, other "plugin:" names are
 * refused, and the rest go to the dispatcher, which answers through a responder wrapping the same
 * reply.
 */
#include "app/shell/window/bridge_router.h"

#include <algorithm>
#include <utility>

#include "app/shell/window/app_config.h"
#include "core/json/writer.h"

namespace lanternwick::shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

commands::Answer failure(std::string_view text) {
  // The text is encoded as a JSON string, quotes and escapes included, to serve as the answer's
  // body.
  return commands::Answer{false, json::write_compact(std::string(text))};
}

}  // namespace

BridgeRoute route_bridge_call(std::string_view name) {
  // The exact names are tested first, so that one starting with "plugin:" is not caught by the
  // prefix test below.
  if (name == kListenCommand) return BridgeRoute::kListen;
  if (name == kUnlistenCommand) return BridgeRoute::kUnlisten;
  if (name.starts_with(kPluginPrefix)) return BridgeRoute::kRefused;
  return BridgeRoute::kCommand;
}

std::string not_allowed_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

void EventRegistry::listen(std::string_view event) {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(event);
  if (it == counts_.end()) it = counts_.emplace(std::string(event), 0).first;
  ++it->second;
}

void EventRegistry::unlisten(std::string_view event) {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(event);
  if (it == counts_.end()) return;
  // Two listens need two unlistens: the count goes 2, 1, 0, and the entry is erased at 0 because
  // listened() tests for presence, not for the number.
  if (--it->second <= 0) counts_.erase(it);
}

bool EventRegistry::listened(std::string_view event) const {
  std::lock_guard lock(mutex_);
  return counts_.contains(event);
}

void EventRegistry::clear() {
  std::lock_guard lock(mutex_);
  counts_.clear();
}

void CommandBridge::call(std::string name, std::string_view args_json,
                         std::shared_ptr<host::AppHandle> app, Reply reply) const {
  commands::InvokeArgs args;
  // Empty text is not a parse error; the call goes on with default arguments.
  if (!args_json.empty()) {
    auto parsed = commands::parse_arg_value(args_json);
    if (!parsed) {
      reply(failure("invalid args for command `" + name + "`: " + parsed.error()));
      return;
    }
    args = commands::InvokeArgs(std::move(*parsed));
  }

  // Routing follows parsing, so malformed arguments get the parse error even when the name would
  // be refused.
  const BridgeRoute route = route_bridge_call(name);
  if (route == BridgeRoute::kListen || route == BridgeRoute::kUnlisten) {
    const commands::ArgValue* event = args.json() ? args.json()->find("event") : nullptr;
    if (event == nullptr || event->kind != commands::ArgValue::Kind::kString) {
      reply(failure("invalid args `event` for command `" + name + "`: expected a string"));
      return;
    }
    if (route == BridgeRoute::kListen) {
      events_.listen(event->text);
    } else {
      events_.unlisten(event->text);
    }
    reply(commands::Answer{true, "null"});
    return;
  }
  if (route == BridgeRoute::kRefused) {
    reply(failure(not_allowed_text(name)));
    return;
  }

  // The dispatcher gives back a name it does not know unanswered; the bridge answers it then.
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  // `name` is copied, not moved, because the not-found text below still needs it. The reply is
  // shared for a similar reason: the responder leaves with the invoke, yet the bridge must still
  // be able to answer.
  commands::Invoke invoke{
      .name = name,
      .args = std::move(args),
      .responder = commands::Responder(
          [shared_reply](commands::Answer answer) { (*shared_reply)(std::move(answer)); }),
      .window = commands::InvokeWindow{std::string(host::kMainWindowLabel), std::move(app)},
  };
  if (!dispatcher_.invoke_handler(std::move(invoke))) {
    (*shared_reply)(failure(commands::not_found_text(name)));
  }
}

}  // namespace lanternwick::shell
