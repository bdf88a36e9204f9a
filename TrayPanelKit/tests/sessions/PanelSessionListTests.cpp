/*
 * Drives the panel's session list through its controller: tests feed it models with show(), act on
 * the search field, the rows, the keys or the wheel, and compare what the list then holds. show()
 * sends a model the way the controller receives one, as a line of text, and listed() reads the
 * resulting views back as short texts. A new model can replace the search field and the rows, so
 * they are looked up again through the controller rather than kept. The last tests go through the
 * X server: they inject input with XTest on a second connection, pump the panel's own connection
 * until it has reacted, and in two cases read the drawn pixels back.
 */
#include "../panel/PanelRig.h"

#include "TrayPanelKit/controls/PanelButton.h"
#include "TrayPanelKit/ui/Label.h"
#include "TrayPanelKit/ui/ScrollView.h"
#include "TrayPanelKit/ui/StackView.h"

#include "window/MacKeyCodes.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <sys/select.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace lumorra::tray {
namespace {

class PanelSessionListTest : public PanelRig {
protected:
    // A skip inside PanelRig::SetUp() only returns to this method, so it has to be checked here;
    // otherwise launch() would run without the rig being set up.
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
    // Folders start open because collapsed is set to false, so their children are listed without a
    // press. Without an id the folder can still be toggled, but it sends no event.
    static PanelEntry folder(std::string label, std::vector<PanelEntry> children, std::optional<std::string> id = std::nullopt) {
        PanelEntry out = entry("submenu", std::move(label));
        out.entries = std::move(children);
        out.folderId = std::move(id);
        out.collapsed = false;
        return out;
    }
    static PanelEntry caption() { return entry("caption", "Sessions  Today"); }

    // Each call needs a revision of its own, as the tests tell a rebuilt list from a held-back one
    // by renderedRevision(). The scope "alice" is the one folderEvent() expects. Events are
    // cleared last, so whatever a test finds in them came from its own actions and not from
    // receiving the model.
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
        // A view that is neither a label nor a button adds no text, so a missing entry here does
        // not prove that no view stands in the stack.
        for (const auto& view : controller->sessionStack()->arrangedSubviews()) {
            if (const auto* label = dynamic_cast<const ui::Label*>(view.get())) {
                out.push_back("label:" + label->text());
            } else if (const auto* button = dynamic_cast<const PanelButton*>(view.get())) {
                // A folder row carries its state in the accessibility value, giving
                // "expanded:Work"; a session row has an empty value and shows as its label alone.
                const std::string& value = button->accessibility().value;
                out.push_back((value.empty() ? "" : value + ":") + button->accessibility().label);
            }
        }
        return out;
    }
    // Returns the first row with this label, so labels must differ within a test. The reference
    // belongs to the current list and should not be kept across a rebuild. A missing row throws,
    // which fails the test at once.
    PanelButton& rowTitled(const std::string& label) {
        for (const auto& view : controller->sessionStack()->arrangedSubviews())
            if (auto* button = dynamic_cast<PanelButton*>(view.get()); button && button->accessibility().label == label) return *button;
        throw std::runtime_error("no row " + label);
    }
    // Gives -1 when the scroll view has no fixed height, a value that no expected height can
    // match.
    double listHeight() { return controller->listScroll()->fixedHeight.value_or(-1); }
    // Text goes in at the field's insertion point and is added to what is there; tests that want a
    // fresh query empty the field first.
    void type(const std::string& text) {
        window().makeFirstResponder(controller->search());
        controller->search()->insertText(text);
    }
    static PanelEvent folderEvent(const std::string& id, bool collapsed) {
        return {{"collapsed", collapsed}, {"event", std::string("folder")}, {"folderId", id}, {"scope", std::string("alice")}};
    }
};

