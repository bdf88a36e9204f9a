/*
 * Decodes panel model lines and checks which are accepted, which values come out, and that a
 * decoded model survives being written and decoded again. Most of this runs from one table, whose
 * string helpers wrap a fragment in an otherwise valid model so that the fragment decides the
 * outcome. The later tests build models and stages in memory and check derived values and
 * equality.
 */
#include "TrayPanelKit/model/PanelModel.h"

#include "TrayPanelKit/testing/PanelModelWriter.h"

#include <gtest/gtest.h>

#include <functional>

namespace lumorra::tray {
namespace {

// The seven section lists, all empty and without enclosing braces, so that a case can splice them
// in after its own scope or stage keys.
const std::string kPanelLists =
    R"("prefix":[],"header":[],"navigation":[],"sessions":[],"workspace":[],"controls":[],"footer":[])";

// The smallest model with one entry list of the caller's.
std::string withEntries(const std::string& entries) {
    return R"({"revision":1,"language":"en","badge":false,"entries":)" + entries + "}";
}

// The entries key stays, though empty, because a model without it is rejected even when it has a
// complete panel.
std::string withPanel(const std::string& panel) {
    return R"({"revision":1,"language":"en","badge":false,"entries":[],"panel":)" + panel + "}";
}

// `levels` entries, each the only child of the one before; the innermost one gets `innermost` as extra keys.
std::string nestedEntries(int levels, const std::string& innermost = "") {
    // Built from the inside out, with levels - 1 wraps: nestedEntries(2) gives one submenu holding
    // one item. Extra keys must begin with a comma, since they are pasted straight after the type.
    std::string entry = R"({"type":"item")" + innermost + "}";
    for (int i = 1; i < levels; ++i) entry = R"({"type":"submenu","entries":[)" + entry + "]}";
    return "[" + entry + "]";
}

// Counts the entry itself, so a leaf has depth 1 and a chain of 31 entries has depth 31.
std::size_t depthOf(const PanelEntry& entry) {
    std::size_t deepest = 0;
    for (const PanelEntry& child : entry.children()) deepest = std::max(deepest, depthOf(child));
    return 1 + deepest;
}

struct LineCase {
    const char* name;
    std::string line;
    bool valid;
    // Runs only for valid lines; the empty default lets a case leave it out.
    std::function<void(const PanelModel&)> check = {};
};

TEST(PanelModelTest, DecodesValidLinesAndRejectsInvalidOnes) {
    // The nesting limit shows in the two depth cases. 31 entries, the innermost with an empty
    // list, open the outer object, its list and 31 pairs of object and list: 2 + 62 = 64
    // containers, which is accepted. 32 entries without that last list open 2 + 62 + 1 = 65, which
    // is not. Numbers have a similar edge: 2.0 decodes as the integer 2 while 1.5 is refused, and
    // one above the largest signed 64-bit value is refused rather than wrapped.
    const std::vector<LineCase> cases = {
        {"smallest", withEntries("[]"), true,
         [](const PanelModel& m) {
             EXPECT_EQ(m.revision, 1);
             EXPECT_EQ(m.language, "en");
             EXPECT_FALSE(m.badge);
             EXPECT_TRUE(m.entries.empty());
             EXPECT_FALSE(m.panel);
         }},
        {"emptyObject", "{}", false},
        {"emptyLine", "", false},
        {"notJson", "revision: 1", false},
        {"topLevelArray", "[" + withEntries("[]") + "]", false},
        {"panelNull", withPanel("null"), true, [](const PanelModel& m) { EXPECT_FALSE(m.panel); }},
        {"panelWithoutFooter",
         withPanel(R"({"scope":"a","prefix":[],"header":[],"navigation":[],"sessions":[],"workspace":[],"controls":[]})"),
         false},
        {"panelComplete", withPanel(R"({"scope":"acct","stage":{"mood":"work","title":""},)" + kPanelLists + "}"), true,
         [](const PanelModel& m) {
             ASSERT_TRUE(m.panel);
             EXPECT_EQ(m.panel->scope, "acct");
             // The empty title is present and stays an empty string, while the two fields missing
             // from the line come out as nullopt.
             EXPECT_EQ(m.panel->stage, (PanelStage{"work", "", std::nullopt, std::nullopt}));
         }},
        {"panelStillValidatesEntries",
         R"({"revision":1,"language":"en","badge":false,"entries":[{}],"panel":{"scope":"a",)" + kPanelLists + "}}",
         false},
        {"panelWithoutEntries", R"({"revision":1,"language":"en","badge":false,"panel":{"scope":"a",)" + kPanelLists + "}}",
         false},
        {"entryWithoutTypeThreeDown",
         withEntries(R"([{"type":"submenu","entries":[{"type":"submenu","entries":[{"label":"deep"}]}]}])"), false},
        {"ringWithoutStale", withEntries(R"([{"type":"item","quota":[{"brand":"codex","label":"Codex"}]}])"), false},
        {"ringWithoutLabel", withEntries(R"([{"type":"item","quota":[{"brand":"codex","stale":false}]}])"), false},
        {"enabledNull", withEntries(R"([{"type":"item","enabled":null}])"), true,
         [](const PanelModel& m) { EXPECT_FALSE(m.entries.at(0).enabled); }},
        {"fractionalAction", withEntries(R"([{"type":"item","action":1.5}])"), false},
        {"integralFractionAction", withEntries(R"([{"type":"item","action":2.0}])"), true,
         [](const PanelModel& m) { EXPECT_EQ(m.entries.at(0).action, 2); }},
        {"actionBeyondInt64", withEntries(R"([{"type":"item","action":9223372036854775808}])"), false},
        {"actionInt64Max", withEntries(R"([{"type":"item","action":9223372036854775807}])"), true,
         [](const PanelModel& m) { EXPECT_EQ(m.entries.at(0).action, INT64_MAX); }},
        {"revisionString", R"({"revision":"3","language":"en","badge":false,"entries":[]})", false},
        {"badgeZero", R"({"revision":1,"language":"en","badge":0,"entries":[]})", false},
        {"languageNull", R"({"revision":1,"language":null,"badge":false,"entries":[]})", false},
        {"optionalWrongType", withEntries(R"([{"type":"item","label":7}])"), false},
        {"logoNotString", withEntries(R"([{"type":"item","logos":["codex",1]}])"), false},
        {"remaining150",
         withEntries(R"([{"type":"item","quota":[{"brand":"x","remaining":150,"stale":true,"label":"L"}]}])"), true,
         [](const PanelModel& m) {
             const PanelQuotaRing& ring = m.entries.at(0).quota->at(0);
             // Kept as received: a value above 100 is neither clamped nor refused.
             EXPECT_EQ(ring.remaining, 150.0);
             EXPECT_TRUE(ring.stale);
             EXPECT_EQ(ring.brand, "x");
         }},
        {"negativeRevision", R"({"revision":-4,"language":"en","badge":false,"entries":[]})", true,
         [](const PanelModel& m) { EXPECT_EQ(m.revision, -4); }},
        {"unknownTypeKeptVerbatim", withEntries(R"([{"type":"folder","label":" A ","tone":"ONLINE"}])"), true,
         [](const PanelModel& m) {
             EXPECT_EQ(m.entries.at(0).type, "folder");
             // The surrounding spaces are part of the value and are not trimmed, just as the tone
             // keeps its capitals.
             EXPECT_EQ(m.entries.at(0).label, " A ");
             EXPECT_EQ(m.entries.at(0).tone, "ONLINE");
         }},
        {"unknownKeysIgnored",
         R"({"revision":1,"x":[1],"language":"fr","badge":true,"entries":[{"type":"item","Label":"no","extra":{}}]})",
         true,
         [](const PanelModel& m) {
             EXPECT_TRUE(m.badge);
             // Keys are case-sensitive, so "Label" counts as an unknown key and does not fill the
             // label.
             EXPECT_FALSE(m.entries.at(0).label);
         }},
        {"repeatedKey", R"({"revision":1,"revision":2,"language":"en","badge":false,"entries":[]})", false},
        {"depthAtLimit", withEntries(nestedEntries(31, R"(,"entries":[])")), true,
         [](const PanelModel& m) { EXPECT_EQ(depthOf(m.entries.at(0)), 31u); }},
        {"depthBeyondLimit", withEntries(nestedEntries(32)), false},
        {"sixtyFiveLevels", withEntries(nestedEntries(65)), false},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.valid) {
            try {
                // Getting past this call means that a bad line was accepted. Only PanelModelError
                // is caught below, so an exception of another type also fails the test.
                decodePanelModel(c.line);
                ADD_FAILURE() << "decoded: " << c.line;
            } catch (const PanelModelError& error) {
                EXPECT_EQ(error.code(), "tray_panel_model_invalid");
            }
            continue;
        }
        PanelModel model;
        // An assertion, because the checks below read into the model with at(0) and need a decoded
        // one. It leaves the whole test, so the cases after a failing one do not run.
        ASSERT_NO_THROW(model = decodePanelModel(c.line)) << c.line;
        if (c.check) c.check(model);
        // Compares models and not text, so the written line may differ from the original: ignored
        // keys are gone and 2.0 need not keep its fraction.
        EXPECT_EQ(decodePanelModel(testing::writePanelModelLine(model)), model);
    }
}

TEST(PanelModelTest, DerivedLanguageAndScope) {
    // Only the exact string "en" turns Chinese off; other languages, capitals and an empty string
    // all leave it on.
    for (const auto& [language, chinese] :
         std::vector<std::pair<std::string, bool>>{{"en", false}, {"EN", true}, {"fr", true}, {"", true}}) {
        PanelModel model;
        model.language = language;
        EXPECT_EQ(model.chinese(), chinese) << '"' << language << '"';
    }
    PanelModel model;
    // Without a panel there is no scope to read, and a fixed name stands in for it.
    EXPECT_EQ(model.scope(), "signedOut");
    model.panel.emplace();
    model.panel->scope = "team";
    EXPECT_EQ(model.scope(), "team");
}

TEST(PanelModelTest, StageEqualityTellsAbsentFromFalseAndEmpty) {
    // Each unequal pair differs from the base in one field. A comparison through value_or(false)
    // or value_or("") would wrongly make the second and third pairs equal.
    const PanelStage base{"idle", "Lumorra", std::nullopt, std::nullopt};
    EXPECT_EQ(base, (PanelStage{"idle", "Lumorra", std::nullopt, std::nullopt}));
    EXPECT_NE(base, (PanelStage{"idle", "Lumorra", std::nullopt, false}));
    EXPECT_NE(base, (PanelStage{"idle", "Lumorra", "", std::nullopt}));
    EXPECT_NE(base, (PanelStage{"work", "Lumorra", std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace lumorra::tray
