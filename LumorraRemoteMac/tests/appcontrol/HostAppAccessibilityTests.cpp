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

Attributes frame(double x, double y, double width, double height, Attributes more = {}) {
    more.emplace("AXPosition", AccessibilityPoint{x, y});
    more.emplace("AXSize", AccessibilitySize{width, height});
    return more;
}

class HostAppAccessibilityTest : public ::testing::Test {
protected:
    std::string errorOf(const std::function<void()>& run) {
        try {
            run();
        } catch (const HostAppControlError& error) {
            return error.code();
        }
        return "no error";
    }

    std::shared_ptr<HostAppAccessibility::Target> only(const std::string& filter, const std::string& kind) {
        for (auto& target : backend.targets(filter)) {
            auto typed = std::dynamic_pointer_cast<HostAppAccessibility::Target>(target);
            if (typed->kind == kind) return typed;
        }
        ADD_FAILURE() << "no " << kind << " target";
        return nullptr;
    }

    std::shared_ptr<HostAppAccessibility::Observation> observe(const HostAppControlTarget& target,
                                                               std::optional<std::string> query = std::nullopt,
                                                               bool screenshot = false, std::int64_t maxEdge = 1000) {
        return std::dynamic_pointer_cast<HostAppAccessibility::Observation>(
            backend.observe(target, screenshot, maxEdge, query));
    }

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
    HostAppAccessibility backend{{ax, apps, windows, &clock}, std::set<std::string>{"com.example.browser", "com.example"}};
};

TEST_F(HostAppAccessibilityTest, ListingWithoutAFilterGivesOneAppTargetPerRegularApplication) {
    auto accessory = application(30, "com.example.helper", "Helper");
    accessory.activationPolicy = platform::ActivationPolicy::accessory;
    auto gone = application(40, "com.example.gone", "Gone");
    gone.terminated = true;
    apps->setApplications({application(10, "com.example.one", "One"), accessory, gone, application(20, "", "Two")});
    const auto one = ax->addApplication(10, "One");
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
        EXPECT_EQ(target->id, id->upperText());
    }
    EXPECT_NE(backend.targets(std::nullopt)[0]->id, list[0]->id);  // every listing makes new ids
    for (const auto& [node, seconds] : ax->timeouts()) EXPECT_EQ(seconds, 0.15);
}

TEST_F(HostAppAccessibilityTest, AFilterMatchesTheBundleIdNameOrPidTextExactly) {
    apps->setApplications({application(10, "com.example", "Example"), application(20, "com.other", "Other")});
    ax->addApplication(10, "Example");
    ax->addApplication(20, "Other");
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
    const auto group = ax->add(window, "AXGroup");
    ax->add(group, "AXWebArea", {{"AXTitle", std::string("First")}, {"AXURL", AccessibilityURL{"https://a.example/"}}});
    ax->add(group, "AXWebArea", {{"AXTitle", std::string("Second")}});
    const auto editor = ax->addApplication(20, "Editor");
    const auto document = ax->add(editor, "AXWindow", {{"AXTitle", std::string("Doc")}});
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
    ASSERT_EQ(list.size(), 4U);
    for (const auto& target : list) EXPECT_TRUE(backend.validate(*target)) << target->metadata.dump();

    // The page navigates: only its tab target fails.
    ax->set(area, "AXURL", AccessibilityURL{"https://b.example/"});
    EXPECT_TRUE(backend.validate(*list[1]));
    EXPECT_FALSE(backend.validate(*list[2]));

    // A closed window fails its targets, not the application's.
    ax->remove(window);
    EXPECT_TRUE(backend.validate(*list[0]));
    EXPECT_FALSE(backend.validate(*list[1]));
    EXPECT_TRUE(backend.validate(*list[3]));
    (void)other;

    // Relaunched under the same pid: every earlier target fails.
    apps->setApplications({application(10, "com.example.browser", "Browser", 2000)});
    for (const auto& target : list) EXPECT_FALSE(backend.validate(*target));
    // A replaced program under the same pid and launch date fails too.
    auto replaced = application(10, "com.example.browser", "Browser");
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
        window = ax->add(app, "AXWindow", frame(100, 50, 400, 300, {{"AXTitle", std::string("Main")}}));
    }

    std::shared_ptr<HostAppAccessibility::Target> windowTarget() { return only("Example", "window"); }

    AccessibilityElement app;
    AccessibilityElement window;
};

