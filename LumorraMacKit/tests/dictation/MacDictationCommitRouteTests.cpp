/*
 * Checks which way dictated text goes into a program, given its bundle identifier, whether it is
 * an Electron app, and the text itself. The rules overlap, so the rows pair conditions that would
 * choose different routes and show which one takes precedence.
 */
#include "dictation/MacDictationCommitRoute.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

using R = MacDictationCommitRoute;

TEST(MacDictationCommitRouteTest, TheFirstMatchingRuleWins) {
    struct Case {
        std::optional<std::string> bundleId;
        bool isElectron;
        std::string text;
        R expected;
    };
    // Excel keeps its keys route even with the Electron flag and two lines, and a terminal is
    // pasted into even for one line. After those, a line break matters for Electron programs and
    // for some identifiers such as Discord, which need no flag. CRLF, U+0085, U+2028, U+2029,
    // vertical tab and form feed count as breaks; a tab does not, and empty text is a single line.
    const std::vector<Case> cases{
        {"com.microsoft.Excel", false, "one line", R::accessibilityOrKeys},
        {"com.microsoft.Excel", true, "two\nlines", R::accessibilityOrKeys},
        {"com.apple.Terminal", false, "one line", R::pasteOnly},
        {"org.alacritty", true, "one line", R::pasteOnly},
        {"com.jetbrains.goland", false, "two\nlines", R::accessibilityOrPaste},
        {"com.hnc.Discord", false, "two\nlines", R::pasteOnly},
        {"com.hnc.Discord", false, "one line", R::accessibilityOrPaste},
        {"cn.trae.app", false, "a\r\nb", R::pasteOnly},
        {"notion.id", false, "a\u0085b", R::pasteOnly},
        {std::nullopt, true, "a\u2028b", R::pasteOnly},
        {std::nullopt, true, "a\u2029b", R::pasteOnly},
        {std::nullopt, true, "a\vb", R::pasteOnly},
        {std::nullopt, true, "a\fb", R::pasteOnly},
        {std::nullopt, true, "a\tb", R::accessibilityOrPaste},
        {std::nullopt, false, "two\nlines", R::accessibilityOrPaste},
        {"com.apple.TextEdit", false, "two\nlines", R::accessibilityOrPaste},
        {"", true, "", R::accessibilityOrPaste},
    };
    for (const auto& c : cases) {
        const auto id = c.bundleId ? std::optional<std::string_view>(*c.bundleId) : std::nullopt;
        EXPECT_EQ(decideDictationCommitRoute(id, c.isElectron, c.text), c.expected)
            << c.bundleId.value_or("(none)") << " electron " << c.isElectron << " text " << c.text;
    }
}

}  // namespace
}  // namespace lumorra::mackit
