/*
 * Builds the sign-in answers key by key rather than from the whole reply, so a field added to a
 * reply stays out of the answer until it is named here.
 */
#include "core/api/records/account.h"

#include "core/json/writer.h"

namespace lanternwick::api {

nlohmann::json account_sign_in_answer(const AccountSessionResponse& reply) {
  nlohmann::json answer = nlohmann::json::object();
  answer["requires2FA"] = json::value_or_null(reply.requires_2fa);
  answer["pendingToken"] = json::value_or_null(reply.pending_token);
  // The explicit json null gives both branches the same type.
  answer["user"] = reply.user ? json::record_to_json(*reply.user) : nlohmann::json(nullptr);
  return answer;
}

nlohmann::json zezi_login_answer(const ZeziLoginResponse& reply) {
  nlohmann::json answer = nlohmann::json::object();
  answer["actor"] = json::record_to_json(reply.actor);
  answer["label"] = reply.label;
  answer["storageBackend"] = json::value_or_null(reply.storage_backend);
  return answer;
}

}  // namespace lanternwick::api
