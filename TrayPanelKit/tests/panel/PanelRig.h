/*
 * Base fixture that runs the panel controller in the test process against a private X server, with
 * a manual clock, seeded randomness and doubles for the desktop, the status item and the mouse
 * monitors. The server is started once for each test suite; SetUp then connects the clock to the
 * io_context and writes the sample assets. It does not create the controller: a derived fixture or
 * a test has to call launch() before it uses controller, window() or status. Events that the
 * controller sends are appended to events, and nothing moves in time until advance() is called.
 */
#pragma once

#include "TrayPanelKit/panel/PanelController.h"
#include "TrayPanelKit/stage/PanelStageView.h"
#include "TrayPanelKit/testing/AssetPainter.h"
#include "TrayPanelKit/testing/PanelModelWriter.h"
#include "TrayPanelKit/ui/ScrollView.h"
#include "TrayPanelKit/ui/SearchFieldView.h"
#include "window/TrayWindow.h"
#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/desktop/SystemStatusItem.h"
#include "LumorraPlatform/testing/desktop/FakeStatusItem.h"
#include "LumorraPlatform/testing/desktop/FakeStatusNotifierWatcher.h"
#include "LumorraPlatform/testing/desktop/FakeTrayDesktop.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"
#include <gtest/gtest.h>
#include <unistd.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::tray {

using platform::PlatformRect;

// The controller on a private Xvfb with the manual clock and the doubles; its events are collected.
class PanelRig : public ::testing::Test {
protected:
    // Without shared memory: cairo-xlib's shared-memory uploads were refused now and then (BadAccess on
    // X_ShmAttach) on this shared machine, which ends the process; plain image uploads paint the same.
    static void SetUpTestSuite() {
        // With -noreset the server keeps its state when its last client disconnects, which happens
        // between tests as each controller goes away.
        xvfb_ = new lumorra::testing::XvfbServer({"-noreset", "-extension", "MIT-SHM"}, "1440x900x24");
    }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }

    void SetUp() override {
        // An empty display name means that the server did not come up. The macro leaves SetUp
        // here, so derived fixtures have to check IsSkipped() before they launch.
        if (xvfb_->display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
        clock.attach(io);
        root = home.path() / "assets";
        testing::writeSampleAssetRoot(root);
    }

    // The controller, launched, with a status button at the right edge of the screen's top.
    PanelServices servicesOf() {
        // The services hold plain pointers to the fixture's members, so the controller must not
        // outlive the fixture.
        PanelServices services;
        services.mainExecutor = io.get_executor();
        services.clock = &clock;
        services.random = &random;
        services.desktop = &desktop;
        services.displayName = xvfb_->display;
        services.monitors = &monitors;
        return services;
    }

    PanelController& launch(bool withButton = true) {
        PanelServices services = servicesOf();
        services.makeStatusItem = [this, withButton] {
            auto item = std::make_unique<lumorra::testing::FakeStatusItem>();
            item->button = withButton;
            item->rect = PlatformRect{1400, 0, 30, 24};
            // The controller gets the ownership and the rig keeps a plain pointer, valid for as
            // long as the controller keeps the item.
            status = item.get();
            return item;
        };
        controller = PanelController::create(root, services);
        // Connected before the launch is finished, so events sent during the launch are caught as
        // well; they are then dropped to give tests an empty list.
        controller->output = [this](const PanelEvent& event) { events.push_back(event); };
        controller->applicationDidFinishLaunching();
        events.clear();
        return *controller;
    }

    static std::string line(std::int64_t revision, bool badge = false, std::optional<std::string> scope = "alice",
                            std::vector<PanelEntry> sessions = {}) {
        PanelModel model;
        model.revision = revision;
        model.language = "en";
        model.badge = badge;
        // A scope of nullopt leaves the sections out altogether, and the sessions argument is then
        // ignored.
        if (scope) {
            PanelSections panel;
            panel.scope = *scope;
            panel.sessions = std::move(sessions);
            model.panel = panel;
        }
        return testing::writePanelModelLine(model);
    }

    static PanelEvent updated(std::int64_t revision) { return {{"event", std::string("updated")}, {"revision", revision}}; }
    static PanelEvent opened() { return {{"event", std::string("opened")}}; }
    static PanelEvent invalid() {
        return {{"code", std::string("tray_panel_model_invalid")}, {"event", std::string("error")}};
    }

    void advance(double seconds) {
        // The cast to the clock's duration cuts off what is finer than its tick.
        clock.advance(std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(seconds)));
    }
    void reduceMotion() {
        // Starts from the current settings, so the ones a test changed earlier are kept.
        platform::TrayDesktopSettings settings = desktop.settings();
        settings.reduceMotion = true;
        desktop.change(settings);
    }
    TrayWindow& window() { return controller->panel(); }
    double emblemOpacity() { return controller->stage()->emblemLayer()->opacity; }

    inline static lumorra::testing::XvfbServer* xvfb_ = nullptr;
    lumorra::testing::TemporaryHome home;
    std::filesystem::path root;
    core::asio::io_context io;
    lumorra::testing::ManualClock clock;
    // A fixed seed makes the controller's random choices the same on each run.
    core::SeededRandom random{226};
    lumorra::testing::FakeTrayDesktop desktop;
    lumorra::testing::FakeMouseDownMonitors monitors;
    lumorra::testing::FakeStatusItem* status = nullptr;
    std::vector<PanelEvent> events;
    // Declared last and so released first, while the clock, the executor and the doubles it points
    // to still exist.
    std::shared_ptr<PanelController> controller;
};


}  // namespace lumorra::tray
