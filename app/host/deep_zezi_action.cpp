/*
 * Maps a deep link's action to a fixed lower-case word and copies its media ids, in order, into a
 * JSON array.
 */
#include "app/host/deep_zezi_action.h"

namespace lanternwick::host {

std::string_view deep_zezi_action_name(DeepZeziAction action) noexcept {
  switch (action) {
    case DeepZeziAction::Login:
      return "login";
    case DeepZeziAction::Room:
      return "room";
    case DeepZeziAction::Review:
      return "review";
    case DeepZeziAction::Download:
      return "download";
  }
  // Only a value outside the four enumerators, such as a cast 9, gets here.
  return "login";
}

nlohmann::ordered_json media_ids_json(const std::vector<std::string>& media_ids) {
  // Made an array explicitly: a default-constructed value would serialise as null for an empty
  // list.
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& id : media_ids) array.push_back(id);
  return array;
}

}  // namespace lanternwick::host
