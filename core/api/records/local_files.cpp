/*
 * Parses two local documents; each function only picks the record type, whose RecordFields table
 * supplies the keys and presence rules.
 */
#include "core/api/records/local_files.h"

namespace lanternwick::api {

json::JsonResult<PersistedBackendSettings> read_backend_settings_file(std::string_view text) {
  return json::parse_record<PersistedBackendSettings>(text);
}

json::JsonResult<RangeResumeManifest> read_range_resume_manifest(std::string_view bytes) {
  return json::parse_record<RangeResumeManifest>(bytes);
}

}  // namespace lanternwick::api
