#include "../panel/PanelRig.h"

#include "TrayPanelKit/controls/PanelButton.h"
#include "TrayPanelKit/ui/Label.h"
#include "TrayPanelKit/ui/StackView.h"

#include "window/MacKeyCodes.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <sys/select.h>

namespace lumorra::tray {
namespace {

class PanelSessionListTest : public PanelRig {
protected:
    void SetUp() override {
        PanelRig::SetUp();
        if (IsSkipped()) return;
        launch();
    }

    static PanelEntry entry(std::string type, std::string label) {
        PanelEntry out;
        out.type = std::move(type);
        out.label = std::move(label);
        return out;
    }
    static PanelEntry session(std::string label, std::int64_t action) {
        PanelEntry out = entry("item", std::move(label));
        out.action = action;
        return out;
    }
    static PanelEntry folder(std::string label, std::vector<PanelEntry> children, std::optional<std::string> id = std::nullopt) {
        PanelEntry out = entry("submenu", std::move(label));
        out.entries = std::move(children);
        out.folderId = std::move(id);
        out.collapsed = false;
        return out;
    }
    static PanelEntry caption() { return entry("caption", "Sessions  Today"); }

    void show(std::int64_t revision, std::vector<PanelEntry> sessions, std::string language = "en") {
        PanelModel model;
        model.revision = revision;
        model.language = std::move(language);
        PanelSections panel;
        panel.scope = "alice";
        panel.sessions = std::move(sessions);
        model.panel = panel;
        controller->receive(testing::writePanelModelLine(model));
        events.clear();
    }

    // What the list shows, one text per view: a row's title (folders marked), a label's text.
    std::vector<std::string> listed() {
        std::vector<std::string> out;
        for (const auto& view : controller->sessionStack()->arrangedSubviews()) {
            if (const auto* label = dynamic_cast<const ui::Label*>(view.get())) {
                out.push_back("label:" + label->text());
            } else if (const auto* button = dynamic_cast<const PanelButton*>(view.get())) {
                const std::string& value = button->accessibility().value;
                out.push_back((value.empty() ? "" : value + ":") + button->accessibility().label);
            }
        }
        return out;
    }
    PanelButton& rowTitled(const std::string& label) {
        for (const auto& view : controller->sessionStack()->arrangedSubviews())
            if (auto* button = dynamic_cast<PanelButton*>(view.get()); button && button->accessibility().label == label) return *button;
        throw std::runtime_error("no row " + label);
    }
    double listHeight() { return controller->listScroll()->fixedHeight.value_or(-1); }
    void type(const std::string& text) {
        window().makeFirstResponder(controller->search());
        controller->search()->insertText(text);
    }
    static PanelEvent folderEvent(const std::string& id, bool collapsed) {
        return {{"collapsed", collapsed}, {"event", std::string("folder")}, {"folderId", id}, {"scope", std::string("alice")}};
    }
};

std::vector<std::pair<std::string, ui::Color>> labelsOf(const ui::View& view) {
    std::vector<std::pair<std::string, ui::Color>> out;
    for (const auto& child : dynamic_cast<const ui::StackView&>(view).arrangedSubviews())
        if (const auto* label = dynamic_cast<const ui::Label*>(child.get())) out.emplace_back(label->text(), label->colour);
    return out;
}

TEST_F(PanelSessionListTest, TheCaptionShowsTheFirstAndLastPhrase) {
    const ui::Color secondary = ui::Color::system(ui::SystemColor::secondaryLabel);
    const ui::Color tertiary = ui::Color::system(ui::SystemColor::tertiaryLabel);
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, ui::Color>> labels;
    };
    for (const Case& c : std::vector<Case>{{"Sessions  Today", {{"Sessions", secondary}, {"Today", tertiary}}},
                                           {"One  Two  Three", {{"One", secondary}, {"Three", tertiary}}},
                                           {"No double space", {{"No double space", secondary}}}}) {
        const auto line = controller->sessionCaption(c.text, std::nullopt);
        EXPECT_EQ(labelsOf(*line), c.labels) << c.text;
        EXPECT_EQ(line->fittingSize().height, 20);
    }
    PanelEntry fresh = entry("item", "New");
    fresh.icon = "square-pen";
    const auto line = controller->sessionCaption("Sessions", fresh);
    EXPECT_EQ(line->fittingSize().height, 34);
    const auto& arranged = dynamic_cast<const ui::StackView&>(*line).arrangedSubviews();
    const auto* button = dynamic_cast<const PanelButton*>(arranged.back().get());
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->compact());
}

