#pragma once
// Stand-ins for desktop facilities this build has not installed: every call answers
// facility_unavailable_text(...) ("{facility} is not available"); dialogs answer cancelled and deep
// links answer no current link. Stateless: any thread.

#include <memory>
#include <string>
#include <string_view>

#include "app/host/app_handle.h"

namespace lanternwick::shell {

std::string facility_unavailable_text(std::string_view facility);

std::unique_ptr<host::Notifier> unavailable_notifier();
std::unique_ptr<host::Autostart> unavailable_autostart();
std::unique_ptr<host::Dialogs> unavailable_dialogs();
std::unique_ptr<host::DeepLinks> unavailable_deep_links();
std::unique_ptr<host::Updater> unavailable_updater();

}  // namespace lanternwick::shell
