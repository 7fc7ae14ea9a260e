// The direct-upload plan checks, the status words and the session reply checks.

#include "core/transfer/upload/put/upload_plan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/record.h"
#include "core/transfer/policy/upload_numeric.h"
#include "core/transfer/upload/upload_session_checks.h"

namespace lanternwick::transfer {
namespace {

// Byte counts in binary units. Some expected messages spell the products out, so 12 * kMiB has to
// stay 12582912 for the size-changed text to match.
constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// Builds a plan that passes the provider check. The size is stored as decimal text, because
// file_size is a string in the record and the checks must parse it. An upload URL is set for the
// single-PUT mode only; a multipart plan leaves it unset. Nothing here checks that the part size
// and count fit the size, so a case can pass figures that contradict each other.
api::DirectUploadInfo plan_of(const std::string& mode, std::uint64_t size, std::uint64_t part_size,
                              std::uint32_t count) {
  api::DirectUploadInfo plan;
  plan.provider = "r2";
  plan.mode = mode;
  plan.file_size = std::to_string(size);
  plan.part_size = part_size;
  plan.part_count = count;
  plan.content_type = "video/mp4";
  if (mode == "s3_single_put") plan.upload_url = "https://storage.example/object?sig=x";
  return plan;
}

// One row of the table. The local size is kept apart from plan.file_size so that the two can
// disagree, which is what the size-changed rows need.
struct PlanCase {
  const char* name;
  api::DirectUploadInfo plan;
  std::uint64_t size;   // the local file
  std::string message;  // empty: accepted
};

// Some rows break more than one rule, and the message they expect fixes which check runs first. A
// plan of size 7 with part size 0 and count 0, against a local size of 8, must report the changed
// size and not the empty layout. In the last row 20002 bytes in parts of 2 give 10001 parts, and
// the part limit must answer before the 5 MiB minimum. Reordering the checks changes these
// messages.
TEST(ValidateR2PartPlan, AcceptsAndRefusesInTheDocumentedOrder) {
  // Varies only the provider on a plan that is otherwise valid: 12 MiB in parts of 5 MiB is 5 + 5
  // + 2, so three parts.
  auto provider = [](std::string p) {
    auto plan = plan_of("s3_multipart", 12 * kMiB, 5 * kMiB, 3);
    plan.provider = std::move(p);
    return plan;
  };
  // plan_of gives a single-PUT plan its URL, so it has to be taken out again here.
  auto without_url = plan_of("s3_single_put", kMiB, kMiB, 1);
  without_url.upload_url.reset();
  // The mode must match exactly, while the provider "R2" is accepted in either case; the two rows
  // show the difference.
  auto capital_mode = plan_of("s3_multipart", 12 * kMiB, 5 * kMiB, 3);
  capital_mode.mode = "S3_MULTIPART";
  // The text starts with digits on purpose: a number followed by other characters is refused as a
  // whole, not read as 12.
  auto not_a_number = plan_of("s3_multipart", 12 * kMiB, 5 * kMiB, 3);
  not_a_number.file_size = "12 MiB";
  // The provider is quoted as it was sent, trailing space included. Case is ignored when it is
  // compared, but blanks are not trimmed.
  const std::string room =
      "Lanternwick requires direct R2 uploads, but this room uses 'r2 '. Switch the room to R2 and "
      "queue the upload again";

  // The limits are inclusive: 10000 parts and a single PUT of exactly 5 GiB pass, one more part or
  // byte fails. Rows aimed at one rule keep the others satisfied. 5 TiB is 5120 GiB, or 1024 parts
  // of 5 GiB, and the extra byte needs part 1025, so count and part size are right and only the
  // total is too large. Likewise 8 MiB in two parts of 4 MiB has the right count and fails on the
  // minimum, whereas a lone 1 MiB part passes because it is also the final one.
  const std::vector<PlanCase> cases = {
      {"10000 parts", plan_of("s3_multipart", 10000 * 5 * kMiB, 5 * kMiB, 10000), 10000 * 5 * kMiB,
       ""},
      {"10001 parts", plan_of("s3_multipart", 10001 * 5 * kMiB, 5 * kMiB, 10001), 10001 * 5 * kMiB,
       "direct R2 upload plan exceeds 10000 parts"},
      {"12 MiB in three", plan_of("s3_multipart", 12 * kMiB, 5 * kMiB, 3), 12 * kMiB, ""},
      {"12 MiB declared two", plan_of("s3_multipart", 12 * kMiB, 5 * kMiB, 2), 12 * kMiB,
       "direct R2 upload plan expected 3 parts but declared 2"},
      {"one small multipart part", plan_of("s3_multipart", kMiB, kMiB, 1), kMiB, ""},
      {"two parts under 5 MiB", plan_of("s3_multipart", 8 * kMiB, 4 * kMiB, 2), 8 * kMiB,
       "direct R2 multipart parts must be at least 5 MiB except for the final part"},
      {"part over 5 GiB", plan_of("s3_multipart", 12 * kGiB, 6 * kGiB, 2), 12 * kGiB,
       "direct R2 multipart parts cannot exceed 5 GiB"},
      {"over 5 TiB", plan_of("s3_multipart", 5120 * kGiB + 1, 5 * kGiB, 1025), 5120 * kGiB + 1,
       "direct R2 multipart uploads cannot exceed 5 TiB"},
      {"single PUT of 5 GiB", plan_of("s3_single_put", 5 * kGiB, 5 * kGiB, 1), 5 * kGiB, ""},
      {"single PUT one byte over", plan_of("s3_single_put", 5 * kGiB + 1, 5 * kGiB + 1, 1),
       5 * kGiB + 1,
       "direct R2 single-PUT plans cannot exceed 5 GiB; Brackenfold must return a multipart plan"},
      {"single PUT in two parts", plan_of("s3_single_put", 10, 5, 2), 10,
       "direct R2 single-PUT plans must contain exactly one part"},
      {"single PUT without URL", without_url, kMiB,
       "direct R2 single-part upload plan is missing its upload URL"},
      {"provider in capitals", provider("R2"), 12 * kMiB, ""},
      {"provider with a space", provider("r2 "), 12 * kMiB, room},
      {"mode in capitals", capital_mode, 12 * kMiB,
       "Lanternwick received an unsupported direct R2 upload mode 'S3_MULTIPART'"},
      {"size not a number", not_a_number, 12 * kMiB,
       "invalid numeric string '12 MiB': invalid digit found in string"},
      {"size changed", plan_of("s3_multipart", 12 * kMiB, 5 * kMiB, 3), 12 * kMiB + 1,
       "direct R2 upload plan size changed from 12582913 to 12582912"},
      {"size changed beats empty layout", plan_of("s3_multipart", 7, 0, 0), 8,
       "direct R2 upload plan size changed from 8 to 7"},
      {"part size 0", plan_of("s3_multipart", 7, 0, 1), 7,
       "direct R2 upload plan has an empty part layout"},
      {"part count 0", plan_of("s3_multipart", 7, 7, 0), 7,
       "direct R2 upload plan has an empty part layout"},
      {"empty file", plan_of("s3_multipart", 0, 5 * kMiB, 1), 0,
       "direct R2 upload plan expected 0 parts but declared 1"},
      {"count checked before the minimum part size", plan_of("s3_multipart", 20002, 2, 10001),
       20002, "direct R2 upload plan exceeds 10000 parts"},
  };
  // An ASSERT that fails here returns from the whole test, so later rows are not run; the trace
  // names the row that stopped it.
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = validate_r2_part_plan(c.plan, c.size);
    if (c.message.empty()) {
      ASSERT_TRUE(result) << result.error().display();
      // The accepted plan comes back unchanged, so a provider sent as "R2" is not rewritten to
      // lower case.
      EXPECT_EQ(*result, c.plan);
    } else {
      ASSERT_FALSE(result);
      // Each refusal in the table has this one kind, whichever rule was broken. The separate
      // provider, mode and URL checks tested further down answer with state errors instead.
      EXPECT_EQ(result.error().kind(), ErrorKind::InvalidInput);
      EXPECT_EQ(result.error().message(), c.message);
    }
  }
}

// A session without a plan is refused whatever the size. The comparison uses display(), which puts
// the kind in front as "invalid input: "; message(), used in the table above, leaves that prefix
// out.
TEST(ValidateR2PartPlan, RefusesALegacySession) {
  const auto result = validate_r2_part_plan(std::nullopt, 10);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            "invalid input: Lanternwick requires direct R2 uploads. This server returned a legacy "
            "proxied upload session; update Brackenfold or switch the room to R2");
}

