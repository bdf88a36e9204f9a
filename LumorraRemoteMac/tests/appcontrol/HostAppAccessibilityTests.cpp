/*
 * Tests the accessibility backend from listing through observing to acting and checking, over a
 * fake element tree, a fixed application list, a scripted window server and a clock moved by hand.
 * The fixtures build on each other: the base holds the fakes and the backend, the next adds an
 * application with a window, and from there one branch adds pictures while the other adds
 * controls, observes them and goes on to expectations. Targets come from a listing, an observation
 * is made of a target, and apply and evaluate take both. The tests change the fakes between those
 * steps, so that what was listed or observed goes stale in one chosen way.
 */
#include "LumorraRemoteMac/appcontrol/HostAppAccessibility.h"

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraPlatform/testing/app/FakeAccessibility.h"
#include "LumorraPlatform/testing/app/FixedRunningApplications.h"
#include "LumorraPlatform/testing/capture/ScriptedWindowServer.h"
#include "LumorraRemoteMac/appcontrol/HostAppControlError.h"
#include "tests/agentcontrol/AgentFrameTestSupport.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

using platform::AccessibilityElement;
using platform::AccessibilityPoint;
using platform::AccessibilitySize;
using platform::AccessibilityStatus;
using platform::AccessibilityURL;
using Attributes = testing::FakeAccessibility::Attributes;

// Two calls with the same pid, names and launch time describe the same process. Tests of staleness
// change one part: another launch time stands for a relaunch, and another executable path for a
// replaced program. Both paths come from the pid, so pid 10 gives /usr/bin/app10.
platform::RunningApplicationInfo application(std::int32_t pid, std::string bundle, std::string name, int launched = 1000) {
    platform::RunningApplicationInfo app;
    app.pid = pid;
    app.bundleIdentifier = std::move(bundle);
    app.localizedName = std::move(name);
    app.launchDate = std::chrono::system_clock::time_point(std::chrono::seconds(launched));
    app.bundleURL = "/usr/bin/app" + std::to_string(pid);
    app.executableURL = app.bundleURL;
    app.activationPolicy = platform::ActivationPolicy::regular;
    return app;
}

// emplace does not overwrite, so a position or size already present in the extra attributes would
// be kept over the numbers given here.
Attributes frame(double x, double y, double width, double height, Attributes more = {}) {
    more.emplace("AXPosition", AccessibilityPoint{x, y});
    more.emplace("AXSize", AccessibilitySize{width, height});
    return more;
}

class HostAppAccessibilityTest : public ::testing::Test {
protected:
    // Turns a refusal into its code. A run that does not throw gives "no error", which then shows
    // in the failed comparison; exceptions of other types pass through.
    std::string errorOf(const std::function<void()>& run) {
        try {
            run();
        } catch (const HostAppControlError& error) {
            return error.code();
        }
        return "no error";
    }

    // Lists anew on each call, so the target returned has a new id each time. With several of the
    // same kind it is the first one listed.
    std::shared_ptr<HostAppAccessibility::Target> only(const std::string& filter, const std::string& kind) {
        for (auto& target : backend.targets(filter)) {
            auto typed = std::dynamic_pointer_cast<HostAppAccessibility::Target>(target);
            if (typed->kind == kind) return typed;
        }
        ADD_FAILURE() << "no " << kind << " target";
        return nullptr;
    }

    // The cast gives access to the maps of readable and actionable elements, which the tests
    // examine beside the JSON fields.
    std::shared_ptr<HostAppAccessibility::Observation> observe(const HostAppControlTarget& target,
                                                               std::optional<std::string> query = std::nullopt,
                                                               bool screenshot = false, std::int64_t maxEdge = 1000) {
        return std::dynamic_pointer_cast<HostAppAccessibility::Observation>(
            backend.observe(target, screenshot, maxEdge, query));
    }

    // Writes each record as title@depth in the order of the walk. An element without a title shows
    // as "@1" or "@2", so its position can still be checked.
    static std::vector<std::string> titles(const nlohmann::json& fields) {
        std::vector<std::string> list;
        for (const auto& record : fields["elements"]) {
            list.push_back(record["title"].get<std::string>() + "@" + std::to_string(record["depth"].get<int>()));
        }
        return list;
    }

    testing::ManualClock clock;
    std::shared_ptr<testing::FakeAccessibility> ax = std::make_shared<testing::FakeAccessibility>();
    std::shared_ptr<testing::FixedRunningApplications> apps = std::make_shared<testing::FixedRunningApplications>();
    std::shared_ptr<testing::ScriptedWindowServer> windows = std::make_shared<testing::ScriptedWindowServer>();
    // Declared last because it is built from the members above, including the clock's address. The
    // second argument names the bundle ids treated as browsers, the ones whose web areas become
    // tab targets; "com.example" is among them so that the walk and screenshot fixtures can have
    // tabs too.
    HostAppAccessibility backend{{ax, apps, windows, &clock}, std::set<std::string>{"com.example.browser", "com.example"}};
};

TEST_F(HostAppAccessibilityTest, ListingWithoutAFilterGivesOneAppTargetPerRegularApplication) {
    auto accessory = application(30, "com.example.helper", "Helper");
    accessory.activationPolicy = platform::ActivationPolicy::accessory;
    auto gone = application(40, "com.example.gone", "Gone");
    gone.terminated = true;
    // Four applications go in and two come out: the accessory and the terminated one are dropped,
    // while an empty bundle id is no reason to leave one out.
    apps->setApplications({application(10, "com.example.one", "One"), accessory, gone, application(20, "", "Two")});
    const auto one = ax->addApplication(10, "One");
    // This window must not appear in the list below: without a filter just the applications are
    // listed.
    ax->add(one, "AXWindow", {{"AXTitle", std::string("Main")}});
    ax->addApplication(20, "Two");

    const auto list = backend.targets(std::nullopt);
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[0]->metadata,
              (nlohmann::json{{"targetId", list[0]->id}, {"kind", "app"}, {"app", "One"}, {"bundleId", "com.example.one"},
                              {"pid", 10}, {"title", "One"}, {"driver", "macos_accessibility"}, {"globalInput", false}}));
    EXPECT_EQ(list[1]->metadata["pid"], 20);
    EXPECT_EQ(list[1]->metadata["bundleId"], "");
    for (const auto& target : list) {
        const auto id = core::Uuid::fromText(target->id);
        ASSERT_TRUE(id.has_value());
        // Parsing the id and writing it again in upper case must give the same text, which fixes
        // both the UUID form and the letter case.
        EXPECT_EQ(target->id, id->upperText());
    }
    EXPECT_NE(backend.targets(std::nullopt)[0]->id, list[0]->id);  // every listing makes new ids
    for (const auto& [node, seconds] : ax->timeouts()) EXPECT_EQ(seconds, 0.15);
}

TEST_F(HostAppAccessibilityTest, AFilterMatchesTheBundleIdNameOrPidTextExactly) {
    apps->setApplications({application(10, "com.example", "Example"), application(20, "com.other", "Other")});
    ax->addApplication(10, "Example");
    ax->addApplication(20, "Other");
    // The whole text has to match, with its case. "1" does not find pid 10, and "example" does not
    // find "Example", though the bundle id "com.example" does.
    const std::pair<const char*, std::vector<int>> cases[] = {
        {"10", {10}}, {"com.example", {10}}, {"Other", {20}}, {"COM.EXAMPLE", {}}, {"example", {}}, {"1", {}}};
    for (const auto& [filter, pids] : cases) {
        std::vector<int> found;
        for (const auto& target : backend.targets(std::string(filter))) found.push_back(target->metadata["pid"]);
        EXPECT_EQ(found, pids) << filter;
    }
}

