// Menus as plain values: the application shell describes a menu completely, then hands it to the
// web-view shell, which turns it into native menus on the main thread. Building a description
// cannot fail; installing it can.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvi::webview {

// The editing items that send the web view's own editing commands to the page.
enum class EditCommand { Undo, Redo, Cut, Copy, Paste, SelectAll };

struct MenuItem;

struct TextItem {
    std::string id;
    std::string text;
    bool enabled = true;
    // In the shell's accelerator syntax, e.g. "CmdOrCtrl+Q"; a text that does not parse leaves
    // the item without a shortcut.
    std::optional<std::string> accelerator;
    bool operator==(const TextItem&) const = default;
};

struct Separator {
    bool operator==(const Separator&) const = default;
};

struct EditItem {
    EditCommand command;
    bool operator==(const EditItem&) const = default;
};

struct Submenu {
    std::string text;
    bool enabled = true;
    std::vector<MenuItem> items;
    bool operator==(const Submenu&) const;
};

struct MenuItem : std::variant<TextItem, Separator, EditItem, Submenu> {
    using variant::variant;
};

inline bool Submenu::operator==(const Submenu& other) const {
    return text == other.text && enabled == other.enabled && items == other.items;
}

using Menu = std::vector<MenuItem>;

}  // namespace quorvi::webview