TEST(ValidateR2PartPlan, ReadsFileSizeAsNumberOrText) {
  // The second value carries its own quote characters, so the same number reaches the reader once
  // as a JSON number and once as a JSON string.
  for (const std::string size : {"1048576", "\"1048576\""}) {
    // The raw string stops right after the fileSize key so that the value can be spliced in as it
    // stands.
    const auto plan = json::read_record<api::DirectUploadInfo>(
        R"({"provider":"r2","mode":"s3_multipart","partSize":1048576,"partCount":1,"fileSize":)" +
        size + R"(,"contentType":"video/mp4","partUrlTtlSeconds":900,"maxPartBatchSize":10})");
    ASSERT_TRUE(plan) << plan.error().display();
    // Passing validation shows that both spellings ended up as 1048576, since any other size would
    // be refused as changed.
    EXPECT_TRUE(validate_r2_part_plan(*plan, kMiB)) << size;
  }
}

TEST(ParseDirectUploadMode, GivesTheStrategyWord) {
  EXPECT_EQ(parse_direct_upload_mode(plan_of("s3_single_put", 1, 1, 1)), "direct_r2_single_put");
  EXPECT_EQ(parse_direct_upload_mode(plan_of("s3_multipart", 1, 1, 1)), "direct_r2_multipart");
  // The provider is checked here too: the mode is still a valid one, yet the foreign provider
  // gives an error in place of a strategy word.
  auto other = plan_of("s3_multipart", 1, 1, 1);
  other.provider = "bunny";
  EXPECT_EQ(parse_direct_upload_mode(other).error().message(),
            "Lanternwick requires direct R2 uploads, but this room uses 'bunny'. Switch the room "
            "to R2 and queue the upload again");
}