TEST_F(HostAppAccessibilityTest, ABrowserWindowGivesAWindowTargetThenOneTabPerWebArea) {
    apps->setApplications({application(10, "com.example.browser", "Browser"), application(20, "com.example.editor", "Editor")});
    const auto browser = ax->addApplication(10, "Browser");
    const auto window = ax->add(browser, "AXWindow", {{"AXTitle", std::string("News")}});
    // The web areas hang below a group, so finding them takes a search through the window's
    // descendants and not just its direct children.
    const auto group = ax->add(window, "AXGroup");
    ax->add(group, "AXWebArea", {{"AXTitle", std::string("First")}, {"AXURL", AccessibilityURL{"https://a.example/"}}});
    // Has no address, which must come out as an empty "url" and not as a missing key.
    ax->add(group, "AXWebArea", {{"AXTitle", std::string("Second")}});
    const auto editor = ax->addApplication(20, "Editor");
    const auto document = ax->add(editor, "AXWindow", {{"AXTitle", std::string("Doc")}});
    // The same kind of web area in an application whose bundle id is not in the browser set, so it
    // must give no tab.
    ax->add(document, "AXWebArea", {{"AXTitle", std::string("Help")}});

    const auto list = backend.targets(std::string("Browser"));
    std::vector<std::string> shape;
    for (const auto& target : list) shape.push_back(target->metadata["kind"].get<std::string>() + ":" +
                                                    target->metadata["title"].get<std::string>());
    // Tabs in the order found: the stack takes the last child first.
    EXPECT_EQ(shape, (std::vector<std::string>{"app:Browser", "window:News", "tab:Second", "tab:First"}));
    EXPECT_EQ(list[2]->metadata["url"], "");
    EXPECT_EQ(list[3]->metadata["url"], "https://a.example/");
    EXPECT_EQ(list[3]->metadata["limitation"],
              "Exposed web area only; navigation or tab switching requires discovering and binding a fresh target.");
    EXPECT_FALSE(list[1]->metadata.contains("url"));
    EXPECT_FALSE(list[1]->metadata.contains("limitation"));

    EXPECT_EQ(backend.targets(std::string("Editor")).size(), 2U);  // no tabs outside browsers
}

TEST_F(HostAppAccessibilityTest, WithoutPermissionListingRefusesAndTargetsFail) {
    apps->setApplications({application(10, "com.example", "Example")});
    ax->addApplication(10, "Example");
    // Listed while permission is still there, so that the loss of it can be tried on an existing
    // target. Listing then names the permission as the cause, whereas observing reports the target
    // as changed, because validation is what fails.
    const auto target = backend.targets(std::nullopt).at(0);
    ax->trusted = false;
    EXPECT_EQ(errorOf([&] { backend.targets(std::nullopt); }), "accessibility_permission_required");
    EXPECT_FALSE(backend.validate(*target));
    EXPECT_EQ(errorOf([&] { backend.observe(*target, false, 800, std::nullopt); }), "target_changed");
}

TEST_F(HostAppAccessibilityTest, ValidationFollowsTheApplicationAndTheWindow) {
    apps->setApplications({application(10, "com.example.browser", "Browser")});
    const auto app = ax->addApplication(10, "Browser");
    const auto window = ax->add(app, "AXWindow", {{"AXTitle", std::string("Main")}});
    const auto other = ax->add(app, "AXWindow", {{"AXTitle", std::string("Other")}});
    const auto area = ax->add(window, "AXWebArea", {{"AXURL", AccessibilityURL{"https://a.example/"}}});
    const auto list = backend.targets(std::string("10"));
    // The list runs application, "Main", the tab inside "Main", then "Other". The indexes 0 to 3
    // used below depend on this order, with a window's tabs directly after it.
    ASSERT_EQ(list.size(), 4U);
    for (const auto& target : list) EXPECT_TRUE(backend.validate(*target)) << target->metadata.dump();

    // The page navigates: only its tab target fails.
    ax->set(area, "AXURL", AccessibilityURL{"https://b.example/"});
    EXPECT_TRUE(backend.validate(*list[1]));
    // The tab target is bound to the address it was listed with, so leaving a.example ends it
    // while its window stays valid.
    EXPECT_FALSE(backend.validate(*list[2]));

    // A closed window fails its targets, not the application's.
    ax->remove(window);
    EXPECT_TRUE(backend.validate(*list[0]));
    EXPECT_FALSE(backend.validate(*list[1]));
    EXPECT_TRUE(backend.validate(*list[3]));
    (void)other;

    // Relaunched under the same pid: every earlier target fails.
    apps->setApplications({application(10, "com.example.browser", "Browser", 2000)});
    // The launch time goes from 1000 to 2000 seconds with the same pid, bundle id and name, so a
    // pid that is used again is not mistaken for the old process.
    for (const auto& target : list) EXPECT_FALSE(backend.validate(*target));
    // A replaced program under the same pid and launch date fails too.
    auto replaced = application(10, "com.example.browser", "Browser");
    // The pid, launch time and bundle path all stay the same here, so the executable path alone
    // has to tell the programs apart.
    replaced.executableURL = "/opt/other";
    apps->setApplications({replaced});
    EXPECT_FALSE(backend.validate(*list[0]));
    apps->setApplications({});
    EXPECT_FALSE(backend.validate(*list[0]));
}

class HostAppAccessibilityWalkTest : public HostAppAccessibilityTest {
protected:
    void SetUp() override {
        apps->setApplications({application(10, "com.example", "Example")});
        app = ax->addApplication(10, "Example");
        // The screenshot fixture relies on this title and frame, because it lists a window-server
        // entry with the same values.
        window = ax->add(app, "AXWindow", frame(100, 50, 400, 300, {{"AXTitle", std::string("Main")}}));
    }

    // Makes a new listing on each call. Tests that install hooks or change the window first store
    // the result and use that.
    std::shared_ptr<HostAppAccessibility::Target> windowTarget() { return only("Example", "window"); }

    AccessibilityElement app;
    AccessibilityElement window;
};

