#include "TrayPanelKit/testing/AssetPainter.h"
#include "TrayPanelKit/testing/PanelModelWriter.h"
#include "TrayPanelKit/ui/Image.h"
#include "TrayPanelKit/ui/SystemColors.h"
#include "window/PanelSurfaceView.h"

#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumorra::tray {
namespace {

using lumorra::testing::ChildProcess;

constexpr const char* kReady = R"({"event":"ready"})";
constexpr const char* kInvalid = R"({"code":"tray_panel_model_invalid","event":"error"})";

class TrayPanelProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xvfb_ = new lumorra::testing::XvfbServer({"-noreset", "-extension", "MIT-SHM"}, "1440x900x24"); }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }

    void SetUp() override {
        if (xvfb_->display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
        root = (home.path() / "assets").string();
        testing::writeSampleAssetRoot(root);
        // The child inherits these: our server, and a session bus that is not there (no status button).
        ::setenv("DISPLAY", xvfb_->display.c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home.path() / "no-bus").string()).c_str(), 1);
    }

    std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), {"--assets", root});
        return std::make_unique<ChildProcess>(LUMORRA_TRAY_PANEL_PROGRAM, arguments);
    }

    static std::string model(std::int64_t revision) {
        PanelModel model;
        model.revision = revision;
        model.language = "en";
        PanelSections panel;
        panel.scope = "alice";
        model.panel = panel;
        return testing::writePanelModelLine(model);
    }

    static std::string updated(std::int64_t revision) {
        return R"({"event":"updated","revision":)" + std::to_string(revision) + "}";
    }

    static lumorra::testing::XvfbServer* xvfb_;
    lumorra::testing::TemporaryHome home;
    std::string root;
};

lumorra::testing::XvfbServer* TrayPanelProgramTest::xvfb_ = nullptr;

TEST_F(TrayPanelProgramTest, WithoutAnAssetRootItEndsWith64AndSaysNothing) {
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--preview", "x", "--assets"}}) {
        ChildProcess child(LUMORRA_TRAY_PANEL_PROGRAM, arguments);
        child.closeInput();
        EXPECT_EQ(child.readOutputToEnd(), "");
        EXPECT_EQ(child.readErrorToEnd(), "");
        EXPECT_EQ(child.wait(), 64);
    }
}

TEST_F(TrayPanelProgramTest, LinesAreAnsweredInOrderAndTheTailWithoutLineFeedIsNotApplied) {
    auto child = start();
    EXPECT_EQ(child->readLine(), kReady);
    ASSERT_TRUE(child->write(model(1) + "\n"));
    EXPECT_EQ(child->readLine(), updated(1));
    ASSERT_TRUE(child->write("not json\n\n" + model(2) + "\n" + model(3) + "\r\n"));
    EXPECT_EQ(child->readLine(), kInvalid);
    EXPECT_EQ(child->readLine(), kInvalid);
    EXPECT_EQ(child->readLine(), updated(2));
    EXPECT_EQ(child->readLine(), updated(3));
    const std::string split = model(4) + "\n";
    const std::size_t third = split.size() / 3;
    for (const std::string& piece : {split.substr(0, third), split.substr(third, third), split.substr(2 * third)})
        ASSERT_TRUE(child->write(piece));
    EXPECT_EQ(child->readLine(), updated(4));
    ASSERT_TRUE(child->write(model(5)));
    child->closeInput();
    EXPECT_EQ(child->readOutputToEnd(), "");
    EXPECT_EQ(child->wait(), 0);
}

TEST_F(TrayPanelProgramTest, TheStatusItemsRefusalIsOnStandardErrorOnly) {
    auto child = start();
    EXPECT_EQ(child->readLine(), kReady);
    child->closeInput();
    EXPECT_EQ(child->readOutputToEnd(), "");
    EXPECT_NE(child->readErrorToEnd().find("LumorraTrayPanel: no status notifier host; the panel can only be previewed\n"),
              std::string::npos);
    EXPECT_EQ(child->wait(), 0);
}

