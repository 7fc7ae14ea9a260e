#pragma once
// The action of a deep link and the media-id list as the deep-link payloads carry them.
//
// Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lanternwick::host {

enum class DeepZeziAction : std::uint8_t { Login = 0, Room = 1, Review = 2, Download = 3 };

// "login", "room", "review" or "download".
std::string_view deep_zezi_action_name(DeepZeziAction action) noexcept;

// The media ids as a JSON array in the link's order; [] when the link named none, never null.
nlohmann::ordered_json media_ids_json(const std::vector<std::string>& media_ids);

}  // namespace lanternwick::host
