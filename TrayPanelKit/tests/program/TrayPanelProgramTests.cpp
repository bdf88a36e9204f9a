#include "TrayPanelKit/testing/AssetPainter.h"
#include "TrayPanelKit/testing/PanelEntries.h"
#include "TrayPanelKit/testing/PanelModelWriter.h"
#include "TrayPanelKit/ui/Image.h"
#include "TrayPanelKit/ui/SystemColors.h"
#include "menu/PopupMenuWindow.h"
#include "window/PanelSurfaceView.h"

#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/desktop/FakeStatusNotifierWatcher.h"
#include "LumorraPlatform/testing/system/PrivateBus.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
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
        // The desktop's settings in memory: none of the user's reach the child.
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
    }

    std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments = {}, const ChildProcess::Options& options = {}) {
        arguments.insert(arguments.begin(), {"--assets", root});
        return std::make_unique<ChildProcess>(LUMORRA_TRAY_PANEL_PROGRAM, arguments, options);
    }

    static PanelModel panelModel(std::int64_t revision) {
        PanelModel model;
        model.revision = revision;
        model.language = "en";
        PanelSections panel;
        panel.scope = "alice";
        model.panel = panel;
        return model;
    }
    static std::string model(std::int64_t revision) { return testing::writePanelModelLine(panelModel(revision)); }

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

TEST_F(TrayPanelProgramTest, ALostXConnectionEndsItWithALine) {
    const auto file = home.path() / "model.json";
    std::ofstream(file) << model(1);
    auto child = start({"--preview", file.string()});
    EXPECT_EQ(child->readLine(), kReady);
    EXPECT_EQ(child->readLine(), updated(1));
    const auto opened = child->readLine();
    ASSERT_TRUE(opened && opened->starts_with(R"({"event":"opened","windowNumber":)")) << opened.value_or("");
    const auto window = nlohmann::json::parse(*opened).at("windowNumber").get<unsigned long>();
    // The server closes the connection that made the panel's window.
    Display* other = XOpenDisplay(xvfb_->display.c_str());
    ASSERT_NE(other, nullptr);
    XKillClient(other, window);
    XSync(other, False);
    XCloseDisplay(other);
    child->readOutputToEnd();
    const std::string errors = child->readErrorToEnd();
    EXPECT_NE(errors.find("LumorraTrayPanel: the connection to the X server was lost; the panel ends\n"), std::string::npos)
        << errors;
    EXPECT_EQ(child->wait(), 69);
}

TEST_F(TrayPanelProgramTest, AVanishedReaderOfTheEventsEndsItByBrokenPipe) {
    auto child = start();
    EXPECT_EQ(child->readLine(), kReady);
    child->closeOutput();
    child->write(model(1) + "\n");
    EXPECT_EQ(child->wait(), 128 + 13);
}

// The program on a desktop as a user has it: a session bus of the test's own with a status notifier
// watcher to open the panel through, the desktop's settings in a key file the test writes (animations off,
// so what is drawn stands still), the pointer and keys driven through XTest; what the panel shows is read
// back from the root window, as the X server shows it.
class TrayPanelOnADesktopTest : public TrayPanelProgramTest {
protected:
    // Where the watcher presses the item; the panel's top right corner lies 9 + 5 points under the point.
    static constexpr int kPressY = 12;
    static constexpr int kPanelY = kPressY + 9 + 5;
    int pressX = 1000;
    int panelX() const { return pressX + 9 - 340; }
    static constexpr auto kBound = std::chrono::seconds(20);