TEST(DirectUploadChecks, ProviderModeAndSingleUrlAreStateErrors) {
  auto plan = plan_of("s3_multipart", 1, 1, 1);
  plan.provider = "R2";
  EXPECT_TRUE(check_direct_provider(plan));
  // The provider stays "s3" for the mode checks below. They still answer by the mode alone, so
  // check_direct_mode does not repeat the provider check and callers need both.
  plan.provider = "s3";
  EXPECT_EQ(check_direct_provider(plan).error(),
            CoreError::state("unsupported direct upload provider: s3"));
  EXPECT_EQ(check_direct_mode(plan), DirectUploadMode::Multipart);
  plan.mode = "s3_chunked";
  EXPECT_EQ(check_direct_mode(plan).error(),
            CoreError::state("unsupported direct upload mode: s3_chunked"));
  EXPECT_EQ(require_single_upload_url(std::string("https://u")), "https://u");
  EXPECT_EQ(require_single_upload_url(std::nullopt).error(),
            CoreError::state("direct single upload missing upload URL"));
}

TEST(RemoteUploadStatusWords, ClassifyAfterTrimmingAndLowerCasing) {
  // Several words share one status: queued, assembling and finalizing all mean Finalizing, and
  // both spellings of complete and cancelled are taken. Trimming covers more than ASCII blanks:
  // the last row has a no-break space in front and an ideographic space behind.
  const std::vector<std::pair<std::string, RemoteUploadStatus>> known = {
      {"uploading", RemoteUploadStatus::Uploading},
      {"queued", RemoteUploadStatus::Finalizing},
      {"Assembling", RemoteUploadStatus::Finalizing},
      {"FINALIZING", RemoteUploadStatus::Finalizing},
      {" Completed ", RemoteUploadStatus::Complete},
      {"complete", RemoteUploadStatus::Complete},
      {"failed\n", RemoteUploadStatus::Failed},
      {"canceled", RemoteUploadStatus::Cancelled},
      {"\u00a0cancelled\u3000", RemoteUploadStatus::Cancelled},
  };
  for (const auto& [word, expected] : known) {
    EXPECT_EQ(parse_remote_upload_status(word), expected) << word;
  }
  // The message quotes the word after trimming and lower-casing, so " Done " is reported as
  // 'done'. An empty word is an error as well and has no default status.
  EXPECT_EQ(parse_remote_upload_status(" Done ").error(),
            CoreError::state("unsupported remote upload status 'done'"));
  EXPECT_EQ(parse_remote_upload_status("").error(),
            CoreError::state("unsupported remote upload status ''"));
}

