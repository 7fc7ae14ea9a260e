/*
 * Turns link texts into page events. Links arrive by two paths: the facility's JSON payload
 * through on_deep_zezi_urls, and a second launch's raw arguments through on_second_instance. Both
 * end in handle_deep_links, which parses each link and emits one event for it, so a refused link
 * does not stop those after it.
 */
#include "app/shell/instance/deep_links.h"

#include "app/host/deep_zezi.h"
#include "core/url/deep_link.h"

namespace lanternwick::shell {

void focus_main_window(host::AppHandle& app) { host::bring_main_window_forward(app); }

std::vector<std::string> collect_deep_zezi_args(std::span<const std::string> args) {
  std::vector<std::string> links;
  // subspan(1) on an empty span is undefined, so a list without even a program path ends here.
  if (args.empty()) return links;
  for (const std::string& arg : args.subspan(1)) {
    if (arg.starts_with(kDeepZeziArgPrefix)) links.push_back(arg);
  }
  return links;
}

void handle_deep_links(host::AppHandle& app, std::span<const std::string> links) {
  for (const std::string& link : links) {
    auto intent = host::parse_deep_zezi(link);
    if (intent) {
      focus_main_window(app);
      app.emit(kDeepLinkOpenEvent, host::deep_zezi_json_text(host::deep_zezi_intent_json(*intent)));
    } else {
      const host::DeepZeziError error = host::deep_zezi_error(link, std::move(intent.error()));
      app.emit(kDeepLinkErrorEvent, host::deep_zezi_json_text(host::deep_zezi_error_json(error)));
    }
  }
}

void on_deep_zezi_urls(host::AppHandle& app, std::string_view payload) {
  Result<std::vector<url::Url>> urls = url::read_deep_link_payload(payload);
  if (!urls) return;
  std::vector<std::string> links;
  links.reserve(urls->size());
  for (const url::Url& link : *urls) links.push_back(link.href());
  handle_deep_links(app, links);
}

void on_second_instance(host::AppHandle& app, std::span<const std::string> args,
                        std::string_view /*cwd*/) {
  // Comes before the links are looked at, so a second launch with no link, or only a refused one,
  // still raises the window.
  focus_main_window(app);
  const std::vector<std::string> links = collect_deep_zezi_args(args);
  if (!links.empty()) handle_deep_links(app, links);
}

void subscribe_deep_link_listener(host::AppHandle& app) {
  app.deep_links().on_open_url(
      [&app](std::string_view payload) { on_deep_zezi_urls(app, payload); });
}

}  // namespace lanternwick::shell
