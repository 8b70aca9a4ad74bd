// Shortcut texts in the shell's accelerator syntax ("CmdOrCtrl+Q", "Shift+Ctrl+Z") as GDK keys.
#pragma once

#include <optional>
#include <string_view>

#include <gdk/gdk.h>

namespace quorvi::webview {

struct Accelerator {
    guint key = 0;
    GdkModifierType modifiers = GdkModifierType(0);
    bool operator==(const Accelerator&) const = default;
};

// Nothing for a text that does not parse; the item then has no shortcut.
std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace quorvi::webview
