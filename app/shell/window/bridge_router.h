#pragma once
// The native end of the page's command bridge, without the toolkit: where each call goes and
// who answers it.
//
// A call names a command and carries JSON arguments:
//   - "plugin:event|listen" / "plugin:event|unlisten" with {event}: the page starts or stops
//     hearing that event (EventRegistry); answered null;
//   - any other "plugin:..." name: refused with "Command {name} not allowed by ACL", nothing runs;
//   - every other name goes to the dispatcher; a name it does not know is answered
//     "Command {name} not found".
// Each call is answered exactly once, possibly later and on another thread (async commands).
//
// The bridge serves only the page of our own origin; the toolkit side checks that before a call
// gets here. Thread-safe: the registry takes its own lock; the dispatcher keeps no state.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/commands/call/invoke.h"
#include "app/commands/dispatcher.h"
#include "app/host/app_handle.h"

namespace lanternwick::shell {

enum class BridgeRoute { kListen, kUnlisten, kRefused, kCommand };

inline constexpr std::string_view kListenCommand = "plugin:event|listen";
inline constexpr std::string_view kUnlistenCommand = "plugin:event|unlisten";

BridgeRoute route_bridge_call(std::string_view name);

// "Command {name} not allowed by ACL"
std::string not_allowed_text(std::string_view name);

// The events the page listens to. A listen counts once per call, an unlisten takes one back, so
// several subscribers of one event can come and go independently.
// Thread-safe.
class EventRegistry {
 public:
  void listen(std::string_view event);
  void unlisten(std::string_view event);
  bool listened(std::string_view event) const;
  // Forgets every subscription (a new page was loaded).
  void clear();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int, std::less<>> counts_;  // guarded by mutex_
};

class CommandBridge {
 public:
  // Receives the answer once; may be called on any thread.
  using Reply = std::function<void(commands::Answer)>;

  CommandBridge(const commands::Dispatcher& dispatcher, EventRegistry& events)
      : dispatcher_(dispatcher), events_(events) {}

  // `args_json` is the JSON text of the call's arguments (an object; empty text: no arguments).
  void call(std::string name, std::string_view args_json, std::shared_ptr<host::AppHandle> app,
            Reply reply) const;

 private:
  const commands::Dispatcher& dispatcher_;
  EventRegistry& events_;
};

}  // namespace lanternwick::shell
