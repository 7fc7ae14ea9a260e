/*
 * Keeps the current deep link and passes later ones to listeners. The constructor and offer() both
 * go through single_link_argument, so the launch's own link and a second launch's obey one rule.
 * The constructor only stores its link, since nobody can have subscribed yet; a subscriber that
 * needs it calls current().
 */
#include "app/shell/instance/deep_link_facility.h"

#include <cstring>

#include <nlohmann/json.hpp>

#include "app/host/deep_zezi.h"
#include "app/shell/instance/deep_links.h"
#include "core/text/ascii.h"
#include "core/url/url.h"

namespace lanternwick::shell {

std::optional<std::string> single_link_argument(std::span<const std::string> args) {
  // Exactly the program path and one argument: a link followed by any further argument is not
  // taken.
  if (args.size() != 2) return std::nullopt;
  Result<url::Url> link = url::Url::parse(args[1]);
  if (!link || link->scheme() != host::kDeepZeziScheme) return std::nullopt;
  return link->href();
}

bool is_link_argument(std::string_view arg) noexcept {
  std::size_t at = 0;
  while (at < arg.size() && static_cast<unsigned char>(arg[at]) <= 0x20) ++at;
  std::string_view rest = arg.substr(at);
  std::string_view scheme = host::kDeepZeziScheme;
  // Each matching character is cut from the front of scheme, and the colon counts only once scheme
  // is empty: "Quarry\ttide:x" matches, "quarrytides:x" fails at the "s".
  for (const char c : rest) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (scheme.empty()) return c == ':';
    if (text::ascii_lower(c) != scheme.front()) return false;
    scheme.remove_prefix(1);
  }
  return false;
}

void erase_link_arguments(int argc, char** argv) noexcept {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    const std::string_view arg = argv[i];
    if (is_link_argument(arg)) std::memset(argv[i], 0, arg.size());
  }
}

DeepLinkFacility::DeepLinkFacility(std::span<const std::string> launch_args) {
  if (std::optional<std::string> link = single_link_argument(launch_args)) {
    current_.push_back(std::move(*link));
  }
}

host::FacilityResult<std::vector<std::string>> DeepLinkFacility::current() {
  std::lock_guard lock(mutex_);
  return current_;
}

void DeepLinkFacility::on_open_url(std::function<void(std::string_view)> listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void DeepLinkFacility::offer(std::span<const std::string> args) {
  std::optional<std::string> link = single_link_argument(args);
  if (!link) return;
  // Built before the link is moved into current_ below, which would leave nothing to send.
  const std::string payload = nlohmann::json::array({*link}).dump();
  std::vector<std::function<void(std::string_view)>> listeners;
  {
    std::lock_guard lock(mutex_);
    current_.assign(1, std::move(*link));
    // Copied so that the calls below run without the lock; a listener added meanwhile first hears
    // the next link.
    listeners = listeners_;
  }
  for (const auto& listener : listeners) listener(payload);
}

void receive_second_launch(host::AppHandle& app, DeepLinkFacility& links, const HandOver& launch) {
  links.offer(launch.argv);
  on_second_instance(app, launch.argv, launch.cwd);
}

}  // namespace lanternwick::shell
