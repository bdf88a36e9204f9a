#include "ring/MacRingInputTarget.h"
#include "ring/RingInputCapability.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraPlatform/app/SystemAccessibility.h"
#include "LumorraPlatform/app/SystemRunningApplications.h"
#include "LumorraPlatform/testing/input/ScriptedListenTap.h"
#include "LumorraPlatform/testing/input/ScriptedSecureInputProbe.h"
#include "LumorraPlatform/testing/system/AccessibleTestDesktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;

NativeJSON scope(const std::string& token = {}, const std::string& text = {}) {
    NativeJSON::Object object{{"account", "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"},
                              {"id", "0123456789abcdef0123456789abcdef"},
                              {"connection", "A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D"}};
    if (!token.empty()) object.emplace("token", token);
    if (!text.empty()) object.emplace("text", text);
    return NativeJSON(std::move(object));
}

// The GTK entry of the shared accessible desktop, focused in its activated window, over the live AT-SPI
// service; input watching and secure input are doubles here.
TEST(MacRingInputTargetDesktopTest, TheFocusedGtkEntryIsCapturedReleasedAndWritten) {
    auto& desktop = lumorra::testing::AccessibleTestDesktop::shared();
    if (!desktop.skipReason.empty()) LUMORRA_MISSING_REAL_PART(desktop.skipReason);
    ASSERT_TRUE(desktop.freshWindow()) << desktop.skipReason;
    platform::SystemAccessibility ax;
    ASSERT_TRUE(ax.isProcessTrusted());
    platform::SystemRunningApplications running(desktop.display,
                                                std::shared_ptr<platform::Accessibility>(&ax, [](auto*) {}));
    ASSERT_TRUE(desktop.manageWindow());
    ASSERT_TRUE(desktop.focus("entry"));
    const MacDictationAX reader(ax, running);
    ASSERT_TRUE(lumorra::testing::eventually(
        [&] {
            const auto focused = reader.focusedElement();
            return focused && reader.string(*focused, "AXRole") == "AXTextField";
        },
        30s));

    lumorra::testing::ScriptedSecureInputProbe secureInput;
    lumorra::testing::ScriptedListenTap tap;
    core::asio::io_context io;
    auto ring = RingInputCapability::make(macRingInputPorts({ax, running, secureInput, tap}, io.get_executor()));
    ring->configure("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
    const auto token = *ring->capture(scope()).find("token")->stringValue();
    EXPECT_EQ(ring->release(scope(token)), NativeJSON(NativeJSON::Object{{"valid", true}}));

    lumorra::testing::TestTask<NativeJSON> task(io.get_executor(), ring->insert(scope(token, "\u00E9\U0001F44D")));
    ASSERT_TRUE(lumorra::testing::eventually(
        [&] {
            io.poll();
            return task.done();
        },
        30s));
    EXPECT_EQ(task.value(), NativeJSON(NativeJSON::Object{{"outcome", "inserted"}}));
    const auto focused = reader.focusedElement();
    ASSERT_TRUE(focused);
    EXPECT_NE(reader.string(*focused, "AXValue").value_or("").find("\u00E9\U0001F44D"), std::string::npos);
    EXPECT_FALSE(ring->lease());
    ring.reset();
    io.poll();
}

}  // namespace
}  // namespace lumorra::mackit
