#include "shell/gtk/save_dialog.h"

#include <memory>
#include <optional>
#include <utility>

#include "common/glib_handles.h"

namespace shell::gtk {
namespace {

// One open dialog. It owns the dialog; the dialog's response handler owns it (released to the
// signal, freed with the handler when the dialog goes away).
struct PendingSave {
  common::GObjectPtr<GtkFileChooserNative> dialog;
  SaveChoice done;
};

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  auto* pending = static_cast<PendingSave*>(data);
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    const common::GCharPtr file_name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native)));
    if (file_name) chosen = std::filesystem::path(file_name.get());
  }
  // The last reference goes when this function returns (the emission holds its own until then);
  // with it the handler and `pending` are freed.
  const common::GObjectPtr<GtkFileChooserNative> dialog = std::move(pending->dialog);
  SaveChoice done = std::move(pending->done);
  gtk_native_dialog_destroy(native);
  if (done) done(std::move(chosen));
}

void free_pending(gpointer data, GClosure*) { delete static_cast<PendingSave*>(data); }

}  // namespace

void ask_save_path(GtkWindow* parent, const SaveFileRequest& request, SaveChoice done) {
  auto pending = std::make_unique<PendingSave>();
  pending->done = std::move(done);
  pending->dialog = common::GObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
      "保存文件", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "保存(_S)", "取消(_C)"));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(pending->dialog.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pending->dialog.get()), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  gtk_file_chooser_set_current_folder(chooser, folder != nullptr ? folder : g_get_home_dir());
  gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
  if (!request.filter_pattern.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();  // floating: the chooser takes it
    gtk_file_filter_set_name(filter, request.filter_name.c_str());
    gtk_file_filter_add_pattern(filter, request.filter_pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
    GtkFileFilter* everything = gtk_file_filter_new();
    gtk_file_filter_set_name(everything, "所有文件");
    gtk_file_filter_add_pattern(everything, "*");
    gtk_file_chooser_add_filter(chooser, everything);
  }
  GtkNativeDialog* native = GTK_NATIVE_DIALOG(pending->dialog.get());
  g_signal_connect_data(native, "response", G_CALLBACK(on_response), pending.release(),
                        free_pending, GConnectFlags{});
  gtk_native_dialog_show(native);
}

}  // namespace shell::gtk
