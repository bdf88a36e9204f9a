#include "TrayPanelKit/sessions/PanelSessionState.h"

#include <gtest/gtest.h>

namespace lumorra::tray {
namespace {

PanelEntry entry(std::string type, std::optional<std::string> label, std::vector<PanelEntry> children = {}) {
    PanelEntry out;
    out.type = std::move(type);
    out.label = std::move(label);
    if (!children.empty()) out.entries = std::move(children);
    return out;
}

PanelEntry folder(std::string label, std::optional<bool> collapsed, std::optional<std::string> id = "f1") {
    PanelEntry out = entry("submenu", std::move(label), {entry("item", "one"), entry("item", "two")});
    out.collapsed = collapsed;
    out.folderId = std::move(id);
    return out;
}

std::vector<std::string> titles(const std::vector<PanelEntry>& entries) {
    std::vector<std::string> out;
    for (const PanelEntry& e : entries) out.push_back(e.title());
    return out;
}

TEST(PanelSessionStateTest, BindKeepsTheSameScopeAndResetsAnother) {
    PanelSessionState state;
    state.bind("acct");
    state.query = "re";
    state.toggle(folder("Work", std::nullopt));
    state.bind("acct");
    EXPECT_EQ(state.query, "re");
    EXPECT_EQ(state.expanded.size(), 1u);
    state.bind("signedOut");
    EXPECT_EQ(state.scope, "signedOut");
    EXPECT_EQ(state.query, "");
    EXPECT_TRUE(state.expanded.empty());
}

TEST(PanelSessionStateTest, OverridesFollowTheModelsExpansion) {
    PanelSessionState state;
    state.bind("acct");
    // Closed by the model, opened by the user.
    const PanelEntry closed = folder("Work", true);
    EXPECT_FALSE(state.isExpanded(closed));
    EXPECT_TRUE(state.toggle(closed));
    EXPECT_EQ(state.expanded.at("f1"), true);
    // A model that still says closed keeps the override: open.
    state.reconcile({closed});
    EXPECT_TRUE(state.isExpanded(closed));
    // A model that now says open has caught up: the override goes, the folder stays open.
    const PanelEntry opened = folder("Work", false);
    state.reconcile({opened});
    EXPECT_TRUE(state.expanded.empty());
    EXPECT_TRUE(state.isExpanded(opened));

    // Without "collapsed": closed at first, open once toggled, across models.
    const PanelEntry unset = folder("Notes", std::nullopt, "f2");
    EXPECT_FALSE(state.isExpanded(unset));
    state.toggle(unset);
    state.reconcile({entry("caption", "Sessions"), unset});
    state.reconcile({unset});
    EXPECT_TRUE(state.isExpanded(unset));
    EXPECT_FALSE(state.toggle(unset));
    EXPECT_FALSE(state.isExpanded(unset));

    // A folder gone from the top level (here only nested) loses its override.
    state.reconcile({entry("submenu", "outer", {unset})});
    EXPECT_TRUE(state.expanded.empty());
}

TEST(PanelSessionStateTest, TheFirstEntryWithAKeyDecidesAndLabelsShareKeys) {
    PanelSessionState state;
    state.bind("acct");
    const PanelEntry a = folder("Same", std::nullopt, std::nullopt);
    const PanelEntry b = folder("Same", true, std::nullopt);
    state.toggle(a);
    EXPECT_TRUE(state.isExpanded(b));  // one override for both
    state.reconcile({a, folder("Same", false, std::nullopt)});
    EXPECT_EQ(state.expanded.count("Same"), 1u);  // the first, without "collapsed", decides
    state.reconcile({folder("Same", false, std::nullopt), a});
    EXPECT_TRUE(state.expanded.empty());
}

TEST(PanelSessionStateTest, SearchShowsMatchesAndTheirFolders) {
    PanelSessionState state;
    state.bind("acct");
    const PanelEntry work = entry("submenu", "Work", {entry("item", "R\xc3\xa9sum\xc3\xa9 draft"), entry("item", "Plan")});
    const std::vector<PanelEntry> rows = {entry("caption", "Recent"), work, entry("item", "Resume notes"),
                                          entry("item", "Other"), entry("submenu", "Deep", {entry("submenu", "x", {entry("item", "resume")})})};
    EXPECT_EQ(state.visible(rows).size(), rows.size());

    state.toggle(work);  // open -> stored; during the search it shows open anyway
    state.query = "resume";
    EXPECT_EQ(titles(state.visible(rows)), (std::vector<std::string>{"Work", "Resume notes"}));
    EXPECT_TRUE(state.isExpanded(work));
    EXPECT_EQ(titles(state.children(work)), (std::vector<std::string>{"R\xc3\xa9sum\xc3\xa9 draft"}));
    EXPECT_FALSE(state.toggle(work));  // flips the stored value even while searching
    EXPECT_TRUE(state.isExpanded(work));

    state.query = "work";
    EXPECT_EQ(titles(state.children(work)), (std::vector<std::string>{"R\xc3\xa9sum\xc3\xa9 draft", "Plan"}));

    state.query = " ";
    EXPECT_TRUE(state.searching());
    for (const PanelEntry& e : state.visible(rows)) EXPECT_NE(e.type, "caption");

    state.query.clear();
    EXPECT_FALSE(state.isExpanded(work));
}

}  // namespace
}  // namespace lumorra::tray
