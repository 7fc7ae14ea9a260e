/*
 * Shows native choosers and hands the picked paths to a callback. Each pick method fills a Request
 * and passes it to show, which moves it to the heap and gets it to the main thread. show_on_main
 * builds the dialog and ties the request to its response signal, and on_response takes the request
 * back and answers. The raw pointer thus has one owner at a time along the way.
 */
#include "app/platform/dialogs_gtk.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/exception_reporter.h"

namespace lanternwick::app {
namespace {

struct Request {
  GtkFileChooserAction action;
  bool multiple;
  std::optional<std::string> start;
  std::function<void(std::optional<std::vector<std::string>>)> done;
};

std::vector<std::string> chosen(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = names; item != nullptr; item = item->next) {
    paths.emplace_back(static_cast<const char*>(item->data));
  }
  // The list and the names in it belong to the caller; paths holds copies.
  g_slist_free_full(names, g_free);
  return paths;
}

// `done` is application code called from the toolkit's C frames, where an exception must never
// unwind (that ends the process): one that escapes is the process's panic report.
void answer(Request& request, std::optional<std::vector<std::string>> picked) noexcept {
  try {
    request.done(std::move(picked));
  } catch (...) {
    (void)report_boundary_exception(std::current_exception());
  }
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes ownership back from the signal, so the request is deleted on cancel as well as on
  // accept.
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  std::optional<std::vector<std::string>> picked;
  if (response == GTK_RESPONSE_ACCEPT) picked = chosen(GTK_FILE_CHOOSER(dialog));
  // Drops the reference that gtk_file_chooser_native_new gave, after the names have been read and
  // before done runs.
  g_object_unref(dialog);
  answer(*request, std::move(picked));
}

gboolean show_on_main(gpointer data) {
  auto* request = static_cast<Request*>(data);
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(kChooserTitle.data(), nullptr, request->action, nullptr, nullptr);
  if (dialog == nullptr) {
    // No response signal will come to free the request, so it is owned and answered here.
    std::unique_ptr<Request> owned(request);
    answer(*owned, std::nullopt);
    return G_SOURCE_REMOVE;
  }
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request->multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (request->start) gtk_file_chooser_set_current_folder(chooser, request->start->c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

void show(Request request) {
  // Runs at once when the caller already is the main thread, else queued to it.
  g_main_context_invoke(nullptr, &show_on_main, new Request(std::move(request)));
}

}  // namespace

void GtkDialogs::pick_files(host::PickedPaths done) {
  show({GTK_FILE_CHOOSER_ACTION_OPEN, true, std::nullopt, std::move(done)});
}

void GtkDialogs::pick_folders(host::PickedPaths done) {
  show({GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, true, std::nullopt, std::move(done)});
}

void GtkDialogs::pick_folder(std::optional<std::string> start, host::PickedFolder done) {
  // Adapts the list answer to a single folder: none and an empty list both become none, otherwise
  // the first path is passed on.
  show({GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false, std::move(start),
        [done = std::move(done)](std::optional<std::vector<std::string>> picked) {
          if (!picked || picked->empty()) return done(std::nullopt);
          done(std::move(picked->front()));
        }});
}

}  // namespace lanternwick::app
