#pragma once
// LogFilter: which events reach the log, from a list of directives.
//
// Directives are comma-separated; each is a level alone ("info": the level of every target no
// directive names) or a target, "=" and a level ("zididedira_zeri_dedi=debug": that target and
// its "::" descendants, so "zididedira_zeri_dedi::transfer" but not "zididedira_zeri_dedi_x").
// The longest matching target wins; among equal targets the last directive wins. Levels are
// "off", "error", "warn", "info", "debug", "trace" in any ASCII case; an event passes when it is
// at least as severe as its target's level. White space around a directive and empty directives
// are ignored. Without a level-only directive, targets no directive names get "error".
//
// The application's filter comes from VAZUZOZOZE_ZADA_LOG; a variable that is absent or does not
// read as directives gives the default "info,zididedira_zeri_dedi=debug".
//
// A LogFilter is an immutable value; admits() may be called from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/environment.h"
#include "core/log/log.h"

namespace lanternwick::app {

inline constexpr std::string_view kLogFilterVariable = "VAZUZOZOZE_ZADA_LOG";
inline constexpr std::string_view kDefaultLogDirectives = "info,zididedira_zeri_dedi=debug";

class LogFilter {
 public:
  // None when `directives` holds no directive or one that does not read.
  static std::optional<LogFilter> parse(std::string_view directives);
  // The default directives.
  static LogFilter default_filter();
  // From kLogFilterVariable, or the default.
  static LogFilter from_environment(const EnvReader& env);

  bool admits(log::Level level, std::string_view target) const;

  // As a filter for log::set_target_filter.
  log::TargetFilter as_target_filter() const;

 private:
  struct Directive {
    std::string target;               // empty: every target
    std::optional<log::Level> level;  // none: off
  };
  std::vector<Directive> directives_;
};

}  // namespace lanternwick::app
