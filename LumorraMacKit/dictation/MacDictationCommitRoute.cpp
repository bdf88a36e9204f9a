/*
 * Chooses how a dictated text enters a program from its bundle identifier, its Electron flag and
 * the text itself. The rules run from the strictest to the default, and the text is examined only
 * for programs counted as opaque. An absent identifier matches no list, so then the Electron flag
 * alone can make a program opaque.
 */
#include "dictation/MacDictationCommitRoute.h"

#include "dictation/MacDictationAppCategory.h"
#include "dictation/MacDictationEditLearning.h"

#include <algorithm>

namespace lumorra::mackit {

using R = MacDictationCommitRoute;
using L = MacDictationEditLearning;

std::string_view toText(MacDictationCommitRoute route) {
    switch (route) {
    case R::accessibilityOrPaste: return "accessibilityOrPaste";
    case R::pasteOnly: return "pasteOnly";
    case R::accessibilityOrKeys: return "accessibilityOrKeys";
    }
    return "accessibilityOrPaste";
}

const std::set<std::string, std::less<>>& dictationNoPasteBundles() {
    static const std::set<std::string, std::less<>> bundles{"com.microsoft.Excel"};
    return bundles;
}

const std::set<std::string, std::less<>>& dictationOpaqueHosts() {
    static const std::set<std::string, std::less<>> hosts{
        "com.microsoft.VSCode",      "com.microsoft.VSCodeInsiders", "com.todesktop.230313mzl4w4u92",
        "com.trae.app",              "cn.trae.app",                  "com.electron.lark",
        "com.larksuite.larkApp",     "com.bytedance.lark",           "com.tinyspeck.slackmacgap",
        "com.hnc.Discord",           "notion.id",
    };
    return hosts;
}

MacDictationCommitRoute decideDictationCommitRoute(std::optional<std::string_view> bundleId, bool isElectron,
                                                   std::string_view text) {
    // Must stay ahead of the rules below, since those can answer with a route that pastes.
    if (bundleId && dictationNoPasteBundles().contains(*bundleId)) return R::accessibilityOrKeys;
    // Holds for single-line text as well.
    if (dictationAppCategory(bundleId) == MacDictationAppCategory::terminal) return R::pasteOnly;
    const bool opaque = isElectron || (bundleId && dictationOpaqueHosts().contains(*bundleId));
    if (opaque) {
        // Splitting the text is left until the host is known to be opaque. There "a\nb" gives
        // pasteOnly and "a b" falls through to the default; a CR LF pair is one character and
        // counts as a line break.
        const auto characters = L::characters(text);
        if (std::any_of(characters.begin(), characters.end(), L::isLineBreak)) return R::pasteOnly;
    }
    return R::accessibilityOrPaste;
}

}  // namespace lumorra::mackit