    void SetUp() override {
        TrayPanelProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!lumorra::testing::PrivateBus::available()) LUMORRA_MISSING_REAL_PART("dbus-daemon is not installed");
        bus = std::make_unique<lumorra::testing::PrivateBus>(home.temporaryRoot());
        ASSERT_FALSE(bus->address().empty());
        watcher = std::make_unique<lumorra::testing::FakeStatusNotifierWatcher>(bus->address());
        ASSERT_TRUE(watcher->ok());
        display.reset(XOpenDisplay(xvfb_->display.c_str()));
        ASSERT_TRUE(display);
        // Nothing of an earlier test's pointer lies over the panel.
        XTestFakeMotionEvent(display.get(), 0, 0, 0, CurrentTime);
        XSync(display.get(), False);
        background = rootPixel(2, 898);
    }

    // The child on the test's bus, reading its settings from the key file (GSettings' dconf backend with
    // `dconf`, on the bus, with nothing written), with `environment` over the test's.
    std::unique_ptr<ChildProcess> startOnDesktop(bool dconf = false,
                                                 const std::vector<std::pair<std::string, std::string>>& environment = {}) {
        ChildProcess::Options options;
        options.endsWithTest = true;
        options.environment = {{"DBUS_SESSION_BUS_ADDRESS", bus->address()},
                               {"GSETTINGS_BACKEND", dconf ? "dconf" : "keyfile"},
                               {"XDG_CONFIG_HOME", (home.path() / "config").string()}};
        options.environment.insert(options.environment.end(), environment.begin(), environment.end());
        auto child = start({}, options);
        EXPECT_EQ(child->readLine(), kReady);
        return child;
    }

    // The key file GSettings reads, replaced whole as a settings daemon writes it.
    void writeSettings(const std::string& colourScheme) {
        const auto folder = home.path() / "config" / "glib-2.0" / "settings";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "keyfile.new") << "[org/gnome/desktop/interface]\ncolor-scheme='" << colourScheme
                                              << "'\nenable-animations=false\n";
        std::filesystem::rename(folder / "keyfile.new", folder / "keyfile");
    }

    // Applies the model and opens the panel as the desktop does, with a press on the item; the panel is on
    // the screen once its surface shows, whole (past any opening fade), in `appearance`.
    void open(ChildProcess& child, const PanelModel& shown, ui::Appearance appearance = ui::Appearance::light) {
        ASSERT_TRUE(child.write(testing::writePanelModelLine(shown) + "\n"));
        ASSERT_EQ(child.readLine(), updated(shown.revision));
        const std::string item = watcher->registered();
        ASSERT_FALSE(item.empty()) << "the status item did not register";
        ASSERT_TRUE(watcher->activate(item, pressX, kPressY));
        ASSERT_EQ(child.readLine(), R"({"event":"opened"})");
        ASSERT_TRUE(lumorra::testing::eventually([&] { return near(surface(), surfaceOnScreen(appearance)); }, kBound))
            << "the surface shows " << std::hex << surface();
    }
    // A point of the surface: in the stack's inset, beside the stage.
    std::uint32_t surface() { return rootPixel(panelX() + 5, kPanelY + 60); }

    static PanelModel sessionsModel(std::int64_t revision, const std::vector<std::string>& labels) {
        PanelModel shown = panelModel(revision);
        PanelSections& panel = *shown.panel;
        const auto entry = [](const char* type, const std::string& label) {
            PanelEntry made;
            made.type = type;
            made.label = label;
            return made;
        };
        panel.sessions.push_back(entry("caption", "Sessions"));
        for (const std::string& label : labels) panel.sessions.push_back(entry("item", label));
        return shown;
    }

    // The panel with one row under its stage, "More tools", which pops up Copy, Rename, Export as (a
    // submenu of PDF and PNG) and Delete: with `copy` and `pdf` as the titles of those two.
    static PanelModel toolsModel(std::int64_t revision, const std::string& copy = "Copy", const std::string& pdf = "PDF") {
        PanelModel shown = panelModel(revision);
        shown.panel->navigation.push_back(tray::testing::toolsMenuEntry(copy, pdf));
        return shown;
    }
    // The middle of the "More tools" row: under the stack's inset, the stage and the stage's spacing.
    static constexpr int kToolsRowMiddle = kPanelY + 10 + 92 + 8 + 17;

    // The root window's pixels in a rectangle, 0xRRGGBB, row after row.
    std::vector<std::uint32_t> rootPixels(int x, int y, int width, int height) {
        XImage* picture = XGetImage(display.get(), DefaultRootWindow(display.get()), x, y, static_cast<unsigned>(width),
                                    static_cast<unsigned>(height), AllPlanes, ZPixmap);
        std::vector<std::uint32_t> out;
        if (!picture) return out;
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
                out.push_back(static_cast<std::uint32_t>(XGetPixel(picture, column, row)) & 0xffffffu);
        XDestroyImage(picture);
        return out;
    }
    std::uint32_t rootPixel(int x, int y) { return rootPixels(x, y, 1, 1).at(0); }
    // The panel's height as the screen shows it, down its middle.
    int panelHeight() {
        const std::vector<std::uint32_t> column = rootPixels(panelX() + 170, kPanelY, 1, 900 - kPanelY);
        int height = 0;
        for (int row = 0; row < static_cast<int>(column.size()); ++row)
            if (column[static_cast<std::size_t>(row)] != background) height = row + 1;
        return height;
    }

    void moveTo(int x, int y) {
        XTestFakeMotionEvent(display.get(), 0, x, y, CurrentTime);
        XSync(display.get(), False);
    }
    void click(int x, int y) {
        moveTo(x, y);
        XTestFakeButtonEvent(display.get(), 1, True, CurrentTime);
        XTestFakeButtonEvent(display.get(), 1, False, CurrentTime);
        XSync(display.get(), False);
    }
    void press(KeySym keysym) {
        const KeyCode code = XKeysymToKeycode(display.get(), keysym);
        XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
        XTestFakeKeyEvent(display.get(), code, False, CurrentTime);
        XSync(display.get(), False);
    }
    void type(const std::string& letters) {
        for (const char letter : letters) press(XStringToKeysym(std::string(1, letter).c_str()));
    }

    static int grey(std::uint32_t pixel) {
        return static_cast<int>(((pixel >> 16) & 0xff) + ((pixel >> 8) & 0xff) + (pixel & 0xff)) / 3;
    }

    // The surface as the screen shows it: an ARGB window without a compositor shows its premultiplied colour.
    static std::uint32_t surfaceOnScreen(ui::Appearance appearance) {
        const ui::Rgba colour = ui::systemColor(ui::SystemColor::windowBackground, appearance);
        const double alpha = appearance == ui::Appearance::dark ? PanelSurfaceView::kDarkAlpha : PanelSurfaceView::kLightAlpha;
        const auto channel = [&](double value) { return static_cast<std::uint32_t>(std::lround(value * alpha * 255)); };
        return channel(colour.red) << 16 | channel(colour.green) << 8 | channel(colour.blue);
    }
    static std::uint32_t rgb(const ui::Rgba& colour) {
        const auto channel = [](double value) { return static_cast<std::uint32_t>(std::lround(value * 255)); };
        return channel(colour.red) << 16 | channel(colour.green) << 8 | channel(colour.blue);
    }
    // A named colour as the screen shows it over `below` (opaque).
    static std::uint32_t overlaid(ui::SystemColor name, ui::Appearance appearance, std::uint32_t below) {
        const ui::Rgba colour = ui::systemColor(name, appearance);
        std::uint32_t out = 0;
        for (const int shift : {16, 8, 0}) {
            const double under = static_cast<double>((below >> shift) & 0xff) / 255;
            const double top = shift == 16 ? colour.red : shift == 8 ? colour.green : colour.blue;
            out |= static_cast<std::uint32_t>(std::lround((top * colour.alpha + under * (1 - colour.alpha)) * 255)) << shift;
        }
        return out;
    }
    static bool near(std::uint32_t a, std::uint32_t b) {
        for (const int shift : {16, 8, 0})
            if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > 3) return false;
        return true;
    }

    std::unique_ptr<lumorra::testing::PrivateBus> bus;
    std::unique_ptr<lumorra::testing::FakeStatusNotifierWatcher> watcher;
    std::unique_ptr<Display, int (*)(Display*)> display{nullptr, XCloseDisplay};
    std::uint32_t background = 0;
};