TEST(StatusHelpers, CompleteBackendAndUploadedBytes) {
  api::UploadStatusResponse status;
  // Without a status there is no answer, which callers must keep apart from false.
  EXPECT_EQ(status_is_complete(nullptr), std::nullopt);
  // This check is stricter than parse_remote_upload_status: it ignores case, but it neither trims
  // nor accepts "completed".
  for (const auto& [word, complete] : std::vector<std::pair<std::string, bool>>{
           {"COMPLETE", true}, {"complete", true}, {"completed", false}, {" complete", false}}) {
    status.status = word;
    EXPECT_EQ(status_is_complete(&status), complete) << word;
  }

  // A missing backend does not count as foreign; only a name that is present and differs from r2
  // does. Case is ignored, a trailing space is not.
  EXPECT_FALSE(is_non_r2_backend(std::nullopt));
  EXPECT_FALSE(is_non_r2_backend(std::string("R2")));
  EXPECT_TRUE(is_non_r2_backend(std::string("r2 ")));
  EXPECT_TRUE(is_non_r2_backend(std::string("bunny")));

  EXPECT_EQ(parse_decimal_u64(nullptr), std::nullopt);
  // One leading plus is allowed if digits follow; a minus is refused even before zero, and so are
  // blanks. 18446744073709551615 is the largest 64-bit value, and one more gives nullopt rather
  // than wrapping round to 0.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> bytes = {
      {"+42", 42},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-0", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const auto& [text, expected] : bytes) {
    status.uploaded_bytes = text;
    EXPECT_EQ(parse_decimal_u64(&status), expected) << "'" << text << "'";
  }
}

TEST(ParseNumericString, NamesTheReason) {
  EXPECT_EQ(parse_numeric_string("+1048576"), 1048576u);
  // Same grammar as parse_decimal_u64, but each refusal says why. The last row has two faults, and
  // the first one met from the left is reported: nineteen nines still fit in 64 bits, the
  // twentieth overflows, and the x after it is not reached.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"", "invalid numeric string '': cannot parse integer from empty string"},
      {"+", "invalid numeric string '+': invalid digit found in string"},
      {"-1", "invalid numeric string '-1': invalid digit found in string"},
      {"1 ", "invalid numeric string '1 ': invalid digit found in string"},
      {"18446744073709551616",
       "invalid numeric string '18446744073709551616': number too large to fit in target type"},
      {"99999999999999999999x",
       "invalid numeric string '99999999999999999999x': number too large to fit in target type"},
  };
  for (const auto& [text, message] : refused) {
    EXPECT_EQ(parse_numeric_string(text).error(), CoreError::invalid_input(message));
  }
}

