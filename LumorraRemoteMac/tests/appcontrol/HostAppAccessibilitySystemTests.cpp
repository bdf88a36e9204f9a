/*
 * Drives HostAppAccessibility against a live GTK window through the system's own accessibility,
 * application and window services. SetUp puts up a fresh window, builds the backend and polls
 * until the window's process yields its two targets; one test then observes the window and the
 * other presses its button and writes its entry. Live reads can run out of time, so both tests
 * observe again until the elements they need have appeared. An action is sent with the very
 * observation its element id came from, because the backend looks the id up there.
 */
#include "LumorraRemoteMac/appcontrol/HostAppAccessibility.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraPlatform/app/SystemAccessibility.h"
#include "LumorraPlatform/app/SystemRunningApplications.h"
#include "LumorraPlatform/capture/SystemWindowServer.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraPlatform/testing/system/AccessibleTestDesktop.h"
#include "LumorraRemoteMac/appcontrol/HostAppControlError.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;

// The backend over the desktop's own services and the window's application and window targets: one
// desktop for the process, as libatspi joins one bus, and a fresh window for each test.
class HostAppAccessibilitySystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop.skipReason.empty()) LUMORRA_MISSING_REAL_PART(desktop.skipReason);
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can
        // rely on a managed window and on two targets.
        ASSERT_TRUE(desktop.freshWindow()) << desktop.skipReason;
        ASSERT_TRUE(desktop.manageWindow());
        auto ax = std::make_shared<platform::SystemAccessibility>();
        auto permissions =
            std::make_shared<testing::FixedHostPermissions>(platform::HostPermissionSnapshot{.screenRecording = true});
        // The same accessibility object serves the backend and the list of running applications.
        // The clock, which is the fourth service, is left at its default here because real time
        // has to pass.
        backend = std::make_unique<HostAppAccessibility>(HostAppAccessibility::Services{
            ax, std::make_shared<platform::SystemRunningApplications>(desktop.display, ax),
            std::make_shared<platform::SystemWindowServer>(desktop.display, permissions,
                                                           "unix:path=/nonexistent/lumorra-bus")});
        // The window registers on the accessibility bus shortly after it shows.
        testing::eventually(
            [&] {
                // A filter that is the exact pid text gives the application's target followed by
                // one for each of its windows. Each poll replaces the whole list, so the targets
                // kept are those of the last listing.
                targets = backend->targets(std::to_string(desktop.windowPid));
                return targets.size() == 2U;
            },
            30s);
        // The tests index targets 0 and 1 without looking again, so the count has to be settled
        // here.
        ASSERT_EQ(targets.size(), 2U);
    }

    testing::AccessibleTestDesktop& desktop = testing::AccessibleTestDesktop::shared();
    std::unique_ptr<HostAppAccessibility> backend;
    std::vector<std::shared_ptr<HostAppControlTarget>> targets;
};

