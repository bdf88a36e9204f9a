/*
 * Sorts programs into six kinds by bundle identifier and converts each kind to and from its text
 * name. A lookup goes through one constant table first and falls back to a vendor prefix, then to
 * other. Comparisons are exact and case-sensitive throughout.
 */
#include "dictation/MacDictationAppCategory.h"

namespace lumorra::mackit {

using C = MacDictationAppCategory;

std::string_view toText(MacDictationAppCategory category) {
    switch (category) {
    case C::code: return "code";
    case C::terminal: return "terminal";
    case C::chat: return "chat";
    case C::email: return "email";
    case C::document: return "document";
    case C::other: return "other";
    }
    // Reached only by a value outside the enumerators. Without a default label the compiler can
    // warn when a new category has no case.
    return "other";
}

std::optional<MacDictationAppCategory> dictationAppCategoryFromText(std::string_view text) {
    // Searching through toText keeps both directions in step. A new category must also join
    // allDictationAppCategories, or its name will not parse.
    for (const auto category : allDictationAppCategories) {
        if (toText(category) == text) return category;
    }
    return std::nullopt;
}

const std::map<std::string, MacDictationAppCategory, std::less<>>& dictationAppCategoryExact() {
    // Built once, at the first call. std::less<> lets find take a string_view without making a
    // std::string.
    static const std::map<std::string, MacDictationAppCategory, std::less<>> table{
        {"com.apple.dt.Xcode", C::code},
        {"com.microsoft.VSCode", C::code},
        {"com.microsoft.VSCodeInsiders", C::code},
        {"com.todesktop.230313mzl4w4u92", C::code},
        {"com.exafunction.windsurf", C::code},
        {"dev.zed.Zed", C::code},
        {"com.sublimetext.4", C::code},
        {"com.mitchellh.ghostty", C::terminal},
        {"com.apple.Terminal", C::terminal},
        {"com.googlecode.iterm2", C::terminal},
        {"dev.warp.Warp-Stable", C::terminal},
        {"net.kovidgoyal.kitty", C::terminal},
        {"org.alacritty", C::terminal},
        {"com.tencent.xinWeChat", C::chat},
        {"com.tinyspeck.slackmacgap", C::chat},
        {"com.electron.lark", C::chat},
        {"com.larksuite.larkApp", C::chat},
        {"com.bytedance.lark", C::chat},
        {"ru.keepcoder.Telegram", C::chat},
        {"org.telegram.desktop", C::chat},
        {"com.apple.MobileSMS", C::chat},
        {"com.hnc.Discord", C::chat},
        {"net.whatsapp.WhatsApp", C::chat},
        {"com.tencent.qq", C::chat},
        {"com.apple.mail", C::email},
        {"com.microsoft.Outlook", C::email},
        {"com.readdle.smartemail-Mac", C::email},
        {"com.apple.iWork.Pages", C::document},
        {"com.microsoft.Word", C::document},
        {"com.apple.Notes", C::document},
        {"com.apple.TextEdit", C::document},
        {"notion.id", C::document},
        {"md.obsidian", C::document},
    };
    return table;
}

MacDictationAppCategory dictationAppCategory(std::optional<std::string_view> bundleId) {
    if (!bundleId || bundleId->empty()) return C::other;
    const auto& exact = dictationAppCategoryExact();
    if (const auto found = exact.find(*bundleId); found != exact.end()) return found->second;
    // The closing dot belongs to the prefix: "com.jetbrains.intellij" is code, while
    // "com.jetbrainsx" is other. A table entry with this prefix would win, as the table is asked
    // first.
    if (bundleId->starts_with("com.jetbrains.")) return C::code;
    return C::other;
}

}  // namespace lumorra::mackit
