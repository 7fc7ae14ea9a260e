// The directive filter of the application's log.

#include "app/logging/log_filter.h"

#include <gtest/gtest.h>

namespace lanternwick::app {
namespace {

using log::Level;

// Checks how a text of log directives becomes a filter and which pairs of level and target that
// filter admits. One test runs a table through parse and admits; the other feeds in texts that
// parse turns down and looks at what from_environment falls back to. Both lean on kTransfer, a
// target below the one that the default lets through at debug.
constexpr std::string_view kTransfer = "zididedira_zeri_dedi::transfer";

struct Case {
  std::string_view directives;
  Level level;
  std::string_view target;
  bool admitted;
};

TEST(LogFilter, DirectiveTable) {
  const Case cases[] = {
      // The default: info everywhere, debug for the core library and its descendants.
      {kDefaultLogDirectives, Level::kDebug, kTransfer, true},
      {kDefaultLogDirectives, Level::kTrace, kTransfer, false},
      {kDefaultLogDirectives, Level::kDebug, "zididedira_zeri_dedi", true},
      {kDefaultLogDirectives, Level::kDebug, "zididedira_zeri_dedi_other", false},
      {kDefaultLogDirectives, Level::kDebug, "vazuzozoze_zada", false},
      {kDefaultLogDirectives, Level::kInfo, "vazuzozoze_zada", true},
      {kDefaultLogDirectives, Level::kError, "panic", true},
      // A level alone.
      {"warn", Level::kWarn, "anything", true},
      {"warn", Level::kInfo, "anything", false},
      {"TRACE", Level::kTrace, "anything", true},
      // Most specific wins, whatever the order.
      {"zididedira_zeri_dedi::transfer=error,zididedira_zeri_dedi=debug", Level::kDebug, kTransfer,
       false},
      {"zididedira_zeri_dedi=debug,zididedira_zeri_dedi::transfer=error", Level::kDebug,
       "zididedira_zeri_dedi::api::client", true},
      {"debug,zididedira_zeri_dedi=off", Level::kError, kTransfer, false},
      {"debug,zididedira_zeri_dedi=off", Level::kDebug, "vazuzozoze_zada", true},
      // Without a level alone, unnamed targets get errors only.
      {"zididedira_zeri_dedi=trace", Level::kWarn, "vazuzozoze_zada", false},
      {"zididedira_zeri_dedi=trace", Level::kError, "vazuzozoze_zada", true},
      // Blanks and empty directives are ignored.
      {" info , zididedira_zeri_dedi = debug ,", Level::kDebug, kTransfer, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.directives) + " / " + std::string(c.target));
    auto filter = LogFilter::parse(c.directives);
    // Ends the whole test at the first row that does not parse, since the next line dereferences
    // the optional.
    ASSERT_TRUE(filter.has_value());
    EXPECT_EQ(filter->admits(c.level, c.target), c.admitted);
  }
}

TEST(LogFilter, TextThatIsNotDirectivesGivesTheDefault) {
  // One bad directive spoils the whole text: the last entry starts with a valid "info" and still
  // gives no filter.
  for (std::string_view bad : {"", " , ", "verbose", "zididedira_zeri_dedi=loud", "=debug",
                               "a::=info", "a b=info", "info,zididedira_zeri_dedi"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(LogFilter::parse(bad).has_value());
    auto filter =
        LogFilter::from_environment(fixed_environment({{"VAZUZOZOZE_ZADA_LOG", std::string(bad)}}));
    // The pair tells the default apart from a plain "info", which would refuse the first, and from
    // a plain "debug", which would admit the second.
    EXPECT_TRUE(filter.admits(Level::kDebug, kTransfer));
    EXPECT_FALSE(filter.admits(Level::kDebug, "vazuzozoze_zada"));
  }
  auto unset = LogFilter::from_environment(fixed_environment({}));
  EXPECT_TRUE(unset.admits(Level::kDebug, kTransfer));
  EXPECT_FALSE(unset.admits(Level::kDebug, "other"));

  // A usable value replaces the default and is not added to it: kTransfer, admitted at debug
  // above, is now refused even at warn.
  auto set = LogFilter::from_environment(fixed_environment({{"VAZUZOZOZE_ZADA_LOG", "error"}}));
  EXPECT_FALSE(set.admits(Level::kWarn, kTransfer));
}

}  // namespace
}  // namespace lanternwick::app
