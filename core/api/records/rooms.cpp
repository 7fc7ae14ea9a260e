/*
 * Builds the session command's answer from the room member alone, so a field added to
 * RoomSessionResponse stays out until it is copied here.
 */
#include "core/api/records/rooms.h"

#include "core/json/writer.h"

namespace lanternwick::api {

nlohmann::json room_session_answer(const RoomSessionResponse& reply) {
  nlohmann::json answer = nlohmann::json::object();
  answer["room"] = json::record_to_json(reply.room);
  return answer;
}

}  // namespace lanternwick::api