// The reference cast throws if the view is not a stack, and children other than labels, such as a
// button, are passed over.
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
    // Only a double space separates phrases. Of three phrases the middle one is dropped, and text
    // with single spaces stays one label in the secondary colour.
    for (const Case& c : std::vector<Case>{{"Sessions  Today", {{"Sessions", secondary}, {"Today", tertiary}}},
                                           {"One  Two  Three", {{"One", secondary}, {"Three", tertiary}}},
                                           {"No double space", {{"No double space", secondary}}}}) {
        const auto line = controller->sessionCaption(c.text, std::nullopt);
        EXPECT_EQ(labelsOf(*line), c.labels) << c.text;
        EXPECT_EQ(line->fittingSize().height, 20);
    }
    PanelEntry fresh = entry("item", "New");
    fresh.icon = "square-pen";
    // With an entry passed along, the line grows from 20 to 34 to hold a compact button, which
    // comes last in the stack.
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
    // The message counts as one view, so the list is one step of 35 high rather than empty.
    EXPECT_EQ(listHeight(), 35);
    show(2, {caption()}, "de");
    EXPECT_EQ(listed(), (std::vector<std::string>{"label:没有匹配的会话"}));
    EXPECT_EQ(controller->search()->placeholder, "搜索会话");

    // The leading caption is left out of the list, while the later one, "Older", appears as a
    // label.
    show(3, {caption(), folder("Work", {session("alpha", 1), session("beta", 2)}, "f1"), session("gamma", 3),
             entry("caption", "Older"), entry("separator", "")});
    EXPECT_EQ(controller->search()->placeholder, "Search sessions");
    EXPECT_EQ(listed(), (std::vector<std::string>{"expanded:Work", "alpha", "beta", "gamma", "label:Older"}));
    // The three are alpha, beta and gamma: a session inside a folder counts, the folder's own row
    // does not.
    EXPECT_EQ(controller->sessionButtons().size(), 3u);

    type("bet");
    EXPECT_EQ(listed(), (std::vector<std::string>{"expanded:Work", "beta"})) << "only the matching child";
    // Emptying the field first makes the next query "work" and not "betwork".
    controller->search()->setText("");
    type("work");
    EXPECT_EQ(listed(), (std::vector<std::string>{"expanded:Work", "alpha", "beta"})) << "the folder's label: all children";
    // The press flips the stored state and sends the event although the open search keeps the
    // folder expanded on screen. The change becomes visible once the query is gone.
    rowTitled("Work").pressed();
    EXPECT_EQ(events, (std::vector<PanelEvent>{folderEvent("f1", true)}));
    EXPECT_EQ(listed(), (std::vector<std::string>{"expanded:Work", "alpha", "beta"})) << "open while searching";
    controller->search()->setText("");
    // The text was set from code, so the controller is told of the change explicitly before the
    // unfiltered list is read.
    controller->controlTextDidChange();
    EXPECT_EQ(listed(), (std::vector<std::string>{"collapsed:Work", "gamma", "label:Older"}));

    events.clear();
    show(4, {caption(), folder("Loose", {session("x", 9)})});
    // The folder still closes locally; only the event depends on the id.
    rowTitled("Loose").pressed();
    EXPECT_TRUE(events.empty()) << "no folderId: no event";
    EXPECT_EQ(listed(), (std::vector<std::string>{"collapsed:Loose"}));
}