TEST(SessionChecks, FingerprintAndInitialisationReply) {
  state::PersistedTransfer row;
  // A row without a remote id has no session to resume, so the missing fingerprint does not matter
  // yet.
  EXPECT_TRUE(check_row_fingerprint(row));
  row.remote_id = "up_1";
  const auto old_row = check_row_fingerprint(row);
  ASSERT_FALSE(old_row);
  // The release flag travels with the error and is asserted separately from its text, because
  // similar refusals differ only in it.
  EXPECT_TRUE(old_row.error().release);
  EXPECT_EQ(old_row.error().error,
            CoreError::invalid_input(
                "This upload was started by an older Lanternwick build without a source "
                "fingerprint. Queue the file again to avoid mixing multipart data"));
  // Any stored value will do: this check asks whether a fingerprint exists, not whether it matches
  // the file.
  row.source_modified_ns = 1;
  EXPECT_TRUE(check_row_fingerprint(row));

  api::UploadInitResponse reply;
  reply.file_size = "1048576";
  EXPECT_TRUE(check_init_reply_size(reply, kMiB));
  // The message gives the local size first and the server's second: 1048577 to 1048576.
  const auto changed = check_init_reply_size(reply, kMiB + 1);
  ASSERT_FALSE(changed);
  EXPECT_TRUE(changed.error().release);
  EXPECT_EQ(changed.error().error.message(),
            "direct R2 upload plan size changed from 1048577 to 1048576");
  // A size that cannot be read is refused without release, unlike a readable size that differs.
  reply.file_size = "big";
  const auto unreadable = check_init_reply_size(reply, kMiB);
  ASSERT_FALSE(unreadable);
  EXPECT_FALSE(unreadable.error().release);

  // The size still reads "big" here, so the backend check passes on the backend alone. An unset
  // backend is accepted, just like "r2".
  EXPECT_TRUE(check_init_reply_backend(reply));
  reply.storage_backend = "r2";
  EXPECT_TRUE(check_init_reply_backend(reply));
  reply.storage_backend = "bunny";
  const auto backend = check_init_reply_backend(reply);
  ASSERT_FALSE(backend);
  EXPECT_TRUE(backend.error().release);
  EXPECT_EQ(backend.error().error.message(),
            "Lanternwick requires direct R2 uploads, but this room uses 'bunny'. Switch the room "
            "to R2 and queue the upload again");
}

TEST(SessionChecks, ResumedStatusKeepsTheSessionUnlessTheBackendIsWrong) {
  api::UploadStatusResponse status;
  status.upload_id = "up_1";
  status.file_size = "10";
  status.total_chunks = 0;
  EXPECT_TRUE(check_status_reply(status, "up_1", 10));

  // A resumed session answers a wrong id or size with a state error and no release. The same size
  // mismatch in an initialisation reply does set release, so the two paths must not be merged.
  const auto other_id = check_status_reply(status, "up_2", 10);
  ASSERT_FALSE(other_id);
  EXPECT_FALSE(other_id.error().release);
  EXPECT_EQ(other_id.error().error,
            CoreError::state("upload status returned a different upload id"));
  const auto other_size = check_status_reply(status, "up_1", 11);
  ASSERT_FALSE(other_size);
  EXPECT_FALSE(other_size.error().release);
  EXPECT_EQ(other_size.error().error, CoreError::state("upload status size changed from 11 to 10"));

  // Only the foreign backend sets release on this path. The text says "this session" where the
  // initialisation reply says "this room".
  status.storage_backend = "gcs";
  const auto backend = check_status_backend(status);
  ASSERT_FALSE(backend);
  EXPECT_TRUE(backend.error().release);
  EXPECT_EQ(backend.error().error.message(),
            "Lanternwick requires direct R2 uploads, but this session uses 'gcs'. Switch the room "
            "to R2 and queue the upload again");

  // total_chunks is still 0 here, and the count never drops below one in that case. Once a direct
  // plan is present its part count wins: 10 bytes in parts of 4 are 4 + 4 + 2, so 3 is returned
  // and not the 5 in total_chunks.
  EXPECT_EQ(status_chunk_count(status), 1u);
  status.total_chunks = 5;
  EXPECT_EQ(status_chunk_count(status), 5u);
  status.direct_upload = plan_of("s3_multipart", 10, 4, 3);
  EXPECT_EQ(status_chunk_count(status), 3u);

  // The fixed sentences are used only when the server gave no message; otherwise its own words are
  // passed on unchanged as a state error.
  EXPECT_EQ(remote_end_error(RemoteUploadStatus::Failed, std::nullopt),
            CoreError::state("upload failed on the server"));
  EXPECT_EQ(remote_end_error(RemoteUploadStatus::Cancelled, std::nullopt),
            CoreError::state("upload was cancelled on the server"));
  EXPECT_EQ(remote_end_error(RemoteUploadStatus::Failed, std::string("virus found")),
            CoreError::state("virus found"));
}

}  // namespace
}  // namespace lanternwick::transfer
