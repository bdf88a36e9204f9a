/*
 * Drives a panel controller through launch, incoming model lines, opening, closing, placement and
 * teardown. Most tests call launch(), feed serialized lines to receive(), step a hand-moved clock,
 * and then read the window, the fake status button and the list of events sent out. Two tests go
 * further: one runs the panel on its own thread and the system clock while a second X client takes
 * pictures, and one opens it through a real message bus.
 */
#include "PanelRig.h"

#include <boost/asio/executor_work_guard.hpp>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>
#include "LumorraCore/testing/RealParts.h"
#include "LumorraCore/testing/RunUntil.h"

#include <thread>

namespace lumorra::tray {
namespace {

class PanelControllerTest : public PanelRig {
protected:
    // A panel with something in every section and a stage whose mascot moves: only the sprite is not still.
    static std::string stillPanelLine(std::int64_t revision) {
        const auto entry = [](std::string type, std::string label, std::optional<std::string> icon = std::nullopt) {
            PanelEntry out;
            out.type = std::move(type);
            out.label = std::move(label);
            out.icon = std::move(icon);
            out.action = 1;
            return out;
        };
        PanelModel model;
        model.revision = revision;
        model.language = "en";
        PanelSections panel;
        panel.scope = "alice";
        panel.stage = PanelStage{"idle", "All quiet", "3 sessions", false};
        PanelEntry on = entry("item", "Local");
        on.checked = true;
        PanelEntry off = entry("item", "Remote");
        off.checked = false;
        panel.header = {on, off, entry("item", "App", "app-window")};
        panel.navigation = {entry("item", "Agents", "bot")};
        panel.sessions = {entry("caption", "Sessions  Today")};
        for (int i = 0; i < 8; ++i) {
            PanelEntry session = entry("item", "Session " + std::to_string(i), "message-square");
            session.sublabel = "2 min";
            session.tone = "online";
            panel.sessions.push_back(session);
        }
        panel.workspace = {entry("item", "Workspace", "folder")};
        panel.controls = {entry("item", "Remote access", "monitor-up")};
        panel.footer = {entry("item", "Quit", "power")};
        model.panel = panel;
        // Written out as a line so that the tests feed it through receive(), decoding included.
        return testing::writePanelModelLine(model);
    }

