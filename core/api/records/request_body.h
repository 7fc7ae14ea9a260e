#pragma once
// The one writer of every request body the service receives.
//
// A body is built as an nlohmann::json object (the body builders beside each reply record give
// them) and written here: compact UTF-8 JSON, no white space, the members of every object in
// ascending byte order of their keys, whatever order they were added in. The service reads members
// by name, so that order is the only one on the wire.
//
// Bodies may carry secrets (passwords, refresh and launch tokens): the text is for the request
// only, never for a log line or an error text.
//
// Stateless; any thread.

#include <string>

#include <nlohmann/json.hpp>

namespace lanternwick::api {

std::string request_body(const nlohmann::json& body);

}  // namespace lanternwick::api
