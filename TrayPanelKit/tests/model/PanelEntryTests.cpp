/*
 * Checks how an entry falls back when its optional fields are absent, and how its search matching
 * treats case, accents and missing labels. Both tests build their entries through one helper,
 * where a nullopt argument leaves the field absent.
 */
#include "TrayPanelKit/model/PanelEntry.h"

#include <gtest/gtest.h>

namespace lumorra::tray {
namespace {

PanelEntry entryWith(std::optional<std::string> label, std::optional<std::string> folderId = std::nullopt) {
    PanelEntry entry;
    entry.type = "submenu";
    entry.label = std::move(label);
    entry.folderId = std::move(folderId);
    return entry;
}

TEST(PanelEntryTest, TitleChildrenAndFolderKey) {
    // The folder id wins over the label, the label stands in when there is no id, and with neither
    // the key is an empty string.
    EXPECT_EQ(entryWith("Work", "f-1").folderKey(), "f-1");
    EXPECT_EQ(entryWith("Work").folderKey(), "Work");
    EXPECT_EQ(entryWith(std::nullopt).folderKey(), "");
    EXPECT_EQ(entryWith(std::nullopt, "").folderKey(), "");
    EXPECT_EQ(entryWith(std::nullopt).title(), "");
    PanelEntry parent = entryWith("p");
    // An absent list reads as an empty one, so callers can loop without testing the optional.
    EXPECT_TRUE(parent.children().empty());
    parent.entries = std::vector<PanelEntry>{entryWith("c")};
    ASSERT_EQ(parent.children().size(), 1u);
    EXPECT_EQ(parent.children()[0].title(), "c");
}

// Folding is full case folding, NFD, non-spacing marks stripped: "ß" folds to "ss", so it is found by "ss"
// and finds "SS".
TEST(PanelEntryTest, MatchesIgnoresCaseAndDiacritics) {
    struct Case {
        std::optional<std::string> label;
        std::string query;
        bool found;
    };
    // A hex escape takes in every hex digit after it, so a literal is split where the next letter
    // is one: unsplit, \xa9 before "cole" would swallow the c.
    const std::vector<Case> cases = {
        {"R\xc3\xa9sum\xc3\xa9 draft", "resume", true},
        {"Resume draft", "R\xc3\xa9SUM\xc3\x89", true},
        {"\xc3\xa9" "cole", "\xc3\x89" "COLE", true},
        {"e\xcc\x81" "cole", "\xc3\xa9" "co", true},  // decomposed title, precomposed query
        {"Stra\xc3\x9f" "e", "ss", true},
        {"STRASSE", "stra\xc3\x9f" "e", true},
        {"Plan for Monday", "monday", true},
        {"Plan for Monday", "tuesday", false},
        {"abc", "abcd", false},
        {std::nullopt, "a", false},
        {std::nullopt, " ", false},
        {"\xe4\xbc\x9a\xe8\xaf\x9d\xe8\xae\xb0\xe5\xbd\x95", "\xe8\xae\xb0\xe5\xbd\x95", true},
    };
    for (const Case& c : cases) {
        PanelEntry entry = entryWith(c.label);
        EXPECT_EQ(entry.matches(c.query), c.found) << (c.label ? *c.label : "<absent>") << " / " << c.query;
    }
}

}  // namespace
}  // namespace lumorra::tray
