#include "core/api/records/request_body.h"

#include "core/json/writer.h"

namespace lanternwick::api {

// nlohmann::json keeps object keys in a std::map, so writing it compactly gives the sorted order.
std::string request_body(const nlohmann::json& body) { return json::write_compact(body); }

}  // namespace lanternwick::api