TEST_F(HostAppAccessibilityWalkTest, RecordsTheTreeDepthFirstWithWhatCanBeActedOn) {
    const auto button = ax->add(window, "AXButton", frame(110, 60, 80, 20, {{"AXTitle", std::string("OK")}}),
                                {"AXPress", "AXScrollToVisible", "AXShowMenu"});
    const auto field = ax->add(window, "AXTextField", {{"AXValue", std::string("hello")}, {"AXEnabled", false}});
    ax->setSettable(field, "AXValue", true);
    const auto label = ax->add(window, "AXStaticText", {{"AXValue", platform::AccessibilityNumber{std::int64_t{42}}}});
    ax->setSettable(label, "AXValue", true);  // not a settable role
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
    EXPECT_EQ(records[4]["value"], "42");
    EXPECT_EQ(records[4]["settable"], false);
    EXPECT_EQ(observation->fields["truncated"], false);
    EXPECT_EQ(observation->fields["backgroundInput"], "accessibility_only");
    EXPECT_EQ(observation->fields["capturedAt"], std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     clock.wall().time_since_epoch()).count());

    // Every record is readable; the button and the field can be acted on, with their window's stamp.
    EXPECT_EQ(observation->readable.size(), 5U);
    ASSERT_EQ(observation->elements.size(), 2U);
    const auto& pressable = observation->elements.at(records[1]["elementId"]);
    EXPECT_EQ(pressable.ax, button);
    EXPECT_EQ(pressable.signature.at("AXTitle"), "OK");
    EXPECT_EQ(pressable.signature.at("valueDigest"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");  // of empty text
    ASSERT_EQ(pressable.scope.size(), 1U);
    EXPECT_EQ(pressable.scope[0].first, window);
    EXPECT_EQ(pressable.scope[0].second, "Main:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(observation->elements.at(records[3]["elementId"]).signature.at("valueDigest"),
              "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");  // of "hello"
}

TEST_F(HostAppAccessibilityWalkTest, ASecureFieldIsProtectedAndNotWalked) {
    const auto secure = ax->add(window, "AXTextField",
                                {{"AXSubrole", std::string("AXSecureTextField")}, {"AXValue", std::string("hunter2")}},
                                {"AXPress"});
    ax->setSettable(secure, "AXValue", true);
    ax->add(secure, "AXStaticText", {{"AXTitle", std::string("inside")}});
    const auto flagged = ax->add(window, "AXGroup", {{"AXProtectedContent", true}, {"AXValue", std::string("card")}});
    ax->add(flagged, "AXStaticText", {{"AXTitle", std::string("number")}});

    const auto observation = observe(*windowTarget());
    const auto& records = observation->fields["elements"];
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
    const auto group = ax->add(window, "AXGroup", {{"AXTitle", std::string("Toolbar")}});
    ax->add(group, "AXButton", {{"AXTitle", std::string("Save Draft")}});
    ax->add(group, "AXButton", {{"AXDescription", std::string("SAVE all")}});
    ax->add(group, "AXButton", {{"AXTitle", std::string("Open")}});
    const auto hidden = ax->add(window, "AXGroup");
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
    EXPECT_EQ(deep->fields["elements"].back()["depth"], 20);
    EXPECT_EQ(deep->fields["truncated"], false);
}

TEST_F(HostAppAccessibilityWalkTest, ExactlyFourHundredRecordsWithNothingWaitingIsComplete) {
    for (int i = 0; i < 399; ++i) ax->add(window, "AXStaticText");
    const auto observation = observe(*windowTarget());
    EXPECT_EQ(observation->fields["elements"].size(), 400U);
    EXPECT_EQ(observation->fields["truncated"], false);
}

TEST_F(HostAppAccessibilityWalkTest, TheTimeBudgetEndsTheWalk) {
    for (int i = 0; i < 300; ++i) ax->add(window, "AXStaticText");
    const auto target = windowTarget();
    ax->beforeCall = [this] { clock.advance(std::chrono::milliseconds(5)); };
    const auto observation = observe(*target);
    EXPECT_LT(observation->fields["elements"].size(), 300U);
    EXPECT_GT(observation->fields["elements"].size(), 0U);
    EXPECT_EQ(observation->fields["truncated"], true);
}

TEST_F(HostAppAccessibilityWalkTest, AnElementWhoseScopeChainBreaksIsShownButNotActionable) {
    const auto group = ax->add(window, "AXGroup");
    const auto orphan = ax->add(group, "AXButton", {{"AXTitle", std::string("Lost")}}, {"AXPress"});
    ax->fail(orphan, "AXParent", AccessibilityStatus::cannotComplete);
    const auto kept = ax->add(group, "AXButton", {{"AXTitle", std::string("Kept")}}, {"AXPress"});
    const auto observation = observe(*windowTarget());
    ASSERT_EQ(observation->fields["elements"].size(), 4U);
    ASSERT_EQ(observation->elements.size(), 1U);
    EXPECT_EQ(observation->elements.begin()->second.ax, kept);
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
    EXPECT_EQ(records[2]["settable"], false);
    // Recycling gives the identity to another node: it is found where it now lives.
    ax->recycle(input, window, "AXCheckBox", {{"AXTitle", std::string("Reused")}});
    ax->set(area, "AXChildren", platform::AccessibilityElementList{});
    EXPECT_EQ(titles(observe(*windowTarget())->fields), (std::vector<std::string>{"Main@0", "@1", "Reused@1"}));
}

TEST_F(HostAppAccessibilityWalkTest, ATargetThatChangesDuringTheWalkFails) {
    for (int i = 0; i < 5; ++i) ax->add(window, "AXStaticText");
    const auto target = windowTarget();
    int calls = 0;
    ax->beforeCall = [&] {
        if (++calls == 30) apps->setApplications({application(10, "com.example", "Example", 5000)});
    };
    EXPECT_EQ(errorOf([&] { observe(*target); }), "target_changed");
}

class HostAppAccessibilityScreenshotTest : public HostAppAccessibilityWalkTest {
protected:
    void SetUp() override {
        HostAppAccessibilityWalkTest::SetUp();
        windows->windows = {entry(7, 10, "Main", 100, 50, 400, 300), entry(8, 10, "Main", 100, 50, 400, 200),
                            entry(9, 11, "Main", 100, 50, 400, 300)};
        // Twice the window's size in pixels: the left half red, the right half blue.
        platform::BGRAPicture picture{800, 600, 800 * 4, {}};
        for (int y = 0; y < 600; ++y) {
            for (int x = 0; x < 800; ++x) {
                const std::uint8_t bgra[4] = {static_cast<std::uint8_t>(x < 400 ? 0 : 255), 0,
                                              static_cast<std::uint8_t>(x < 400 ? 255 : 0), 255};
                picture.pixels.insert(picture.pixels.end(), bgra, bgra + 4);
            }
        }
        windows->windowsImage = picture;
    }

    static platform::PlatformDictionary entry(std::int64_t number, std::int64_t pid, std::string name, double x, double y,
                                              double width, double height) {
        return {{"kCGWindowNumber", number},      {"kCGWindowOwnerPID", pid},     {"kCGWindowName", std::move(name)},
                {"kCGWindowBounds.X", x},         {"kCGWindowBounds.Y", y},       {"kCGWindowBounds.Width", width},
                {"kCGWindowBounds.Height", height}};
    }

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
    EXPECT_EQ(fields["width"], 400);
    EXPECT_EQ(fields["height"], 300);
    EXPECT_EQ(fields["imageScope"], "window");
    const auto jpeg = core::base64Decode(fields["jpegBase64"].get<std::string>());
    ASSERT_TRUE(jpeg.has_value());
    const auto image = testing_pictures::decodedJpeg(*jpeg, "app-window.jpg");
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 400);
    const auto calls = windows->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "imageOfWindows"), calls.end());
}

