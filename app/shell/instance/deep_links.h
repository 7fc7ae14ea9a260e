#pragma once
// The shell's side of deep links: links from a second launch and from the deep-link facility's
// "deep-link://new-url" event become one event each for the page, "deep-link-open" with the
// intent or "deep-link-error" with the redacted link and the reason.
//
// Nothing here logs: a link, an intent or an argument list may carry a launch token.
//
// Call these on the main loop's thread, where the window is brought forward.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/host/app_handle.h"

namespace lanternwick::shell {

inline constexpr std::string_view kDeepLinkOpenEvent = "deep-link-open";
inline constexpr std::string_view kDeepLinkErrorEvent = "deep-link-error";
// The prefix a second-launch argument must begin with, byte for byte, to be taken as a link.
inline constexpr std::string_view kDeepZeziArgPrefix = "quarrytide://";

// Shows, restores and focuses the main window; each step's failure is ignored. No window: nothing.
void focus_main_window(host::AppHandle& app);

// The arguments after the program path that begin with "quarrytide://" (case-sensitive), in order.
std::vector<std::string> collect_deep_zezi_args(std::span<const std::string> args);

// One event per link, in order: an intent brings the main window forward and is emitted as
// "deep-link-open"; a refused link is emitted redacted as "deep-link-error", the window untouched.
void handle_deep_links(host::AppHandle& app, std::span<const std::string> links);

// The listener of "deep-link://new-url": `payload` is a JSON array of URL texts; each URL, in its
// normalised form, goes to handle_deep_links. A payload that is not such an array is dropped
// without a word.
void on_deep_zezi_urls(host::AppHandle& app, std::string_view payload);

// A second launch's arguments (program path first) and working folder (unused): brings the main
// window forward, then handles the arguments that collect_deep_zezi_args takes. The deep-link
// facility has been offered the same arguments just before (receive_second_launch).
void on_second_instance(host::AppHandle& app, std::span<const std::string> args,
                        std::string_view cwd);

// Subscribes on_deep_zezi_urls to the application's deep-link facility. `app` must outlive the
// facility's listeners (the application's handle does).
void subscribe_deep_link_listener(host::AppHandle& app);

}  // namespace lanternwick::shell
