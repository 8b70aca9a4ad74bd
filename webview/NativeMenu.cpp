/*
 * Turns a Menu description into GTK menu widgets. build_native_menu creates a GtkMenu and appends
 * one widget per item, recursing into submenus with the same targets. Text items report their id
 * to onChosen and, when there is an accelerator group, bind their shortcut on it. Edit items run a
 * WebKit editing command on whatever view targets.webView returns at activation.
 */
#include "webview/NativeMenu.h"

#include <memory>

#include "webview/Accelerator.h"

namespace quorvi::webview {

namespace {

struct EditEntry {
    EditCommand command;
    const char* label;
    const char* webkitCommand;
    const char* shortcut;
};

// Pairs each edit command with its mnemonic label, its WebKit editing command and a displayed
// shortcut in the shell's accelerator syntax.
constexpr EditEntry kEditEntries[] = {
    {EditCommand::Undo, "_Undo", WEBKIT_EDITING_COMMAND_UNDO, "Ctrl+z"},
    {EditCommand::Redo, "_Redo", WEBKIT_EDITING_COMMAND_REDO, "Shift+Ctrl+z"},
    {EditCommand::Cut, "Cu_t", WEBKIT_EDITING_COMMAND_CUT, "Ctrl+x"},
    {EditCommand::Copy, "_Copy", WEBKIT_EDITING_COMMAND_COPY, "Ctrl+c"},
    {EditCommand::Paste, "_Paste", WEBKIT_EDITING_COMMAND_PASTE, "Ctrl+v"},
    {EditCommand::SelectAll, "Select _All", WEBKIT_EDITING_COMMAND_SELECT_ALL, "Ctrl+a"},
};

template <typename Fn>
void onActivate(GtkWidget* item, Fn fn) {
    // The functor is copied to the heap and deleted by the destroy notify when the handler is
    // disconnected, as happens when the item is destroyed.
    auto* owned = new Fn(std::move(fn));
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) { (*static_cast<Fn*>(data))(); }), owned,
        [](gpointer data, GClosure*) { delete static_cast<Fn*>(data); }, GConnectFlags(0));
}

void showShortcut(GtkWidget* item, const Accelerator& accelerator) {
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), accelerator.key,
                              accelerator.modifiers);
}

GtkWidget* textItem(const TextItem& text, const MenuTargets& targets) {
    GtkWidget* item = gtk_menu_item_new_with_label(text.text.c_str());
    gtk_widget_set_sensitive(item, text.enabled);
    auto chosen = targets.onChosen;
    onActivate(item, [chosen, id = text.id] { chosen(id); });
    // No shortcut is added when the item has none, when there is no accelerator group or when the
    // text does not parse.
    if (!text.accelerator || !targets.accelerators) return item;
    auto accelerator = parse_accelerator(*text.accelerator);
    if (!accelerator) return item;
    showShortcut(item, *accelerator);
    // Bound on the window, so the shortcut works while the popup menu is closed.
    auto* closure = g_cclosure_new(
        G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) -> gboolean {
            gtk_menu_item_activate(GTK_MENU_ITEM(data));
            return TRUE;
        }),
        item, nullptr);
    // The closure's data is the item, held without a reference. Watching the item invalidates the
    // closure when the item is finalized, so the shortcut stops firing.
    g_object_watch_closure(G_OBJECT(item), closure);
    gtk_accel_group_connect(targets.accelerators, accelerator->key, accelerator->modifiers, GtkAccelFlags(0), closure);
    return item;
}

GtkWidget* editItem(const EditItem& edit, const MenuTargets& targets) {
    for (const auto& entry : kEditEntries) {
        if (entry.command != edit.command) continue;
        GtkWidget* item = gtk_menu_item_new_with_mnemonic(entry.label);
        // Shown only: the keys reach WebKit, which handles them in the focused field.
        if (auto accelerator = parse_accelerator(entry.shortcut)) showShortcut(item, *accelerator);
        auto webView = targets.webView;
        onActivate(item, [webView, command = entry.webkitCommand] {
            if (auto* view = webView ? webView() : nullptr) webkit_web_view_execute_editing_command(view, command);
        });
        return item;
    }
    // A command with no table entry yields a separator.
    return gtk_separator_menu_item_new();
}

void append(GtkWidget* menu, const MenuItem& entry, const MenuTargets& targets) {
    GtkWidget* item = std::visit(
        [&](const auto& value) -> GtkWidget* {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, TextItem>) {
                return textItem(value, targets);
            } else if constexpr (std::is_same_v<T, Separator>) {
                return gtk_separator_menu_item_new();
            } else if constexpr (std::is_same_v<T, EditItem>) {
                return editItem(value, targets);
            } else {
                GtkWidget* sub = gtk_menu_item_new_with_label(value.text.c_str());
                gtk_widget_set_sensitive(sub, value.enabled);
                // Submenus are built with the same targets, so their items share the accelerator
                // group and the web view.
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(sub), build_native_menu(value.items, targets));
                return sub;
            }
        },
        static_cast<const MenuItem::variant&>(entry));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

}  // namespace

GtkWidget* build_native_menu(const Menu& menu, const MenuTargets& targets) {
    GtkWidget* native = gtk_menu_new();
    if (targets.accelerators) gtk_menu_set_accel_group(GTK_MENU(native), targets.accelerators);
    for (const auto& entry : menu) append(native, entry, targets);
    // Shows the menu and all its items at once, so callers can attach it without showing each
    // item.
    gtk_widget_show_all(native);
    return native;
}

}  // namespace quorvi::webview
