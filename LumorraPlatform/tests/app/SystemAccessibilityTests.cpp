#include "LumorraPlatform/app/SystemAccessibility.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraPlatform/app/SystemRunningApplications.h"
#include "LumorraPlatform/testing/system/AccessibleTestDesktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace lumorra::platform {
namespace {

using namespace std::chrono_literals;

std::string text(const AccessibilityValue& value) {
    const auto* string = std::get_if<std::string>(&value);
    return string ? *string : "<not text>";
}

// The first element below `from` (depth first) whose role is `role`.
std::optional<AccessibilityElement> find(Accessibility& ax, const AccessibilityElement& from, const std::string& role,
                                         int depth = 0) {
    if (text(ax.copyAttribute(from, "AXRole")) == role) return from;
    if (depth > 12) return std::nullopt;
    const auto children = ax.copyAttribute(from, "AXChildren");
    if (const auto* list = std::get_if<AccessibilityElementList>(&children)) {
        for (const auto& child : *list) {
            if (auto found = find(ax, child, role, depth + 1)) return found;
        }
    }
    return std::nullopt;
}

// The desktop window's program, once it is on the bus; none if it never comes.
AccessibilityElement windowProgram(Accessibility& ax, const testing::AccessibleTestDesktop& desktop) {
    AccessibilityElement app;
    const bool found = testing::eventually(
        [&] {
            app = ax.applicationElement(desktop.windowPid);
            return text(ax.copyAttribute(app, "AXRole")) == "AXApplication";
        },
        30s);
    return found ? app : AccessibilityElement();
}

// The desktop with its window's program on the bus: one desktop for the process (libatspi connects to
// the accessibility bus once), a fresh window for each test.
class SystemAccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop.skipReason.empty()) LUMORRA_MISSING_REAL_PART(desktop.skipReason);
        ASSERT_TRUE(desktop.freshWindow()) << desktop.skipReason;
        ASSERT_TRUE(ax.isProcessTrusted());
        app = windowProgram(ax, desktop);
        ASSERT_TRUE(app);
    }

    testing::AccessibleTestDesktop& desktop = testing::AccessibleTestDesktop::shared();
    SystemAccessibility ax;  // after the desktop, which points the process at its bus
    AccessibilityElement app;
};