TEST_F(PanelSessionListTest, TheListIs35PerViewWithinItsBounds) {
    // Ten rows would need 10 x 35 = 350, so the height stops at the upper bound of 194, while five
    // still fit with 175.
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
    // Marked text opens an input method composition, during which the next model is accepted but
    // not drawn. The rows on screen then belong to revision 5 while the model is already at 6.
    controller->search()->setTypedMarkedText("ni");
    show(6, {caption(), folder("Work", {session("alpha", 1)}, "f1")});
    ASSERT_EQ(controller->renderedRevision(), 5) << "the composition held the rebuild back";
    // Comparing the whole state also catches a toggle that was stored without sending an event.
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
    // Forty rows of 35 are about 1400 high, so 600 is well within the scroll range of a 194 high
    // list.
    controller->listScroll()->scrollTo({0, 600});
    ASSERT_EQ(controller->listScroll()->clipOrigin().y, 600);
    type("s3");  // s3 and s30 to s39
    window().display();
    // Eleven matches are about 385 high, which would still allow an offset near 190. An offset of
    // 0 therefore shows a real reset, not just the old 600 clamped to the shorter list.
    EXPECT_EQ(controller->listScroll()->clipOrigin().y, 0);
    // The first match shows whole, below the search field.
    const auto& first = controller->sessionButtons().front();
    EXPECT_EQ(first->accessibility().label, "s3");
    const ui::Rect shown = first->rectInRoot(first->bounds());
    const ui::Rect field = controller->search()->rectInRoot(controller->search()->bounds());
    EXPECT_EQ(shown.height, first->frame().height);
    // Coordinates grow downwards, so the row's top has to lie at or beyond the field's bottom
    // edge.
    EXPECT_GE(shown.y, field.y + field.height);
}

TEST_F(PanelSessionListTest, KeysMoveFromTheFieldThroughTheSessionRows) {
    show(1, {caption()});
    window().makeFirstResponder(controller->search());
    // A false result means that the window did not use the key, and the focus must not have moved
    // either.
    EXPECT_FALSE(window().keyDown(kKeyCodeDown)) << "no rows: the field keeps the key";
    EXPECT_EQ(window().firstResponder(), controller->search());

    show(2, {caption(), session("one", 1), folder("Work", {session("two", 2), session("three", 3)}, "f1"), session("four", 4)});
    window().makeFirstResponder(controller->search());
    EXPECT_TRUE(window().keyDown(kKeyCodeDown));
    // Dereferences the cast directly, so it may be called only while a row button has the focus.
    const auto focused = [&] { return dynamic_cast<PanelButton*>(window().firstResponder().get())->accessibility().label; };
    EXPECT_EQ(focused(), "one");
    window().keyDown(kKeyCodeUp);
    EXPECT_EQ(focused(), "one") << "never above the first";
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        window().keyDown(kKeyCodeDown);
        seen.push_back(focused());
    }
    // The walk starts at "one": the first Down passes over the folder row "Work" to its child
    // "two", and the fourth stays on "four".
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
    // The old field is remembered because committing the text triggers the held-back rebuild,
    // after which the controller returns another field.
    const auto composing = controller->search();
    composing->insertText("be");
    EXPECT_EQ(controller->renderedRevision(), 2) << "rebuilt at the commit";
    EXPECT_NE(controller->search(), composing);
    EXPECT_EQ(window().firstResponder(), controller->search());
    EXPECT_EQ(controller->search()->text(), "be");
    // The new field takes over the text and the focus, and its caret stands behind both letters
    // with nothing selected.
    EXPECT_EQ(controller->search()->selection(), (ui::SearchFieldView::Range{2, 0}));
    // "bell" came only with revision 2, so the filter ran on the newer model and not on the rows
    // that were on screen during the composition.
    EXPECT_EQ(listed(), (std::vector<std::string>{"beta", "bell"}));
}

