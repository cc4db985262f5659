// File dialogs and message boxes. None of them blocks the event loop: each
// answers its request from its response signal. Each is modal within its
// window's own group, so it blocks that window only, and it is closed,
// answered as cancelled, when that window goes.
#include "app.hpp"

namespace trelvix::shell {

namespace {

enum class Kind { Files, Message, Ask };

// State of one open dialog, allocated by show_over() and deleted by finish(). The owner is a raw
// pointer that finish() writes through, so the window must settle its dialogs before it is
// destroyed.
struct Pending {
  Shell::Reply reply;
  Kind kind;
  bool multiple = false;
  Shell::Window* owner;
  GtkWidget* dialog;
};

// What the page gets when the box or dialog ends without a choice.
Json cancelled(Kind kind) { return kind == Kind::Ask ? Json(false) : Json(nullptr); }

// Settles the request once and takes the dialog down.
void finish(Pending* p, Json answer) {
  // The stored closure holds p, so its entry goes before p is deleted; otherwise the window could
  // later cancel a request that is already settled.
  p->owner->dialogs.erase(p->dialog);
  // Matching on p alone removes the response handler, so nothing emitted while the dialog is torn
  // down can reach the deleted state or reply a second time.
  g_signal_handlers_disconnect_matched(p->dialog, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, p);
  p->reply(std::move(answer));
  gtk_widget_destroy(p->dialog);
  g_object_unref(p->dialog);
  delete p;
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  switch (p->kind) {
    case Kind::Files: {
      std::vector<std::string> paths;
      if (response == GTK_RESPONSE_ACCEPT) {
        // GTK hands over both the list and its strings, so each name is copied and freed in the
        // loop and the list nodes are freed after it.
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* f = files; f; f = f->next) {
          paths.emplace_back(static_cast<char*>(f->data));
          g_free(f->data);
        }
        g_slist_free(files);
      }
      return finish(p, chosen_paths(paths, p->multiple));
    }
    case Kind::Ask:
      // Only OK counts as yes; Cancel, Escape and closing the box answer false, as cancelled()
      // does.
      return finish(p, Json(response == GTK_RESPONSE_OK));
    case Kind::Message:
      return finish(p, Json(nullptr));
  }
}

void show_over(Shell::Window& owner, GtkWidget* dialog, Shell::Reply reply, Kind kind, bool multiple) {
  GtkWindow* win = GTK_WINDOW(dialog);
  gtk_window_set_transient_for(win, GTK_WINDOW(owner.win));
  gtk_window_group_add_window(gtk_window_get_group(GTK_WINDOW(owner.win)), win);
  gtk_window_set_modal(win, TRUE);
  g_object_ref(dialog);  // ours until finish()
  auto* p = new Pending{std::move(reply), kind, multiple, &owner, dialog};
  // Registered before the dialog is shown, like the signal below, so an answer or a closing window
  // finds the request in place.
  owner.dialogs[dialog] = [p] { finish(p, cancelled(p->kind)); };
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), p);
  gtk_widget_show(dialog);
}

}  // namespace

void Shell::op_dialog_file(Window& caller, const Json& a, Reply reply, bool save) {
  auto spec = dialog_spec(a);
  if (!spec) return reply(fail(spec.error()));
  // Saving takes precedence over directory: with both set the dialog saves a file, and the default
  // title below is chosen in the same order.
  const GtkFileChooserAction action = save             ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : spec->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                        : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = !spec->title.empty() ? spec->title
                            : save              ? "Guardar"
                            : spec->directory   ? "Elegir carpeta"
                                                : "Abrir";
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr, action, "_Cancelar", GTK_RESPONSE_CANCEL,
                                                  save ? "_Guardar" : "_Abrir", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Multiple choice is for opening only. The same condition goes to show_over(), so the form of
  // the answer matches what could be selected.
  gtk_file_chooser_set_select_multiple(chooser, !save && spec->multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const auto& f : spec->filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& pattern : filter_patterns(f)) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
  if (!spec->default_path.empty()) {
    const std::string& p = spec->default_path;
    const bool folder = g_file_test(p.c_str(), G_FILE_TEST_IS_DIR);
    // An existing folder is shown itself; any other path is split. Saving /home/u/clip.mp4 starts
    // in /home/u and proposes clip.mp4, while a bare clip.mp4 only proposes the name, since it
    // says nothing about the folder.
    if (folder) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      gchar* dir = g_path_get_dirname(p.c_str());
      gchar* base = g_path_get_basename(p.c_str());
      if (g_path_is_absolute(p.c_str())) gtk_file_chooser_set_current_folder(chooser, dir);
      if (save) gtk_file_chooser_set_current_name(chooser, base);
      g_free(dir);
      g_free(base);
    }
  }
  show_over(caller, dialog, std::move(reply), Kind::Files, !save && spec->multiple);
}

// Arguments are optional here: a missing or non-string message shows as empty text, and the title
// falls back to the identity's name.
void Shell::op_dialog_box(Window& caller, const Json& a, Reply reply, bool ask) {
  std::string text, title = ctx_.identity.name;
  if (a.is_object()) {
    if (a.contains("message") && a["message"].is_string()) text = a["message"].get<std::string>();
    if (a.contains("title") && a["title"].is_string()) title = a["title"].get<std::string>();
  }
  // The text goes through %s so that percent signs in it are shown as they are. Parent and
  // modality are left out because show_over() sets them.
  GtkWidget* box = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), ask ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                          ask ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  show_over(caller, box, std::move(reply), ask ? Kind::Ask : Kind::Message, false);
}

}  // namespace trelvix::shell