TEST_F(SystemAccessibilityTest, AGtkWindowIsReadAndDrivenOverTheBus) {
    EXPECT_EQ(ax.applicationElement(desktop.windowPid), app);  // equal by bus name and path
    EXPECT_EQ(text(ax.copyAttribute(app, "AXTitle")), "lumorra-probe");
    EXPECT_EQ(ax.setMessagingTimeout(app, 0.15), AccessibilityStatus::success);
    // The time-out is the whole process's: a generous one keeps a loaded machine from failing the reads below.
    EXPECT_EQ(ax.setMessagingTimeout(app, 10), AccessibilityStatus::success);
    EXPECT_EQ(ax.setMessagingTimeout(app, -1), AccessibilityStatus::illegalArgument);

    const auto windows = ax.copyAttribute(app, "AXWindows");
    const auto* list = std::get_if<AccessibilityElementList>(&windows);
    ASSERT_TRUE(list && list->size() == 1U);
    const AccessibilityElement window = list->front();
    EXPECT_EQ(text(ax.copyAttribute(window, "AXRole")), "AXWindow");
    EXPECT_EQ(text(ax.copyAttribute(window, "AXTitle")), "Lumorra probe");
    EXPECT_EQ(ax.copyAttribute(window, "AXParent"), AccessibilityValue(app));
    EXPECT_TRUE(std::holds_alternative<AccessibilityPoint>(ax.copyAttribute(window, "AXPosition")));
    const auto size = ax.copyAttribute(window, "AXSize");
    ASSERT_TRUE(std::holds_alternative<AccessibilitySize>(size));
    EXPECT_GT(std::get<AccessibilitySize>(size).width, 0);

    const auto button = find(ax, window, "AXButton");
    ASSERT_TRUE(button.has_value());
    EXPECT_EQ(text(ax.copyAttribute(*button, "AXTitle")), "Press me");
    EXPECT_EQ(ax.copyAttribute(*button, "AXEnabled"), AccessibilityValue(true));
    const auto actions = ax.actionNames(*button);
    ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(actions));
    EXPECT_EQ(std::get<std::vector<std::string>>(actions), std::vector<std::string>{"AXPress"});
    EXPECT_EQ(ax.isAttributeSettable(*button, "AXValue"), (std::variant<AccessibilityStatus, bool>(false)));
    EXPECT_EQ(ax.performAction(*button, "AXPress"), AccessibilityStatus::success);
    EXPECT_EQ(desktop.windowOutput(10s), "pressed");
    EXPECT_EQ(ax.performAction(*button, "AXConfirm"), AccessibilityStatus::actionUnsupported);

    const auto entry = find(ax, window, "AXTextField");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(text(ax.copyAttribute(*entry, "AXValue")), "typed");
    EXPECT_EQ(ax.isAttributeSettable(*entry, "AXValue"), (std::variant<AccessibilityStatus, bool>(true)));
    EXPECT_EQ(ax.setAttribute(*entry, "AXValue", std::string("changed")), AccessibilityStatus::success);
    EXPECT_EQ(text(ax.copyAttribute(*entry, "AXValue")), "changed");
    EXPECT_EQ(ax.copyAttribute(*entry, "AXSubrole"), AccessibilityValue(AccessibilityStatus::noValue));
    // The entry's window is the frame it sits in; both belong to the window's program; a GTK frame shows no document.
    EXPECT_EQ(ax.copyAttribute(*entry, "AXWindow"), AccessibilityValue(window));
    EXPECT_EQ(ax.processIdentifier(*entry), (std::variant<AccessibilityStatus, std::int32_t>(desktop.windowPid)));
    EXPECT_EQ(ax.processIdentifier(window), (std::variant<AccessibilityStatus, std::int32_t>(desktop.windowPid)));
    EXPECT_FALSE(std::holds_alternative<std::string>(ax.copyAttribute(window, "AXDocument")));
    EXPECT_EQ(ax.copyAttribute(app, "AXWindow"), AccessibilityValue(AccessibilityStatus::noValue));

    // The selection (or caret) in UTF-16 units, and the selected text replaced there.
    ASSERT_EQ(ax.setAttribute(*entry, "AXValue", std::string("\U0001F600ab")), AccessibilityStatus::success);
    EXPECT_EQ(ax.isAttributeSettable(*entry, "AXSelectedText"), (std::variant<AccessibilityStatus, bool>(true)));
    const auto selection = ax.copyAttribute(*entry, "AXSelectedTextRange");
    ASSERT_TRUE(std::holds_alternative<AccessibilityRange>(selection));
    const auto range = std::get<AccessibilityRange>(selection);
    const auto byteOf = [](std::int64_t units) -> std::size_t { return units <= 0 ? 0 : units <= 2 ? 4 : units + 2; };
    ASSERT_TRUE(range.location == 0 || (range.location >= 2 && range.location + range.length <= 4));
    const std::string before = "\U0001F600ab";
    EXPECT_EQ(ax.setAttribute(*entry, "AXSelectedText", std::string("\u00E9\U0001F44D")), AccessibilityStatus::success);
    EXPECT_EQ(text(ax.copyAttribute(*entry, "AXValue")), before.substr(0, byteOf(range.location)) + "\u00E9\U0001F44D" +
                                                         before.substr(byteOf(range.location + range.length)));
    EXPECT_EQ(ax.copyAttribute(*entry, "AXNoSuchThing"), AccessibilityValue(AccessibilityStatus::attributeUnsupported));

    // A program that is not on the bus: a handle whose reads fail.
    EXPECT_EQ(ax.copyAttribute(ax.applicationElement(999999), "AXRole"),
              AccessibilityValue(AccessibilityStatus::invalidElement));

    // The running programs: the managed window's owner, named by its accessible name, and frontmost.
    SystemRunningApplications running(desktop.display, std::shared_ptr<Accessibility>(&ax, [](Accessibility*) {}));
    EXPECT_TRUE(running.runningApplications().empty());  // no window manager lists it yet
    std::mutex lock;
    std::vector<RunningApplicationInfo> activations;
    const auto watch = running.observeActivation([&](const RunningApplicationInfo& app) {
        std::scoped_lock hold(lock);
        activations.push_back(app);
    });
    ASSERT_TRUE(desktop.manageWindow());
    ASSERT_TRUE(testing::eventually([&] {
        std::scoped_lock hold(lock);
        return !activations.empty();
    }));
    {
        std::scoped_lock hold(lock);
        EXPECT_EQ(activations.at(0).pid, desktop.windowPid);
        EXPECT_EQ(activations.at(0).localizedName, "Lumorra-probe");  // WM_CLASS: notices do not use the bus
    }
    const auto applications = running.runningApplications();
    ASSERT_EQ(applications.size(), 1U);
    EXPECT_EQ(applications[0].pid, desktop.windowPid);
    EXPECT_EQ(applications[0].localizedName, "lumorra-probe");
    EXPECT_EQ(applications[0].activationPolicy, ActivationPolicy::regular);
    EXPECT_EQ(applications[0].bundleIdentifier, running.bundleIdentifier(desktop.windowPid));
    EXPECT_EQ(applications[0].executableURL, applications[0].bundleIdentifier);
    ASSERT_TRUE(applications[0].launchDate.has_value());
    EXPECT_LE(*applications[0].launchDate, std::chrono::system_clock::now());
    EXPECT_EQ(running.runningApplications(), applications);  // the launch date reads the same every time
    const auto front = running.frontmostApplication();
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->pid, desktop.windowPid);

    // Activated, the window is the application's focused window, and its focused widget is found below it.
    EXPECT_TRUE(testing::eventually([&] { return ax.copyAttribute(app, "AXFocusedWindow") == AccessibilityValue(window); },
                                    30s));
    const auto focused = ax.copyAttribute(app, "AXFocusedUIElement");
    ASSERT_TRUE(std::holds_alternative<AccessibilityElement>(focused));
    const auto focusedRole = text(ax.copyAttribute(std::get<AccessibilityElement>(focused), "AXRole"));
    EXPECT_TRUE(focusedRole == "AXButton" || focusedRole == "AXTextField") << focusedRole;
    EXPECT_EQ(ax.copyAttribute(window, "AXFocusedWindow"), AccessibilityValue(AccessibilityStatus::attributeUnsupported));
}