TEST_F(HostAppAccessibilityWalkTest, RecordsTheTreeDepthFirstWithWhatCanBeActedOn) {
    // Of the three actions offered, AXScrollToVisible is not in the table of allowed ones and must
    // be missing from the record.
    const auto button = ax->add(window, "AXButton", frame(110, 60, 80, 20, {{"AXTitle", std::string("OK")}}),
                                {"AXPress", "AXScrollToVisible", "AXShowMenu"});
    // Being disabled does not make the field unsettable: the record tells both facts, and the
    // refusal comes later, when something is applied.
    const auto field = ax->add(window, "AXTextField", {{"AXValue", std::string("hello")}, {"AXEnabled", false}});
    ax->setSettable(field, "AXValue", true);
    const auto label = ax->add(window, "AXStaticText", {{"AXValue", platform::AccessibilityNumber{std::int64_t{42}}}});
    ax->setSettable(label, "AXValue", true);  // not a settable role
    // Added last but a child of the button, so depth-first order puts it third, ahead of the field
    // and the label.
    ax->add(button, "AXImage", {{"AXDescription", std::string("icon")}});

    const auto observation = observe(*windowTarget());
    const auto& records = observation->fields["elements"];
    ASSERT_EQ(records.size(), 5U);
    EXPECT_EQ(records[0]["role"], "AXWindow");
    EXPECT_EQ(records[1]["role"], "AXButton");
    EXPECT_EQ(records[1]["actions"], (nlohmann::json{"AXPress", "AXShowMenu"}));
    EXPECT_EQ(records[1]["bounds"], (nlohmann::json{{"x", 110.0}, {"y", 60.0}, {"width", 80.0}, {"height", 20.0}}));
    EXPECT_EQ(records[2]["role"], "AXImage");
    EXPECT_EQ(records[2]["depth"], 2);
    EXPECT_EQ(records[2]["description"], "icon");
    EXPECT_FALSE(records[2].contains("bounds"));
    EXPECT_EQ(records[3]["value"], "hello");
    EXPECT_EQ(records[3]["settable"], true);
    EXPECT_EQ(records[3]["enabled"], false);
    // Numbers are recorded as text, so the integer 42 reads "42".
    EXPECT_EQ(records[4]["value"], "42");
    EXPECT_EQ(records[4]["settable"], false);
    EXPECT_EQ(observation->fields["truncated"], false);
    EXPECT_EQ(observation->fields["backgroundInput"], "accessibility_only");
    // The comparison can be exact because nothing has moved the manual clock since the
    // observation.
    EXPECT_EQ(observation->fields["capturedAt"], std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     clock.wall().time_since_epoch()).count());

    // Every record is readable; the button and the field can be acted on, with their window's stamp.
    EXPECT_EQ(observation->readable.size(), 5U);
    // The window, the image and the label offer neither an allowed action nor a settable value, so
    // they can be read but have no entry here.
    ASSERT_EQ(observation->elements.size(), 2U);
    const auto& pressable = observation->elements.at(records[1]["elementId"]);
    EXPECT_EQ(pressable.ax, button);
    // The signature holds what the element looked like when observed. apply compares it with the
    // live element, and the value goes in as a digest instead of as its text.
    EXPECT_EQ(pressable.signature.at("AXTitle"), "OK");
    EXPECT_EQ(pressable.signature.at("valueDigest"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");  // of empty text
    ASSERT_EQ(pressable.scope.size(), 1U);
    EXPECT_EQ(pressable.scope[0].first, window);
    // The scope pairs each enclosing window or web area with a stamp, here one that begins with
    // the window's title. A later change to the title makes the stamp differ, and that refuses
    // actions on the button.
    EXPECT_EQ(pressable.scope[0].second, "Main:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(observation->elements.at(records[3]["elementId"]).signature.at("valueDigest"),
              "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");  // of "hello"
}

TEST_F(HostAppAccessibilityWalkTest, ASecureFieldIsProtectedAndNotWalked) {
    // The button-like action and the settable value are there on purpose: protection has to
    // override both.
    const auto secure = ax->add(window, "AXTextField",
                                {{"AXSubrole", std::string("AXSecureTextField")}, {"AXValue", std::string("hunter2")}},
                                {"AXPress"});
    ax->setSettable(secure, "AXValue", true);
    ax->add(secure, "AXStaticText", {{"AXTitle", std::string("inside")}});
    // The second way to be protected: no secure subrole, just a flag on an ordinary group.
    const auto flagged = ax->add(window, "AXGroup", {{"AXProtectedContent", true}, {"AXValue", std::string("card")}});
    ax->add(flagged, "AXStaticText", {{"AXTitle", std::string("number")}});

    const auto observation = observe(*windowTarget());
    const auto& records = observation->fields["elements"];
    // The window and the two protected elements. The two texts inside them are left out, because
    // the walk does not go below a protected element.
    ASSERT_EQ(records.size(), 3U);
    for (int i : {1, 2}) {
        EXPECT_EQ(records[i]["value"], "[protected]");
        EXPECT_EQ(records[i]["actions"], nlohmann::json::array());
        EXPECT_EQ(records[i]["settable"], false);
    }
    EXPECT_TRUE(observation->elements.empty());
    // A query that matches only the secret value finds nothing.
    EXPECT_TRUE(observe(*windowTarget(), std::string("hunter"))->fields["elements"].empty());
}

TEST_F(HostAppAccessibilityWalkTest, AQueryKeepsMatchesAtTheirTrueDepthsAndAnEmptyRolePrunes) {
    // Does not match "save" itself, yet its children are searched and keep depth 2, so a filtered
    // list still shows how deep each match lies.
    const auto group = ax->add(window, "AXGroup", {{"AXTitle", std::string("Toolbar")}});
    ax->add(group, "AXButton", {{"AXTitle", std::string("Save Draft")}});
    // Matched through its description and, below, the static text through its value. Neither has a
    // title, which is why they show as "@2" and "@1".
    ax->add(group, "AXButton", {{"AXDescription", std::string("SAVE all")}});
    ax->add(group, "AXButton", {{"AXTitle", std::string("Open")}});
    const auto hidden = ax->add(window, "AXGroup");
    // With an empty role the group and all below it are left out. The button inside would
    // otherwise match "save" and raise the number of buttons found from three to four.
    ax->set(hidden, "AXRole", std::string());
    ax->add(hidden, "AXButton", {{"AXTitle", std::string("Save hidden")}});
    ax->add(window, "AXStaticText", {{"AXValue", std::string("ÉTÉ save")}});

    EXPECT_EQ(titles(observe(*windowTarget(), std::string("save"))->fields),
              (std::vector<std::string>{"Save Draft@2", "@2", "@1"}));
    // Case folding beyond ASCII.
    EXPECT_EQ(titles(observe(*windowTarget(), std::string("été"))->fields), (std::vector<std::string>{"@1"}));
    // Roles match too; an empty query is no query.
    EXPECT_EQ(observe(*windowTarget(), std::string("axbutton"))->fields["elements"].size(), 3U);
    EXPECT_EQ(titles(observe(*windowTarget(), std::string())->fields),
              (std::vector<std::string>{"Main@0", "Toolbar@1", "Save Draft@2", "@2", "Open@2", "@1"}));
}

TEST_F(HostAppAccessibilityWalkTest, TruncatedOnlyWhenElementsStillWait) {
    // Two groups of 250: the walk stops inside the second with its rest still waiting.
    for (int group = 0; group < 2; ++group) {
        const auto parent = ax->add(window, "AXGroup");
        for (int i = 0; i < 250; ++i) ax->add(parent, "AXStaticText");
    }
    // The window, the first group with its 250 children and the second group make 253 records.
    // That leaves room for 147 of the second group's children, and the other 103 are what still
    // waits.
    const auto wide = observe(*windowTarget());
    EXPECT_EQ(wide->fields["elements"].size(), 400U);
    EXPECT_EQ(wide->fields["truncated"], true);

    // Cut off only by depth: nothing waits.
    ax->remove(window);
    window = ax->add(app, "AXWindow", {{"AXTitle", std::string("Deep")}});
    AccessibilityElement at = window;
    for (int depth = 1; depth <= 30; ++depth) at = ax->add(at, "AXGroup");
    const auto deep = observe(*windowTarget());
    EXPECT_EQ(deep->fields["elements"].size(), 21U);  // depths 0 to 20
    // The chain has thirty groups, and the one at depth 20 is the last to be recorded.
    EXPECT_EQ(deep->fields["elements"].back()["depth"], 20);
    EXPECT_EQ(deep->fields["truncated"], false);
}

TEST_F(HostAppAccessibilityWalkTest, ExactlyFourHundredRecordsWithNothingWaitingIsComplete) {
    // With the window this makes 400, exactly the limit. Reaching the limit does not count as
    // truncation by itself; an element must have been left over.
    for (int i = 0; i < 399; ++i) ax->add(window, "AXStaticText");
    const auto observation = observe(*windowTarget());
    EXPECT_EQ(observation->fields["elements"].size(), 400U);
    EXPECT_EQ(observation->fields["truncated"], false);
}

TEST_F(HostAppAccessibilityWalkTest, TheTimeBudgetEndsTheWalk) {
    using namespace std::chrono_literals;
    // The clock stands still but where a row moves it: at the first read of the named child.
    struct Row {
        std::string name;
        // Which child's first read moves the clock, and by how much.
        std::vector<std::pair<int, std::chrono::nanoseconds>> jumps;
        std::vector<std::string> titles;
        bool truncated;
    };
    // The budget is two seconds, and it is tested between elements with its last instant still
    // inside. In the first row the clock stands at exactly 2 s from "a" on, so "b" and "c" follow.
    // In the second, one nanosecond more passes while "b" is being read: "b" is still recorded,
    // and "c" is left waiting.
    const std::vector<Row> rows{
        {"at its last instant the walk goes on", {{0, 2s}}, {"Main@0", "a@1", "b@1", "c@1"}, false},
        {"past it the next element waits", {{0, 2s}, {1, 1ns}}, {"Main@0", "a@1", "b@1"}, true},
    };
    std::vector<std::int64_t> children;
    for (const std::string title : {"a", "b", "c"}) {
        children.push_back(testing::FakeAccessibility::nodeOf(ax->add(window, "AXStaticText", {{"AXTitle", title}})));
    }
    // Listed once and before any hook is set, so that the reads of a listing cannot use up a jump
    // meant for the walk.
    const auto target = windowTarget();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::map<std::int64_t, std::chrono::nanoseconds> pending;
        for (const auto& jump : row.jumps) pending[children[static_cast<std::size_t>(jump.first)]] = jump.second;
        ax->beforeRead = [&](std::int64_t node, std::string_view) {
            if (const auto found = pending.find(node); found != pending.end()) {
                clock.advance(found->second);
                // Each jump happens once. An element is read for several attributes, and without
                // this each read would move the clock again.
                pending.erase(found);
            }
        };
        const auto observation = observe(*target);
        EXPECT_EQ(titles(observation->fields), row.titles);
        EXPECT_EQ(observation->fields["truncated"], row.truncated);
    }
}