    // The part of the window the mascot may touch: the stage card's left end, where the figure stands.
    static ui::Rect spriteArea(const PanelStageView& stage) {
        // The rectangle is moved into window coordinates and only its width is cut, so a repaint
        // of the card's text beyond 100 units counts as a stray one.
        ui::Rect card = stage.rectInRoot(stage.bounds());
        card.width = 100;
        return card;
    }
};

TEST_F(PanelControllerTest, AStillOpenPanelRepaintsOnlyItsSprite) {
    launch();
    controller->receive(stillPanelLine(1));
    controller->showPreview();
    advance(1);  // landed: breathing, rocking and blinking from here on
    ASSERT_TRUE(window().paintingFrames());
    const ui::Rect sprite = spriteArea(*controller->stage());
    // Guards against an empty success: if no frame painted anything, the containment check below
    // would never run.
    int painted = 0;
    for (int frame = 0; frame < 600; ++frame) {
        // Moves one frame interval at a time, so that the painted parts are read after each frame.
        clock.advance(TrayWindow::kFrameInterval);
        for (const ui::Rect& part : window().lastPainted()) {
            ++painted;
            // Uniting the area with a part that lies inside it leaves it unchanged, so equality
            // here means containment.
            EXPECT_EQ(sprite.united(part), sprite) << part.x << "," << part.y << " " << part.width << "x" << part.height;
        }
    }
    // Ten seconds at about 60 frames a second, blinks included.
    EXPECT_GT(painted, 500);
}

// The window's pixels as another client of the server reads them, with those inside `skip` left out.
std::vector<std::uint32_t> screenshot(Display* display, Window window, ui::Rect size, ui::Rect skip) {
    // XGetImage gives null on failure, which comes back as an empty vector. The caller has to tell
    // that from a picture, because two failed shots would compare equal.
    XImage* picture = XGetImage(display, window, 0, 0, static_cast<unsigned>(size.width), static_cast<unsigned>(size.height),
                                AllPlanes, ZPixmap);
    std::vector<std::uint32_t> out;
    if (!picture) return out;
    // Pixels are taken row by row with the same ones left out each time, so two shots of equal
    // size and skip line up index by index.
    for (int y = 0; y < static_cast<int>(size.height); ++y)
        for (int x = 0; x < static_cast<int>(size.width); ++x)
            if (!skip.contains({static_cast<double>(x), static_cast<double>(y)}))
                out.push_back(static_cast<std::uint32_t>(XGetPixel(picture, x, y)));
    XDestroyImage(picture);
    return out;
}

TEST_F(PanelControllerTest, ScreenshotsOfAStillPanelDifferOnlyInTheSprite) {
    // The panel as the program runs it: on a thread of its own, on the system clock, painting about 60
    // frames a second, while another client takes pictures of the window whenever it likes.
    core::asio::io_context runner;
    // Keeps run() from returning whenever the queue is empty.
    const auto work = boost::asio::make_work_guard(runner);
    PanelServices services = servicesOf();
    // Replaces the rig's executor and clock in this copy only; the rig's clock moves when a test
    // advances it, which would leave this panel frozen.
    services.mainExecutor = runner.get_executor();
    services.clock = &core::defaultClock();
    Display* observer = XOpenDisplay(xvfb_->display.c_str());
    ASSERT_NE(observer, nullptr);
    // A pointer left over the panel's place by an earlier test would hover a row, or cross one for a frame
    // when it leaves: it goes to a corner before the window maps, and stays there.
    const int bottom = DisplayHeight(observer, DefaultScreen(observer)) - 1;
    XWarpPointer(observer, None, DefaultRootWindow(observer), 0, 0, 0, 0, 0, bottom);
    // Waits until the server has handled the warp, so the pointer is in its corner before the
    // panel maps.
    XSync(observer, False);
    auto panel = PanelController::create(root, services);
    panel->receive(stillPanelLine(1));
    panel->showPreview();
    // The window number, size and sprite area are copied out before the thread starts. From then
    // until the join, the test works from these copies and leaves the panel to its own thread.
    const auto id = static_cast<Window>(panel->windowNumber());
    const ui::Rect size = panel->panel().frame();
    const ui::Rect sprite = spriteArea(*panel->stage());
    ASSERT_FALSE(size.contains({0, static_cast<double>(bottom)})) << "the pointer's corner is outside the panel";
    std::thread loop([&runner] { runner.run(); });

    // The first whole frame has reached the server once three pictures in a row agree.
    std::vector<std::uint32_t> reference;
    int agreeing = 0;
    for (int i = 0; i < 200 && agreeing < 3; ++i) {
        std::vector<std::uint32_t> now = screenshot(observer, id, size, sprite);
        // The first picture has nothing to match and leaves the count at 0, so reaching 3 takes
        // four equal pictures in a row. A failed shot or a change starts the count again, and the
        // loop gives up after 200 shots, 20 ms apart.
        agreeing = !now.empty() && now == reference ? agreeing + 1 : 0;
        reference = std::move(now);
        usleep(20'000);
    }
    ASSERT_EQ(agreeing, 3);
    // A window that is still blank would also give agreeing pictures, so the reference must hold
    // over 1000 pixels whose top byte, the alpha, is full.
    ASSERT_GT(std::count_if(reference.begin(), reference.end(), [](std::uint32_t pixel) { return (pixel >> 24) == 0xff; }), 1000)
        << "the opaque stage and rows are on screen";
    // The fixed seed repeats the same waits on each run. They range from 0 to 29.999 ms, so the
    // shots fall at uneven points of a frame of about 16.7 ms.
    core::SeededRandom moments{256};
    int differing = 0;
    for (int shot = 0; shot < 50; ++shot) {
        usleep(static_cast<useconds_t>(moments.uint64() % 30'000));
        // A failed shot is empty and so counts as differing, since the reference is not.
        if (screenshot(observer, id, size, sprite) != reference) ++differing;
    }
    XCloseDisplay(observer);
    // The order matters: stop() ends run() in spite of the work guard, join() waits for the last
    // handler, and only then is the panel destroyed, with nothing left running on it.
    runner.stop();
    loop.join();
    panel.reset();
    EXPECT_EQ(differing, 0);
}

TEST_F(PanelControllerTest, LaunchMakesTheStatusButtonAndSaysReady) {
    PanelServices services = servicesOf();
    // The controller owns the item; the test keeps a bare pointer, which is valid only as long as
    // that item lives.
    services.makeStatusItem = [this] {
        auto item = std::make_unique<lumorra::testing::FakeStatusItem>();
        status = item.get();
        return item;
    };
    auto made = PanelController::create(root, services);
    made->output = [this](const PanelEvent& event) { events.push_back(event); };
    EXPECT_EQ(status, nullptr) << "no status item before launch";
    made->applicationDidFinishLaunching();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->tooltip, "Lumorra");
    ASSERT_TRUE(status->image);
    EXPECT_TRUE(status->image->isTemplate);
    EXPECT_EQ(status->image->width, 18);
    EXPECT_EQ(events, (std::vector<PanelEvent>{{{"event", std::string("ready")}}}));
}

TEST_F(PanelControllerTest, ReceiveAppliesTheRevisionRuleAndRefusesBadLines) {
    launch();
    // A negative first revision is dropped silently: neither an event nor a model results.
    controller->receive(line(-1));
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(controller->model());

    controller->receive(line(0));
    // An equal revision is accepted again, and each acceptance sends its own event.
    controller->receive(line(0));
    EXPECT_EQ(events, (std::vector<PanelEvent>{updated(0), updated(0)}));
    EXPECT_EQ(controller->renderedRevision(), 0);

    controller->receive(line(5, true));
    const auto badge = status->image;
    events.clear();
    controller->receive(line(4, false));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(controller->model()->revision, 5);
    EXPECT_EQ(status->image, badge) << "a refused line leaves even the badge";

    // Unlike an outdated line, one that cannot be decoded is reported, while the model already
    // held stays in place.
    for (const std::string bad : {"not json", "", "{}"}) {
        events.clear();
        controller->receive(bad);
        EXPECT_EQ(events, std::vector<PanelEvent>{invalid()}) << "line: " << bad;
        EXPECT_EQ(controller->model()->revision, 5);
    }
}

TEST_F(PanelControllerTest, AnotherScopeStartsAFreshSessionState) {
    launch();
    PanelEntry folder;
    folder.label = "Folder";
    folder.folderId = "f";
    controller->receive(line(1, false, "alice", {folder}));
    controller->state().query = "abc";
    controller->state().toggle(folder);
    // The scope is the same, so what the user typed and unfolded outlives the new model.
    controller->receive(line(2, false, "alice", {folder}));
    EXPECT_EQ(controller->state().query, "abc");
    EXPECT_EQ(controller->state().expanded.size(), 1u);

    // A line without a scope falls back to "signedOut", which counts as a change of scope and
    // clears the query and the open folders.
    controller->receive(line(3, false, std::nullopt));
    EXPECT_EQ(controller->state().scope, "signedOut");
    EXPECT_EQ(controller->state().query, "");
    EXPECT_TRUE(controller->state().expanded.empty());
}

TEST_F(PanelControllerTest, ACompositionInTheSearchFieldDefersTheRebuild) {
    launch();
    controller->receive(line(1));
    controller->show();
    ASSERT_TRUE(window().makeFirstResponder(controller->search()));
    // Marked text is input that an input method has not committed yet, such as "ni" on the way to
    // a Chinese character.
    controller->search()->setMarkedText("ni");
    events.clear();

    controller->receive(line(2));
    // The event says that the model was taken, not that it was drawn; renderedRevision() tells the
    // two apart.
    EXPECT_EQ(events, std::vector<PanelEvent>{updated(2)});
    EXPECT_EQ(controller->renderedRevision(), 1) << "drawn when the composition ends";

    controller->receive(line(3, false, "bob"));
    EXPECT_EQ(controller->renderedRevision(), 3) << "another scope is drawn at once";
}

TEST_F(PanelControllerTest, PressBeforeAnyModelShowsNothing) {
    launch();
    status->press();
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(window().visible());
}

TEST_F(PanelControllerTest, OpeningFadesInAndFliesTheMarkToTheStage) {
    launch();
    controller->receive(line(1));
    events.clear();
    status->press();
    EXPECT_EQ(events, std::vector<PanelEvent>{opened()});
    EXPECT_TRUE(window().visible());
    EXPECT_DOUBLE_EQ(window().presentedAlpha(), 0);
    // While the mark is in flight the button is dimmed and the stage's own emblem is hidden. Both
    // come back when the flight ends.
    EXPECT_DOUBLE_EQ(status->opacity, 0.3);
    ASSERT_TRUE(controller->flight());
    EXPECT_EQ(emblemOpacity(), 0);

    // The steps add up to 0.08 s, inside the fade, then 0.16 s, when the fade is complete, and
    // 0.42 s, when the flight is over too.
    advance(0.08);
    EXPECT_GT(window().presentedAlpha(), 0);
    EXPECT_LT(window().presentedAlpha(), 1);
    advance(0.08);
    EXPECT_DOUBLE_EQ(window().presentedAlpha(), 1);
    EXPECT_DOUBLE_EQ(status->opacity, 0.3) << "the flight lasts longer than the fade";

    advance(0.26);
    EXPECT_DOUBLE_EQ(status->opacity, 1);
    EXPECT_FALSE(controller->flight());
    EXPECT_EQ(emblemOpacity(), 1);
    EXPECT_TRUE(controller->stage()->landing());
}

TEST_F(PanelControllerTest, TheFlightStartsAtTheButtonAndEndsOnTheEmblem) {
    launch();
    controller->receive(line(1));
    status->press();
    const ui::View& content = *window().contentView();
    // The rectangle is 18 units square, so adding 9 to its origin gives the middle.
    const ui::Rect start = controller->statusRect(content);
    // The button's middle (1415, 12) in the window's coordinates.
    EXPECT_DOUBLE_EQ(start.x + 9, 1415 - window().frame().x);
    EXPECT_DOUBLE_EQ(start.y + 9, 12 - window().frame().y);
    const ui::Layer& mark = *controller->flight();
    // frame() is where the layer comes to rest, while presentation() is where it is drawn at a
    // given time. The clock has not moved since the press, so this is the start of the flight.
    const ui::LayerState begin = mark.presentation(mark.frame(), clock.uptime());
    EXPECT_NEAR(begin.position.x, start.x + 9, 1e-9);
    EXPECT_NEAR(begin.position.y, start.y + 9, 1e-9);
    EXPECT_EQ(mark.zPosition, 10);
    const ui::Rect end = mark.frame();
    EXPECT_GT(end.y, 0) << "the emblem lies inside the content";

    // Preview mode has no button to start from: just above the view's middle.
    controller->showPreview();  // a new content view
    // The panel is 340 wide, which puts the middle at 170. A top of -22 and a height of 18 end at
    // -4, so the square stops 4 units above the content.
    EXPECT_EQ(controller->statusRect(*window().contentView()), (ui::Rect{170 - 9, -22, 18, 18}));
}

TEST_F(PanelControllerTest, PressWhileClosingReopensAtOnce) {
    launch();
    controller->receive(line(1));
    status->press();
    advance(1);
    // The second press starts the closing fade, and the third one arrives before any of it has
    // run.
    status->press();
    EXPECT_TRUE(controller->closing());
    events.clear();
    status->press();
    EXPECT_FALSE(controller->closing());
    EXPECT_TRUE(window().visible());
    EXPECT_EQ(events, std::vector<PanelEvent>{opened()});
    // Well past the 0.22 s after which a closing panel is hidden elsewhere in these tests, so a
    // leftover completion would have run by now.
    advance(1);
    EXPECT_TRUE(window().visible()) << "the old fade's end does not hide the reopened panel";
}

TEST_F(PanelControllerTest, OutsideClicksCloseWithTheAnimation) {
    launch();
    controller->receive(line(1));
    status->press();
    advance(1);

    monitors.clickElsewhere(1410, 10);  // on the status button: left to its action
    EXPECT_FALSE(controller->closing());
    // Clicks in the panel itself, and clicks that carry no window number, leave it open.
    monitors.clickInWindow(window().windowNumber());
    monitors.clickInWindow(std::nullopt);
    EXPECT_FALSE(controller->closing());

    monitors.clickElsewhere(200, 300);
    EXPECT_TRUE(controller->closing());
    EXPECT_TRUE(window().visible());
    EXPECT_NE(controller->stage()->figure()->animation("sink"), nullptr);
    advance(0.22);
    EXPECT_FALSE(window().visible());
    EXPECT_FALSE(controller->closing());
    // The end of the close also puts back what it changed: full alpha, no sink animation and a
    // visible emblem, ready for the next opening.
    EXPECT_DOUBLE_EQ(window().alphaValue(), 1);
    EXPECT_EQ(controller->stage()->figure()->animation("sink"), nullptr);
    EXPECT_EQ(emblemOpacity(), 1);

    // A click in another of our windows closes too.
    status->press();
    advance(1);
    monitors.clickInWindow(12345);
    EXPECT_TRUE(controller->closing());
}

TEST_F(PanelControllerTest, TheStatusButtonClosesOnlyThroughToggle) {
    launch();
    controller->receive(line(1));
    status->press();
    advance(1);
    // One click on the button arrives twice, as an outside click and as the button's action. If
    // the first closed the panel, the second would find it closing and open it again.
    monitors.clickElsewhere(1410, 10);
    status->press();
    EXPECT_TRUE(controller->closing());
    advance(0.22);
    EXPECT_FALSE(window().visible());
    // Closing sends no event of its own, so the opening one is still the last.
    EXPECT_TRUE(events.empty() || events.back() == opened());
}

TEST_F(PanelControllerTest, PreviewIgnoresOutsideClicksAndNumbersTheWindow) {
    launch();
    controller->receive(line(1));
    events.clear();
    controller->showPreview();
    // In preview the opened event also carries the window's number.
    EXPECT_EQ(events, (std::vector<PanelEvent>{{{"event", std::string("opened")},
                                                {"windowNumber", static_cast<std::int64_t>(controller->windowNumber())}}}));
    EXPECT_DOUBLE_EQ(window().presentedAlpha(), 1) << "no motion in preview unless asked";
    monitors.clickElsewhere(10, 10);
    // Both kinds of click close a panel that was opened from the button.
    monitors.clickInWindow(12345);
    EXPECT_TRUE(window().visible());
    EXPECT_FALSE(controller->closing());
}

TEST_F(PanelControllerTest, ReducedMotionOpensAndClosesWithoutFadeOrFlight) {
    launch();
    reduceMotion();
    controller->receive(line(1));
    status->press();
    // The clock has not moved since the press, so these values must be final from the start.
    EXPECT_DOUBLE_EQ(window().presentedAlpha(), 1);
    EXPECT_FALSE(controller->flight());
    EXPECT_DOUBLE_EQ(status->opacity, 1);
    EXPECT_EQ(emblemOpacity(), 1);
    monitors.clickElsewhere(200, 300);
    EXPECT_FALSE(window().visible()) << "closed at once";
}

TEST_F(PanelControllerTest, WithoutABrandMarkTheOpeningCompletesAtOnce) {
    // The picture is removed before launch, so there is no mark to fly. What the end of the flight
    // would do then happens within the press.
    std::filesystem::remove(root / "menu-bar-icon.png");
    launch();
    controller->receive(line(1));
    status->press();
    EXPECT_FALSE(controller->flight());
    EXPECT_DOUBLE_EQ(status->opacity, 1);
    EXPECT_EQ(emblemOpacity(), 1);
    EXPECT_TRUE(controller->stage()->landing());
}

TEST_F(PanelControllerTest, ActivateClosesAtOnceAndReportsTheRowsRevision) {
    launch();
    controller->receive(line(7));
    status->press();
    events.clear();
    // The row belongs to revision 6 although the model held is 7. The event must carry the row's
    // revision, so the receiver can tell which model the id refers to.
    controller->activate(42, 6, true);
    EXPECT_FALSE(window().visible());
    EXPECT_EQ(events, (std::vector<PanelEvent>{{{"event", std::string("activate")}, {"id", std::int64_t{42}},
                                                {"revision", std::int64_t{6}}}}));
    const PanelEvent inspection = controller->inspect();
    EXPECT_EQ(inspection.at("event"), PanelEventValue(std::string("inspection")));
    EXPECT_EQ(inspection.at("material"), PanelEventValue(std::string("vibrancy")));
    EXPECT_EQ(inspection.at("visible"), PanelEventValue(false));
    EXPECT_EQ(inspection.at("width"), PanelEventValue(340.0));
    // Pins the number of keys, so adding one to the inspection means changing this line as well.
    EXPECT_EQ(inspection.size(), 8u);
}

TEST_F(PanelControllerTest, EscapeInThePanelClosesIt) {
    launch();
    controller->receive(line(1));
    status->press();
    advance(1);
    window().cancelOperation();
    // Escape goes through the closing animation, whereas activate() hides the window at once.
    EXPECT_TRUE(controller->closing());
}

struct Placement {
    const char* name;
    std::vector<PlatformRect> screens;
    std::optional<PlatformRect> button;
    bool preview;
    // Expected origin; a negative `bottom` places the window that far above the visible frame's bottom.
    double x;
    // When absent, the expected top is worked out as bottom - 8 - height, with the height taken
    // from the window itself.
    std::optional<double> y;
    double bottom = 0;
};

TEST_F(PanelControllerTest, PositionTable) {
    // In the first row the button ends at 1400 + 30 = 1430, so x is 1430 - 340 = 1090, and y is 24
    // + 5 = 29. On the screen 300 wide, x is 300 - 340 - 8 = -48: the panel keeps its margin on
    // the right and hangs over on the left. Without a button, y is 5 below the top of the visible
    // area, 30 + 5 = 35. Without any screen, a width of 1280 is assumed.
    const std::vector<Placement> table = {
        {"button at the right edge", {{0, 0, 1440, 875}}, PlatformRect{1400, 0, 30, 24}, false, 1430 - 340.0, 29.0},
        {"narrow screen: the right margin wins", {{0, 0, 300, 800}}, PlatformRect{250, 0, 30, 24}, false, 300 - 340 - 8.0, 29.0},
        {"no button", {{0, 30, 1440, 845}}, std::nullopt, false, 1440 - 340 - 8.0, 35.0},
        {"preview", {{0, 0, 1440, 875}}, PlatformRect{1400, 0, 30, 24}, true, 720 - 170.0, 40.0},
        {"no screen", {}, std::nullopt, false, 1280 - 340 - 8.0, 5.0},
        {"tall window: 8 above the bottom", {{0, 0, 1440, 150}}, PlatformRect{1400, 0, 30, 24}, false, 1090, std::nullopt, 150},
        {"the button's own screen", {{0, 0, 1440, 875}, {1440, 0, 1000, 700}}, PlatformRect{2000, 0, 30, 24}, false,
         2030 - 340.0, 29.0},
    };
    for (const Placement& row : table) {
        SCOPED_TRACE(row.name);
        desktop.screens = row.screens;
        launch(true);
        status->rect = row.button;
        if (!row.button) status->button = false;
        controller->receive(line(1));
        if (row.preview) {
            controller->showPreview();
        } else {
            controller->position();
        }
        const ui::Rect frame = window().frame();
        EXPECT_DOUBLE_EQ(frame.x, row.x);
        if (row.y) {
            EXPECT_DOUBLE_EQ(frame.y, *row.y);
        } else {
            EXPECT_DOUBLE_EQ(frame.y, row.bottom - 8 - frame.height);
        }
        EXPECT_EQ(frame.width, 340);
    }
}

TEST_F(PanelControllerTest, TheBadgeIsARedDotBesideTheIcon) {
    launch();
    controller->receive(line(1, true));
    ASSERT_TRUE(status->image);
    // Refers into the item's current picture, so it has to be read before the next line replaces
    // that picture.
    const platform::StatusItemImage& badged = *status->image;
    EXPECT_EQ(badged.width, 20);
    EXPECT_EQ(badged.height, 18);
    EXPECT_FALSE(badged.isTemplate);
    // Pixels are stored row by row from the top, so a height of 15 from the bottom of 18 is row 3.
    // At scale 2 the picture is 40 pixels wide, and the index is 3 * 2 * 40 + 17 * 2 = 274.
    const int scale = badged.pixelHeight / 18;
    // The oval's centre (17, 15) from the lower left.
    const std::uint32_t pixel = badged.argb[static_cast<std::size_t>(3 * scale * badged.pixelWidth + 17 * scale)];
    EXPECT_EQ(pixel >> 24, 0xffu);
    EXPECT_GT((pixel >> 16) & 0xff, 0xc0u);
    EXPECT_LT((pixel >> 8) & 0xff, 0x80u);

    controller->receive(line(2, false));
    EXPECT_EQ(status->image->width, 18);
    EXPECT_TRUE(status->image->isTemplate);

    // An icon that no longer loads leaves the picture as it was.
    std::filesystem::remove(root / "menu-bar-icon.png");
    const auto before = status->image;
    controller->receive(line(3, true));
    EXPECT_EQ(status->image, before);
}

TEST_F(PanelControllerTest, HooksDoNothingOnceTheControllerIsGone) {
    launch();
    controller->receive(line(1));
    status->press();  // the window's frame loop is spawned, not yet started
    // Expiry after the reset proves that no hook or frame loop keeps the controller alive through
    // a strong pointer.
    const std::weak_ptr<PanelController> weak = controller;
    controller.reset();
    EXPECT_TRUE(weak.expired());
    // Each of these would reach a hook set up by the controller: the click monitor, the desktop
    // change and, as time passes, the frame loop.
    monitors.clickElsewhere(10, 10);
    desktop.change({true, false, false});
    advance(1);
}

TEST_F(PanelControllerTest, AnActivationOfTheStatusNotifierItemOpensThePanelUnderThePoint) {
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) LUMORRA_MISSING_REAL_PART("dbus-daemon is not installed");
    // A private bus with its socket in the test's own directory. The daemon prints its address to
    // descriptor 1, its standard output, where the next step reads it.
    lumorra::testing::ChildProcess bus("/usr/bin/dbus-daemon",
                                       {"--session", "--nofork", "--print-address=1",
                                        "--address=unix:dir=" + home.temporaryRoot().string()},
                                       lumorra::testing::ChildProcess::Options{.endsWithTest = true});
    const auto address = bus.readLine(std::chrono::seconds(10));
    ASSERT_TRUE(address && !address->empty());
    // Joins the bus before the item is made, so there is a watcher for the item to register with.
    lumorra::testing::FakeStatusNotifierWatcher watcher(*address);
    ASSERT_TRUE(watcher.ok());

    PanelServices services = servicesOf();
    platform::SystemStatusItem* item = nullptr;
    services.makeStatusItem = [&] {
        auto made = std::make_unique<platform::SystemStatusItem>(io.get_executor(), *address, &desktop);
        // The controller takes ownership, so this pointer must not be used after the controller is
        // released.
        item = made.get();
        return made;
    };
    controller = PanelController::create(root, services);
    controller->applicationDidFinishLaunching();
    ASSERT_TRUE(item->hasButton());
    EXPECT_EQ(watcher.registered(), item->serviceName());
    controller->receive(line(1));

    ASSERT_TRUE(watcher.activate(item->serviceName(), 1415, 12));
    // The activation arrives as a bus message, so the context has to run before the panel can
    // open.
    lumorra::testing::runUntil(io, [&] { return window().visible(); });
    ASSERT_TRUE(window().visible());
    // Right edges aligned on the 18-point square around the point, 5 under it.
    EXPECT_DOUBLE_EQ(window().frame().x, 1415 + 9 - 340.0);
    // The square around (1415, 12) reaches from 1406 to 1424 across and from 3 to 21 down, so the
    // window's origin is (1084, 26).
    EXPECT_DOUBLE_EQ(window().frame().y, 12 + 9 + 5.0);
    // The fixture's controller would outlive the bus and the watcher, which are local to this
    // test, so it is released while they still exist.
    controller.reset();
}

}  // namespace
}  // namespace lumorra::tray
