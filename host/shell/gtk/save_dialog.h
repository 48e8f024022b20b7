// The window's save dialog: GtkFileChooserNative (the desktop portal's dialog where one runs,
// else GTK's own), shown without a nested loop, so the main loop keeps running while it is open.
#pragma once

#include <gtk/gtk.h>

#include "shell/save_choice.h"

namespace shell::gtk {

// Main thread. Shows the dialog modal to `parent` and returns at once; `done` runs on the main
// thread when the user saved (the chosen path) or cancelled (nullopt). The dialog asks before it
// replaces an existing file and opens in the user's download folder.
void ask_save_path(GtkWindow* parent, const SaveFileRequest& request, SaveChoice done);

}  // namespace shell::gtk
