/*
 * Table tests for two small mappings: a program's bundle identifier to the kind of text it takes,
 * and a category to its text name and back. The first feeds known identifiers and near misses
 * through dictationAppCategory and expects other for whatever is not recognised. The second walks
 * allDictationAppCategories, so a category added to that list has to have a name that parses back
 * to it.
 */
#include "dictation/MacDictationAppCategory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumorra::mackit {
namespace {

using C = MacDictationAppCategory;

TEST(MacDictationAppCategoryTest, BundleIdentifiersSortIntoKinds) {
    // The identifier is optional because a program can lack one; a missing and an empty identifier
    // are separate rows, and both give other. The last rows are near misses: a vendor prefix with
    // no product after it, the right product under the wrong prefix, and a path in place of an
    // identifier.
    const std::vector<std::pair<std::optional<std::string>, C>> cases{
        {"com.apple.dt.Xcode", C::code},
        {"com.microsoft.VSCode", C::code},
        {"com.microsoft.VSCodeInsiders", C::code},
        {"com.todesktop.230313mzl4w4u92", C::code},
        {"com.exafunction.windsurf", C::code},
        {"dev.zed.Zed", C::code},
        {"com.sublimetext.4", C::code},
        {"com.jetbrains.pycharm", C::code},
        {"com.jetbrains.goland", C::code},
        {"com.apple.Terminal", C::terminal},
        {"com.googlecode.iterm2", C::terminal},
        {"dev.warp.Warp-Stable", C::terminal},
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
        {"", C::other},
        {std::nullopt, C::other},
        {"com.apple.terminal", C::other},  // identifiers are exact, case included
        {"com.jetbrains", C::other},
        {"org.jetbrains.pycharm", C::other},
        {"/usr/bin/gedit", C::other},
    };
    for (const auto& [bundleId, expected] : cases) {
        // The view borrows the characters of bundleId, which stay valid because the table outlives
        // the call.
        const auto id = bundleId ? std::optional<std::string_view>(*bundleId) : std::nullopt;
        EXPECT_EQ(dictationAppCategory(id), expected) << bundleId.value_or("(none)");
    }
}

TEST(MacDictationAppCategoryTest, NamesRoundTrip) {
    for (const auto category : allDictationAppCategories) {
        EXPECT_EQ(dictationAppCategoryFromText(toText(category)), category);
    }
    EXPECT_EQ(toText(C::email), "email");
    // Parsing is exact: "Code" differs from a valid name in case alone, and it gives no value
    // instead of a fallback category, as does the empty string.
    EXPECT_EQ(dictationAppCategoryFromText("Code"), std::nullopt);
    EXPECT_EQ(dictationAppCategoryFromText(""), std::nullopt);
}

}  // namespace
}  // namespace lumorra::mackit