TEST_F(SystemAccessibilityTest, TheEntrysSelectionIsSetInUtf16Units) {
    EXPECT_EQ(ax.setMessagingTimeout(app, 10), AccessibilityStatus::success);
    const auto windows = ax.copyAttribute(app, "AXWindows");
    const auto* list = std::get_if<AccessibilityElementList>(&windows);
    ASSERT_TRUE(list && list->size() == 1U);
    const auto entry = find(ax, list->front(), "AXTextField");
    const auto button = find(ax, list->front(), "AXButton");
    ASSERT_TRUE(entry && button);
    using Settable = std::variant<AccessibilityStatus, bool>;
    EXPECT_EQ(ax.isAttributeSettable(*entry, "AXSelectedTextRange"), Settable(true));
    EXPECT_EQ(ax.isAttributeSettable(*button, "AXSelectedTextRange"), Settable(false));

    // "é👍ab": the emoji is units 1 and 2, characters 1 only.
    ASSERT_EQ(ax.setAttribute(*entry, "AXValue", std::string("\u00E9\U0001F44Dab")), AccessibilityStatus::success);
    struct Case {
        AccessibilityRange range;
        AccessibilityStatus status;
    };
    const Case cases[] = {
        {{1, 2}, AccessibilityStatus::success},
        {{4, 0}, AccessibilityStatus::success},  // a caret
        {{2, 1}, AccessibilityStatus::illegalArgument},  // inside the emoji
        {{3, 3}, AccessibilityStatus::illegalArgument},  // past the end
        {{-1, 1}, AccessibilityStatus::illegalArgument},
    };
    for (const auto& c : cases) {
        const auto before = ax.copyAttribute(*entry, "AXSelectedTextRange");
        EXPECT_EQ(ax.setAttribute(*entry, "AXSelectedTextRange", c.range), c.status) << c.range.location;
        EXPECT_EQ(ax.copyAttribute(*entry, "AXSelectedTextRange"),
                  c.status == AccessibilityStatus::success ? AccessibilityValue(c.range) : before)
            << c.range.location;
    }
    EXPECT_EQ(ax.setAttribute(*entry, "AXSelectedTextRange", std::string("1")), AccessibilityStatus::illegalArgument);

    // A range set, then the selected text written: how an insertion is taken back.
    ASSERT_EQ(ax.setAttribute(*entry, "AXSelectedTextRange", AccessibilityRange{1, 2}), AccessibilityStatus::success);
    EXPECT_EQ(ax.setAttribute(*entry, "AXSelectedText", std::string("x")), AccessibilityStatus::success);
    EXPECT_EQ(text(ax.copyAttribute(*entry, "AXValue")), "\u00E9xab");
}

