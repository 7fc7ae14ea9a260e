// Signed-URL renewal: the plan rules of the renewal cache, and download_with_renewal around a
// scripted data path against the fake service's renew endpoint.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/transfer/download/download_renewal.h"
#include "core/transfer/queue/renewal_cache.h"
#include "tests/support/log_capture.h"
#include "tests/transfer/download_job_fixture.h"

namespace lanternwick::transfer {
namespace {

using lanternwick::testing::FakeQuarrytide;
using lanternwick::testing::FakeReply;
using testing::DownloadJobFixture;
using testing::outcome_text;

api::DownloadManifestFile file_entry(std::string media_id, std::uint64_t signed_for,
                                     std::string size = "10") {
  api::DownloadManifestFile file;
  file.media_id = std::move(media_id);
  // The parameter has been moved from by now, so the name and the URL are built from the id stored
  // in the entry.
  file.file_name = file.media_id + ".bin";
  file.size_bytes = std::move(size);
  file.url = "https://storage.example/" + file.media_id;
  file.signed_for_seconds = signed_for;
  return file;
}

TEST(RenewalLeadSecs, ReuseWindowFollowsTheShortestUrlLifetime) {
  struct Row {
    std::vector<std::uint64_t> signed_for;
    std::int64_t expected;
  };
  // The rows fit one rule: take the shortest non-zero lifetime, subtract 120 seconds and clamp the
  // result to 15..300. So 400 gives 280 although a 0 and a 900 stand beside it, 419 gives 299, 421
  // is capped at 300, and 134 leaves 14 and is raised to 15. With no usable lifetime, whether the
  // list is empty or holds zeros, the floor of 15 applies.
  const std::vector<Row> rows = {
      {{3600}, 300},        {{300}, 180}, {{134}, 15}, {{135}, 15},  {{0, 0}, 15}, {{}, 15},
      {{0, 900, 400}, 280}, {{119}, 15},  {{120}, 15}, {{421}, 300}, {{420}, 300}, {{419}, 299},
  };
  for (const auto& row : rows) {
    std::vector<api::DownloadManifestFile> files;
    for (std::size_t i = 0; i < row.signed_for.size(); ++i) {
      files.push_back(file_entry("m" + std::to_string(i), row.signed_for[i]));
    }
    // The empty row needs the guard in the message, since indexing an empty vector is undefined.
    EXPECT_EQ(renewal_lead_secs(files).count(), row.expected)
        << "first lifetime " << (row.signed_for.empty() ? 0 : row.signed_for[0]);
  }
}

TEST(RenewedManifest, PlanLimitsAndEntryChecks) {
  std::vector<api::DownloadManifestFile> files;
  // Exactly 10000 files is still accepted, so the limit is inclusive. A lifetime of 900 less 120
  // would give 780 seconds, which the cap turns into the 300 expected below.
  for (int i = 0; i < 10000; ++i) files.push_back(file_entry("m" + std::to_string(i), 900));
  auto accepted = make_renewed_manifest(files, Clock::SteadyTime{});
  ASSERT_TRUE(accepted.has_value()) << outcome_text(accepted);
  EXPECT_EQ(accepted->files_by_media_id.size(), 10000u);
  EXPECT_EQ(accepted->valid_for, std::chrono::seconds(300));

  files.push_back(file_entry("extra", 900));
  EXPECT_EQ(outcome_text(make_renewed_manifest(files, Clock::SteadyTime{})),
            "invalid input: renewed download manifest exceeds 10000 files");

  // Two identical entries are refused as well. The result is keyed by media id, so accepting them
  // would silently merge two files into one.
  const std::vector<api::DownloadManifestFile> twins = {file_entry("a", 900), file_entry("a", 900)};
  EXPECT_EQ(outcome_text(make_renewed_manifest(twins, Clock::SteadyTime{})),
            "state error: renewed download manifest contains duplicate media ids");

  ManifestFilesByMediaId by_id;
  by_id.emplace("a", file_entry("a", 900, "10"));
  // The size text is parsed when an entry is looked up, so this unparsable one leaves the lookup
  // of "a" unaffected and shows up once "b" itself is asked for.
  by_id.emplace("b", file_entry("b", 900, "+x"));
  EXPECT_EQ(outcome_text(find_manifest_entry(by_id, "a", 10)), "ok");
  EXPECT_EQ(find_manifest_entry(by_id, "a", 10)->url, "https://storage.example/a");
  // The size the caller expects comes first in the message and the manifest's comes second, hence
  // "from 11 to 10".
  EXPECT_EQ(outcome_text(find_manifest_entry(by_id, "a", 11)),
            "state error: download size changed from 11 to 10 for media id a");
  EXPECT_EQ(outcome_text(find_manifest_entry(by_id, "zz", 10)),
            "state error: download manifest entry missing for media id zz");
  EXPECT_EQ(outcome_text(find_manifest_entry(by_id, "b", 10)),
            "invalid input: invalid numeric string '+x': invalid digit found in string");
}

TEST(RenewalCacheMap, PrunesOnlyUnheldSlotsOnceFull) {
  RenewalCache cache;
  std::vector<std::shared_ptr<RenewalSlot>> held;
  for (std::size_t i = 0; i < kRenewalCachePruneAt; ++i) {
    auto slot = cache.slot_for("d" + std::to_string(i));
    ASSERT_TRUE(slot.has_value());
    // Keeping the pointer is what marks a slot as in use. The odd ones lose their last outside
    // owner at the end of the iteration and become candidates for pruning.
    if (i % 2 == 0) held.push_back(*slot);
  }
  EXPECT_EQ(cache.size(), kRenewalCachePruneAt);
  // A known id never prunes and answers the same slot.
  EXPECT_EQ(cache.slot_for("d0")->get(), held[0].get());
  EXPECT_EQ(cache.size(), kRenewalCachePruneAt);
  // A new id removes the unheld half first.
  ASSERT_TRUE(cache.slot_for("new").has_value());
  // The held half survives and the new slot is added to it.
  EXPECT_EQ(cache.size(), kRenewalCachePruneAt / 2 + 1);
  // Even indexes were kept, so "d2" is the second held slot. Comparing addresses tells a surviving
  // slot from one created again under the same id; two jobs with different slots for one download
  // would no longer wait for each other.
  EXPECT_EQ(cache.slot_for("d2")->get(), held[1].get());
}

TEST(SignedUrlRefusal, ClassifiesRefusals) {
  EXPECT_TRUE(is_signed_url_refusal(CoreError::forbidden()));
  EXPECT_TRUE(is_signed_url_refusal(CoreError::unauthorized()));
  EXPECT_TRUE(is_signed_url_refusal(CoreError::server(403, "AccessDenied")));
  EXPECT_TRUE(is_signed_url_refusal(CoreError::server(401, "x")));
  EXPECT_FALSE(is_signed_url_refusal(CoreError::server(404, "x")));
  // The kind and the status decide, not the text: a network error that merely mentions 403 must
  // not trigger a renewal.
  EXPECT_FALSE(is_signed_url_refusal(CoreError::network("403")));
}

// Sets up two transfers, t1 and t2, that belong to one download plan. Because they share its
// download id they also share a slot in the renewal cache, which the concurrent tests below depend
// on.
class DownloadRenewalTest : public DownloadJobFixture {
 protected:
  void SetUp() override {
    DownloadJobFixture::SetUp();
    // The lengths 10 and 20 must agree with the saved rows and with the sizes renew_loop passes,
    // or the size check on a renewed entry would fail first.
    add_media("m1", std::string(10, 'a'));
    add_media("m2", std::string(20, 'b'));
    plan_ = plan({"m1", "m2"});
    ASSERT_EQ(plan_.manifest.files.size(), 2u);
    save_row("t1", plan_, plan_.manifest.files[0], 10);
    save_row("t2", plan_, plan_.manifest.files[1], 20);
  }

