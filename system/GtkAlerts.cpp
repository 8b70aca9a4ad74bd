#include "system/GtkAlerts.h"

#include <gtk/gtk.h>

namespace quorvi {
namespace {

struct Pending {
    std::function<void(int)> onAnswer;
};

void onResponse(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    auto onAnswer = std::move(pending->onAnswer);
    delete pending;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // Buttons carry their response as their GTK response id; closing the dialog (Escape, the
    // window manager) gives a negative id, which answers no button.
    onAnswer(response >= kAlertFirstButtonReturn ? response : kAlertDismissed);
}

}  // namespace

void GtkAlerts::runModal(const AlertContent& alert, std::function<void(int response)> onAnswer) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
                                               alert.messageText.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", alert.informativeText.c_str());
    int response = kAlertFirstButtonReturn;
    for (const auto& title : alert.buttons) gtk_dialog_add_button(GTK_DIALOG(dialog), title.c_str(), response++);
    g_signal_connect(dialog, "response", G_CALLBACK(onResponse), new Pending{std::move(onAnswer)});
    gtk_widget_show(dialog);
}

}  // namespace quorvi