// What a registration was told, from the service's thread.
class Notices {
public:
    Accessibility::Notice recorder() {
        return [this](const AccessibilityElement& element, const std::string& notification) {
            std::scoped_lock hold(lock_);
            told_.emplace_back(element, notification);
        };
    }
    std::vector<std::pair<AccessibilityElement, std::string>> told() const {
        std::scoped_lock hold(lock_);
        return told_;
    }
    // Whether a notice of `notification` about `element` has come. Compares handles only: a call into the
    // service here would let its events through while it waits, hiding a loop that never reads them.
    bool saw(const AccessibilityElement& element, const std::string& notification) const {
        const auto all = told();
        return std::find(all.begin(), all.end(), std::pair(element, notification)) != all.end();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::pair<AccessibilityElement, std::string>> told_;
};

std::unique_ptr<Accessibility::Observer> registered(
    std::variant<AccessibilityStatus, std::unique_ptr<Accessibility::Observer>> result) {
    auto* observer = std::get_if<std::unique_ptr<Accessibility::Observer>>(&result);
    return observer ? std::move(*observer) : nullptr;
}

TEST_F(SystemAccessibilityTest, AProgramsFocusChangesAreToldUntilTheObserverGoes) {
    EXPECT_EQ(ax.setMessagingTimeout(app, 10), AccessibilityStatus::success);

    Notices notices;
    using Result = std::variant<AccessibilityStatus, std::unique_ptr<Accessibility::Observer>>;
    const auto status = [](const Result& result) {
        const auto* failed = std::get_if<AccessibilityStatus>(&result);
        return failed ? *failed : AccessibilityStatus::success;
    };
    EXPECT_EQ(status(ax.observe(ax.applicationElement(999999), "AXFocusedWindowChanged", notices.recorder())),
              AccessibilityStatus::invalidElement);
    EXPECT_EQ(status(ax.observe(app, "AXTitleChanged", notices.recorder())), AccessibilityStatus::notificationUnsupported);

    const auto windows = ax.copyAttribute(app, "AXWindows");
    const auto* list = std::get_if<AccessibilityElementList>(&windows);
    ASSERT_TRUE(list && list->size() == 1U);
    const AccessibilityElement window = list->front();
    const auto button = find(ax, window, "AXButton");
    const auto entry = find(ax, window, "AXTextField");
    ASSERT_TRUE(button && entry);

    auto windowChanges = registered(ax.observe(app, "AXFocusedWindowChanged", notices.recorder()));
    auto focusChanges = registered(ax.observe(app, "AXFocusedUIElementChanged", notices.recorder()));
    ASSERT_TRUE(windowChanges && focusChanges);

    // Activated, the window tells that it is the focused window; then each widget given the focus tells.
    ASSERT_TRUE(desktop.manageWindow());
    EXPECT_TRUE(testing::eventually([&] { return notices.saw(window, "AXFocusedWindowChanged"); }, 30s));
    ASSERT_TRUE(desktop.focus("entry"));
    EXPECT_TRUE(testing::eventually([&] { return notices.saw(*entry, "AXFocusedUIElementChanged"); }, 30s));
    ASSERT_TRUE(desktop.focus("button"));
    EXPECT_TRUE(testing::eventually([&] { return notices.saw(*button, "AXFocusedUIElementChanged"); }, 30s));
    for (const auto& [element, notification] : notices.told()) {
        EXPECT_EQ(element == window, notification == "AXFocusedWindowChanged");
    }

    // Dropped, they tell nothing more: a registration made after sees a later change, so they would have too.
    windowChanges.reset();
    focusChanges.reset();
    const auto before = notices.told().size();
    Notices later;
    auto after = registered(ax.observe(app, "AXFocusedUIElementChanged", later.recorder()));
    ASSERT_TRUE(after);
    ASSERT_TRUE(desktop.focus("entry"));
    EXPECT_TRUE(testing::eventually([&] { return later.saw(*entry, "AXFocusedUIElementChanged"); }, 30s));
    EXPECT_EQ(notices.told().size(), before);
}

}  // namespace
}  // namespace lumorra::platform