TEST_F(HostAppAccessibilityWalkTest, AnElementWhoseScopeChainBreaksIsShownButNotActionable) {
    const auto group = ax->add(window, "AXGroup");
    const auto orphan = ax->add(group, "AXButton", {{"AXTitle", std::string("Lost")}}, {"AXPress"});
    // The scope is built by climbing from parent to parent. When that read fails the button cannot
    // be tied to its window, so it can be shown but not pressed.
    ax->fail(orphan, "AXParent", AccessibilityStatus::cannotComplete);
    const auto kept = ax->add(group, "AXButton", {{"AXTitle", std::string("Kept")}}, {"AXPress"});
    const auto observation = observe(*windowTarget());
    ASSERT_EQ(observation->fields["elements"].size(), 4U);
    ASSERT_EQ(observation->elements.size(), 1U);
    EXPECT_EQ(observation->elements.begin()->second.ax, kept);
    // Index 2 is the broken button, after the window and the group. It stays readable, so an
    // expectation may still refer to its id.
    EXPECT_EQ(observation->readable.at(observation->fields["elements"][2]["elementId"]), orphan);
}

TEST_F(HostAppAccessibilityWalkTest, ARecycledElementIsVisitedOnceAndWebContentIsNotSettable) {
    const auto area = ax->add(window, "AXWebArea");
    const auto input = ax->add(area, "AXTextField");
    ax->setSettable(input, "AXValue", true);
    // The program hands out the same element twice: it is recorded once.
    ax->set(area, "AXChildren", platform::AccessibilityElementList{input, ax->sameAs(input)});
    const auto observation = observe(*windowTarget());
    const auto& records = observation->fields["elements"];
    ASSERT_EQ(records.size(), 3U);
    // The value was made settable just as for a field placed directly in a window; being inside a
    // web area is what turns it off.
    EXPECT_EQ(records[2]["settable"], false);
    // Recycling gives the identity to another node: it is found where it now lives.
    ax->recycle(input, window, "AXCheckBox", {{"AXTitle", std::string("Reused")}});
    // The old parent lets go of the element, so the single place left for it is under the window,
    // where it shows at depth 1 with its new title.
    ax->set(area, "AXChildren", platform::AccessibilityElementList{});
    EXPECT_EQ(titles(observe(*windowTarget())->fields), (std::vector<std::string>{"Main@0", "@1", "Reused@1"}));
}

TEST_F(HostAppAccessibilityWalkTest, ATargetThatChangesDuringTheWalkFails) {
    for (int i = 0; i < 5; ++i) ax->add(window, "AXStaticText");
    const auto target = windowTarget();
    int calls = 0;
    // Set after the target was listed, so the count covers calls made by the observation alone. At
    // the thirtieth the application appears relaunched under the same pid, and the records
    // gathered by then must not be returned.
    ax->beforeCall = [&] {
        if (++calls == 30) apps->setApplications({application(10, "com.example", "Example", 5000)});
    };
    EXPECT_EQ(errorOf([&] { observe(*target); }), "target_changed");
}

class HostAppAccessibilityScreenshotTest : public HostAppAccessibilityWalkTest {
protected:
    void SetUp() override {
        HostAppAccessibilityWalkTest::SetUp();
        // Three candidates, of which one fits: number 8 has the right process and title but is
        // only 200 high, and number 9 has the right title and frame but belongs to pid 11.
        // Process, title and frame all have to agree.
        windows->windows = {entry(7, 10, "Main", 100, 50, 400, 300), entry(8, 10, "Main", 100, 50, 400, 200),
                            entry(9, 11, "Main", 100, 50, 400, 300)};
        // Twice the window's size in pixels: the left half red, the right half blue.
        platform::BGRAPicture picture{800, 600, 800 * 4, {}};
        for (int y = 0; y < 600; ++y) {
            for (int x = 0; x < 800; ++x) {
                const std::uint8_t bgra[4] = {static_cast<std::uint8_t>(x < 400 ? 0 : 255), 0,
                                              static_cast<std::uint8_t>(x < 400 ? 255 : 0), 255};
                // Rows are packed without padding, so the data must come to 800 * 4 bytes a row,
                // 1,920,000 in all, to agree with the row length declared above.
                picture.pixels.insert(picture.pixels.end(), bgra, bgra + 4);
            }
        }
        windows->windowsImage = picture;
    }

