/*
 * Drives a launched panel controller with whole models and checks what it builds: the order of the
 * sections, the window's height, the material, the appearance, the scroll and focus state and the
 * painted pixels. The fixture launches a controller for each test, and receive() sends a model
 * through its written line form and then drops the events it caused, so later event checks start
 * from an empty list. Structure is compared as words from order(), positions come from inRoot(),
 * and pixels come from an offscreen snapshot or from the X server itself. Within one test the
 * revisions sent to the controller keep rising.
 */
#include "PanelRig.h"
#include "PointerPlacement.h"

#include "TrayPanelKit/controls/PanelButton.h"
#include "TrayPanelKit/controls/PanelQuotaRingView.h"
#include "TrayPanelKit/ui/ImageView.h"
#include "TrayPanelKit/ui/Label.h"
#include "TrayPanelKit/ui/PinnedView.h"
#include "TrayPanelKit/ui/StackView.h"

#include "window/PanelSurfaceView.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdint>
#include <functional>

namespace lumorra::tray {
namespace {

// Sets just the three fields that most fixtures need; sublabel, checked, action, quota and the
// rest keep their defaults until a test fills them in. A label of nullopt makes an entry with no
// text, as for a separator.
PanelEntry entry(std::string type, std::optional<std::string> label, std::optional<std::string> icon = std::nullopt) {
    PanelEntry out;
    out.type = std::move(type);
    out.label = std::move(label);
    out.icon = std::move(icon);
    return out;
}

// Goes depth first and calls back for the view itself before its subviews. Nothing is filtered, so
// a view counts even where order() would not name it, which is how the tests prove that something
// is nowhere in the tree.
void visitAll(const ui::View& view, const std::function<void(const ui::View&)>& each) {
    each(view);
    for (const auto& child : view.subviews()) visitAll(*child, each);
}

// Adds up frame origins from the view to just below the root; the loop stops at the view without a
// superview, so the root's own origin is left out. A row at (9, 50) in a stack at (10, 6) under
// the root gives (19, 56). The result is in the coordinates of a snapshot of the content view.
ui::Point inRoot(const ui::View& view) {
    ui::Point origin;
    for (const ui::View* at = &view; at && at->superview(); at = at->superview()) {
        origin.x += at->frame().x;
        origin.y += at->frame().y;
    }
    return origin;
}

// Each channel is compared on its own with a strict limit, and one channel out of range is enough
// to fail. On the 0 to 1 scale 0.03 is a little under 8 of 255 steps, which allows for rounding
// and blending but not for another colour of the theme.
bool near(const ui::Rgba& a, const ui::Rgba& b, double tolerance = 0.03) {
    return std::abs(a.red - b.red) < tolerance && std::abs(a.green - b.green) < tolerance &&
           std::abs(a.blue - b.blue) < tolerance && std::abs(a.alpha - b.alpha) < tolerance;
}

class PanelLayoutTest : public PanelRig {
protected:
    void SetUp() override {
        PanelRig::SetUp();
        // A skip in the base SetUp returns from that function alone, so this one has to stop by
        // itself. Without the check the controller would be launched with no display to open.
        if (IsSkipped()) return;
        launch();
    }

    void receive(PanelModel model) {
        // The model goes in as its written line rather than as an object, so the writer and the
        // controller's parsing are part of what these tests cover. The controller must have been
        // launched.
        controller->receive(testing::writePanelModelLine(model));
        events.clear();
    }
    static PanelModel sectioned(std::int64_t revision, std::string scope = "alice") {
        PanelModel model;
        model.revision = revision;
        model.language = "en";
        // Creating the sections, even empty ones, is what tells this kind of model from a legacy
        // one, which leaves panel unset and lists its rows in entries.
        model.panel.emplace();
        model.panel->scope = std::move(scope);
        return model;
    }

    ui::StackView& mainStack() {
        // Follows the first subview at each level until a stack view turns up. The depth is not
        // fixed: with the vibrancy material the content is a backdrop around the surface, with the
        // opaque one it is the surface itself. It needs a launched controller with a stack on that
        // path.
        const ui::View* at = controller->panel().contentView().get();
        while (at && !dynamic_cast<const ui::StackView*>(at)) at = at->subviews().empty() ? nullptr : at->subviews().front().get();
        return const_cast<ui::StackView&>(dynamic_cast<const ui::StackView&>(*at));
    }