TEST_F(PanelSessionListTest, TheListFollowsTheSearchAndTheFolders) {
    show(1, {caption()});
    EXPECT_EQ(listed(), (std::vector<std::string>{"label:No matching sessions"})) << "the caption is never listed";
    EXPECT_EQ(listHeight(), 35);
    show(2, {caption()}, "de");
    EXPECT_EQ(listed(), (std::vector<std::string>{"label:没有匹配的会话"}));
    EXPECT_EQ(controller->search()->placeholder, "搜索会话");

    show(3, {caption(), folder("Work", {session("alpha", 1), session("beta", 2)}, "f1"), session("gamma", 3),
             entry("caption", "Older"), entry("separator", "")});
    EXPECT_EQ(controller->search()->placeholder, "Search sessions");
    EXPECT_EQ(listed(), (std::vector<std::string>{"expanded:Work", "alpha", "beta", "gamma", "label:Older"}));
    EXPECT_EQ(controller->sessionButtons().size(), 3u);

    type("bet");
    EXPECT_EQ(listed(), (std::vector<std::string>{"expanded:Work", "beta"})) << "only the matching child";
    controller->search()->setText("");
    type("work");
    EXPECT_EQ(listed(), (std::vector<std::string>{"expanded:Work", "alpha", "beta"})) << "the folder's label: all children";
    rowTitled("Work").pressed();
    EXPECT_EQ(events, (std::vector<PanelEvent>{folderEvent("f1", true)}));
    EXPECT_EQ(listed(), (std::vector<std::string>{"expanded:Work", "alpha", "beta"})) << "open while searching";
    controller->search()->setText("");
    controller->controlTextDidChange();
    EXPECT_EQ(listed(), (std::vector<std::string>{"collapsed:Work", "gamma", "label:Older"}));

    events.clear();
    show(4, {caption(), folder("Loose", {session("x", 9)})});
    rowTitled("Loose").pressed();
    EXPECT_TRUE(events.empty()) << "no folderId: no event";
    EXPECT_EQ(listed(), (std::vector<std::string>{"collapsed:Loose"}));
}

TEST_F(PanelSessionListTest, TheListIs35PerViewWithinItsBounds) {
    for (const auto& [count, height] : std::vector<std::pair<int, double>>{{1, 35}, {5, 175}, {10, 194}}) {
        std::vector<PanelEntry> sessions{caption()};
        for (int i = 0; i < count; ++i) sessions.push_back(session("s" + std::to_string(i), i));
        show(10 + count, sessions);
        EXPECT_EQ(listHeight(), height) << count;
    }
}

TEST_F(PanelSessionListTest, AFolderPressOnAnOutdatedListDoesNothing) {
    show(5, {caption(), folder("Work", {session("alpha", 1)}, "f1")});
    window().makeFirstResponder(controller->search());
    controller->search()->setTypedMarkedText("ni");
    show(6, {caption(), folder("Work", {session("alpha", 1)}, "f1")});
    ASSERT_EQ(controller->renderedRevision(), 5) << "the composition held the rebuild back";
    const PanelSessionState before = controller->state();
    rowTitled("Work").pressed();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(controller->state(), before);
}