TEST_F(HostAppAccessibilitySystemTest, AGtkWindowIsListedAndItsButtonAndEntryObserved) {
    EXPECT_EQ(targets[0]->metadata["kind"], "app");
    EXPECT_EQ(targets[0]->metadata["app"], "lumorra-probe");
    EXPECT_EQ(targets[1]->metadata["kind"], "window");
    EXPECT_EQ(targets[1]->metadata["title"], "Lumorra probe");
    EXPECT_TRUE(backend->validate(*targets[1]));

    // Each read may wait 0.15 s for the window: a loaded machine can miss one, so look again until both show.
    std::shared_ptr<HostAppAccessibility::Observation> observation;
    // These two point into the JSON of the observation, which is why that is declared outside the
    // lambda: the pointers hold only as long as it lives unchanged.
    const nlohmann::json* button = nullptr;
    const nlohmann::json* entry = nullptr;
    testing::eventually(
        [&] {
            observation = std::dynamic_pointer_cast<HostAppAccessibility::Observation>(
                backend->observe(*targets[1], true, 800, std::nullopt));
            // Assigning the new observation may have freed the one these pointed into. Without the
            // reset, a pass that misses an element would go on with a dangling pointer.
            button = entry = nullptr;
            for (const auto& record : observation->fields["elements"]) {
                if (record["role"] == "AXButton" && record["title"] == "Press me") button = &record;
                if (record["role"] == "AXTextField") entry = &record;
            }
            return button && entry;
        },
        30s);
    ASSERT_TRUE(observation);
    ASSERT_TRUE(button) << observation->fields.dump();
    EXPECT_EQ((*button)["actions"], nlohmann::json{"AXPress"});
    // The id shown in the record must also be a key in the map of elements that can be acted on,
    // or a later press could not find the button.
    EXPECT_TRUE(observation->elements.contains((*button)["elementId"]));
    ASSERT_TRUE(entry) << observation->fields.dump();
    EXPECT_EQ((*entry)["value"], "typed");
    EXPECT_EQ((*entry)["settable"], true);
    EXPECT_TRUE((*entry).contains("bounds"));
    // The walk begins at the target's own element, so the window is the first record.
    EXPECT_EQ(observation->fields["elements"][0]["role"], "AXWindow");
    // The window alone, matched by its title and frame.
    EXPECT_EQ(observation->fields.value("imageScope", ""), "window") << observation->fields.value("screenshotUnavailable", "");

    // A query leaves out what does not match, the window's own record included, and ignores case:
    // "PRESS" finds "Press me" and nothing else.
    const auto found = backend->observe(*targets[1], false, 800, std::string("PRESS"))->fields["elements"];
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0]["title"], "Press me");
}

TEST_F(HostAppAccessibilitySystemTest, AGtkButtonIsPressedAndAnEntryWrittenInTheBackground) {
    const HostAppControlTarget& window = *targets[1];

    // A loaded machine can miss a read within the time-out: observe until both elements can be acted on.
    std::shared_ptr<HostAppControlObservation> observation;
    // The ids are copied out as text, so unlike pointers into the JSON they survive the next pass
    // replacing the observation.
    std::string button;
    std::string entry;
    testing::eventually(
        [&] {
            observation = backend->observe(window, false, 800, std::nullopt);
            button = entry = "";
            for (const auto& record : observation->fields["elements"]) {
                // Title and role would not be enough: an element whose action or settable read
                // failed can be listed and still not be open to action. Asking for both here keeps
                // apply from being tried too early.
                if (record["title"] == "Press me" && record["actions"] == nlohmann::json{"AXPress"}) button = record["elementId"];
                if (record["role"] == "AXTextField" && record["settable"] == true) entry = record["elementId"];
            }
            return !button.empty() && !entry.empty();
        },
        30s);
    ASSERT_FALSE(button.empty()) << observation->fields.dump();
    ASSERT_FALSE(entry.empty()) << observation->fields.dump();

    const auto pressed = backend->apply({{"elementId", button}, {"kind", "press"}}, window, *observation);
    EXPECT_EQ(pressed["applied"], 1);
    EXPECT_EQ(pressed["focusChanged"], false);
    // The reply tells that the press was delivered; the window's own output shows that the button
    // acted on it.
    EXPECT_EQ(desktop.windowOutput(10s), "pressed");

    backend->apply({{"elementId", entry}, {"kind", "set_value"}, {"value", "written"}}, window, *observation);
    HostAppExpect expect;
    expect.elementId = entry;
    expect.field = HostAppExpect::Field::value;
    expect.match = HostAppExpect::Equals{"written"};
    // The observation is needed to find the element behind the id, while the value compared is
    // read anew. That is how "written" is met although the observation was made before the write.
    EXPECT_EQ(backend->evaluate(expect, window, observation.get()), HostAppExpectReading::met);
    // The old observation no longer proves the entry.
    try {
        backend->apply({{"elementId", entry}, {"kind", "set_value"}, {"value", "again"}}, window, *observation);
        // Reached when apply returns normally. An exception of another type passes the handler
        // below and fails the test as well.
        ADD_FAILURE() << "a stale value write went through";
    } catch (const HostAppControlError& error) {
        EXPECT_EQ(error.code(), "element_changed");
    }
}

}  // namespace
}  // namespace lumorra::host