    static platform::PlatformDictionary entry(std::int64_t number, std::int64_t pid, std::string name, double x, double y,
                                              double width, double height) {
        // The bounds are not a nested dictionary here: each side is a key of its own with a dot in
        // the name.
        return {{"kCGWindowNumber", number},      {"kCGWindowOwnerPID", pid},     {"kCGWindowName", std::move(name)},
                {"kCGWindowBounds.X", x},         {"kCGWindowBounds.Y", y},       {"kCGWindowBounds.Width", width},
                {"kCGWindowBounds.Height", height}};
    }

    // Returns the reason, or empty text when an image was made. It also checks that a reply does
    // not carry an image and a reason together.
    std::string reason(const HostAppControlTarget& target) {
        const auto fields = observe(target, std::nullopt, true)->fields;
        EXPECT_FALSE(fields.contains("jpegBase64") && fields.contains("screenshotUnavailable"));
        return fields.value("screenshotUnavailable", "");
    }
};

TEST_F(HostAppAccessibilityScreenshotTest, AWindowIsCapturedAloneAndScaled) {
    const auto target = windowTarget();
    const auto fields = observe(*target, std::nullopt, true, 400)->fields;
    ASSERT_TRUE(fields.contains("jpegBase64")) << fields.dump();
    // The picture is 800 by 600 and the longest edge may be 400, so both sides are halved.
    EXPECT_EQ(fields["width"], 400);
    EXPECT_EQ(fields["height"], 300);
    EXPECT_EQ(fields["imageScope"], "window");
    const auto jpeg = core::base64Decode(fields["jpegBase64"].get<std::string>());
    ASSERT_TRUE(jpeg.has_value());
    const auto image = testing_pictures::decodedJpeg(*jpeg, "app-window.jpg");
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 400);
    const auto calls = windows->calls();
    // The image has to come from the call that captures chosen windows, so that nothing lying over
    // the window gets into it.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "imageOfWindows"), calls.end());
}

TEST_F(HostAppAccessibilityScreenshotTest, TheReasonsAScreenshotCannotBeMade) {
    EXPECT_EQ(reason(*only("Example", "app")), "select_a_window");

    // Two windows of the same title and frame.
    windows->windows.push_back(entry(12, 10, "Main", 100.5, 50, 400, 300));
    // The new entry starts at 100.5 and the window at 100. Half a point is close enough to count
    // as the same frame, so two entries fit, and no image is given instead of one picked by
    // chance.
    EXPECT_EQ(reason(*windowTarget()), "window_image_unavailable");
    windows->windows.pop_back();

    windows->windowsImage.reset();
    EXPECT_EQ(reason(*windowTarget()), "window_image_unavailable");

    // The image is still missing from the step before, yet the answer names the permission, so
    // that check comes first.
    windows->preflight = false;
    EXPECT_EQ(reason(*windowTarget()), "screen_recording_required");

    // A window without a frame.
    windows->preflight = true;
    ax->fail(window, "AXSize", AccessibilityStatus::noValue);
    // Without a size there is no frame to match against the window list, and the answer is the
    // same as for an application target.
    EXPECT_EQ(reason(*windowTarget()), "select_a_window");
}

TEST_F(HostAppAccessibilityScreenshotTest, ATabIsCutOutOfItsWindow) {
    // The right half of the window.
    const auto area = ax->add(window, "AXWebArea", frame(300, 50, 200, 300, {{"AXURL", AccessibilityURL{""}}}));
    // Works because "com.example" is in the browser set handed to the backend.
    const auto tab = only("Example", "tab");
    const auto fields = observe(*tab, std::nullopt, true, 1000)->fields;
    ASSERT_TRUE(fields.contains("jpegBase64")) << fields.dump();
    // The tab starts 200 points into a window 400 points wide. The picture has two pixels to a
    // point, so the cut runs from pixel 400 to 800 and over the full height of 600. An edge limit
    // of 1000 leaves it unscaled.
    EXPECT_EQ(fields["width"], 400);
    EXPECT_EQ(fields["height"], 600);
    EXPECT_EQ(fields["imageScope"], "tab");
    const auto image = testing_pictures::decodedJpeg(*core::base64Decode(fields["jpegBase64"].get<std::string>()),
                                                     "app-tab.jpg");
    ASSERT_TRUE(image.has_value());
    // Row 300, column 200 of a picture 400 wide with three bytes to a pixel, which is the centre.
    // The bounds below are loose because JPEG does not keep colours exactly.
    const std::uint8_t* middle = image->rgb.data() + (300 * 400 + 200) * 3;
    EXPECT_LT(middle[0], 40);  // blue, not red
    EXPECT_GT(middle[2], 200);

    // A web area reaching outside its window; one without pixels.
    ax->set(area, "AXSize", AccessibilitySize{400, 300});
    // The area now runs from 300 to 700 while the window ends at 500. It is refused rather than
    // clipped to the part that is visible.
    EXPECT_EQ(reason(*tab), "tab_bounds_unavailable");
    ax->set(area, "AXSize", AccessibilitySize{0, 0});
    // An empty area does lie within the window, so it passes the bounds check and fails at the
    // cut.
    EXPECT_EQ(reason(*tab), "tab_crop_unavailable");
}

// A window with a button, a field and a label, observed once.
class HostAppAccessibilityActTest : public HostAppAccessibilityWalkTest {
protected:
    void SetUp() override {
        HostAppAccessibilityWalkTest::SetUp();
        // AXRaise is offered by the element but is not an allowed action, so the observation does
        // not record it. A later test depends on that.
        button = ax->add(window, "AXButton", {{"AXTitle", std::string("OK")}}, {"AXPress", "AXShowMenu", "AXRaise"});
        field = ax->add(window, "AXTextField", {{"AXValue", std::string("hello")}});
        ax->setSettable(field, "AXValue", true);
        label = ax->add(window, "AXStaticText", {{"AXValue", std::string("Name")}});
        target = windowTarget();
        // Tests act against this one observation. After a change that alters a signature they must
        // observe again, or the old ids are refused.
        observation = observe(*target);
    }

    // Searches the readable elements and not the actionable ones, so it also gives an id for the
    // label, which a test needs in order to see its press refused.
    std::string idOf(const AccessibilityElement& element) const {
        for (const auto& [id, recorded] : observation->readable) {
            if (recorded == element) return id;
        }
        ADD_FAILURE() << "not recorded";
        return {};
    }

    // Without an action the key is left out of the request altogether, which lets the backend's
    // default apply.
    nlohmann::json press(const AccessibilityElement& element, std::optional<std::string> action = std::nullopt) {
        nlohmann::json request = {{"elementId", idOf(element)}, {"kind", "press"}};
        if (action) request["action"] = *action;
        return backend.apply(request, *target, *observation);
    }
    nlohmann::json setValue(const AccessibilityElement& element, nlohmann::json value) {
        return backend.apply({{"elementId", idOf(element)}, {"kind", "set_value"}, {"value", std::move(value)}}, *target,
                             *observation);
    }

    AccessibilityElement button;
    AccessibilityElement field;
    AccessibilityElement label;
    std::shared_ptr<HostAppAccessibility::Target> target;
    std::shared_ptr<HostAppAccessibility::Observation> observation;
};