TEST_F(TrayPanelOnADesktopTest, TheDesktopsColourSchemeColoursThePanelFromTheStartAndAtEverySwitch) {
    writeSettings("prefer-dark");
    auto child = startOnDesktop();
    ASSERT_NO_FATAL_FAILURE(open(*child, panelModel(1), ui::Appearance::dark));
    // The open panel follows each switch at once, with no model in between.
    writeSettings("prefer-light");
    EXPECT_TRUE(lumorra::testing::eventually([&] { return near(surface(), surfaceOnScreen(ui::Appearance::light)); }, kBound))
        << std::hex << surface();
    writeSettings("prefer-dark");
    EXPECT_TRUE(lumorra::testing::eventually([&] { return near(surface(), surfaceOnScreen(ui::Appearance::dark)); }, kBound))
        << std::hex << surface();
}

TEST_F(TrayPanelOnADesktopTest, TheSessionListsScrollerShowsWhileItMovesAndGoesWhenIdle) {
    writeSettings("prefer-light");
    auto child = startOnDesktop();
    std::vector<std::string> labels;
    for (int i = 1; i <= 40; ++i) labels.push_back("Session " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(open(*child, sessionsModel(1, labels)));
    // The scroller's knob: a run of dark pixels down the middle of its track, inside the list's right edge.
    // The list lies under the search field (30 + 3) and is 194 points high.
    const int listTop = kPanelY + 10 + 92 + 8 + 1 + 7 + 20 + 3 + 30 + 3;
    const int surfaceGrey = grey(surfaceOnScreen(ui::Appearance::light));
    const auto knobShows = [&] {
        const std::vector<std::uint32_t> track = rootPixels(panelX() + 325, listTop, 1, 194);
        int run = 0, longest = 0;
        for (const std::uint32_t pixel : track) {
            run = grey(pixel) < surfaceGrey - 35 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return longest >= 15;
    };
    EXPECT_FALSE(knobShows()) << "a list at rest shows no scroller";
    // The wheel over the list; every click keeps the knob up a while longer.
    moveTo(panelX() + 170, listTop + 97);
    bool shown = false;
    for (int clicks = 0; clicks < 30 && !shown; ++clicks) {
        XTestFakeButtonEvent(display.get(), 5, True, CurrentTime);
        XTestFakeButtonEvent(display.get(), 5, False, CurrentTime);
        XSync(display.get(), False);
        shown = lumorra::testing::eventually(knobShows, std::chrono::milliseconds(300));
    }
    EXPECT_TRUE(shown) << "no scroller while the list moved";
    EXPECT_TRUE(lumorra::testing::eventually([&] { return !knobShows(); }, kBound)) << "the scroller stayed once the list rested";
}

TEST_F(TrayPanelOnADesktopTest, TheSearchFieldEditsWhereItsCaretStands) {
    writeSettings("prefer-light");
    auto child = startOnDesktop();
    // Each step's query matches a number of sessions of its own, different from the step's before: the
    // list's height (35 points a row, 194 at most) tells which query the field holds.
    const std::vector<std::string> labels{"cab one", "cab two", "lab", "abbey", "mcb", "ncb", "pcb", "qb8", "qb9"};
    ASSERT_NO_FATAL_FAILURE(open(*child, sessionsModel(1, labels)));
    const int whole = panelHeight();  // every session: the list at its limit of 194
    const auto showsRows = [&](int rows) {
        const int expected = whole - 194 + std::min(194, 35 * rows);
        return lumorra::testing::eventually([&] { return panelHeight() == expected; }, kBound);
    };
    // The field lies under the stage (92), a divider (1 + 7) and the list's caption (20 + 3), inside the inset.
    const int fieldTop = kPanelY + 10 + 92 + 8 + 1 + 7 + 20 + 3;
    click(panelX() + 170, fieldTop + 15);
    type("ab");
    EXPECT_TRUE(showsRows(4)) << "ab";
    press(XK_Home);
    type("c");
    EXPECT_TRUE(showsRows(2)) << "Home: cab";
    press(XK_End);
    press(XK_Left);
    press(XK_BackSpace);
    EXPECT_TRUE(showsRows(3)) << "End, Left, Backspace: cb";
    press(XK_Home);
    press(XK_Delete);
    EXPECT_TRUE(showsRows(9)) << "Home, Delete: b";
    press(XK_End);
    // A click at the text's first letter puts the caret before it.
    click(panelX() + 10 + 8 + 1, fieldTop + 15);
    type("q");
    EXPECT_TRUE(showsRows(2)) << "a click at the start: qb";
}

TEST_F(TrayPanelOnADesktopTest, ThePanelOutlivesItsSessionBusAndStillAnswersModels) {
    // GSettings' dconf backend listens on the process's shared session bus connection.
    auto child = startOnDesktop(true);
    ASSERT_NO_FATAL_FAILURE(open(*child, sessionsModel(1, {"one"})));
    const int before = panelHeight();
    bus->stop();
    std::optional<std::string> said;
    do {
        said = child->readErrorLine();
    } while (said && *said != "LumorraTrayPanel: the session bus went away; the panel goes on without its status item");
    ASSERT_TRUE(said) << "nothing said of the bus's end";
    // Two more sessions: the open panel grows by two rows.
    ASSERT_TRUE(child->write(testing::writePanelModelLine(sessionsModel(2, {"one", "two", "three"})) + "\n"));
    EXPECT_EQ(child->readLine(), updated(2));
    EXPECT_TRUE(lumorra::testing::eventually([&] { return panelHeight() == before + 70; }, kBound)) << panelHeight();
    child->closeInput();
    EXPECT_EQ(child->readOutputToEnd(), "");
    EXPECT_EQ(child->readErrorToEnd().find("session bus"), std::string::npos) << "said once";
    EXPECT_EQ(child->wait(), 0);
}

TEST_F(TrayPanelOnADesktopTest, AVeryLongStageTitleDrawsItsFirstLinesAndAnEllipsis) {
    writeSettings("prefer-light");
    auto child = startOnDesktop();
    PanelModel shown = panelModel(1);
    shown.panel->stage = PanelStage{"idle", std::string(300'000, 'X'), std::nullopt, std::nullopt};
    ASSERT_NO_FATAL_FAILURE(open(*child, shown));
    // The stage's texts: right of the figure, on the card's dark ink, in cream.
    const int left = panelX() + 10 + 100, top = kPanelY + 10, width = 212, height = 92;
    std::vector<std::uint32_t> texts;
    const auto ink = [&](int x, int y) { return grey(texts[static_cast<std::size_t>(y * width + x)]) > 140; };
    // Bands of rows with ink: the name, then the title's lines.
    struct Band {
        int top, bottom, left, right;
    };
    std::vector<Band> bands;
    const auto read = [&] {
        texts = rootPixels(left, top, width, height);
        bands.clear();
        for (int y = 0; y < height; ++y) {
            int first = -1, last = -1;
            for (int x = 0; x < width; ++x)
                if (ink(x, y)) {
                    if (first < 0) first = x;
                    last = x;
                }
            if (first < 0) continue;
            if (bands.empty() || bands.back().bottom != y - 1) bands.push_back({y, y, first, last});
            Band& band = bands.back();
            band = {band.top, y, std::min(band.left, first), std::max(band.right, last)};
        }
        return bands.size() >= 3;
    };
    ASSERT_TRUE(lumorra::testing::eventually(read, kBound)) << bands.size() << " bands of text";
    const Band& first = bands[bands.size() - 2];
    const Band& second = bands.back();
    EXPECT_GT(first.right - first.left, 150) << "the first line runs the title's width";
    EXPECT_EQ(first.left, second.left);
    // The second line ends in dots on its baseline, not in a letter.
    int inkTop = height, inkBottom = -1;
    for (int x = second.right - 5; x <= second.right; ++x)
        for (int y = second.top; y <= second.bottom; ++y)
            if (ink(x, y)) {
                inkTop = std::min(inkTop, y);
                inkBottom = std::max(inkBottom, y);
            }
    EXPECT_LE(inkBottom - inkTop, 3) << "the ink at the end of the second line spans rows " << inkTop << " to " << inkBottom;
    EXPECT_GE(inkBottom, second.bottom - 1);
}


// The pop-up menu's geometry, as the menu window lays its columns out.
constexpr int kMenuPadding = static_cast<int>(PopupMenuWindow::kPadding);
constexpr int kMenuItem = static_cast<int>(PopupMenuWindow::kItemHeight);

TEST_F(TrayPanelOnADesktopTest, AMenuAndItsSubmenuStayOnScreensOfEverySizeWhateverTheirTitles) {
    writeSettings("prefer-light");
    const ui::Appearance light = ui::Appearance::light;
    const std::uint32_t menuBackground = rgb(ui::systemColor(ui::SystemColor::windowBackground, light));
    const std::uint32_t border = overlaid(ui::SystemColor::tertiaryLabel, light, menuBackground);
    const std::uint32_t highlight = rgb(ui::systemColor(ui::SystemColor::keyboardFocus, light));
    struct Screen {
        const char* size;
        int width;
        int pressX;
    };
    struct Title {
        std::size_t length;
        bool inSubmenu;
    };
    for (const Screen& screen : {Screen{"1280x800x24", 1280, 1000}, Screen{"800x600x24", 800, 700}}) {
        SCOPED_TRACE(screen.size);
        lumorra::testing::XvfbServer server({"-noreset", "-extension", "MIT-SHM"}, screen.size);
        ASSERT_FALSE(server.display.empty());
        display.reset(XOpenDisplay(server.display.c_str()));
        // Our connection to it closes before the server goes, however the case ends.
        const struct CloseFirst {
            std::unique_ptr<Display, int (*)(Display*)>& connection;
            ~CloseFirst() { connection.reset(); }
        } closeFirst{display};
        ASSERT_TRUE(display);
        moveTo(0, 0);
        pressX = screen.pressX;
        auto child = startOnDesktop(false, {{"DISPLAY", server.display}});
        // The menu opens at the pointer, on the row.
        const int pointerX = panelX() + 170, top = kToolsRowMiddle;
        const int renameTop = top + kMenuPadding + kMenuItem, exportTop = renameTop + kMenuItem, pngTop = exportTop + kMenuItem;
        const auto row = [&](int y) { return rootPixels(0, y, screen.width, 1); };
        // The outer edges of the columns on a row of pixels without text: the first border with a column's
        // background inside it, and the last.
        std::string said;
        const auto edges = [&](int y, int& left, int& right) {
            const std::vector<std::uint32_t> pixels = row(y);
            left = right = -1;
            for (int x = 1; x + 1 < screen.width; ++x) {
                const std::size_t at = static_cast<std::size_t>(x);
                if (left < 0 && near(pixels[at - 1], border) && near(pixels[at], menuBackground)) left = x - 1;
                if (near(pixels[at + 1], border) && near(pixels[at], menuBackground)) right = x + 1;
            }
            if (left >= 0 && right > left + 100) return true;
            said = "no column's edges on row " + std::to_string(y) + ": " + std::to_string(left) + ", " + std::to_string(right);
            return false;
        };
        // The title on an item's row ends in the ellipsis, short of the column's inset: the ink of its last
        // few pixels spans only the dots' rows.
        const auto cutWithEllipsis = [&](int itemTop, int right) {
            const std::vector<std::uint32_t> band = rootPixels(0, itemTop, screen.width, kMenuItem);
            const auto ink = [&](int x, int y) { return grey(band[static_cast<std::size_t>(y * screen.width + x)]) < 120; };
            int last = -1;
            for (int x = 0; x < screen.width; ++x)
                for (int y = 0; y < kMenuItem; ++y)
                    if (ink(x, y)) last = x;
            int inkTop = kMenuItem, inkBottom = -1;
            for (int x = std::max(0, last - 5); x <= last; ++x)
                for (int y = 0; y < kMenuItem; ++y)
                    if (ink(x, y)) {
                        inkTop = std::min(inkTop, y);
                        inkBottom = std::max(inkBottom, y);
                    }
            if (last >= 0 && last < right - 8 && inkBottom - inkTop <= 3) return true;
            said = "the title's ink ends at " + std::to_string(last) + " (the column at " + std::to_string(right) +
                   ") spanning rows " + std::to_string(inkTop) + " to " + std::to_string(inkBottom);
            return false;
        };
        std::int64_t revision = 0;
        for (const Title title : {Title{368, false}, Title{100'000, false}, Title{368, true}, Title{100'000, true}}) {
            SCOPED_TRACE(std::to_string(title.length) + " characters in the " + (title.inSubmenu ? "submenu" : "menu"));
            const std::string longTitle(title.length, 'X');
            ++revision;
            const PanelModel next = title.inSubmenu ? toolsModel(revision, "Copy", longTitle) : toolsModel(revision, longTitle);
            // The first model opens the panel; the later ones redraw it open.
            if (revision == 1) {
                ASSERT_NO_FATAL_FAILURE(open(*child, next));
            } else {
                ASSERT_TRUE(child->write(testing::writePanelModelLine(next) + "\n"));
                ASSERT_EQ(child->readLine(), updated(revision));
            }
            click(pointerX, top);
            int left = -1, right = -1;
            // The menu whole on the screen: both edges, the long title cut, Export as's chevron inside.
            const bool menuShown = lumorra::testing::eventually(
                [&] {
                    if (!edges(renameTop + 1, left, right)) return false;
                    if (!title.inSubmenu && !cutWithEllipsis(top + kMenuPadding, right)) return false;
                    const std::vector<std::uint32_t> band = rootPixels(right - 20, exportTop, 12, kMenuItem);
                    if (std::none_of(band.begin(), band.end(), [&](std::uint32_t pixel) { return grey(pixel) < 180; })) {
                        said = "no chevron left of " + std::to_string(right - 8);
                        return false;
                    }
                    return true;
                },
                kBound);
            EXPECT_TRUE(menuShown) << said;
            // The keys open Export as; its submenu lies on the screen, beside or over the menu, and the item
            // that opened it still shows its highlight.
            for (const KeySym key : {XK_Down, XK_Down, XK_Down}) press(key);
            const int menuLeft = left;
            const bool submenuShown = lumorra::testing::eventually(
                [&] {
                    if (!edges(pngTop + 1, left, right)) return false;
                    if (title.inSubmenu) return cutWithEllipsis(exportTop, right);
                    if (!near(rootPixel(menuLeft + 6, exportTop + 1), highlight)) {
                        said = "Export as shows no highlight at " + std::to_string(menuLeft + 6);
                        return false;
                    }
                    return true;
                },
                kBound);
            EXPECT_TRUE(submenuShown) << said;
            press(XK_Escape);
            // Gone: no column's background left on its row.
            ASSERT_TRUE(lumorra::testing::eventually(
                [&] {
                    const std::vector<std::uint32_t> pixels = row(renameTop + 1);
                    return std::none_of(pixels.begin(), pixels.end(),
                                        [&](std::uint32_t pixel) { return near(pixel, menuBackground); });
                },
                kBound))
                << "the menu stayed";
        }
        child->closeInput();
        EXPECT_EQ(child->wait(), 0);
    }
}

TEST_F(TrayPanelOnADesktopTest, AnOpenMenuAndSubmenuTakeTheSchemeWithThePanelAndKeepTheirPlaceAndHover) {
    writeSettings("prefer-dark");
    auto child = startOnDesktop();
    ASSERT_NO_FATAL_FAILURE(open(*child, toolsModel(1), ui::Appearance::dark));
    // Short titles: both columns are the narrowest, the submenu beside Export as.
    const int left = panelX() + 170, top = kToolsRowMiddle;
    const int width = static_cast<int>(PopupMenuWindow::kMinimumWidth), submenuLeft = left + width - 2;
    const int renameTop = top + kMenuPadding + kMenuItem, exportTop = renameTop + kMenuItem, pngTop = exportTop + kMenuItem;
    click(left, top);
    // The pointer over Export as, then over PDF in its submenu: both highlighted.
    const std::uint32_t dark = rgb(ui::systemColor(ui::SystemColor::windowBackground, ui::Appearance::dark));
    ASSERT_TRUE(lumorra::testing::eventually([&] { return near(rootPixel(left + 100, renameTop + 1), dark); }, kBound))
        << "no menu";
    moveTo(left + 40, exportTop + kMenuItem / 2);
    moveTo(submenuLeft + 40, exportTop + kMenuItem / 2);
    struct Switch {
        const char* scheme;
        ui::Appearance appearance;
    };
    // The first step is the scheme the menu opened in: its colours, places and hover as they start.
    int switches = 0;
    for (const Switch step : {Switch{"prefer-dark", ui::Appearance::dark}, Switch{"prefer-light", ui::Appearance::light},
                              Switch{"prefer-dark", ui::Appearance::dark}}) {
        SCOPED_TRACE(step.scheme);
        const std::uint32_t background = rgb(ui::systemColor(ui::SystemColor::windowBackground, step.appearance));
        const std::uint32_t highlight = rgb(ui::systemColor(ui::SystemColor::keyboardFocus, step.appearance));
        writeSettings(step.scheme);
        const auto started = std::chrono::steady_clock::now();
        std::string said;
        const bool taken = lumorra::testing::eventually(
            [&] {
                const struct {
                    const char* what;
                    int x, y;
                    std::uint32_t colour;
                } points[] = {{"the menu's background", left + 100, renameTop + 1, background},
                              {"the submenu's background", submenuLeft + 100, pngTop + 1, background},
                              {"Export as highlighted", left + 6, exportTop + 1, highlight},
                              {"PDF highlighted", submenuLeft + 6, exportTop + 1, highlight},
                              {"the panel's surface", panelX() + 5, kPanelY + 60, surfaceOnScreen(step.appearance)}};
                for (const auto& point : points) {
                    const std::uint32_t pixel = rootPixel(point.x, point.y);
                    if (near(pixel, point.colour)) continue;
                    std::ostringstream out;
                    out << point.what << " shows " << std::hex << pixel << " for " << point.colour;
                    said = out.str();
                    return false;
                }
                return true;
            },
            kBound);
        EXPECT_TRUE(taken) << said;
        // How long the switch took, for the record (the bound above is only there to end a hang).
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        RecordProperty("switch_" + std::to_string(++switches) + "_ms", static_cast<int>(took.count()));
    }
}

// Keys for characters the server's keymap lacks, each on a keycode of its own that has no symbol; set
// before the program starts, which reads the keymap when it first needs it. The keycodes go back empty.
class SpareKeys {
public:
    SpareKeys(Display* display, const std::vector<KeySym>& keysyms) : display_(display) {
        int first = 0, last = 0, perCode = 0;
        XDisplayKeycodes(display, &first, &last);
        KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &perCode);
        std::size_t next = 0;
        for (int code = last; code >= first && next < keysyms.size(); --code) {
            const KeySym* symbols = map + static_cast<std::ptrdiff_t>(code - first) * perCode;
            if (std::any_of(symbols, symbols + perCode, [](KeySym symbol) { return symbol != NoSymbol; })) continue;
            KeySym mapped[2] = {keysyms[next], keysyms[next]};
            XChangeKeyboardMapping(display, code, 2, mapped, 1);
            codes_[keysyms[next++]] = static_cast<KeyCode>(code);
        }
        XFree(map);
        XSync(display, False);
    }
    ~SpareKeys() {
        for (const auto& [keysym, code] : codes_) {
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(display_, code, 2, none, 1);
        }
        XSync(display_, False);
    }
    SpareKeys(const SpareKeys&) = delete;
    SpareKeys& operator=(const SpareKeys&) = delete;
    std::optional<KeyCode> code(KeySym keysym) const {
        const auto found = codes_.find(keysym);
        if (found == codes_.end()) return std::nullopt;
        return found->second;
    }

private:
    Display* display_;
    std::map<KeySym, KeyCode> codes_;
};

TEST_F(TrayPanelOnADesktopTest, BackspaceInTheSearchFieldRemovesTheWholeCharacterBeforeTheCaret) {
    writeSettings("prefer-light");
    // Unicode keysyms: the code point plus 0x1000000.
    const auto unicode = [](char32_t c) { return static_cast<KeySym>(0x1000000 + c); };
    const KeySym woman = unicode(U'\U0001F469'), joiner = unicode(U'\u200D'), laptop = unicode(U'\U0001F4BB');
    const KeySym acute = unicode(U'\u0301');
    const SpareKeys spare(display.get(), {woman, joiner, laptop, acute});
    for (const KeySym keysym : {woman, joiner, laptop, acute}) ASSERT_TRUE(spare.code(keysym)) << "no spare keycode";
    auto child = startOnDesktop();
    // What is left of each typed text after a BackSpace tells by the number of sessions it finds.
    const std::vector<std::string> labels{"Emoji 👩‍💻 pairing", "Emoji 👩 solo", "Emoji pairing", "Café au lait", "Caffè"};
    ASSERT_NO_FATAL_FAILURE(open(*child, sessionsModel(1, labels)));
    const int whole = panelHeight();  // every session listed
    const auto showsRows = [&](int rows) {
        const int expected = whole - 35 * static_cast<int>(labels.size()) + 35 * rows;
        return lumorra::testing::eventually([&] { return panelHeight() == expected; }, kBound);
    };
    const auto key = [&](KeySym keysym) {
        const KeyCode code = spare.code(keysym).value_or(XKeysymToKeycode(display.get(), keysym));
        XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
        XTestFakeKeyEvent(display.get(), code, False, CurrentTime);
        XSync(display.get(), False);
    };
    const int fieldTop = kPanelY + 10 + 92 + 8 + 1 + 7 + 20 + 3;
    click(panelX() + 170, fieldTop + 15);
    struct Case {
        const char* name;
        std::vector<KeySym> typed;
        int rowsTyped;
        int rowsAfterBackspace;
    };
    // "ji 👩‍💻" finds only the pairing with the sequence, "ji " all three emoji sessions (while "ji 👩‍" would
    // find one and "ji 👩" two); "cafe" with its combining acute finds the café, "caf" the Caffè too
    // (while "cafe" would still find one: the search ignores the mark).
    for (const Case& each : {Case{"👩‍💻", {XK_j, XK_i, XK_space, woman, joiner, laptop}, 1, 3},
                             Case{"e + U+0301", {XK_c, XK_a, XK_f, XK_e, acute}, 1, 2}}) {
        SCOPED_TRACE(each.name);
        for (const KeySym keysym : each.typed) key(keysym);
        EXPECT_TRUE(showsRows(each.rowsTyped)) << "typed";
        key(XK_BackSpace);
        EXPECT_TRUE(showsRows(each.rowsAfterBackspace)) << "after a BackSpace";
        // Control-A and BackSpace empty the field for the next case.
        const KeyCode control = XKeysymToKeycode(display.get(), XK_Control_L);
        XTestFakeKeyEvent(display.get(), control, True, CurrentTime);
        key(XK_a);
        XTestFakeKeyEvent(display.get(), control, False, CurrentTime);
        key(XK_BackSpace);
        ASSERT_TRUE(showsRows(static_cast<int>(labels.size()))) << "emptied";
    }
}

}  // namespace
}  // namespace lumorra::tray
