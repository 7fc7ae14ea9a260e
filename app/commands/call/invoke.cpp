/*
 * Implements the one-shot channel behind Responder: succeed, fail and release all claim the sink
 * through Channel::take, and the first claim leaves nothing for later ones or for the destructor.
 */
#include "app/commands/call/invoke.h"

#include <mutex>

#include "core/json/writer.h"

namespace lanternwick::commands {

struct Responder::Channel {
  explicit Channel(Sink s) : sink(std::move(s)) {}
  ~Channel() {
    // Needs no lock: the last copy is gone, so no other thread can reach the channel.
    if (!sent && sink) sink(Answer{false, json::write_compact(std::string(kUnansweredText))});
  }

  // The first caller wins; the sink runs outside the lock.
  Sink take() {
    std::lock_guard lock(mutex);
    if (sent) return nullptr;
    sent = true;
    return std::move(sink);
  }

  mutable std::mutex mutex;
  bool sent = false;  // guarded by mutex
  Sink sink;          // guarded by mutex
};

Responder::Responder(Sink sink) : channel_(std::make_shared<Channel>(std::move(sink))) {}

void Responder::succeed(std::string json_text) const {
  if (auto sink = channel_->take()) sink(Answer{true, std::move(json_text)});
}

void Responder::fail(std::string_view message) const {
  if (auto sink = channel_->take()) sink(Answer{false, json::write_compact(std::string(message))});
}

// Drops the claimed sink uncalled; sent stays set, which keeps the destructor silent too.
void Responder::release() const { channel_->take(); }

bool Responder::answered() const {
  std::lock_guard lock(channel_->mutex);
  return channel_->sent;
}

}  // namespace lanternwick::commands
