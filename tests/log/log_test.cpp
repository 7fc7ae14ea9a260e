/*
 * Checks the text that a log event turns into and how it reaches the installed sinks. format_event
 * joins target and message, then the open spans from outermost to innermost, then the event's own
 * fields. Spans belong to the thread that opened them and last until their scope ends, so the
 * tests open and close them with plain blocks. The last test replaces spdlog's process-wide
 * default logger and puts the earlier one back.
 */
#include "core/log/log.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace lanternwick::log {
namespace {

TEST(Log, SpanFieldsGoWithEventsOnItsThreadOnly) {
  LogSpan span("request", {{"method", "GET"}, {"attempt", 2}});
  // A field recorded later is added after those given at construction, hence status after attempt.
  span.record({"status", 200});
  EXPECT_EQ(
      format_event("zididedira_zeri_dedi::api::client", "reply", {{"bytes", std::uint64_t{5}}}),
      "zididedira_zeri_dedi::api::client: reply request{method=GET attempt=2 status=200} bytes=5");
  std::string other;
  // The join comes before the read of other, so the string is complete and not shared at that
  // point.
  std::thread([&] { other = format_event("t", "m", {}); }).join();
  EXPECT_EQ(other, "t: m");
  {
    LogSpan inner("inner", {{"ok", true}});
    EXPECT_EQ(format_event("t", "m", {}),
              "t: m request{method=GET attempt=2 status=200} inner{ok=true}");
  }
  EXPECT_EQ(format_event("t", "m", {}), "t: m request{method=GET attempt=2 status=200}");
}

TEST(Log, ControlCharactersInFieldValuesAreEscaped) {
  // The row with a zero byte passes its length, 7, because a plain literal would end after "nul".
  const struct {
    std::string value;
    std::string written;
  } cases[] = {
      {"a\nb", "a\\nb"},
      {"line\r\nforged: message ok=true", "line\\r\\nforged: message ok=true"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0end", 7), "nul\\u0000end"},
      {"\x1b[31mred", "\\u001b[31mred"},
      {"del\x7f", "del\\u007f"},
      {"next\xc2\x85line", "next\\u0085line"},  // C1 NEL
      {"caf\xc3\xa9 \\n", "caf\xc3\xa9 \\n"},     // other text, backslashes included, as given
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_event("t", "m", {{"error", c.value}}), "t: m error=" + c.written) << c.written;
  }
  // Span fields need the same escaping as event fields, since both end up on the same line.
  LogSpan span("request", {{"path", "/a\nb"}});
  EXPECT_EQ(format_event("t", "m", {}), "t: m request{path=/a\\nb}");
}

// A value with a line feed, through a file sink and a stderr sink as the application installs
// them: one line in each.
TEST(Log, AFieldWithALineFeedIsWrittenOnOneLine) {
  lanternwick::testing::TempDir dir;
  const auto path = dir / "events.log";
  auto previous = spdlog::default_logger();
  {
    std::vector<spdlog::sink_ptr> sinks{
        std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string()),
        std::make_shared<spdlog::sinks::stderr_sink_mt>()};
    auto logger = std::make_shared<spdlog::logger>("lines", sinks.begin(), sinks.end());
    // Level name and message only: without a timestamp the whole line can be compared exactly.
    logger->set_pattern("%l %v");
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
    ::testing::internal::CaptureStderr();
    warn("zididedira_zeri_dedi::api::client", "api_request server error", {{"message", "a\nb"}});
    // Pushes buffered text out, so that the line is in the file when it is read back below.
    logger->flush();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Restored before the check, so later tests do not log through these sinks.
    spdlog::set_default_logger(previous);
    EXPECT_EQ(err, "warning zididedira_zeri_dedi::api::client: api_request server error "
                   "message=a\\nb\n");
  }
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(),
            "warning zididedira_zeri_dedi::api::client: api_request server error message=a\\nb\n");
}

}  // namespace
}  // namespace lanternwick::log
