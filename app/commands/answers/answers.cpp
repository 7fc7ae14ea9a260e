/*
 * Produces the settings and network status answers as compact JSON text. Settings go through the
 * shared direct writer, so their keys and null limits are decided there; network status is
 * assembled here.
 */
#include "app/commands/answers/answers.h"

#include <nlohmann/json.hpp>

#include "app/commands/answers/transfer_answers.h"
#include "core/json/writer.h"

namespace lanternwick::commands {

std::string transfer_settings_json(const transfer::TransferSettings& settings) {
  return direct_json(settings);
}

std::string network_status_json(net::NetworkState network, net::CircuitState circuit) {
  // An ordered object keeps "online" ahead of "circuit"; a plain one would sort them.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["online"] = std::string(net::network_state_name(network));
  object["circuit"] = std::string(net::circuit_state_status_name(circuit));
  return json::write_compact_ordered(object);
}

}  // namespace lanternwick::commands
