#pragma once
// JSON writers of the records that commands hand to the front end. Keys are camelCase; an absent
// optional field is written as null; kinds, states and event types as their texts. The front end
// reads keys by name; the key order is the records' declared order. Never throws except on
// allocation failure.

#include <nlohmann/json.hpp>

#include "core/state/records.h"

namespace lanternwick::state {

nlohmann::ordered_json write_json(const PersistedTransfer& transfer);
nlohmann::ordered_json write_json(const PersistedTransferJob& job);
// Keys in this order: id, transferId, occurredAt, attempt, httpStatus, errorKind, message.
nlohmann::ordered_json write_json(const TransferErrorRecord& record);
// Keys in this order: date, downloadBytes, uploadBytes.
nlohmann::ordered_json write_json(const DailyBandwidthRow& row);

}  // namespace lanternwick::state