TEST_F(TrayPanelProgramTest, PendingInputIsBoundedAt2MiB) {
    auto child = start();
    EXPECT_EQ(child->readLine(), kReady);
    ASSERT_TRUE(child->write(std::string(2'097'151, 'x') + "\n"));
    EXPECT_EQ(child->readLine(), kInvalid);
    ASSERT_TRUE(child->write(std::string(2'097'152, 'y')));
    ASSERT_TRUE(child->write("\n"));
    EXPECT_EQ(child->readOutputToEnd(), "");
    EXPECT_EQ(child->readErrorToEnd(), "LumorraTrayPanel: no status notifier host; the panel can only be previewed\n"
                                       "LumorraTrayPanel: more than 2097152 bytes pending; input dropped\n");
    EXPECT_EQ(child->wait(), 0);
}

TEST_F(TrayPanelProgramTest, PreviewOfAnUnreadableFileInspectsAHiddenPanel) {
    const std::string png = (home.path() / "shot.png").string();
    auto child = start({"--preview", (home.path() / "missing.json").string(), "--snapshot", png});
    EXPECT_EQ(child->readLine(), kReady);
    const auto inspection = child->readLine();
    ASSERT_TRUE(inspection);
    EXPECT_NE(inspection->find(R"("event":"inspection")"), std::string::npos);
    EXPECT_NE(inspection->find(R"("visible":false)"), std::string::npos);
    EXPECT_FALSE(std::ifstream(png).good());
}

TEST_F(TrayPanelProgramTest, PreviewWritesTheSnapshotAndAVisibleInspection) {
    const auto file = home.path() / "model.json";
    std::ofstream(file) << model(1);
    const std::string png = (home.path() / "shot.png").string();
    auto child = start({"--light", "--preview", file.string(), "--snapshot", png, "--dark"});
    EXPECT_EQ(child->readLine(), kReady);
    EXPECT_EQ(child->readLine(), updated(1));
    const auto opened = child->readLine();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->rfind(R"({"event":"opened","windowNumber":)", 0), 0u) << *opened;
    const auto inspection = child->readLine();
    ASSERT_TRUE(inspection);
    EXPECT_NE(inspection->find(R"("visible":true)"), std::string::npos) << *inspection;
    const std::string number = opened->substr(opened->find(':', 18) + 1, opened->size() - opened->find(':', 18) - 2);
    EXPECT_NE(inspection->find(R"("windowNumber":)" + number + "}"), std::string::npos) << *inspection;
    EXPECT_NE(inspection->find(R"("material":"vibrancy")"), std::string::npos);
    std::ifstream shot(png, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(shot), std::istreambuf_iterator<char>()};
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    const ui::ImagePtr picture = ui::Image::fromPng(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(picture);
    const double height = nlohmann::json::parse(*inspection).at("height").get<double>();
    EXPECT_EQ(picture->pixelWidth(), 340);
    EXPECT_EQ(picture->pixelHeight(), static_cast<int>(std::ceil(height)));
    // Inside the stack's inset only the surface draws: the dark one, since --dark came after --light.
    const ui::Rgba surface = picture->pixel(4, picture->pixelHeight() / 2);
    const ui::Rgba dark = ui::systemColor(ui::SystemColor::windowBackground, ui::Appearance::dark);
    EXPECT_NEAR(surface.alpha, PanelSurfaceView::kDarkAlpha, 0.01);
    EXPECT_NEAR(surface.red, dark.red, 0.02);
    EXPECT_NEAR(surface.green, dark.green, 0.02);
    EXPECT_NEAR(surface.blue, dark.blue, 0.02);
}

TEST_F(TrayPanelProgramTest, AVanishedReaderOfTheEventsEndsItByBrokenPipe) {
    auto child = start();
    EXPECT_EQ(child->readLine(), kReady);
    child->closeOutput();
    child->write(model(1) + "\n");
    EXPECT_EQ(child->wait(), 128 + 13);
}

}  // namespace
}  // namespace lumorra::tray