    // The main stack, one word per view.
    std::vector<std::string> order() {
        std::vector<std::string> out;
        for (const auto& view : mainStack().arrangedSubviews()) out.push_back(describe(*view));
        return out;
    }
    // Turns one arranged view into a word. The stage, the search field and the list are known by
    // identity and are asked for before the type checks, so that they get their own names whatever
    // class they have; a view that fits nothing becomes "?" and makes the comparison fail visibly.
    std::string describe(const ui::View& view) {
        if (&view == controller->stage().get()) return "stage";
        if (dynamic_cast<const ui::BoxSeparator*>(&view)) return "divider";
        if (&view == controller->search().get()) return "search";
        if (&view == controller->listScroll().get()) return "list";
        if (const auto* label = dynamic_cast<const ui::Label*>(&view)) return "caption:" + label->text();
        if (const auto* button = dynamic_cast<const PanelButton*>(&view))
            return std::string(button->filledRow ? "filled:" : "row:") + button->accessibility().label;
        // A nested line is written in brackets with a space after each child, so its closing
        // bracket follows a space: "[Sessions Today _ compact:New ]". A child that is neither a
        // button nor a label, such as a flexible spacer, is written as "_".
        if (const auto* line = dynamic_cast<const ui::StackView*>(&view)) {
            std::string out = "[";
            for (const auto& child : line->arrangedSubviews()) {
                if (const auto* button = dynamic_cast<const PanelButton*>(child.get()))
                    out += (button->compact() ? "compact:" : "row:") + button->accessibility().label + " ";
                else if (const auto* label = dynamic_cast<const ui::Label*>(child.get()))
                    out += label->text() + " ";
                else
                    out += "_ ";
            }
            return out + "]";
        }
        return "?";
    }
};

TEST_F(PanelLayoutTest, TheSectionsComeInTheirOrder) {
    // The legacy form: panel stays unset and the entries themselves are the rows. The leading
    // caption "Lumorra" is in the input but has no word in the expected order, while the later
    // caption keeps its place and joins its sublabel with a middle dot.
    PanelModel legacy;
    legacy.revision = 1;
    legacy.language = "en";
    PanelEntry other = entry("caption", "Other");
    other.sublabel = "more";
    legacy.entries = {entry("caption", "Lumorra"), entry("item", "Sign in"), entry("separator", std::nullopt), other};
    receive(legacy);
    EXPECT_EQ(order(), (std::vector<std::string>{"stage", "row:Sign in", "divider", "caption:Other · more"}));
    EXPECT_EQ(controller->search(), nullptr);

    receive(sectioned(2));
    // Empty sections still give the fixed frame of the panel: stage, search field, list and
    // dividers. The closing "[_ ]" is the bottom line with nothing but its spacer.
    EXPECT_EQ(order(), (std::vector<std::string>{"stage", "divider", "search", "list", "divider", "divider", "[_ ]"}));
    EXPECT_EQ(controller->sessionStack()->arrangedSubviews().size(), 1u) << "the empty-list notice";

    PanelModel full = sectioned(3);
    PanelEntry prefixCaption = entry("caption", "Team");
    prefixCaption.sublabel = "Pro";
    // A caption with a sublabel but no label. The joining dot is still written, so the expected
    // text starts with a space: " · only".
    PanelEntry bare = entry("caption", std::nullopt);
    bare.sublabel = "only";
    full.panel->prefix = {prefixCaption, bare};
    PanelEntry live = entry("item", "Live");
    live.checked = true;
    live.action = 5;
    PanelEntry all = entry("item", "All");
    all.checked = false;
    // Four header entries, three fates. Those with checked set, to true or to false, become the
    // stage's two switches; "App", with an icon and no checked, moves to the bottom line as a
    // compact button; "Hidden" has neither and appears in no expected word.
    full.panel->header = {live, entry("item", "Hidden"), entry("item", "App", "app-window"), all};
    // "New" leaves the navigation rows and sits as a compact button in the line of the sessions
    // caption. "Again" has the same icon and is expected nowhere, so just the first such entry is
    // used; "Home" stays an ordinary row under the stage.
    full.panel->navigation = {entry("item", "New", "square-pen"), entry("item", "Home", "house"), entry("item", "Again", "square-pen")};
    full.panel->sessions = {entry("caption", "Sessions  Today"), entry("item", "s1")};
    full.panel->workspace = {entry("item", "Files")};
    // The remote entry is expected as a filled row. order() reads the accessibility label, hence
    // "Remote" here, although the sublabel is the title such a row shows.
    PanelEntry remote = entry("item", "Remote", "monitor-up");
    remote.sublabel = "Desk";
    full.panel->controls = {remote, entry("item", "Quit", "power")};
    full.panel->footer = {entry("item", "Help"), entry("item", "Settings")};
    receive(full);
    EXPECT_EQ(order(), (std::vector<std::string>{"caption:Team · Pro", "caption: · only", "stage", "row:Home", "divider",
                                                 "[Sessions Today _ compact:New ]", "search", "list", "row:Files", "divider",
                                                 "filled:Remote", "row:Quit", "divider",
                                                 "[compact:App _ compact:Help compact:Settings ]"}));
    const ui::StackView& bar = controller->stage()->switchBar();
    EXPECT_EQ(bar.arrangedSubviews().size(), 2u) << "the checked header entries are the switches";

    full.revision = 4;
    // The same panel without its sessions caption. The compact "New" button lives in the caption's
    // line, so with no caption it has no place, and it must not fall back to being a navigation
    // row either.
    full.panel->sessions = {entry("item", "s0"), entry("item", "s1")};
    receive(full);
    int news = 0;
    // Searches the whole content tree instead of order(), since the button could also turn up
    // deeper, inside the stage or the list.
    visitAll(*controller->panel().contentView(), [&](const ui::View& view) {
        if (const auto* button = dynamic_cast<const PanelButton*>(&view); button && button->accessibility().label == "New") ++news;
    });
    EXPECT_EQ(news, 0) << "without a caption the new-session entry is shown nowhere";
}

TEST_F(PanelLayoutTest, ASwitchActivatesAndLeavesThePanelOpen) {
    PanelModel model = sectioned(7);
    PanelEntry live = entry("item", "Live");
    live.checked = true;
    // Left unchecked, so this is the switch that is not current; its action 9 is what the press
    // has to report. The switches keep the header's order, which puts it at index 1.
    PanelEntry all = entry("item", "All");
    all.checked = false;
    all.action = 9;
    model.panel->header = {live, all};
    receive(model);
    controller->show();
    // show() may report events of its own. They are dropped so that the comparison after the press
    // sees the activation alone.
    events.clear();
    const auto& switches = controller->stage()->switchBar().arrangedSubviews();
    ASSERT_EQ(switches.size(), 2u);
    auto* second = dynamic_cast<PanelButton*>(switches[1].get());
    ASSERT_NE(second, nullptr);
    second->pressed();
    EXPECT_EQ(events, (std::vector<PanelEvent>{{{"event", std::string("activate")}, {"id", std::int64_t{9}}, {"revision", std::int64_t{7}}}}));
    // An ordinary row hides the panel when it is pressed, as the row tests check. A switch changes
    // what the panel shows, so the window has to stay.
    EXPECT_TRUE(window().visible());
}

TEST_F(PanelLayoutTest, TheHeightStaysBetweenTheMinimumAndTheScreen) {
    PanelModel tall = sectioned(1);
    // Forty rows, at the 34 of a plain row, need 1360 without any gaps, more than each of the
    // heights tested below, so the limit decides the height and not the content.
    for (int i = 0; i < 40; ++i) tall.panel->workspace.push_back(entry("item", "w" + std::to_string(i)));
    receive(tall);
    EXPECT_EQ(window().frame().height, 875 - 24);
    // The content has to follow the window's limited height of 851; a content view left at its
    // natural height would be cut off at the bottom.
    EXPECT_EQ(controller->panel().contentView()->frame().height, 875 - 24);

    // A screen 100 high less the margin of 24 leaves 76, which is under the minimum, so the
    // minimum of 90 wins even though the panel then takes more than the margin allows.
    desktop.screens = {{0, 0, 1440, 100}};
    tall.revision = 2;
    receive(tall);
    EXPECT_EQ(window().frame().height, 90) << "never under 90";

    // With no screen to measure, the tall model ends at a height of 876. The short model that
    // follows shows that this is an upper limit and not a fixed size.
    desktop.screens = {};
    tall.revision = 3;
    receive(tall);
    EXPECT_EQ(window().frame().height, 876);
    receive(sectioned(4));
    EXPECT_LT(window().frame().height, 876);
    EXPECT_GE(window().frame().height, 90);
}

TEST_F(PanelLayoutTest, TheMaterialFollowsReduceTransparency) {
    receive(sectioned(1));
    controller->show();
    EXPECT_EQ(std::get<std::string>(controller->inspect().at("material")), "vibrancy");
    // With vibrancy the content view is a backdrop that carries the rounded, clipping layer, and
    // the surface is its first subview. mainStack() depends on this nesting.
    const auto* backdrop = dynamic_cast<const ui::PinnedView*>(controller->panel().contentView().get());
    ASSERT_NE(backdrop, nullptr);
    EXPECT_NE(dynamic_cast<const PanelSurfaceView*>(backdrop->subviews().front().get()), nullptr);
    EXPECT_EQ(backdrop->layer()->cornerRadius, 18);
    EXPECT_TRUE(backdrop->layer()->masksToBounds);

    platform::TrayDesktopSettings settings = desktop.settings();
    settings.reduceTransparency = true;
    // The change alone has to rebuild the content; no new model is sent between the two checks.
    // The other settings are kept because the copy starts from the current ones.
    desktop.change(settings);
    EXPECT_EQ(std::get<std::string>(controller->inspect().at("material")), "opaque");
    // Fetched again from the panel, because the content view is now another object: the surface
    // itself, without the backdrop around it.
    const auto* surface = dynamic_cast<const PanelSurfaceView*>(controller->panel().contentView().get());
    ASSERT_NE(surface, nullptr) << "the surface is the content";
    EXPECT_TRUE(surface->opaqueBackground);
    settings.reduceTransparency = false;
    desktop.change(settings);
    EXPECT_EQ(std::get<std::string>(controller->inspect().at("material")), "vibrancy");
}

TEST_F(PanelLayoutTest, TheAppearanceFollowsTheDesktopsSchemeUnlessForced) {
    // Samples 4 pixels in from the left edge at half height, in the inset beside the rows, where
    // nothing but the surface is painted. The content view is asked for on each call, since a
    // change of settings may replace it.
    const auto surfaceAlpha = [&] {
        const auto content = controller->panel().contentView();
        return content->snapshot(1, clock.uptime())->pixel(4, content->frame().height / 2).alpha;
    };
    platform::TrayDesktopSettings settings = desktop.settings();
    settings.darkAppearance = true;
    desktop.change(settings);
    receive(sectioned(1));
    controller->show();
    EXPECT_EQ(controller->panel().contentView()->effectiveAppearance(), ui::Appearance::dark) << "the scheme at the start";
    EXPECT_NEAR(surfaceAlpha(), PanelSurfaceView::kDarkAlpha, 0.01);
    // Counted after the first switch to dark, so the check further down sees exactly the one image
    // that the switch to light sets.
    const int imageSets = status->imageSets;
    settings.darkAppearance = false;
    desktop.change(settings);
    EXPECT_EQ(controller->panel().contentView()->effectiveAppearance(), ui::Appearance::light) << "a switch while open";
    EXPECT_NEAR(surfaceAlpha(), PanelSurfaceView::kLightAlpha, 0.01);
    // The manual clock has not moved since the change, so the repaint cannot have come from a
    // later frame.
    EXPECT_FALSE(window().lastPainted().empty()) << "painted at once";
    EXPECT_EQ(status->imageSets, imageSets + 1) << "the status icon's template takes the new ink";

    // Forced, as the preview's --dark and --light do: the desktop no longer decides.
    controller->setAppearance(false);
    // The desktop turns dark while the panel is forced light. The panel staying light shows that
    // the forced value wins over a change that arrives after it.
    settings.darkAppearance = true;
    desktop.change(settings);
    EXPECT_EQ(controller->panel().contentView()->effectiveAppearance(), ui::Appearance::light);
    controller->setAppearance(true);
    EXPECT_EQ(controller->panel().contentView()->effectiveAppearance(), ui::Appearance::dark);
}

TEST_F(PanelLayoutTest, ScrollAndFocusSurviveARebuild) {
    PanelModel model = sectioned(1);
    model.panel->sessions.push_back(entry("caption", "Sessions"));
    // Twenty rows of 34 come to 680, enough content for the list to scroll down by 100.
    for (int i = 0; i < 20; ++i) model.panel->sessions.push_back(entry("item", "session " + std::to_string(i)));
    receive(model);
    controller->listScroll()->scrollTo({0, 100});
    model.revision = 2;
    receive(model);
    EXPECT_EQ(controller->listScroll()->clipOrigin().y, 100) << "same scope";
    PanelModel other = model;
    other.revision = 3;
    // Only the scope and the revision differ from the model before, so the return to the top can
    // be put down to the scope. The same rows for another scope count as another list.
    other.panel->scope = "bob";
    receive(other);
    EXPECT_EQ(controller->listScroll()->clipOrigin().y, 0) << "another scope";

    window().makeFirstResponder(controller->search());
    controller->search()->insertText("sess");
    // A selection inside the word, not the caret at its end, so that a rebuild which restored just
    // the text and the focus would be noticed.
    controller->search()->setSelection({1, 2});
    // Three rebuilds in a row, because state that survives one may be lost on the next. search()
    // is asked for after each model, so the check holds whether the field is kept or replaced.
    for (std::int64_t revision = 4; revision < 7; ++revision) {
        other.revision = revision;
        receive(other);
        EXPECT_EQ(window().firstResponder(), controller->search()) << revision;
        EXPECT_EQ(controller->search()->text(), "sess");
        EXPECT_EQ(controller->search()->selection(), (ui::SearchFieldView::Range{1, 2}));
    }
    // Taking the focus away while the text stays tells apart a field that holds a query from one
    // being edited. The rebuild may give focus back just for the second.
    window().makeFirstResponder(nullptr);
    other.revision = 8;
    receive(other);
    EXPECT_EQ(window().firstResponder(), nullptr) << "focus comes back only to a field being edited";
}

// The pixels of a part of a window, as another client of the server reads them.
std::vector<std::uint32_t> serverPixels(Display* display, Window window, ui::Rect part) {
    // Settles this connection only; it does not wait for what another client has sent. A caller
    // that wants the panel's latest drawing has to make a round trip on the panel's connection
    // first.
    XSync(display, False);
    // The part is given in the window's own coordinates. It has to lie within the window, and the
    // window has to be viewable, or the server answers with an error.
    XImage* picture = XGetImage(display, window, static_cast<int>(part.x), static_cast<int>(part.y),
                                static_cast<unsigned>(part.width), static_cast<unsigned>(part.height), AllPlanes, ZPixmap);
    std::vector<std::uint32_t> out;
    // No picture gives an empty vector. The test checks the size of its first reading, because two
    // empty readings would compare as equal.
    if (!picture) return out;
    for (int y = 0; y < static_cast<int>(part.height); ++y)
        for (int x = 0; x < static_cast<int>(part.width); ++x) out.push_back(static_cast<std::uint32_t>(XGetPixel(picture, x, y)));
    XDestroyImage(picture);
    return out;
}

TEST_F(PanelLayoutTest, StreamedTitleOnlyModelsKeepTheFirstVisibleRowOnTheScreen) {
    PanelModel model = sectioned(1);
    model.panel->stage = PanelStage{"work", "Title 0", std::nullopt, false};
    model.panel->sessions.push_back(entry("caption", "Sessions"));
    // Two hundred rows, far more than fit, so there are rows above and below the visible part and
    // a rebuild could show a wrong one.
    for (int i = 0; i < 200; ++i) {
        PanelEntry session = entry("item", "session " + std::to_string(i), "message-square");
        session.action = 100 + i;
        model.panel->sessions.push_back(std::move(session));
    }
    // A second connection to the same server, so the pixels come from what the server holds and
    // not from the panel's own buffers. The deleter closes it at the end of the test.
    std::unique_ptr<Display, int (*)(Display*)> observer(XOpenDisplay(xvfb_->display.c_str()), XCloseDisplay);
    ASSERT_NE(observer, nullptr);
    // No row under the pointer: a hover would change what the rows show. The pointer goes back afterwards.
    const ui::Point pointer = window().pointerOnScreen().value_or(ui::Point{});
    // Declared after the observer and so destroyed before it, while the connection it was given is
    // still open.
    const PutBack putBack{observer.get(), pointer};
    warp(observer.get(), ui::Point{2, 890});
    receive(model);
    controller->show();
    advance(1);
    // 1412 down: forty steps of 35 and 12 more. An offset that is no multiple of 35 would expose a
    // rebuild that snaps the list to such a step.
    controller->listScroll()->scrollTo({0, 35 * 40 + 12});
    window().display();
    const auto id = static_cast<Window>(window().windowNumber());
    // Taken once. The models below change just the stage's title, so the list has to stay in this
    // place, and a shift of the list itself would also show up as changed pixels.
    const ui::Point origin = inRoot(*controller->listScroll());
    const ui::Rect list{origin.x, origin.y, controller->listScroll()->frame().width, controller->listScroll()->frame().height};
    // A round trip on the panel's own connection: the server has drawn everything the panel sent before it.
    const auto shown = [&] {
        window().pointerOnScreen();
        return serverPixels(observer.get(), id, list);
    };
    const std::vector<std::uint32_t> kept = shown();
    // Guards the comparisons that follow: a failed reading is empty, and two empty readings would
    // pass as the same picture.
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(list.width * list.height));

