#include "app/shell/setup/network_status_forwarder.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

namespace lanternwick::shell {

namespace {

// Where the two watch relays report: a change count and whether a watch closed.
class ChangeSignal {
 public:
  void bump() {
    {
      std::lock_guard lock(mutex_);
      ++changes_;
    }
    cv_.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  // Waits for a change after `seen` (true, `seen` moved on), or a closed watch or `stop` (false).
  bool wait(std::stop_token stop, std::uint64_t& seen) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, stop, [&] { return changes_ != seen || closed_; });
    if (closed_ || stop.stop_requested()) return false;
    seen = changes_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::uint64_t changes_ = 0;  // guarded by mutex_
  bool closed_ = false;        // guarded by mutex_
};

// One thread per watch, so that a single wait covers both. The receiver is made here, before the
// forwarder's first read, so no change after that read goes unreported.
template <class T>
std::jthread relay(const Watch<T>& watch, ChangeSignal& signal) {
  return std::jthread([receiver = watch.subscribe(), &signal](std::stop_token stop) mutable {
    for (;;) {
      switch (receiver.wait_changed(stop)) {
        case WaitStatus::kChanged:
          signal.bump();
          break;
        case WaitStatus::kClosed:
          signal.close();
          return;
        case WaitStatus::kStopped:
        case WaitStatus::kTimedOut:
          return;
      }
    }
  });
}

}  // namespace

std::string network_status_payload(net::CircuitState circuit, net::NetworkState online) {
  std::string payload = "{\"circuit\":\"";
  payload += net::circuit_state_event_name(circuit);
  payload += "\",\"online\":\"";
  payload += net::network_state_name(online);
  payload += "\"}";
  return payload;
}

void run_network_status_forwarder(std::stop_token stop, host::AppHandle& app,
                                  net::NetworkStateChannel network,
                                  Watch<net::CircuitState> circuit) {
  ChangeSignal signal;
  // Declared after the signal: the relays are stopped and joined before it goes.
  std::jthread network_relay = relay(network, signal);
  std::jthread circuit_relay = relay(circuit, signal);
  std::uint64_t seen = 0;
  do {
    app.emit(kNetworkStatusEvent, network_status_payload(circuit.get(), network.get()));
  } while (signal.wait(stop, seen));
}

void forward_network_status(TaskPool& pool, std::shared_ptr<host::AppHandle> app,
                            net::NetworkStateChannel network, Watch<net::CircuitState> circuit) {
  pool.spawn("network-status forwarder", [app = std::move(app), network = std::move(network),
                                          circuit = std::move(circuit)](std::stop_token stop) {
    run_network_status_forwarder(stop, *app, network, circuit);
  });
}

}  // namespace lanternwick::shell
