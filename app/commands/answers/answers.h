#pragma once
// This folder (app/commands/answers) holds the texts in which answers and events reach the front
// end: the dispatcher's own and the settings answers, the transfer side's JSON forms, and the
// answer records of the report, the upload batch and the update check. Plain records and pure
// writers over core's types; it includes nothing else of app/, so the shell's forwarders write
// their events with it as well.
//
// Answer texts of the dispatcher's own commands and of the settings wrappers. Records written
// straight to text keep the key order given here.
//
// Pure functions; any thread.

#include <string>

#include "core/net/circuit_breaker.h"
#include "core/net/network_state.h"
#include "core/transfer/queue/transfer_settings.h"

namespace lanternwick::commands {

// {"maxConcurrentDownloads":N,"maxConcurrentUploads":N,"downloadBandwidthLimitBps":N|null,
//  "uploadBandwidthLimitBps":N|null}
std::string transfer_settings_json(const transfer::TransferSettings& settings);

// {"online":"online"|"offline","circuit":"closed"|"open"|"halfopen"}
std::string network_status_json(net::NetworkState network, net::CircuitState circuit);

}  // namespace lanternwick::commands