TEST_F(PanelSessionListTest, KeysTypedOnTheServerFilterTheList) {
    show(1, {caption(), session("alpha", 1), session("beta", 2)});
    controller->show();
    window().makeFirstResponder(controller->search());
    Display* input = XOpenDisplay(xvfb_->display.c_str());
    ASSERT_NE(input, nullptr);
    // The x is typed and deleted again, so ending at "b" also shows that BackSpace reached the
    // field.
    for (const KeySym key : {XK_x, XK_BackSpace, XK_b}) {
        XTestFakeKeyEvent(input, XKeysymToKeycode(input, key), True, CurrentTime);
        XTestFakeKeyEvent(input, XKeysymToKeycode(input, key), False, CurrentTime);
    }
    // Sends the buffered requests and waits until the server has handled them; without it the key
    // events could stay in this connection's buffer while the loop below waits.
    XSync(input, False);
    // Gives up after 100 rounds of at most 20 ms, about two seconds. Pending events are handled
    // before select() because Xlib may already have read them into its own queue, where the
    // descriptor no longer shows them. The set and the timeout are built anew each round since
    // select() may change both.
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

TEST_F(PanelSessionListTest, TwentyWheelClicksOverTheListMoveItByTheRowsTheyCover) {
    // A thousand sessions; the 24th listed is drawn selected, a band to find on the screen.
    std::vector<PanelEntry> sessions{caption()};
    for (int i = 0; i < 1000; ++i) {
        PanelEntry row = session("session " + std::to_string(i), i + 1);
        row.icon = "message-square";
        row.checked = i == 23;
        sessions.push_back(std::move(row));
    }
    show(1, sessions);
    controller->show();
    advance(1);
    Display* input = XOpenDisplay(xvfb_->display.c_str());
    ASSERT_NE(input, nullptr);
    // The pointer goes back where it was when the test ends, and the connection closes.
    const ui::Point pointer = window().pointerOnScreen().value_or(ui::Point{});
    // A destructor does the clean-up so that it also runs when a failed ASSERT returns early.
    // XCloseDisplay sends what is still buffered, so the warp needs no flush of its own.
    struct PutBack {
        Display* d;
        ui::Point at;
        ~PutBack() {
            XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, static_cast<int>(at.x), static_cast<int>(at.y));
            XCloseDisplay(d);
        }
    } putBack{input, pointer};
    const ui::Rect panel = window().frame();
    const ui::ScrollView& list = *controller->listScroll();
    const ui::Rect inWindow = list.rectInRoot(list.bounds());
    ASSERT_EQ(inWindow.height, 194);
    // Runs the panel's event handling until the condition holds or 200 rounds of at most 20 ms
    // have passed, then reports whether it held. A timeout thus turns into a failed expectation
    // instead of a hang.
    const auto pump = [&](auto done) {
        for (int i = 0; i < 200 && !done(); ++i) {
            XSync(input, False);
            window().processPendingEvents();
            if (done()) break;
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(window().connectionFd(), &readable);
            timeval wait{0, 20'000};
            select(window().connectionFd() + 1, &readable, nullptr, nullptr, &wait);
        }
        return done();
    };
    // X reports wheel steps as button presses: 4 is up, 5 down, 6 left and 7 right. Each step
    // needs its press and its release.
    const auto click = [&](unsigned button) {
        XTestFakeButtonEvent(input, button, True, CurrentTime);
        XTestFakeButtonEvent(input, button, False, CurrentTime);
    };
    // Over the list's left part, 20 points below its top.
    XWarpPointer(input, None, DefaultRootWindow(input), 0, 0, 0, 0, static_cast<int>(panel.x + inWindow.x + 40),
                 static_cast<int>(panel.y + inWindow.y + 20));
    for (int i = 0; i < 20; ++i) click(5);
    const double moved = 20 * ui::ScrollView::kDefaultLineScroll;
    EXPECT_TRUE(pump([&] { return list.clipOrigin().y == moved; })) << list.clipOrigin().y;

    // On the screen: rows of 34 points, one apart, so the selected row's band starts 23 x 35 points
    // down the list, less what the wheel moved.
    window().pointerOnScreen();  // a round trip on the panel's connection: the server has what it drew
    XSync(input, False);
    // One pixel column near the list's right edge is enough to find the band. The picture starts
    // at the list's top, so its y values are list positions as seen on screen.
    const int x = static_cast<int>(inWindow.x + inWindow.width - 12);
    XImage* picture = XGetImage(input, static_cast<Window>(window().windowNumber()), x, static_cast<int>(inWindow.y), 1,
                                static_cast<unsigned>(inWindow.height), AllPlanes, ZPixmap);
    ASSERT_NE(picture, nullptr);
    // Row 24 starts at 23 x 35 = 805 in the content; subtracting the scrolled distance gives its
    // place in the picture. The checks below keep the band and the sampled row after it within the
    // 194 visible pixels.
    const int first = static_cast<int>(23 * 35 - moved);
    ASSERT_GE(first, 0);
    ASSERT_LT(first + 60, 194);
    // A plain row's background at the same x: the row after the band.
    const unsigned long plain = XGetPixel(picture, 0, first + 35 + 17);
    std::vector<int> band;
    // Collects the pixels that match neither a plain row nor the gap just below the band, at first
    // + 34. What is left must be exactly the 34 pixels from first to first + 33.
    for (int y = 0; y < static_cast<int>(inWindow.height); ++y)
        if (XGetPixel(picture, 0, y) != plain && XGetPixel(picture, 0, y) != XGetPixel(picture, 0, first + 34)) band.push_back(y);
    XDestroyImage(picture);
    ASSERT_FALSE(band.empty()) << "the selected row is in sight";
    EXPECT_EQ(band.front(), first);
    EXPECT_EQ(band.back(), first + 33);
    EXPECT_EQ(band.size(), 34u);

    // Sideways clicks do not move the list; the click up after them shows they were read.
    click(7);
    click(6);
    click(4);
    EXPECT_TRUE(pump([&] { return list.clipOrigin().y == moved - ui::ScrollView::kDefaultLineScroll; }));
    EXPECT_EQ(list.clipOrigin().x, 0);
}

TEST_F(PanelSessionListTest, AfterTypingArabicTheCaretStandsAtTheTextsLeftEnd) {
    show(1, {caption(), session("alpha", 1)});
    controller->show();
    advance(1);
    window().makeFirstResponder(controller->search());
    Display* input = XOpenDisplay(xvfb_->display.c_str());
    ASSERT_NE(input, nullptr);
    // Seven keys without symbols become the letters of "العربية" for the time of the test.
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(input, &minCode, &maxCode);
    KeySym* map = XGetKeyboardMapping(input, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
    ASSERT_NE(map, nullptr);
    const char32_t letters[] = {0x627, 0x644, 0x639, 0x631, 0x628, 0x64A, 0x629};
    std::vector<KeyCode> keys;
    // Searches downwards from the highest keycode for keys with no symbol in any column, so no key
    // in use is remapped. The table holds perCode entries for each code, counted from minCode.
    for (int code = maxCode; code >= minCode && keys.size() < std::size(letters); --code) {
        const KeySym* syms = map + static_cast<std::ptrdiff_t>(code - minCode) * perCode;
        if (std::all_of(syms, syms + perCode, [](KeySym sym) { return sym == NoSymbol; })) keys.push_back(static_cast<KeyCode>(code));
    }
    XFree(map);
    // The keys lose their letters again when the test ends, and the connection closes.
    struct PutBack {
        Display* d;
        const std::vector<KeyCode>& keys;
        ~PutBack() {
            for (const KeyCode key : keys) {
                KeySym none = NoSymbol;
                XChangeKeyboardMapping(d, key, 1, &none, 1);
            }
            XCloseDisplay(d);
        }
    } putBack{input, keys};
    // Checked only after putBack exists, so that the connection is closed even when too few free
    // keys were found.
    ASSERT_EQ(keys.size(), std::size(letters));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Adding 0x1000000 to the code point gives the keysym: 0x627 becomes 0x1000627.
        KeySym sym = 0x1000000 + letters[i];  // the keysym of a Unicode character
        XChangeKeyboardMapping(input, keys[i], 1, &sym, 1);
    }
    // The new mapping has to be in place at the server before the first key is pressed, or the
    // keys would still carry no symbol.
    XSync(input, False);
    const auto pump = [&](auto done) {
        for (int i = 0; i < 200 && !done(); ++i) {
            XSync(input, False);
            window().processPendingEvents();
            if (done()) break;
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(window().connectionFd(), &readable);
            timeval wait{0, 20'000};
            select(window().connectionFd() + 1, &readable, nullptr, nullptr, &wait);
        }
        return done();
    };
    for (const KeyCode key : keys) {
        XTestFakeKeyEvent(input, key, True, CurrentTime);
        XTestFakeKeyEvent(input, key, False, CurrentTime);
    }
    // The UTF-8 form of the seven letters in typing order, two bytes each: 0x627 is d8 a7.
    const std::string arabic = "\xd8\xa7\xd9\x84\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a\xd8\xa9";
    EXPECT_TRUE(pump([&] { return controller->search()->text() == arabic; })) << controller->search()->text();

    // The field as the server shows it, with the caret, then without it (nothing else moves).
    const ui::SearchFieldView& field = *controller->search();
    const ui::Rect box = field.rectInRoot(field.bounds());
    // Returns the field's pixels row by row, or an empty list if no picture could be taken; the
    // size checks below catch that case.
    const auto capture = [&] {
        window().display();
        window().pointerOnScreen();  // a round trip on the panel's connection: the server has what it drew
        XSync(input, False);
        XImage* picture = XGetImage(input, static_cast<Window>(window().windowNumber()), static_cast<int>(box.x),
                                    static_cast<int>(box.y), static_cast<unsigned>(box.width), static_cast<unsigned>(box.height),
                                    AllPlanes, ZPixmap);
        std::vector<unsigned long> out;
        for (int y = 0; picture && y < static_cast<int>(box.height); ++y)
            for (int x = 0; x < static_cast<int>(box.width); ++x) out.push_back(XGetPixel(picture, x, y));
        if (picture) XDestroyImage(picture);
        return out;
    };
    const std::vector<unsigned long> withCaret = capture();
    // Taking the focus away removes the caret but leaves the text, so the two pictures can be
    // compared pixel by pixel.
    window().makeFirstResponder(nullptr);
    const std::vector<unsigned long> without = capture();
    ASSERT_EQ(withCaret.size(), static_cast<std::size_t>(box.width * box.height));
    ASSERT_EQ(without.size(), withCaret.size());
    const int width = static_cast<int>(box.width), height = static_cast<int>(box.height);
    const auto at = [&](const std::vector<unsigned long>& pixels, int x, int y) { return pixels[static_cast<std::size_t>(y * width + x)]; };
    // Picks one 8-bit colour channel out of a packed pixel; shifts of 16, 8 and 0 select the three
    // channels.
    const auto channel = [](unsigned long pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF); };
    // Inside the focus ring's reach: the caret is what differs; the text's left end is its leftmost ink.
    const unsigned long background = at(without, 4, height / 2);
    int caret = -1, ink = -1;
    // Columns form the outer loop, so the first hit is the leftmost one, and the checks against -1
    // keep it. Ink is looked for only in the picture without the caret, so the caret cannot pass
    // for text.
    for (int x = 3; x < width - 3; ++x)
        for (int y = 3; y < height - 3; ++y) {
            if (caret < 0 && at(withCaret, x, y) != at(without, x, y)) caret = x;
            const unsigned long pixel = at(without, x, y);
            // A channel must differ by more than 40 to count as ink: against 255, a faint edge of
            // 230 does not, a stroke of 200 does.
            const bool inked = std::abs(channel(pixel, 16) - channel(background, 16)) > 40 ||
                               std::abs(channel(pixel, 8) - channel(background, 8)) > 40 || std::abs(channel(pixel, 0) - channel(background, 0)) > 40;
            if (ink < 0 && inked) ink = x;
        }
    ASSERT_GE(caret, 0) << "a caret was drawn";
    ASSERT_GE(ink, 0) << "the text was drawn";
    EXPECT_GT(ink, width / 2) << "a right-to-left line stands at the field's right edge";
    EXPECT_LE(std::abs(caret - ink), 2) << "caret at " << caret << ", the text's left end at " << ink;
}

}  // namespace
}  // namespace lumorra::tray