TEST_F(HostAppAccessibilityScreenshotTest, TheReasonsAScreenshotCannotBeMade) {
    EXPECT_EQ(reason(*only("Example", "app")), "select_a_window");

    // Two windows of the same title and frame.
    windows->windows.push_back(entry(12, 10, "Main", 100.5, 50, 400, 300));
    EXPECT_EQ(reason(*windowTarget()), "window_image_unavailable");
    windows->windows.pop_back();

    windows->windowsImage.reset();
    EXPECT_EQ(reason(*windowTarget()), "window_image_unavailable");

    windows->preflight = false;
    EXPECT_EQ(reason(*windowTarget()), "screen_recording_required");

    // A window without a frame.
    windows->preflight = true;
    ax->fail(window, "AXSize", AccessibilityStatus::noValue);
    EXPECT_EQ(reason(*windowTarget()), "select_a_window");
}

TEST_F(HostAppAccessibilityScreenshotTest, ATabIsCutOutOfItsWindow) {
    // The right half of the window.
    const auto area = ax->add(window, "AXWebArea", frame(300, 50, 200, 300, {{"AXURL", AccessibilityURL{""}}}));
    const auto tab = only("Example", "tab");
    const auto fields = observe(*tab, std::nullopt, true, 1000)->fields;
    ASSERT_TRUE(fields.contains("jpegBase64")) << fields.dump();
    EXPECT_EQ(fields["width"], 400);
    EXPECT_EQ(fields["height"], 600);
    EXPECT_EQ(fields["imageScope"], "tab");
    const auto image = testing_pictures::decodedJpeg(*core::base64Decode(fields["jpegBase64"].get<std::string>()),
                                                     "app-tab.jpg");
    ASSERT_TRUE(image.has_value());
    const std::uint8_t* middle = image->rgb.data() + (300 * 400 + 200) * 3;
    EXPECT_LT(middle[0], 40);  // blue, not red
    EXPECT_GT(middle[2], 200);

    // A web area reaching outside its window; one without pixels.
    ax->set(area, "AXSize", AccessibilitySize{400, 300});
    EXPECT_EQ(reason(*tab), "tab_bounds_unavailable");
    ax->set(area, "AXSize", AccessibilitySize{0, 0});
    EXPECT_EQ(reason(*tab), "tab_crop_unavailable");
}

}  // namespace
}  // namespace lumorra::host