TEST_F(HostAppAccessibilityActTest, APressAndAWriteGoThroughAccessibilityAndReportTheirDelivery) {
    // The reply tells how the press was sent and that the result still has to be checked; it does
    // not claim that the press had an effect.
    EXPECT_EQ(press(button), (nlohmann::json{{"applied", 1}, {"delivery", "accessibility"}, {"focusChanged", false},
                                             {"verificationRequired", true}}));
    EXPECT_EQ(setValue(field, "world")["applied"], 1);
    EXPECT_EQ(ax->copyAttribute(field, "AXValue"), platform::AccessibilityValue(std::string("world")));
    // Without "action" (or with one that is no text) a press is "AXPress".
    press(button);
    backend.apply({{"elementId", idOf(button)}, {"kind", "press"}, {"action", 7}}, *target, *observation);
    // Three equal entries: the press at the top, the one without an action and the one whose
    // action is a number. Writing a value is not recorded as a performed action.
    const std::vector<std::pair<std::int64_t, std::string>> pressed(
        3, {testing::FakeAccessibility::nodeOf(button), "AXPress"});
    EXPECT_EQ(ax->performed(), pressed);
}

TEST_F(HostAppAccessibilityActTest, OnlyTheElementAsObservedCanBeActedOn) {
    EXPECT_EQ(errorOf([&] { press(label); }), "element_not_observed");  // a read-only record
    // A missing id, an id that is a number and a request that is no object are all answered with
    // the same code, instead of letting a JSON type error escape.
    EXPECT_EQ(errorOf([&] { backend.apply({{"kind", "press"}}, *target, *observation); }), "element_not_observed");
    EXPECT_EQ(errorOf([&] { backend.apply({{"elementId", 5}, {"kind", "press"}}, *target, *observation); }),
              "element_not_observed");
    EXPECT_EQ(errorOf([&] { backend.apply(nlohmann::json::array(), *target, *observation); }), "element_not_observed");

    // Typing changes the field's value digest: the button still works, the field's old id does not.
    setValue(field, "typed");
    press(button);
    // The signature still holds the digest of "hello" while the field now reads "typed". A second
    // write therefore needs a new observation, even though the first was made by the same caller.
    EXPECT_EQ(errorOf([&] { setValue(field, "again"); }), "element_changed");

    // The window's title changes: the target still holds, but nothing under it is as observed.
    observation = observe(*target);
    ax->set(window, "AXTitle", std::string("Renamed"));
    // A window target is not bound to its title, so it survives the renaming. What refuses the two
    // actions is the title in the stamp of their scope.
    ASSERT_TRUE(backend.validate(*target));
    EXPECT_EQ(errorOf([&] { press(button); }), "element_changed");
    EXPECT_EQ(errorOf([&] { setValue(field, "x"); }), "element_changed");
    // The target itself is what went stale when its application relaunched.
    apps->setApplications({application(10, "com.example", "Example", 7000)});
    // The title still differs from the one observed, so the element would be refused too. Getting
    // this code shows that the target is checked before the element.
    EXPECT_EQ(errorOf([&] { press(button); }), "target_changed");
}

TEST_F(HostAppAccessibilityActTest, AnElementThatLeftTurnedSecureOrChangedItsTextIsRefused) {
    // Each change gets a button of its own, so one row cannot cause the refusal expected of
    // another. The window's title stays as it was, which keeps their common scope intact.
    const std::pair<const char*, std::function<void(const AccessibilityElement&)>> changes[] = {
        {"removed", [&](const auto& element) { ax->remove(element); }},
        {"secure", [&](const auto& element) { ax->set(element, "AXSubrole", std::string("AXSecureTextField")); }},
        {"retitled", [&](const auto& element) { ax->set(element, "AXTitle", std::string("Cancel")); }},
        {"new value", [&](const auto& element) { ax->set(element, "AXValue", std::string("1")); }},
        {"parent unreadable", [&](const auto& element) { ax->fail(element, "AXParent", AccessibilityStatus::noValue); }},
    };
    std::vector<AccessibilityElement> buttons;
    for (const auto& change : changes) {
        buttons.push_back(ax->add(window, "AXButton", {{"AXTitle", std::string(change.first)}}, {"AXPress"}));
    }
    // Taken once, after all the buttons are there and before any is changed, so each signature
    // shows its button as it was created.
    observation = observe(*target);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const std::string id = idOf(buttons[i]);
        changes[i].second(buttons[i]);
        EXPECT_EQ(errorOf([&] { backend.apply({{"elementId", id}, {"kind", "press"}}, *target, *observation); }),
                  "element_changed")
            << changes[i].first;
    }
    // All five refusals came before anything was sent to an element.
    EXPECT_TRUE(ax->performed().empty());
}

TEST_F(HostAppAccessibilityActTest, AWebAreaWhoseAddressChangedRefusesEverythingBelowIt) {
    const auto area = ax->add(window, "AXWebArea", {{"AXURL", AccessibilityURL{"https://a.example/"}}});
    const auto link = ax->add(area, "AXLink", {{"AXTitle", std::string("More")}}, {"AXPress"});
    observation = observe(*target);
    ax->set(area, "AXURL", AccessibilityURL{"https://b.example/"});
    // The link itself is unchanged. Its scope includes the web area, whose stamp follows the
    // address, so a link that looks the same on a new page cannot be pressed with an old id.
    EXPECT_EQ(errorOf([&] { press(link); }), "element_changed");
    press(button);  // outside the page
}

TEST_F(HostAppAccessibilityActTest, DisabledElementsAndUnknownKindsAreRefusedBeforeAnything) {
    ax->set(button, "AXEnabled", false);
    EXPECT_EQ(errorOf([&] { press(button); }), "element_disabled");
    // A failed or non-boolean read lets the action go on.
    ax->set(button, "AXEnabled", std::string("no"));
    // Only a clear false refuses. Text in place of a boolean, and the failed read after it, are
    // not taken to mean disabled.
    press(button);
    ax->fail(button, "AXEnabled", AccessibilityStatus::cannotComplete);
    press(button);

    // The null row stands for a request without the key; the others are an unknown word and a
    // value that is not text.
    for (const nlohmann::json& kind : {nlohmann::json("click"), nlohmann::json(1), nlohmann::json()}) {
        nlohmann::json request = {{"elementId", idOf(button)}};
        if (!kind.is_null()) request["kind"] = kind;
        EXPECT_EQ(errorOf([&] { backend.apply(request, *target, *observation); }), "background_action_required")
            << kind.dump();
    }
    // The two presses let through above. The refusal for being disabled and the three bad kinds
    // sent nothing.
    EXPECT_EQ(ax->performed().size(), 2U);
}

TEST_F(HostAppAccessibilityActTest, APressNeedsAnAllowedActionOfferedThenAndNow) {
    EXPECT_EQ(press(button, std::string("AXShowMenu"))["applied"], 1);
    // Offered now, but not recorded: outside the allowed table.
    EXPECT_EQ(errorOf([&] { press(button, std::string("AXRaise")); }), "background_action_unsupported");
    // Never offered by this button, neither when observed nor now.
    EXPECT_EQ(errorOf([&] { press(button, std::string("AXIncrement")); }), "background_action_unsupported");
    ax->setActions(button, {"AXPress"});
    // The reverse of a late offer: AXShowMenu was recorded, but the button has since stopped
    // offering it, so the live list is consulted as well as the record.
    EXPECT_EQ(errorOf([&] { press(button, std::string("AXShowMenu")); }), "background_action_unsupported");
    // Offered now but not at observation time.
    ax->setActions(button, {"AXPress", "AXShowMenu", "AXCancel"});
    EXPECT_EQ(errorOf([&] { press(button, std::string("AXCancel")); }), "background_action_unsupported");
    // Just the first press went out.
    EXPECT_EQ(ax->performed().size(), 1U);
}

