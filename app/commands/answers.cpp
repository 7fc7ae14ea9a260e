/*
 * Builds the settings and network status answers as JSON text. Both fill an ordered object, which
 * writes its keys in the order they were first assigned, so the order of the statements is the
 * order of the keys in the text.
 */
#include "app/commands/answers.h"

#include <nlohmann/json.hpp>

#include "core/json/writer.h"

namespace lanternwick::commands {

std::string transfer_settings_json(const transfer::TransferSettings& settings) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["maxConcurrentDownloads"] = settings.max_concurrent_downloads;
  object["maxConcurrentUploads"] = settings.max_concurrent_uploads;
  // Assigning null first keeps the key present, and in this place, when there is no limit; a set
  // limit then replaces only the value.
  object["downloadBandwidthLimitBps"] = nullptr;
  if (settings.download_bandwidth_limit_bps) {
    object["downloadBandwidthLimitBps"] = *settings.download_bandwidth_limit_bps;
  }
  object["uploadBandwidthLimitBps"] = nullptr;
  if (settings.upload_bandwidth_limit_bps) {
    object["uploadBandwidthLimitBps"] = *settings.upload_bandwidth_limit_bps;
  }
  return json::write_compact_ordered(object);
}

std::string network_status_json(net::NetworkState network, net::CircuitState circuit) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["online"] = std::string(net::network_state_name(network));
  object["circuit"] = std::string(net::circuit_state_status_name(circuit));
  return json::write_compact_ordered(object);
}

}  // namespace lanternwick::commands
