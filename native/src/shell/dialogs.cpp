// File dialogs and message boxes. None of them blocks the event loop: each
// answers its request from its response signal.
#include "app.hpp"

namespace trelvix::shell {

namespace {

struct Pending {
  Shell::Reply reply;
  bool multiple = false;
};

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer p) {
  auto* pending = static_cast<Pending*>(p);
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      paths.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  pending->reply(chosen_paths(paths, pending->multiple));
  delete pending;
  g_object_unref(dialog);
}

void on_box_response(GtkDialog* box, gint response, gpointer p) {
  auto* pending = static_cast<Pending*>(p);
  // `multiple` marks the OK / Cancel box here.
  pending->reply(pending->multiple ? Json(response == GTK_RESPONSE_OK) : Json(nullptr));
  delete pending;
  gtk_widget_destroy(GTK_WIDGET(box));
}

}  // namespace

void Shell::op_dialog_file(Window& caller, const Json& a, Reply reply, bool save) {
  auto spec = dialog_spec(a);
  if (!spec) return reply(fail(spec.error()));
  const GtkFileChooserAction action = save             ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : spec->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                        : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = !spec->title.empty() ? spec->title
                            : save              ? "Guardar"
                            : spec->directory   ? "Elegir carpeta"
                                                : "Abrir";
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(caller.win), action,
                                                             save ? "_Guardar" : "_Abrir", "_Cancelar");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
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
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* pending = new Pending{std::move(reply), !save && spec->multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void Shell::op_dialog_box(Window& caller, const Json& a, Reply reply, bool ask) {
  std::string text, title = ctx_.identity.name;
  if (a.is_object()) {
    if (a.contains("message") && a["message"].is_string()) text = a["message"].get<std::string>();
    if (a.contains("title") && a["title"].is_string()) title = a["title"].get<std::string>();
  }
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(caller.win), GtkDialogFlags(GTK_DIALOG_DESTROY_WITH_PARENT | GTK_DIALOG_MODAL),
                                          ask ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                          ask ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  auto* pending = new Pending{std::move(reply), ask};
  g_signal_connect(box, "response", G_CALLBACK(on_box_response), pending);
  gtk_widget_show(box);
}

}  // namespace trelvix::shell
