/*
 * Turns a shortcut text into GDK modifier masks and one key. The text is split on '+'. Each part
 * followed by a '+' must be a modifier name, compared case-insensitively. The last part is the
 * key, which ends the parse.
 */
#include "webview/Accelerator.h"

#include <string>

namespace quorvi::webview {

std::optional<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator accelerator;
    while (!text.empty()) {
        auto plus = text.find('+', 1);  // a lone "+" as the last part is the key itself
        std::string part(text.substr(0, plus));
        // For example, "Ctrl++" splits into "Ctrl" and "+", and the second "+" is the key.
        text = plus == std::string_view::npos ? std::string_view() : text.substr(plus + 1);
        std::string lower = part;
        for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
        if (plus != std::string_view::npos) {
            // Linux has no Command key: CmdOrCtrl and its spellings mean Control here.
            if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "ctrl" || lower == "control") {
                accelerator.modifiers = GdkModifierType(accelerator.modifiers | GDK_CONTROL_MASK);
            } else if (lower == "shift") {
                accelerator.modifiers = GdkModifierType(accelerator.modifiers | GDK_SHIFT_MASK);
            } else if (lower == "alt" || lower == "option") {
                accelerator.modifiers = GdkModifierType(accelerator.modifiers | GDK_MOD1_MASK);
            } else if (lower == "super" || lower == "meta") {
                accelerator.modifiers = GdkModifierType(accelerator.modifiers | GDK_SUPER_MASK);
            } else {
                return std::nullopt;
            }
            continue;
        }
        // A one-character key goes through its Unicode keyval and is lowered, so "Q" and "q" give
        // the same key. Longer parts are looked up as GDK key names, exactly as written.
        if (part.size() == 1) {
            accelerator.key = gdk_keyval_to_lower(gdk_unicode_to_keyval(static_cast<unsigned char>(part[0])));
        } else {
            accelerator.key = gdk_keyval_from_name(part.c_str());
        }
        if (accelerator.key == 0 || accelerator.key == GDK_KEY_VoidSymbol) return std::nullopt;
        return accelerator;
    }
    // Empty text, or text ending in a modifier's '+' such as "Ctrl+", leaves the loop with no key.
    return std::nullopt;
}

}  // namespace quorvi::webview
