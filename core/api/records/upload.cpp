/*
 * Builds the upload request bodies from small encoders; the multipart completion body starts as
 * the single-upload one and gains the part list, so both treat the checksum alike.
 */
#include "core/api/records/upload.h"

namespace lanternwick::api {

nlohmann::json encode_part_numbers(std::span<const std::uint32_t> part_numbers) {
  // Starting from array() makes an empty span give [] rather than null.
  nlohmann::json numbers = nlohmann::json::array();
  for (const std::uint32_t number : part_numbers) numbers.push_back(number);
  return numbers;
}

nlohmann::json encode_part_list(std::span<const CompletedUploadPart> parts) {
  nlohmann::json list = nlohmann::json::array();
  // Parts numbered 2, 1, 2 come out as 2, 1, 2: nothing here sorts them or drops repeats.
  for (const CompletedUploadPart& part : parts) {
    nlohmann::json entry = nlohmann::json::object();
    entry["etag"] = part.etag;
    entry["partNumber"] = part.part_number;
    list.push_back(std::move(entry));
  }
  return list;
}

nlohmann::json sign_upload_parts_body(std::span<const std::uint32_t> part_numbers) {
  nlohmann::json body = nlohmann::json::object();
  body["partNumbers"] = encode_part_numbers(part_numbers);
  return body;
}

nlohmann::json complete_single_upload_body(const std::optional<std::string>& crc32) {
  nlohmann::json body = nlohmann::json::object();
  // Only nullopt leaves the key out; a present but empty string is still written.
  if (crc32) body["crc32"] = *crc32;
  return body;
}

nlohmann::json complete_multipart_upload_body(std::span<const CompletedUploadPart> parts,
                                              const std::optional<std::string>& crc32) {
  nlohmann::json body = complete_single_upload_body(crc32);
  body["parts"] = encode_part_list(parts);
  return body;
}

}  // namespace lanternwick::api