TEST_F(HostAppAccessibilityActTest, AValueIsWrittenUpToItsLengthLimitToWhatWasAndIsSettable) {
    const std::string longest(16384, 'a');
    setValue(field, longest);
    EXPECT_EQ(ax->copyAttribute(field, "AXValue"), platform::AccessibilityValue(longest));
    // The write changed the value's digest. With the old observation the next call would end in
    // "element_changed" and never get to the length limit, which lets 16384 through and stops
    // 16385.
    observation = observe(*target);
    EXPECT_EQ(errorOf([&] { setValue(field, std::string(16385, 'b')); }), "background_action_unsupported");
    // Characters, not bytes: 16,384 accented letters of two code points each are written.
    std::string accented;
    // Each turn adds an "e" and a combining accent, three bytes that make one visible character.
    // The text comes to 49,152 bytes and 32,768 code points but just 16,384 characters, which is
    // exactly the limit.
    for (int i = 0; i < 16384; ++i) accented += "e\xCC\x81";
    setValue(field, accented);

    observation = observe(*target);
    EXPECT_EQ(errorOf([&] { setValue(field, 5); }), "background_action_unsupported");
    // A missing value is refused like one of the wrong type, and is not taken as a wish to clear
    // the field.
    EXPECT_EQ(errorOf([&] { backend.apply({{"elementId", idOf(field)}, {"kind", "set_value"}}, *target, *observation); }),
              "background_action_unsupported");
    // Settable now, but not when observed.
    ax->setSettable(button, "AXValue", true);
    // The value has to be settable both in the record and at this moment. The button fails on the
    // first count and the field, two lines below, on the second.
    EXPECT_EQ(errorOf([&] { setValue(button, "x"); }), "background_action_unsupported");
    ax->setSettable(field, "AXValue", false);
    EXPECT_EQ(errorOf([&] { setValue(field, "x"); }), "background_action_unsupported");
}

TEST_F(HostAppAccessibilityActTest, OnlyATimedOutCallLeavesTheResultUnknown) {
    // After a time-out the application may have carried out the action or not, so the caller must
    // not read it as a plain refusal. The other two statuses mean that nothing was done.
    const std::pair<AccessibilityStatus, const char*> cases[] = {
        {AccessibilityStatus::cannotComplete, "result_unknown"},
        {AccessibilityStatus::failure, "background_action_unsupported"},
        {AccessibilityStatus::invalidElement, "background_action_unsupported"},
    };
    // One observation can serve all the rows, because a refused write leaves the field as it was
    // and its digest still matches.
    for (const auto& [status, code] : cases) {
        ax->refuse(button, status);
        ax->refuse(field, status);
        EXPECT_EQ(errorOf([&] { press(button); }), code);
        EXPECT_EQ(errorOf([&] { setValue(field, "x"); }), code);
    }
}

TEST_F(HostAppAccessibilityActTest, FocusChangedComparesTheFrontmostProcessBeforeAndAfter) {
    apps->setApplications({application(10, "com.example", "Example"), application(20, "com.other", "Other")});
    // Another application is in front while the button of pid 10 is pressed, which is the ordinary
    // case for input in the background.
    apps->activate(20);
    EXPECT_EQ(press(button)["focusChanged"], false);
    // Runs once the press has been performed and brings pid 10 to the front, as a program that
    // raises itself would. It stays installed for the rest of the test.
    ax->afterPerform = [&](std::int64_t, const std::string&) { apps->activate(10); };
    EXPECT_EQ(press(button)["focusChanged"], true);
    EXPECT_EQ(press(button)["focusChanged"], false);  // already in front
    // None in front before, one after.
    apps->activate(99);
    // No listed application has pid 99, so there is no process in front to compare with; a change
    // from none to pid 10 still counts.
    EXPECT_EQ(press(button)["focusChanged"], true);
}

class HostAppAccessibilityExpectTest : public HostAppAccessibilityActTest {
protected:
    // Checks a statement against the shared target and observation. An element is named either by
    // an id from that observation or by a text to search for in the live tree.
    HostAppExpectReading evaluate(HostAppExpect::Field field, HostAppExpect::Match match,
                                  std::optional<std::string> elementId, std::optional<std::string> query = std::nullopt) {
        HostAppExpect expect;
        expect.elementId = std::move(elementId);
        expect.query = std::move(query);
        expect.field = field;
        expect.match = std::move(match);
        return backend.evaluate(expect, *target, observation.get());
    }
    // Whether the text search finds an element: an element that is there is not absent.
    bool found(const std::string& query) {
        // Asks whether the element is absent and turns the answer round. An unknown reading gives
        // false too, so a false result covers a search that was cut short as well as one that
        // found nothing.
        return evaluate(HostAppExpect::Field::exists, HostAppExpect::Absent{}, std::nullopt, query) ==
               HostAppExpectReading::notMet;
    }

    using Field = HostAppExpect::Field;
    using Equals = HostAppExpect::Equals;
    using Contains = HostAppExpect::Contains;
    using Absent = HostAppExpect::Absent;
    static constexpr auto met = HostAppExpectReading::met;
    static constexpr auto notMet = HostAppExpectReading::notMet;
    static constexpr auto unknown = HostAppExpectReading::unknown;
};

TEST_F(HostAppAccessibilityExpectTest, AnElementNoLongerThereMeetsOnlyStatementsOfAbsence) {
    const std::string id = idOf(button);
    ax->remove(button);
    // For a missing element "exists" reads as the text "false", matched with its case, and Absent
    // is met for the fields tried here. No other comparison is: a value expected to equal "false"
    // is not met just because there is no value.
    const std::tuple<Field, HostAppExpect::Match, HostAppExpectReading> cases[] = {
        {Field::exists, Equals{"false"}, met},   {Field::exists, Equals{"true"}, notMet},
        {Field::exists, Absent{}, met},          {Field::title, Absent{}, met},
        {Field::value, Contains{"OK"}, notMet},  {Field::value, Equals{"false"}, notMet},
        {Field::exists, Equals{"False"}, notMet},
    };
    for (const auto& [field, match, reading] : cases) {
        EXPECT_EQ(evaluate(field, match, id), reading) << wireText(field) << " " << match.index();
    }
    // An element whose role reads empty counts as gone; so does an expectation naming nothing.
    ax->set(field, "AXRole", std::string());
    EXPECT_EQ(evaluate(Field::exists, Equals{"false"}, idOf(field)), met);
    EXPECT_EQ(evaluate(Field::exists, Absent{}, std::nullopt), met);
}

TEST_F(HostAppAccessibilityExpectTest, FieldsAreReadAsTextAndComparedExactly) {
    // Changed after the observation, which would make apply refuse the button. evaluate reads it
    // all the same, since seeing what has changed is its purpose.
    ax->set(button, "AXValue", std::string("Ready now"));
    const std::tuple<Field, HostAppExpect::Match, HostAppExpectReading> cases[] = {
        {Field::title, Equals{"OK"}, met},          {Field::title, Equals{"ok"}, notMet},
        {Field::value, Contains{"dy n"}, met},      {Field::value, Contains{"ready"}, notMet},
        {Field::exists, Equals{"true"}, met},       {Field::exists, Absent{}, notMet},
        {Field::selected, Equals{"true"}, unknown},  // a button with neither "AXSelected" nor a selection value
    };
    for (const auto& [field, match, reading] : cases) {
        EXPECT_EQ(evaluate(field, match, idOf(button)), reading) << wireText(field) << " " << match.index();
    }
    ax->set(button, "AXSelected", true);
    // A plain AXSelected attribute settles the reading for an element whose role has no selection
    // value of its own.
    EXPECT_EQ(evaluate(Field::selected, Equals{"true"}, idOf(button)), met);
}

