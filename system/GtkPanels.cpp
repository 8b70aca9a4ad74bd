/*
 * Runs the open and save file choosers as modal native dialogs and hands the chosen path to a
 * one-shot callback. Each run method builds and filters a chooser. show then stores the callback
 * on the heap and connects onResponse, which frees that holder and the chooser before calling it.
 * presentationWindow picks the parent window.
 */
#include "system/GtkPanels.h"

#include <gtk/gtk.h>

namespace quorvi {
namespace {

// The active window, else the first normal top-level window, hidden or shown; none when the
// application has no window (the chooser is then free-standing).
GtkWindow* presentationWindow() {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* chosen = nullptr;
    // Two passes: an active window wins even over a normal top-level that comes earlier in the
    // list, and each loop's condition stops it at the first match.
    for (GList* item = windows; item != nullptr && chosen == nullptr; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (gtk_window_is_active(window)) chosen = window;
    }
    for (GList* item = windows; item != nullptr && chosen == nullptr; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        // Popups and windows hinted as dialogs are skipped, so a chooser is never parented to
        // them.
        if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL &&
            gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_NORMAL) {
            chosen = window;
        }
    }
    g_list_free(windows);
    return chosen;
}

struct Pending {
    Panels::OnEnd onEnd;
};

void onResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    std::optional<std::filesystem::path> chosen;
    // Only an accepted response yields a path; cancelling, closing or a null file name all give
    // none.
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = std::filesystem::path(file);
            g_free(file);
        }
    }
    // The callback is moved out, and the holder and chooser are released before it runs, so
    // nothing of this dialog is used after the callback, even if it opens another panel.
    auto onEnd = std::move(pending->onEnd);
    delete pending;
    g_object_unref(dialog);
    onEnd(std::move(chosen));
}

void show(GtkFileChooserNative* chooser, Panels::OnEnd onEnd) {
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    g_signal_connect(chooser, "response", G_CALLBACK(onResponse), new Pending{std::move(onEnd)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

std::string anyCaseExtensionPattern(std::string_view extension) {
    std::string pattern = "*.";
    for (const char c : extension) {
        const char lower = g_ascii_tolower(c);
        const char upper = g_ascii_toupper(c);
        // Letters become a bracket class of both cases, and other characters stay as they are; for
        // example, "ab1" gives "*.[aA][bB]1".
        if (lower == upper) pattern += c;
        else pattern += std::string{'[', lower, upper, ']'};
    }
    return pattern;
}

void GtkPanels::runOpenPanel(const OpenPanelRequest& request, OnEnd onEnd) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.message.c_str(), presentationWindow(), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    auto* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(files, FALSE);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, ("OpenVPN profiles (*." + request.fileExtension + ")").c_str());
    gtk_file_filter_add_pattern(filter, anyCaseExtensionPattern(request.fileExtension).c_str());
    gtk_file_chooser_add_filter(files, filter);
    // Without a requested folder the chooser keeps its own starting folder.
    if (request.directory) gtk_file_chooser_set_current_folder(files, request.directory->c_str());
    show(chooser, std::move(onEnd));
}

void GtkPanels::runSavePanel(const SavePanelRequest& request, OnEnd onEnd) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(request.title.c_str(), presentationWindow(),
                                                                GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    auto* files = GTK_FILE_CHOOSER(chooser);
    // The chooser asks before replacing an existing file, so the callback receives an already
    // confirmed path.
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    gtk_file_chooser_set_current_folder(files, request.directory.c_str());
    gtk_file_chooser_set_current_name(files, request.suggestedName.c_str());
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "JSON");
    gtk_file_filter_add_mime_type(filter, "application/json");
    gtk_file_filter_add_pattern(filter, "*.json");
    gtk_file_chooser_add_filter(files, filter);
    show(chooser, std::move(onEnd));
}

}  // namespace quorvi
