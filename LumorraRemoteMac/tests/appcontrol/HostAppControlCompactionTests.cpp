#include "LumorraRemoteMac/appcontrol/HostAppControlCoordinator.h"

#include "LumorraCore/text/Utf8.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace lumorra::host {
namespace {

using nlohmann::json;
using C = HostAppControlCoordinator;

json button(const std::string& title, const std::string& id = "E") {
    return {{"elementId", id}, {"role", "AXButton"}, {"title", title}, {"actions", {"AXPress"}}};
}
json field(const std::string& value, const std::string& id = "F") {
    return {{"elementId", id}, {"role", "AXTextField"}, {"title", "Name"}, {"value", value}, {"settable", true}};
}
json staticText(const std::string& value) { return {{"role", "AXStaticText"}, {"value", value}}; }
json withElements(json elements) { return {{"elements", std::move(elements)}}; }
// A braced list is always the array of its elements: a list of one json would be that json itself in
// clang (and an array in g++).
json withElements(std::initializer_list<json> elements) {
    json array = json::array();
    for (const json& element : elements) array.push_back(element);
    return withElements(std::move(array));
}
std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(HostAppControlCompaction, AnObservationWithoutElementsKeepsOnlyItsImage) {
    const json fields{{"capturedAt", 12.5},   {"jpegBase64", "AAAA"},         {"width", 10},
                      {"height", 20},         {"imageScope", "window"},      {"screenshotUnavailable", false},
                      {"records", json::array()}};
    const auto [object, table] = C::compact(fields, {});
    EXPECT_EQ(object, (json{{"controls", json::array()},
                            {"text", ""},
                            {"controlCount", 0},
                            {"truncated", false},
                            {"backgroundInput", "accessibility_only"},
                            {"capturedAt", 12.5},
                            {"jpegBase64", "AAAA"},
                            {"width", 10},
                            {"height", 20},
                            {"imageScope", "window"},
                            {"screenshotUnavailable", false}}));
    EXPECT_TRUE(table.empty());
    // Mistyped keys take their fallbacks.
    const auto mistyped = C::compact({{"elements", "none"}, {"truncated", "yes"}}, {});
    EXPECT_EQ(mistyped.object["controlCount"], 0);
    EXPECT_EQ(mistyped.object["truncated"], false);
    EXPECT_EQ(mistyped.object["backgroundInput"], "accessibility_only");
}

TEST(HostAppControlCompaction, ControlsAreListedWithTheirLabelsAndFlags) {
    json closeButton = button("", "C");
    closeButton["description"] = "Close";
    json disabled = button("Later", "D");
    disabled["enabled"] = false;
    json enabledAsText = button("Soon", "S");
    enabledAsText["enabled"] = "false";
    json noId = {{"role", "AXCheckBox"}, {"settable", true}};
    const json elements = json::array({button("OK", "1"), button("OK", "2"), button("OK", "3"), closeButton,
                                       button(std::string(100, 't')), disabled, enabledAsText, noId,
                                       {{"role", "AXGroup"}, {"title", "plain"}}, {{"role", "AXButton"}}, 7});
    const auto [object, table] = C::compact(withElements(elements), {});
    const json& controls = object["controls"];
    ASSERT_EQ(controls.size(), 8U);
    EXPECT_EQ(object["controlCount"], 8);
    EXPECT_EQ(object["truncated"], false);
    for (const char* signature : {"AXButton|OK#0", "AXButton|OK#1", "AXButton|OK#2", "AXButton|Close#0"}) {
        EXPECT_TRUE(table.contains(signature)) << signature;
    }
    EXPECT_EQ(controls[0], (json{{"elementId", "1"}, {"role", "AXButton"}, {"label", "OK"}, {"actions", {"AXPress"}}}));
    EXPECT_EQ(controls[2]["elementId"], "3");
    EXPECT_EQ(controls[3]["label"], "Close");
    EXPECT_EQ(controls[4]["label"], std::string(80, 't'));
    EXPECT_TRUE(table.contains("AXButton|" + std::string(80, 't') + "#0"));
    EXPECT_EQ(controls[5]["enabled"], false);
    EXPECT_FALSE(controls[6].contains("enabled")) << "only the boolean false counts";
    EXPECT_EQ(controls[7], (json{{"elementId", ""}, {"role", "AXCheckBox"}, {"label", ""}, {"actions", json::array()},
                                 {"settable", true}}));
    for (const json& control : controls) {
        EXPECT_FALSE(control.contains("new")) << "no earlier table: nothing is new";
        EXPECT_FALSE(control.contains("changed"));
    }
}

TEST(HostAppControlCompaction, ValuesAreCutAndMarkedAgainstTheEarlierTable) {
    const auto first = C::compact(withElements({field(std::string(100, 'v'))}), {});
    EXPECT_EQ(first.object["controls"][0]["value"], std::string(100, 'v'));
    EXPECT_FALSE(first.object["controls"][0].contains("valueTruncated"));
    EXPECT_EQ(first.table.at("AXTextField|Name#0"), std::string(100, 'v'));

    const std::string grown(130, 'v');
    const auto second = C::compact(withElements({field(grown), button("Added")}), first.table);
    const json& controls = second.object["controls"];
    EXPECT_EQ(controls[0]["value"], std::string(120, 'v'));
    EXPECT_EQ(controls[0]["valueTruncated"], true);
    EXPECT_EQ(controls[0]["changed"], true);
    EXPECT_FALSE(controls[0].contains("new"));
    EXPECT_EQ(controls[1]["new"], true);
    EXPECT_FALSE(controls[1].contains("changed"));
    EXPECT_EQ(second.table.at("AXTextField|Name#0"), grown) << "the table keeps the whole value";

    // The same again: nothing changed, nothing new; an empty value shows no "value".
    const auto third = C::compact(withElements({field(grown), button("Added")}), second.table);
    for (const json& control : third.object["controls"]) {
        EXPECT_FALSE(control.contains("changed"));
        EXPECT_FALSE(control.contains("new"));
    }
    EXPECT_FALSE(C::compact(withElements({field("")}), {}).object["controls"][0].contains("value"));
}

TEST(HostAppControlCompaction, TheListStopsAtSixtyButCountsAndRecordsEveryControl) {
    json elements = json::array();
    for (int i = 0; i < 75; ++i) elements.push_back(button("B" + std::to_string(i)));
    const auto [object, table] = C::compact(withElements(elements), {});
    EXPECT_EQ(object["controls"].size(), 60U);
    EXPECT_EQ(object["controlCount"], 75);
    EXPECT_EQ(object["truncated"], true);
    EXPECT_EQ(table.size(), 75U);
    EXPECT_TRUE(table.contains("AXButton|B74#0"));
}

TEST(HostAppControlCompaction, AControlPastTheByteBudgetIsLeftOutWhileALaterSmallOneFits) {
    // Twenty controls of about 215 bytes each, then one of about 1400, then a small one.
    json elements = json::array();
    for (int i = 0; i < 20; ++i) elements.push_back(field(std::string(120, 'a' + i), "F" + std::to_string(i)));
    json big = button(std::string(80, 'x'), "BIG");
    big["actions"] = json::array();
    for (int i = 0; i < 100; ++i) big["actions"].push_back("AXAction" + std::to_string(i));
    elements.push_back(big);
    elements.push_back(button("OK", "SMALL"));
    const auto [object, table] = C::compact(withElements(elements), {});
    const json& controls = object["controls"];
    std::size_t bytes = 0;
    bool hasBig = false;
    for (const json& control : controls) {
        bytes += control.dump().size();
        hasBig |= control["elementId"] == "BIG";
    }
    EXPECT_LE(bytes, C::maxControlsBytes);
    EXPECT_FALSE(hasBig);
    EXPECT_EQ(controls.back()["elementId"], "SMALL");
    EXPECT_EQ(object["truncated"], true);
    EXPECT_GT(bytes - controls.back().dump().size() + big.dump().size(), C::maxControlsBytes);
    EXPECT_EQ(object["controlCount"], 22);
}

TEST(HostAppControlCompaction, TextIsTrimmedJoinedAndBounded) {
    struct Case {
        const char* what;
        json elements;
        std::string text;
        bool truncated;
    };
    json heading{{"role", "AXHeading"}, {"value", ""}, {"title", "Settings"}};
    json staticWithTitleOnly{{"role", "AXStaticText"}, {"title", "Shown"}};
    json headingButton{{"role", "AXHeading"}, {"title", "Pressable"}, {"actions", {"AXPress"}}};
    const std::vector<Case> cases = {
        {"pieces trimmed and joined by line feeds",
         {staticText("  one \n"), heading, staticText(" \t "), staticWithTitleOnly, headingButton},
         "one\nSettings\nShown",
         false},
        {"spaces only add nothing", {staticText("   "), staticText("\n")}, "", false},
        {"other roles are not text", {{{"role", "AXGroup"}, {"value", "group"}}}, "", false},
    };
    for (const Case& c : cases) {
        const json object = C::compact(withElements(c.elements), {}).object;
        EXPECT_EQ(object["text"], c.text) << c.what;
        EXPECT_EQ(object["truncated"], c.truncated) << c.what;
    }

    // Three of 1500: 1500, a line feed and 499 of the second; the third is skipped.
    const auto three = C::compact(
        withElements({staticText(std::string(1500, 'a')), staticText(std::string(1500, 'b')),
                      staticText(std::string(1500, 'c'))}),
        {});
    const std::string text = three.object["text"];
    EXPECT_EQ(core::graphemeCount(text), 2000U);
    EXPECT_EQ(text, std::string(1500, 'a') + "\n" + std::string(499, 'b'));
    EXPECT_EQ(three.object["truncated"], true);

    // 2000 characters of three bytes: 6000 bytes, cut from the end until at most 2400.
    const auto wide = C::compact(withElements({staticText(repeated("\xe6\x97\xa5", 2000))}), {});
    const std::string cut = wide.object["text"];
    EXPECT_LE(cut.size(), C::maxTextBytes);
    EXPECT_GT(cut.size(), C::maxTextBytes - 3 * 3);
    EXPECT_TRUE(core::isValidUtf8(cut));
    EXPECT_EQ(wide.object["truncated"], true);

    // Exactly 2000 one-byte characters fit both bounds.
    const auto exact = C::compact(withElements({staticText(std::string(2000, 'x'))}), {});
    EXPECT_EQ(exact.object["text"], std::string(2000, 'x'));
    EXPECT_EQ(exact.object["truncated"], false);
}

TEST(HostAppControlCompaction, TheInputsTruncatedFlagIsKept) {
    const auto [object, table] = C::compact({{"elements", json::array({button("OK")})}, {"truncated", true}}, {});
    EXPECT_EQ(object["truncated"], true);
    EXPECT_EQ(object["controls"].size(), 1U);
}

}  // namespace
}  // namespace lumorra::host