    // Models of the same scope, changing only the stage's title, 0.1 and 0.5 s apart; the frames of the
    // mascot run between them.
    for (int i = 1; i <= 20; ++i) {
        model.revision = 1 + i;
        model.panel->stage->title = "Title " + std::to_string(i);
        receive(model);
        EXPECT_EQ(controller->listScroll()->clipOrigin().y, 35 * 40 + 12) << i;
        // Compared inside EXPECT_TRUE, so a failure prints the message and not two vectors with a
        // number for each pixel. Read before the clock moves, this catches a flash that the next
        // frame would cover.
        EXPECT_TRUE(shown() == kept) << "as the model " << i << " arrived";
        // The mascot's frames go on through the rebuild.
        if (controller->stage()->animating(clock.uptime())) {
            EXPECT_TRUE(window().paintingFrames()) << i;
        }
        // Odd models are followed by 0.1 s and even ones by 0.5 s, 6 s in all over the twenty, so
        // models arrive at different points of the running animation.
        advance(i % 2 ? 0.1 : 0.5);
        EXPECT_TRUE(shown() == kept) << "after the model " << i;
    }
}

// Three fixtures drawn light and dark, compared on properties: text rasterisation differs between font versions.
TEST_F(PanelLayoutTest, SnapshotsShowTheSurfaceTheStageRingsAndRows) {
    PanelModel legacy;
    legacy.revision = 1;
    legacy.language = "en";
    legacy.entries = {entry("item", "Sign in", "log-in"), entry("item", "Help", "circle-help"), entry("item", "Quit", "power")};
    PanelModel sessions = sectioned(2);
    sessions.panel->navigation = {entry("item", "Home", "house"), entry("item", "Search", "search")};
    sessions.panel->sessions = {entry("caption", "Sessions  Today"), entry("item", "alpha", "message-square"),
                                entry("item", "beta", "message-square")};
    sessions.panel->footer = {entry("item", "Settings", "settings")};
    PanelModel privacy = sectioned(3);
    PanelEntry hidden = entry("item", "Privacy mode", "eye-off");
    PanelEntry usage = entry("item", "Usage", "gauge");
    // One ring with 40 left. It sits in the workspace section, whose rows are direct children of
    // the main stack.
    usage.quota = std::vector<PanelQuotaRing>{{"claude", 40, false, "Claude 40%", {}, {}}};
    privacy.panel->workspace = {hidden, usage};

    for (const bool dark : {false, true}) {
        controller->setAppearance(dark);
        // Both passes use the same controller, so the dark pass must go on from the light one:
        // revisions 1, 2 and 3, then 11, 12 and 13.
        std::int64_t revision = dark ? 10 : 0;
        // The braces copy the three models and the loop variable is another copy, so raising the
        // revision leaves the fixtures unchanged for the second pass.
        for (PanelModel model : {legacy, sessions, privacy}) {
            model.revision += revision;
            receive(model);
            const auto content = controller->panel().contentView();
            // At scale 1 a point is a pixel, which lets the positions from inRoot() be used as
            // pixel coordinates directly.
            const ui::ImagePtr image = content->snapshot(1, clock.uptime());
            ASSERT_NE(image, nullptr);
            ASSERT_EQ(image->pixelWidth(), 340);
            ASSERT_EQ(image->pixelHeight(), static_cast<int>(std::ceil(window().frame().height)));
            const ui::Appearance appearance = dark ? ui::Appearance::dark : ui::Appearance::light;
            ui::Rgba surface = ui::systemColor(ui::SystemColor::windowBackground, appearance);
            surface.alpha = dark ? PanelSurfaceView::kDarkAlpha : PanelSurfaceView::kLightAlpha;
            EXPECT_TRUE(near(image->pixel(4, image->pixelHeight() / 2), surface)) << "the surface in the inset";

            const ui::View& stage = *controller->stage();
            const ui::Point at = inRoot(stage);
            // 20 in from the right edge and 8 up from the bottom of the stage card, a spot
            // expected to show the plain card colour.
            EXPECT_TRUE(near(image->pixel(static_cast<int>(at.x + stage.frame().width - 20), static_cast<int>(at.y + stage.frame().height - 8)),
                             PanelStageView::kInk))
                << "the stage card's ink";

            // Every row has ink inside and the surface in the gap below it.
            for (const auto& view : mainStack().arrangedSubviews()) {
                const auto* row = dynamic_cast<const PanelButton*>(view.get());
                // Dividers, captions, the list and nested lines are passed over. Session rows
                // inside the list and the compact footer buttons are therefore not looked at here.
                if (!row) continue;
                const ui::Point origin = inRoot(*row);
                bool ink = false;
                for (int y = static_cast<int>(origin.y); y < static_cast<int>(origin.y + row->frame().height) && !ink; ++y)
                    for (int x = static_cast<int>(origin.x); x < static_cast<int>(origin.x + row->frame().width) && !ink; ++x)
                        ink = !near(image->pixel(x, y), surface);
                EXPECT_TRUE(ink) << row->accessibility().label;
                const int gap = static_cast<int>(origin.y + row->frame().height + 1);
                // A gap in the lowest 10 pixels of the picture is not sampled, because the panel's
                // own bottom edge is there.
                if (gap < image->pixelHeight() - 10) {
                    EXPECT_TRUE(near(image->pixel(static_cast<int>(origin.x + row->frame().width / 2), gap), surface))
                        << "the gap under " << row->accessibility().label;
                }
            }
            std::vector<const PanelQuotaRingView*> rings;
            visitAll(*content, [&](const ui::View& view) {
                if (const auto* r = dynamic_cast<const PanelQuotaRingView*>(&view)) rings.push_back(r);
            });
            // Of the three fixtures just the last has workspace rows, so one ring is expected
            // there and none in the others. The legacy model has no sections, which is why panel
            // is tested first.
            EXPECT_EQ(rings.size(), model.panel && !model.panel->workspace.empty() ? 1u : 0u);
            for (const auto* ring : rings) {
                const ui::Point origin = inRoot(*ring);
                const double middle = PanelQuotaRingView::kSide / 2;
                // 40 % of a turn is 144 degrees. Counted clockwise from the top, the samples at 0
                // and 90 degrees lie on the arc and the one at 270 does not. The ring's colour
                // depends on the appearance and has to be resolved before it is compared with
                // pixels.
                const ui::Rgba arc = ring->colors().front().resolved(appearance);
                // 40 % left: from twelve o'clock clockwise past three o'clock, not at nine.
                EXPECT_TRUE(near(image->pixel(static_cast<int>(origin.x + middle), static_cast<int>(origin.y + middle - PanelQuotaRingView::kArcRadius)), arc, 0.12));
                EXPECT_TRUE(near(image->pixel(static_cast<int>(origin.x + middle + PanelQuotaRingView::kArcRadius), static_cast<int>(origin.y + middle)), arc, 0.12));
                EXPECT_FALSE(near(image->pixel(static_cast<int>(origin.x + middle - PanelQuotaRingView::kArcRadius), static_cast<int>(origin.y + middle)), arc, 0.12));
            }
        }
    }
}

}  // namespace
}  // namespace lumorra::tray
