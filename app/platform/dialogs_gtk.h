#pragma once
// The native open dialogs over GtkFileChooserNative (the desktop portal's dialog where the
// desktop has one, else GTK's own): several files, several folders, or one folder opened at a
// start folder. No title, filter or parent window is set.
//
// A dialog is shown without a nested main loop: the call returns at once and `done` runs on the
// GTK main thread from the dialog's response. Cancelling, closing or a dialog that cannot be shown
// all give none. Calls may come from any thread; the dialog is made on the main thread. An
// exception that escapes `done` goes to the process's exception reporter (the panic hook).

#include <string_view>

#include "app/host/app_handle.h"

namespace lanternwick::app {

// Every chooser's window title: the product's name, not the program's.
inline constexpr std::string_view kChooserTitle = "Quarrytide Lanternwick";

class GtkDialogs final : public host::Dialogs {
 public:
  void pick_files(host::PickedPaths done) override;
  void pick_folders(host::PickedPaths done) override;
  void pick_folder(std::optional<std::string> start, host::PickedFolder done) override;
};

}  // namespace lanternwick::app