TEST_F(PanelSessionListTest, AFilterStartsTheListAtItsFirstMatch) {
    std::vector<PanelEntry> sessions{caption()};
    for (int i = 0; i < 40; ++i) sessions.push_back(session("s" + std::to_string(i), i));
    show(1, sessions);
    controller->show();
    controller->listScroll()->scrollTo({0, 600});
    ASSERT_EQ(controller->listScroll()->clipOrigin().y, 600);
    type("s3");  // s3 and s30 to s39
    window().display();
    EXPECT_EQ(controller->listScroll()->clipOrigin().y, 0);
    // The first match shows whole, below the search field.
    const auto& first = controller->sessionButtons().front();
    EXPECT_EQ(first->accessibility().label, "s3");
    const ui::Rect shown = first->rectInRoot(first->bounds());
    const ui::Rect field = controller->search()->rectInRoot(controller->search()->bounds());
    EXPECT_EQ(shown.height, first->frame().height);
    EXPECT_GE(shown.y, field.y + field.height);
}

TEST_F(PanelSessionListTest, KeysMoveFromTheFieldThroughTheSessionRows) {
    show(1, {caption()});
    window().makeFirstResponder(controller->search());
    EXPECT_FALSE(window().keyDown(kKeyCodeDown)) << "no rows: the field keeps the key";
    EXPECT_EQ(window().firstResponder(), controller->search());

    show(2, {caption(), session("one", 1), folder("Work", {session("two", 2), session("three", 3)}, "f1"), session("four", 4)});
    window().makeFirstResponder(controller->search());
    EXPECT_TRUE(window().keyDown(kKeyCodeDown));
    const auto focused = [&] { return dynamic_cast<PanelButton*>(window().firstResponder().get())->accessibility().label; };
    EXPECT_EQ(focused(), "one");
    window().keyDown(kKeyCodeUp);
    EXPECT_EQ(focused(), "one") << "never above the first";
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        window().keyDown(kKeyCodeDown);
        seen.push_back(focused());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"two", "three", "four", "four"})) << "past the folder row, never below the last";

    controller->show();
    window().makeFirstResponder(controller->search());
    EXPECT_TRUE(window().keyDown(kKeyCodeEscape));
    EXPECT_TRUE(controller->closing()) << "closed with the animation";
}

TEST_F(PanelSessionListTest, ACompositionDefersTheFilterAndTheRebuild) {
    show(1, {caption(), session("alpha", 1), session("beta", 2)});
    window().makeFirstResponder(controller->search());
    controller->search()->setTypedMarkedText("be");
    EXPECT_EQ(listed(), (std::vector<std::string>{"alpha", "beta"})) << "not filtered while composing";
    show(2, {caption(), session("alpha", 1), session("beta", 2), session("bell", 3)});
    EXPECT_EQ(controller->renderedRevision(), 1);
    const auto composing = controller->search();
    composing->insertText("be");
    EXPECT_EQ(controller->renderedRevision(), 2) << "rebuilt at the commit";
    EXPECT_NE(controller->search(), composing);
    EXPECT_EQ(window().firstResponder(), controller->search());
    EXPECT_EQ(controller->search()->text(), "be");
    EXPECT_EQ(controller->search()->selection(), (ui::SearchFieldView::Range{2, 0}));
    EXPECT_EQ(listed(), (std::vector<std::string>{"beta", "bell"}));
}

TEST_F(PanelSessionListTest, KeysTypedOnTheServerFilterTheList) {
    show(1, {caption(), session("alpha", 1), session("beta", 2)});
    controller->show();
    window().makeFirstResponder(controller->search());
    Display* input = XOpenDisplay(xvfb_->display.c_str());
    ASSERT_NE(input, nullptr);
    for (const KeySym key : {XK_x, XK_BackSpace, XK_b}) {
        XTestFakeKeyEvent(input, XKeysymToKeycode(input, key), True, CurrentTime);
        XTestFakeKeyEvent(input, XKeysymToKeycode(input, key), False, CurrentTime);
    }
    XSync(input, False);
    for (int i = 0; i < 100 && controller->search()->text() != "b"; ++i) {
        window().processPendingEvents();
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(window().connectionFd(), &readable);
        timeval wait{0, 20'000};
        select(window().connectionFd() + 1, &readable, nullptr, nullptr, &wait);
    }
    XCloseDisplay(input);
    EXPECT_EQ(controller->search()->text(), "b");
    EXPECT_EQ(listed(), (std::vector<std::string>{"beta"}));
}

}  // namespace
}  // namespace lumorra::tray