  // Runs the loop under test with the attempt callback in place of the real data path. It starts
  // from the original entry in plan_, which no test changes after SetUp, so two threads can call
  // it at the same time.
  Result<void> renew_loop(std::string_view transfer_id, std::size_t file,
                          const DownloadAttemptStep& attempt, std::stop_token stop = {}) {
    const auto& entry = plan_.manifest.files[file];
    return download_with_renewal(entry, *manager_, transfer_id, plan_.download_id, entry.media_id,
                                 file == 0 ? 10 : 20, attempt, stop);
  }

  // Counts the requests that reached the fake service, not the loop's decisions to renew. A
  // renewal answered from the cache is therefore missing here, and some tests compare this count
  // with the log lines.
  std::size_t renewals() { return requests_to("POST", "/renew"); }

  api::CreateDownloadResponse plan_;
};

TEST_F(DownloadRenewalTest, ExpiredUrlIsRenewedOnceAndTheNewUrlUsed) {
  lanternwick::testing::LogCapture logs;
  std::vector<std::string> urls;
  const auto attempt = [&](const api::DownloadManifestFile& entry) -> Result<void> {
    urls.push_back(entry.url);
    // Refusing just the first call makes the second one prove that the loop came back with a
    // different URL.
    if (urls.size() == 1) return fail(CoreError::server(403, "AccessDenied"));
    return {};
  };
  EXPECT_EQ(outcome_text(renew_loop("t1", 0, attempt)), "ok");
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_NE(urls[0], urls[1]);
  EXPECT_EQ(renewals(), 1u);
  const auto lines = logs.lines_with("download URL expired; renewing manifest");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("renewals=1"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("bytes_transferred=0"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("download_id=" + plan_.download_id), std::string::npos) << lines[0];
  // A signed URL grants access to whoever holds it, so neither the expired nor the renewed one may
  // appear in the log.
  EXPECT_FALSE(logs.contains(urls[0]));
  EXPECT_FALSE(logs.contains(urls[1]));
}

TEST_F(DownloadRenewalTest, TwoRefusalsWithoutProgressEndWithTheSecondRefusal) {
  int calls = 0;
  const auto attempt = [&](const api::DownloadManifestFile&) -> Result<void> {
    ++calls;
    // The two refusals differ so that the outcome shows which of them is returned.
    return fail(calls == 1 ? CoreError::forbidden() : CoreError::server(401, "second"));
  };
  EXPECT_EQ(outcome_text(renew_loop("t1", 0, attempt)), "server error 401: second");
  // The first refusal without progress is followed by a renewal, the second ends the loop before
  // another is requested: two calls, one renewal.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(renewals(), 1u);
}

TEST_F(DownloadRenewalTest, OtherErrorsAreNotRenewed) {
  const auto attempt = [&](const api::DownloadManifestFile&) -> Result<void> {
    return fail(CoreError::server(404, "gone"));
  };
  EXPECT_EQ(outcome_text(renew_loop("t1", 0, attempt)), "server error 404: gone");
  EXPECT_EQ(renewals(), 0u);
}

TEST_F(DownloadRenewalTest, RefusalsAfterProgressRenewUpTo192Times) {
  std::uint64_t stored = 0;
  int calls = 0;
  const auto attempt = [&](const api::DownloadManifestFile&) -> Result<void> {
    ++calls;
    // Progress is read from the stored row, so raising its byte count by one is enough to keep the
    // loop from counting a stall. The count runs past the file's 20 bytes, which the loop does not
    // mind.
    set_transferred("t2", ++stored);  // every refusal follows stored progress
    return fail(CoreError::forbidden());
  };
  lanternwick::testing::LogCapture logs;
  EXPECT_EQ(outcome_text(renew_loop("t2", 1, attempt)), "forbidden");
  // The first attempt plus one after each of 192 renewals makes 193. The last refusal finds the
  // allowance used up and is returned, even though progress was stored before it.
  EXPECT_EQ(calls, 193);
  EXPECT_EQ(logs.lines_with("download URL expired; renewing manifest").size(), 192u);
  EXPECT_EQ(logs.lines_with("renewals=192").size(), 1u);
  // The plan renewed first stays fresh: the later renewals reuse it.
  EXPECT_EQ(renewals(), 1u);
}

TEST_F(DownloadRenewalTest, ProgressResetsTheStallCountAndAMissingRowCountsAsNone) {
  int calls = 0;
  const auto attempt = [&](const api::DownloadManifestFile&) -> Result<void> {
    ++calls;
    if (calls == 2) set_transferred("t1", 5);  // progress before the second refusal
    if (calls == 3) {
      // ASSERT_TRUE would not compile here, because it returns without a value and this lambda
      // returns a Result.
      EXPECT_TRUE(store_->delete_transfer("t1").has_value());
    }
    return fail(CoreError::forbidden());
  };
  // 1: no progress (stalled 1); 2: progress (stalled 0); 3: row gone = no progress (1);
  // 4: no progress (2): ends.
  EXPECT_EQ(outcome_text(renew_loop("t1", 0, attempt)), "forbidden");
  EXPECT_EQ(calls, 4);
}

TEST_F(DownloadRenewalTest, PlanErrorsOfTheRenewalEndTheAttempt) {
  // Each row breaks the renewed plan in one way: either m1 comes back with another size, or it is
  // left out of the file list.
  struct Row {
    std::string size;
    bool drop_entry;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"11", false, "state error: download size changed from 10 to 11 for media id m1"},
      {"10", true, "state error: download manifest entry missing for media id m1"},
  };
  for (const auto& row : rows) {
    make_manager();  // an empty renewal cache
    nlohmann::json files = nlohmann::json::array();
    if (!row.drop_entry) {
      files.push_back({{"mediaId", "m1"},
                       {"fileName", "m1.bin"},
                       {"sizeBytes", row.size},
                       {"rangeSupported", true},
                       {"url", fake_.signed_media_url("m1")},
                       {"signedForSeconds", 900}});
    }
    // The file count is taken from the list, so with the entry dropped the reply is still
    // consistent and the failure comes from looking up m1.
    const nlohmann::json reply = {{"renewed", true},
                                  {"manifest",
                                   {{"downloadId", plan_.download_id},
                                    {"roomId", "room-1"},
                                    {"reviewRoomId", "r"},
                                    {"fileCount", files.size()},
                                    {"files", files}}}};
    fake_.service().script("POST", FakeQuarrytide::kDownloadRenew,
                           FakeReply::json(200, reply.dump()));
    int calls = 0;
    const auto attempt = [&](const api::DownloadManifestFile&) -> Result<void> {
      ++calls;
      return fail(CoreError::forbidden());
    };
    EXPECT_EQ(outcome_text(renew_loop("t1", 0, attempt)), row.expected);
    // The bad plan is detected before the data path runs again, so the attempt was called just
    // once, with the original URL.
    EXPECT_EQ(calls, 1);
  }
}

TEST_F(DownloadRenewalTest, ARenewedUrlThatFailsTheTransferUrlRulesIsRefused) {
  // The extra brace level makes "files" an array holding one object, since nlohmann turns a list
  // of string-keyed pairs into an object. Id and size match the stored ones, which leaves the
  // URL's scheme as the reason for the refusal.
  nlohmann::json reply = {{"renewed", true},
                          {"manifest",
                           {{"downloadId", plan_.download_id},
                            {"roomId", "room-1"},
                            {"reviewRoomId", "r"},
                            {"fileCount", 1},
                            {"files",
                             {{{"mediaId", "m1"},
                               {"fileName", "m1.bin"},
                               {"sizeBytes", "10"},
                               {"rangeSupported", true},
                               {"url", "ftp://example.com/x"},
                               {"signedForSeconds", 900}}}}}}};
  fake_.service().script("POST", FakeQuarrytide::kDownloadRenew,
                         FakeReply::json(200, reply.dump()));
  const auto attempt = [&](const api::DownloadManifestFile&) -> Result<void> {
    return fail(CoreError::forbidden());
  };
  EXPECT_EQ(outcome_text(renew_loop("t1", 0, attempt)),
            "invalid input: unsupported transfer URL scheme 'ftp'");
}

TEST_F(DownloadRenewalTest, TwoJobsOfOneDownloadShareOneRenewal) {
  // The first renewal is held until both jobs have met their refusal.
  FakeReply held = FakeReply::json(200, "");
  held.stall = true;
  // Script a stalled reply carrying a fresh plan of both files.
  auto fresh = client_->download_manifest(plan_.download_id);
  ASSERT_TRUE(fresh.has_value()) << outcome_text(fresh);
  nlohmann::json files = nlohmann::json::array();
  for (const auto& f : fresh->files) {
    files.push_back({{"mediaId", f.media_id},
                     {"fileName", f.file_name},
                     {"sizeBytes", f.size_bytes},
                     {"rangeSupported", f.range_supported},
                     {"url", f.url + "&fresh=1"},
                     {"signedForSeconds", f.signed_for_seconds}});
  }
  held.body = nlohmann::json{
      {"renewed", true},
      {"manifest",
       {{"downloadId", plan_.download_id},
        {"roomId", "room-1"},
        {"reviewRoomId", "r"},
        {"fileCount", 2},
        {"files",
         files}}}}.dump();
  fake_.service().script("POST", FakeQuarrytide::kDownloadRenew, held);

  auto job = [&](std::string id, std::size_t file) {
    // The id and the index are copied because the parameters of job are gone once it returns,
    // while the task is still running. The rest is captured by reference and outlives both
    // futures.
    return std::async(std::launch::async, [&, id, file] {
      std::vector<std::string> seen;
      auto result = renew_loop(id, file, [&](const api::DownloadManifestFile& entry) {
        seen.push_back(entry.url);
        // Both returns spell out the type, as a lambda without a declared return type must deduce
        // the same one from each.
        if (seen.size() == 1) return Result<void>(fail(CoreError::forbidden()));
        return Result<void>();
      });
      return std::make_pair(outcome_text(result), seen);
    });
  };
  auto first = job("t1", 0);
  // The second job may start only when the first one's renewal has reached the server. Otherwise
  // it would be open which of them holds the slot.
  ASSERT_TRUE(fake_.service().wait_for_stalled(1));
  auto second = job("t2", 1);
  // This yields the slot both jobs use, and its waiter count shows when the second job is queued.
  // Releasing the reply before that would not prove that a waiting job takes over the plan the
  // holder fetched.
  auto slot = manager_->renewal_cache().slot_for(plan_.download_id);
  ASSERT_TRUE(slot.has_value());
  while ((*slot)->lock.waiters() == 0) std::this_thread::yield();
  fake_.service().release_stalled();

  const auto [first_outcome, first_urls] = first.get();
  const auto [second_outcome, second_urls] = second.get();
  EXPECT_EQ(first_outcome, "ok");
  EXPECT_EQ(second_outcome, "ok");
  ASSERT_EQ(first_urls.size(), 2u);
  ASSERT_EQ(second_urls.size(), 2u);
  EXPECT_NE(first_urls[1].find("fresh=1"), std::string::npos);
  EXPECT_NE(second_urls[1].find("fresh=1"), std::string::npos);
  EXPECT_NE(first_urls[1], second_urls[1]);  // each takes its own file's entry
  // Two refusals led to one request: the second job found the fresh plan once it got the slot.
  EXPECT_EQ(renewals(), 1u);
}

TEST_F(DownloadRenewalTest, ACancelledJobLeavesTheSlotQueueAtOnce) {
  FakeReply held = FakeReply::json(200, "{}");
  held.stall = true;
  fake_.service().script("POST", FakeQuarrytide::kDownloadRenew, held);
  const auto refuse = [](const api::DownloadManifestFile&) -> Result<void> {
    return fail(CoreError::forbidden());
  };
  std::stop_source first_stop;
  auto first = std::async(std::launch::async, [&] {
    return outcome_text(renew_loop("t1", 0, refuse, first_stop.get_token()));
  });
  ASSERT_TRUE(fake_.service().wait_for_stalled(1));

  std::stop_source second_stop;
  auto second = std::async(std::launch::async, [&] {
    return outcome_text(renew_loop("t2", 1, refuse, second_stop.get_token()));
  });
  // On every way out, a failed assertion's included: both jobs stopped and the held reply let go,
  // so that waiting for them never hangs.
  struct Unblock {
    std::stop_source& first;
    std::stop_source& second;
    lanternwick::testing::FakeService& service;
    // The guard is declared after both futures and so is destroyed before them. That order
    // matters, because the destructor of a future from std::async blocks until its task has ended.
    ~Unblock() {
      first.request_stop();
      second.request_stop();
      service.release_stalled();
    }
  } unblock{first_stop, second_stop, fake_.service()};
  auto slot = manager_->renewal_cache().slot_for(plan_.download_id);
  ASSERT_TRUE(slot.has_value());
  const auto waiting_until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The wait is bounded, so a job that never queues fails the assertion below instead of spinning
  // forever.
  while ((*slot)->lock.waiters() == 0 && std::chrono::steady_clock::now() < waiting_until) {
    std::this_thread::yield();
  }
  ASSERT_GT((*slot)->lock.waiters(), 0u) << "the second job never waited for the slot";
  // The cancellation's two halves: the control, then the job's stop.
  TransferControl cancelled;
  cancelled.cancelled = true;
  ASSERT_TRUE(manager_->set_control("t2", cancelled).has_value());
  second_stop.request_stop();
  // The server's reply is still held at this point, so the second job can only have ended by
  // giving up its place in the queue.
  ASSERT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(second.get(), "state error: transfer cancelled");
  EXPECT_EQ(row("t2").state, state::PersistedTransferState::Cancelled);
  // The first job still holds the slot.
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  ASSERT_TRUE(manager_->set_control("t1", cancelled).has_value());
  first_stop.request_stop();
  ASSERT_EQ(first.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(first.get(), "state error: transfer cancelled");
  fake_.service().release_stalled();
}

TEST_F(DownloadRenewalTest, AHangingRenewalEndsOnCancellationOrItsDeadline) {
  const auto refuse = [](const api::DownloadManifestFile&) -> Result<void> {
    return fail(CoreError::forbidden());
  };
  // Cancelled through the control alone: the next tick sees it.
  FakeReply held = FakeReply::json(200, "{}");
  held.stall = true;
  fake_.service().script("POST", FakeQuarrytide::kDownloadRenew, held);
  // No stop token is passed, so nothing wakes the job early and it has to notice the control by
  // itself while the request hangs.
  auto cancelled_job =
      std::async(std::launch::async, [&] { return outcome_text(renew_loop("t1", 0, refuse)); });
  ASSERT_TRUE(fake_.service().wait_for_stalled(1));
  TransferControl cancelled;
  cancelled.cancelled = true;
  ASSERT_TRUE(manager_->set_control("t1", cancelled).has_value());
  ASSERT_EQ(cancelled_job.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(cancelled_job.get(), "state error: transfer cancelled");
  fake_.service().release_stalled();

  // The deadline, shrunk.
  fake_.service().script("POST", FakeQuarrytide::kDownloadRenew, held);
  auto options = manager_options();
  options.timings.renewal_timeout = std::chrono::milliseconds(30);
  // The timeout is part of the manager's options, so a new manager has to be built. The old one is
  // shut down before emplace destroys it.
  manager_->shutdown();
  manager_.emplace(*client_, store_, tuning_, net::network_state_channel(), options);  // no cache
  // Transfer t2 is used because t1 was cancelled above. Its renewal cannot be served from a cache
  // and must go to the stalled endpoint, where the 30 ms run out.
  EXPECT_EQ(outcome_text(renew_loop("t2", 1, refuse)), "network error: download renewal timed out");
  fake_.service().release_stalled();
}

}  // namespace
}  // namespace lanternwick::transfer