TEST_F(HostAppAccessibilityExpectTest, ASelectionIsReadFromACheckboxsNumericValue) {
    // The four boxes cover the ways to read a state: integer 1 is selected and 0.0 is not, while
    // the text "1" and a failed read say nothing certain and give unknown rather than false.
    const auto box = ax->add(window, "AXCheckBox", {{"AXValue", platform::AccessibilityNumber{std::int64_t{1}}}}, {"AXPress"});
    const auto radio = ax->add(window, "AXRadioButton", {{"AXValue", platform::AccessibilityNumber{0.0}}});
    const auto odd = ax->add(window, "AXCheckBox", {{"AXValue", std::string("1")}});
    const auto broken = ax->add(window, "AXCheckBox");
    ax->fail(broken, "AXValue", AccessibilityStatus::cannotComplete);
    // The new boxes have no ids in the observation made by SetUp, so it has to be replaced before
    // they can be named.
    observation = observe(*target);
    EXPECT_EQ(evaluate(Field::selected, Equals{"true"}, idOf(box)), met);
    EXPECT_EQ(evaluate(Field::selected, Equals{"false"}, idOf(radio)), met);
    EXPECT_EQ(evaluate(Field::selected, Equals{"true"}, idOf(odd)), unknown);
    EXPECT_EQ(evaluate(Field::selected, Equals{"true"}, idOf(broken)), unknown);
}

TEST_F(HostAppAccessibilityExpectTest, DoubtsReadUnknown) {
    const auto secure = ax->add(window, "AXTextField",
                                {{"AXSubrole", std::string("AXSecureTextField")}, {"AXValue", std::string("hunter2")}});
    observation = observe(*target);
    // The value of a secure field is neither confirmed nor denied. Even the right text gets
    // unknown, or else a caller could find the secret by trying.
    EXPECT_EQ(evaluate(Field::value, Absent{}, idOf(secure)), unknown);
    EXPECT_EQ(evaluate(Field::value, Equals{"hunter2"}, idOf(secure)), unknown);
    // Protection covers the value alone. The title can still be compared, and an absent one reads
    // as empty text.
    EXPECT_EQ(evaluate(Field::title, Equals{""}, idOf(secure)), met);

    // An id the observation does not hold, no observation, one with nothing readable, another backend's.
    EXPECT_EQ(evaluate(Field::exists, Absent{}, std::string("NOT-AN-ID")), unknown);
    HostAppExpect expect;
    expect.elementId = idOf(button);
    EXPECT_EQ(backend.evaluate(expect, *target, nullptr), unknown);
    // The right type but with empty maps, so the id cannot be found in it.
    const HostAppAccessibility::Observation empty(nlohmann::json::object(), {}, {});
    EXPECT_EQ(backend.evaluate(expect, *target, &empty), unknown);
    // An observation of the base type, without the maps of elements this backend relies on. The
    // target below is the same case on the other side; both give unknown and no failed cast.
    const HostAppControlObservation foreign(nlohmann::json::object());
    EXPECT_EQ(backend.evaluate(expect, *target, &foreign), unknown);
    const HostAppControlTarget stranger("X", nlohmann::json::object());
    EXPECT_EQ(backend.evaluate(expect, stranger, observation.get()), unknown);
    // A target that no longer validates, even for a query.
    ax->remove(window);
    // With the window gone the text is nowhere to be found, so Absent would be met if the search
    // were run. The stale target has to be noticed first, because absence in a lost window proves
    // nothing.
    EXPECT_EQ(evaluate(Field::exists, Absent{}, std::nullopt, std::string("OK")), unknown);
}

TEST_F(HostAppAccessibilityExpectTest, TheSearchFoldsCaseAndPassesOverSecureSubtrees) {
    EXPECT_TRUE(found("ok"));  // "OK"
    EXPECT_TRUE(found("HELLO"));  // by value
    ax->set(label, "AXIdentifier", std::string("name-label"));
    EXPECT_TRUE(found("NAME-LABEL"));
    // Differs from the query of an observation, where "axbutton" does find buttons by their role.
    EXPECT_FALSE(found("AXButton"));  // roles are not searched
    EXPECT_FALSE(found("missing"));

    const auto secure = ax->add(window, "AXTextField", {{"AXSubrole", std::string("AXSecureTextField")}});
    ax->add(secure, "AXStaticText", {{"AXTitle", std::string("Hidden match")}});
    // As in an observation, nothing below a secure element is visited, so its contents cannot be
    // found by their text.
    EXPECT_FALSE(found("hidden"));
    // The search folds case; the comparison after it does not.
    EXPECT_EQ(evaluate(Field::title, Contains{"ok"}, std::nullopt, std::string("ok")), notMet);
    EXPECT_EQ(evaluate(Field::title, Contains{"OK"}, std::nullopt, std::string("ok")), met);
}

TEST_F(HostAppAccessibilityExpectTest, TheSearchExaminesAtMost1500ElementsBreadthFirst) {
    // Breadth first: the window, its button, field and label, 4 groups, then 400 children of each group
    // (the 401st are never queued).
    std::vector<AccessibilityElement> groups;
    for (int i = 0; i < 4; ++i) groups.push_back(ax->add(window, "AXGroup"));
    std::vector<std::vector<AccessibilityElement>> leaves(4);
    for (int g = 0; g < 4; ++g) {
        // One more than the 400 children taken from a single parent, to have a child that is never
        // reached.
        for (int i = 0; i < 401; ++i) leaves[g].push_back(ax->add(groups[g], "AXStaticText"));
    }
    // 8 + 3 * 400 = 1208 come before the last group's children: its child k is examined as number 1209 + k.
    const auto alone = [&](const AccessibilityElement& element) {
        for (const auto& group : leaves) {
            // Sets the title of every leaf, so the text stands in one place at most and leftovers
            // from the call before are wiped.
            for (const auto& leaf : group) ax->set(leaf, "AXTitle", std::string(leaf == element ? "needle" : ""));
        }
        return found("needle");
    };
    // Children are counted from 0, so 1209 + 291 = 1500, the last element examined; the next one
    // makes 1501.
    EXPECT_TRUE(alone(leaves[3][291]));   // the 1500th
    EXPECT_FALSE(alone(leaves[3][292]));  // the 1501st
    // Would be examined early if counted by the total, but it is its group's 401st child, so the
    // limit for a single parent keeps it out.
    EXPECT_FALSE(alone(leaves[0][400]));

    // And for at most a second of reads.
    EXPECT_TRUE(alone(leaves[2][10]));
    // Each call now costs a millisecond. The text stands at number 8 + 800 + 11 = 819 and was
    // found a moment ago with the clock at rest; now the second is used up before the search gets
    // there.
    ax->beforeCall = [this] { clock.advance(std::chrono::milliseconds(1)); };
    EXPECT_FALSE(found("needle"));
}

}  // namespace
}  // namespace lumorra::host
