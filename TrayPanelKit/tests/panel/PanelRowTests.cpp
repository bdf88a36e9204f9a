/*
 * Checks single rows made by the controller and the pop-up menu that a row without an action
 * opens. The look tests build an entry, pass it to controller->row() and search the returned
 * button for labels, images, dots and spinners. The menu tests press such a button and follow the
 * menu window by direct calls, by real pointer and key input from a second X client, and by
 * reading the screen's pixels. model() sets the revision and language that later rows are built
 * with, and the collected events show what a press or a choice reported.
 */
#include "PanelRig.h"
#include "PointerPlacement.h"

#include "TrayPanelKit/controls/PanelButton.h"
#include "TrayPanelKit/testing/PanelEntries.h"
#include "TrayPanelKit/controls/PanelQuotaRingView.h"
#include "TrayPanelKit/ui/ImageView.h"
#include "TrayPanelKit/ui/Label.h"
#include "TrayPanelKit/ui/StackView.h"

#include "menu/PopupMenuWindow.h"

#include "LumorraCore/testing/FileInspection.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <sys/select.h>

#include <cstdint>

namespace lumorra::tray {
namespace {

// Walks the subviews depth first and adds each match before going below it. The starting view
// itself is not tested, and the search goes on beneath a match, so nested ones are found too.
template <class T>
void collect(const ui::View& view, std::vector<T*>& out) {
    for (const auto& child : view.subviews()) {
        if (auto* typed = dynamic_cast<T*>(child.get())) out.push_back(typed);
        collect(*child, out);
    }
}

// Results are in tree order, which the tests rely on when they take the front one as a row's title
// or the back one as its last text.
template <class T>
std::vector<T*> all(const ui::View& view) {
    std::vector<T*> out;
    collect(view, out);
    return out;
}

// Compared as a whole list, this also shows that no further text is present, such as a sublabel
// that should have been left out.
std::vector<std::string> texts(const ui::View& view) {
    std::vector<std::string> out;
    for (const ui::Label* label : all<ui::Label>(view)) out.push_back(label->text());
    return out;
}

// Views 6 x 6 with a round layer: the status and online dots.
std::vector<ui::Color> dots(const ui::View& view) {
    std::vector<ui::Color> out;
    // Asks for a corner radius of 3, half of 6, and for a fill; the size itself is not compared. A
    // layer without a background is not counted.
    for (const ui::View* each : all<ui::View>(view))
        if (each->layer() && each->layer()->cornerRadius == 3 && each->layer()->backgroundColour) out.push_back(*each->layer()->backgroundColour);
    return out;
}

// Needs the exact text and gives the first match in tree order, or null if no label has it.
const ui::Label* labelOf(const ui::View& view, const std::string& text) {
    for (const ui::Label* label : all<ui::Label>(view))
        if (label->text() == text) return label;
    return nullptr;
}

// Starts from a default style and lets the given function change it, so a test names just the
// option it is about and can do so within one expression.
template <class Set>
PanelRowStyle with(Set set) {
    PanelRowStyle style;
    set(style);
    return style;
}

// Stays a named system colour and is not resolved to numbers, so comparing it with a label's
// colour does not depend on light or dark.
ui::Color named(ui::SystemColor name) { return ui::Color::system(name); }

class PanelRowTest : public PanelRig {
protected:
    void SetUp() override {
        PanelRig::SetUp();
        if (IsSkipped()) return;
        launch();
    }
    // Sends sections with no entries in them. The tests build their rows directly, so the model is
    // needed just for its revision, which ends up in activations, and for its language, which
    // picks the row's own texts.
    void model(std::int64_t revision, std::string language = "en") {
        PanelModel model;
        model.revision = revision;
        model.language = std::move(language);
        PanelSections panel;
        panel.scope = "alice";
        model.panel = panel;
        controller->receive(testing::writePanelModelLine(model));
        events.clear();
    }
    static PanelEntry item(std::string label, std::optional<std::string> icon = std::nullopt) {
        PanelEntry entry;
        entry.type = "item";
        entry.label = std::move(label);
        entry.icon = std::move(icon);
        return entry;
    }
    // An activation names the entry's action and the revision its row was built at, which need not
    // be the newest one.
    static PanelEvent activated(std::int64_t id, std::int64_t revision) {
        return {{"event", std::string("activate")}, {"id", id}, {"revision", revision}};
    }
};

TEST_F(PanelRowTest, RowsTakeTheirLookFromTheEntry) {
    model(1);
    const ui::Color white = ui::Color::fixed({1, 1, 1, 1});
    {
        // An item with this icon is expected as the privacy row: white medium title, a shortcut in
        // place of the sublabel, and the sublabel moved to the accessibility help.
        PanelEntry entry = item("Privacy", "eye-off");
        entry.sublabel = "hidden";
        const auto button = controller->row(entry);
        EXPECT_TRUE(button->privacy);
        const ui::Label* title = labelOf(*button, "Privacy");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->colour, white);
        EXPECT_EQ(title->weight, ui::FontWeight::medium);
        EXPECT_EQ(texts(*button), (std::vector<std::string>{"Privacy", "⌃⌥L"})) << "no sublabel on a privacy row";
        EXPECT_EQ(labelOf(*button, "⌃⌥L")->colour, (ui::Color{std::nullopt, {1, 1, 1, 1}, 0.7}));
        EXPECT_EQ(button->accessibility().help, "hidden");
    }
    // checked has three states, and just true selects the row. Unset, the entry is an ordinary row
    // and looks the same as with false.
    for (const auto& [checked, selected] : std::vector<std::pair<std::optional<bool>, bool>>{
             {true, true}, {false, false}, {std::nullopt, false}}) {
        PanelEntry entry = item("Chat", "message-square");
        entry.checked = checked;
        EXPECT_EQ(controller->row(entry)->selectedRow, selected);
    }
    {
        PanelEntry entry = item("Off", "message-square");
        entry.enabled = false;
        // The action is there on purpose: without it, silence after the press could simply mean
        // that there was nothing to activate.
        entry.action = 3;
        const auto button = controller->row(entry);
        EXPECT_FALSE(button->enabled());
        EXPECT_EQ(labelOf(*button, "Off")->colour, named(ui::SystemColor::disabledText));
        button->pressed();
        EXPECT_TRUE(events.empty()) << "a disabled row ignores presses";
        EXPECT_EQ(labelOf(*controller->row(item("On")), "On")->colour, named(ui::SystemColor::label));
    }
    {
        PanelEntry entry = item("Usage");
        // Rings take the place of both logos and sublabel. The two fields are filled in to show
        // that they are left out, and the row grows from 34 to 40.
        entry.quota = std::vector<PanelQuotaRing>{{"claude", 40, false, "A", {}, {}}, {"codex", 80, false, "B", {}, {}}};
        entry.logos = std::vector<std::string>{"claude"};
        entry.sublabel = "ignored";
        const auto button = controller->row(entry);
        EXPECT_EQ(all<PanelQuotaRingView>(*button).size(), 2u);
        for (const ui::ImageView* image : all<ui::ImageView>(*button)) EXPECT_NE(image->frame().width, 20) << "no logos";
        EXPECT_EQ(texts(*button), (std::vector<std::string>{"Usage"}));
        EXPECT_EQ(button->frame().height, 40);
        // The rings' texts are joined in two ways: with an empty line between them in the tooltip
        // and with a single line break in the accessibility help.
        EXPECT_EQ(button->tooltip(), "A\n\nB");
        EXPECT_EQ(button->accessibility().help, "A\nB");
        EXPECT_EQ(controller->row(item("Plain"))->frame().height, 34);
    }
    {
        PanelEntry entry = item("Agent");
        entry.sublabel = "live";
        entry.tone = "online";
        const auto button = controller->row(entry);
        EXPECT_EQ(dots(*button), std::vector<ui::Color>{named(ui::SystemColor::green)});
        EXPECT_EQ(labelOf(*button, "live")->colour, named(ui::SystemColor::green));
        // The same entry with another tone. A running spinner replaces the dot, and the sublabel
        // goes back to the secondary colour, so the tone decides both together.
        entry.tone = "progress";
        const auto busy = controller->row(entry);
        const auto spinners = all<ui::ProgressSpinner>(*busy);
        ASSERT_EQ(spinners.size(), 1u);
        EXPECT_TRUE(spinners[0]->animating);
        EXPECT_EQ(labelOf(*busy, "live")->colour, named(ui::SystemColor::secondaryLabel));
        EXPECT_TRUE(dots(*busy).empty());
    }
    {
        PanelEntry entry = item("Remote", "monitor-up");
        entry.sublabel = "Desk";
        entry.tone = "attention";
        // The remote look comes from the style and not from the entry alone. The title is then the
        // sublabel, and the accessory is a word of the panel's own that follows its language.
        const auto button = controller->row(entry, with([](PanelRowStyle& s) { s.remote = true; }));
        EXPECT_TRUE(button->filledRow);
        EXPECT_EQ(texts(*button), (std::vector<std::string>{"Desk", "Manage"})) << "sublabel as title, no sublabel accessory";
        EXPECT_EQ(dots(*button), std::vector<ui::Color>{named(ui::SystemColor::orange)});
        // The row is built again after the model, because the language is read when a row is made.
        // The button from before is not expected to change.
        model(2, "zh-Hans");
        EXPECT_EQ(texts(*controller->row(entry, with([](PanelRowStyle& s) { s.remote = true; }))).back(), "管理");
    }
    {
        PanelEntry entry = item("More");
        entry.type = "submenu";
        const auto button = controller->row(entry);
        const auto& arranged = dynamic_cast<ui::StackView&>(*button->content()).arrangedSubviews();
        const auto* chevron = dynamic_cast<const ui::ImageView*>(arranged.back().get());
        ASSERT_NE(chevron, nullptr);
        EXPECT_EQ(chevron->frame().width, 12);
        // The image pointers are compared, so this also needs glyph() to hand out the same image
        // again for the same name and size.
        EXPECT_EQ(chevron->image, controller->assets().glyph("chevron-right", 16));
        // With disclosure the arrow moves from the end to the front and points down, so the last
        // arranged view is no longer an image.
        const auto open = controller->row(entry, with([](PanelRowStyle& s) { s.disclosure = true; }));
        const auto& openArranged = dynamic_cast<ui::StackView&>(*open->content()).arrangedSubviews();
        EXPECT_EQ(dynamic_cast<const ui::ImageView&>(*openArranged.front()).image, controller->assets().glyph("chevron-down", 16));
        EXPECT_EQ(dynamic_cast<const ui::ImageView*>(openArranged.back().get()), nullptr) << "no trailing chevron";
    }
    {
        const auto button = controller->row(item("Help", "circle-help"), with([](PanelRowStyle& s) { s.compact = true; }));
        const double fitting = button->content()->fittingSize().width;
        // A compact button is as wide as its content and 9 on each side, 18 in all; a content of
        // 60 gives 78. The content's x of 9 further down is the same inset.
        EXPECT_EQ(button->fittingSize().width, fitting + 18);
        ui::StackView bar(ui::StackView::Orientation::horizontal);
        bar.addArrangedSubview(button);
        // The spacer takes what is left of the 320, so the button keeps its fitting width. Without
        // it the bar would have nothing else to give the rest to.
        bar.addFlexibleSpacer();
        bar.setFrame({0, 0, 320, 34});
        bar.layout();
        EXPECT_EQ(button->frame().width, fitting + 18) << "not stretched";
        // Laying out the bar gives the button its frame; the content gets its place inside when
        // the button itself is laid out.
        button->layout();
        EXPECT_EQ(button->content()->frame().x, 9);
    }
    {
        // An icon name with no drawing still gives an image view, empty but 16 by 16, so the row's
        // title starts where it does in the other rows.
        const auto button = controller->row(item("Nothing", "no-such-glyph"));
        const auto images = all<ui::ImageView>(*button);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0]->image, nullptr);
        EXPECT_EQ(images[0]->fittingSize(), (ui::Size{16, 16})) << "the slot stays";
    }
}

TEST_F(PanelRowTest, EveryScriptOnThePanelHasAFont) {
    // Session names in Chinese, Arabic and emoji, and the panel's own Chinese texts (any language but "en").
    const std::vector<std::string> names{"\xe9\x87\x8d\xe6\x9e\x84\xe7\x99\xbb\xe5\xbd\x95\xe6\xb5\x81\xe7\xa8\x8b",
                                         "\xd9\x85\xd8\xb1\xd8\xa7\xd8\xac\xd8\xb9\xd8\xa9 \xd8\xa7\xd9\x84\xd8\xb4\xd9\x8a\xd9\x81\xd8\xb1\xd8\xa9",
                                         "\xf0\x9f\x9a\x80 Launch day \xf0\x9f\x8e\x89"};
    PanelModel model;
    model.revision = 1;
    model.language = "zh-Hans";
    PanelSections panel;
    panel.scope = "alice";
    PanelEntry caption = item("\xe4\xbc\x9a\xe8\xaf\x9d  \xe4\xbb\x8a\xe5\xa4\xa9");
    caption.type = "caption";
    panel.sessions.push_back(caption);
    // The names go in as session rows, the place where text written by users reaches the panel, so
    // any script may turn up there.
    for (const std::string& name : names) panel.sessions.push_back(item(name, "message-square"));
    PanelEntry remote = item("Remote", "monitor-up");
    remote.sublabel = "\xe5\xb7\xb2\xe8\xbf\x9e\xe6\x8e\xa5";
    panel.controls.push_back(remote);
    model.panel = panel;
    controller->receive(testing::writePanelModelLine(model));
    controller->showPreview();
    const std::filesystem::path png = home.path() / "panel.png";
    // Written to a file and read back, so the picture examined is the one that a reader of the
    // saved PNG gets.
    controller->snapshot(png);
    const std::optional<std::vector<std::uint8_t>> bytes = lumorra::testing::contentOf(png);
    ASSERT_TRUE(bytes);
    const ui::ImagePtr picture = ui::Image::fromPng(*bytes);
    ASSERT_TRUE(picture);

    const ui::View& content = *window().contentView();
    for (const std::string& name : names) {
        const ui::Label* label = labelOf(content, name);
        ASSERT_NE(label, nullptr) << name;
        // Drawn: ink where the label lies in the picture.
        const ui::Rect at = label->rectInRoot(label->bounds());
        int inked = 0;
        for (int y = static_cast<int>(at.y); y < static_cast<int>(at.y + at.height); ++y)
            for (int x = static_cast<int>(at.x); x < static_cast<int>(at.x + at.width); ++x)
                if (picture->pixel(x, y).alpha > 0.6) ++inked;
        EXPECT_GT(inked, 20) << name;
    }
    // No character of any text is the box of a missing glyph: the panel's labels, the search field's
    // placeholder and the empty list's notice.
    EXPECT_NE(labelOf(content, "\xe7\xae\xa1\xe7\x90\x86"), nullptr) << "the remote row's Chinese";
    // A box drawn for a missing character is ink as well and would pass the count above, so
    // unknown glyphs have to be counted separately.
    for (const ui::Label* label : all<ui::Label>(content)) EXPECT_EQ(label->unknownGlyphCount(), 0u) << label->text();
    // The placeholder belongs to the search field, and the notice is not on this panel because its
    // list has rows. Both texts are therefore tried in labels of their own.
    for (const std::string& text : {controller->search()->placeholder,
                                    std::string("\xe6\xb2\xa1\xe6\x9c\x89\xe5\x8c\xb9\xe9\x85\x8d\xe7\x9a\x84\xe4\xbc\x9a\xe8\xaf\x9d")})
        EXPECT_EQ(ui::Label(text).unknownGlyphCount(), 0u) << text;
    // A character that no font has is seen as one.
    EXPECT_EQ(ui::Label("a\xf4\x8f\xbf\xbd").unknownGlyphCount(), 1u);
}

TEST_F(PanelRowTest, LabelsGiveWayBeforeIcons) {
    model(1);
    // A title of 300 wide letters needs far more than the 320 the row gets, so something has to
    // shrink, and it must be the label.
    const auto button = controller->row(item(std::string(300, 'W'), "message-square"));
    button->setFrame({0, 0, 320, 34});
    button->layout();
    button->content()->layout();
    const auto images = all<ui::ImageView>(*button);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]->frame().width, 16);
    const ui::Label* title = all<ui::Label>(*button).front();
    // The title's right edge has to stay within 320 - 18 = 302, with half a point allowed for
    // rounding.
    EXPECT_LE(title->frame().x + title->frame().width, 320 - 18 + 0.5);
}

TEST_F(PanelRowTest, APressActivatesWithTheRevisionTheRowWasBuiltAt) {
    model(3);
    controller->show();
    PanelEntry entry = item("Open");
    entry.action = 7;
    const auto button = controller->row(entry);
    // The controller moves on to revision 4 while the button from revision 3 is still held. The
    // press must report 3, so that the receiver can tell which set of rows the id belongs to.
    model(4);
    ASSERT_TRUE(window().visible());
    button->pressed();
    EXPECT_EQ(events, (std::vector<PanelEvent>{activated(7, 3)}));
    EXPECT_FALSE(window().visible());
    // The press hides the window directly; a closing animation would leave the controller in its
    // closing state at this point.
    EXPECT_FALSE(controller->closing()) << "hidden without animation";

    bool ran = false;
    // The entry still has its action 7. The event count staying at 1 shows that the given handler
    // runs instead of the activation and not in addition to it.
    controller->row(entry, with([&](PanelRowStyle& s) { s.onPress = [&] { ran = true; }; }))->pressed();
    EXPECT_TRUE(ran);
    EXPECT_EQ(events.size(), 1u) << "the given action replaces the activation";
}

TEST_F(PanelRowTest, ARowWithoutActionPopsUpItsChildrenAsAMenu) {
    model(5);
    controller->show();
    PanelEntry leaf = item("Deep");
    leaf.action = 11;
    PanelEntry nested = item("Nested");
    nested.type = "submenu";
    nested.entries = std::vector<PanelEntry>{leaf};
    PanelEntry caption = item("Heading");
    caption.type = "caption";
    // Given an action to show that the type decides: a caption is disabled in the menu even when
    // it could be activated.
    caption.action = 12;
    PanelEntry separator;
    separator.type = "separator";
    PanelEntry idle = item("Idle", "folder");
    PanelEntry off = item("Off");
    off.enabled = false;
    PanelEntry parent = item("Agents");
    parent.type = "submenu";
    parent.entries = std::vector<PanelEntry>{nested, caption, separator, idle, off};
    const auto button = controller->row(parent);
    // Sent between building the row and pressing it. The menu is made on the press, yet its items
    // have to carry revision 5, the one of their row.
    model(6);
    button->pressed();
    ASSERT_NE(controller->menuWindow(), nullptr);
    EXPECT_TRUE(window().visible()) << "the panel stays open under the menu";
    const PanelMenu& menu = controller->menuWindow()->columnMenu(0);
    // The menu must not work out by itself which items are enabled, because the flags checked
    // below are set from the entries.
    EXPECT_FALSE(menu.autoenablesItems);
    ASSERT_EQ(menu.items.size(), 5u);
    EXPECT_EQ(menu.items[0].title, "Nested");
    ASSERT_NE(menu.items[0].submenu, nullptr);
    const PanelMenuItem& deep = menu.items[0].submenu->items.at(0);
    // The action and the revision travel with the item, so a choice made later needs nothing from
    // the model. An item without an action has no such object.
    EXPECT_EQ(deep.representedObject, (std::map<std::string, std::int64_t>{{"id", 11}, {"revision", 5}}));
    EXPECT_FALSE(menu.items[1].enabled) << "a caption is disabled";
    EXPECT_TRUE(menu.items[2].separator);
    EXPECT_FALSE(menu.items[3].representedObject);
    EXPECT_EQ(menu.items[3].image, controller->assets().glyph("folder", 16));
    EXPECT_FALSE(menu.items[4].enabled);
    EXPECT_TRUE(events.empty());

    PopupMenuWindow& shown = *controller->menuWindow();
    // The first number is the column and the second the item. Highlighting an item with a submenu
    // opens the next column without a click.
    shown.highlight(0, 0);
    ASSERT_EQ(shown.columnCount(), 2u) << "the submenu opens as a column";
    const ui::Rect outer = shown.itemScreenRect(0, 0);
    const ui::Rect inner = shown.itemScreenRect(1, 0);
    // The columns overlap by 2: a menu at 300 that is 120 wide has its submenu at 418. The window
    // spans both, so its width is at least the sum less 2.
    EXPECT_EQ(inner.x, outer.x + outer.width - 2) << "beside its item";
    EXPECT_EQ(inner.y, outer.y);
    EXPECT_GE(shown.frame().width, outer.width + inner.width - 2);
    shown.highlight(0, 3);
    EXPECT_EQ(shown.columnCount(), 1u) << "another item closes it";
    // The caption at index 1 is disabled, so choosing it must neither report anything nor close
    // the menu.
    shown.choose(0, 1);
    EXPECT_TRUE(shown.isOpen()) << "a disabled item is not chosen";

    controller->pickPrefixAction(menu.items[3]);
    PanelMenuItem halfObject;
    // Holds an id but no revision. An activation needs both numbers, so this item has to be
    // ignored like one with no object at all.
    halfObject.representedObject = std::map<std::string, std::int64_t>{{"id", 4}};
    controller->pickPrefixAction(halfObject);
    EXPECT_TRUE(events.empty()) << "no action, or not both numbers: nothing";
    controller->pickPrefixAction(deep);
    EXPECT_EQ(events, (std::vector<PanelEvent>{activated(11, 5)}));
    // A choice from the menu hides the panel, just as a press on a row with an action does.
    EXPECT_FALSE(window().visible());

    controller->row(item("Bare"))->pressed();
    ASSERT_NE(controller->menuWindow(), nullptr);
    EXPECT_TRUE(controller->menuWindow()->columnMenu(0).items.empty()) << "no action and no children: an empty menu";
}

TEST_F(PanelRowTest, ThePopUpMenuTakesThePanelsAppearance) {
    model(5);
    controller->show();
    PanelEntry parent = item("Agents");
    parent.type = "submenu";
    parent.entries = std::vector<PanelEntry>{item("Idle")};
    for (const bool dark : {true, false}) {
        // Set before the press, so this covers the appearance a menu starts with. A change while
        // the menu is open has a test of its own at the end.
        controller->setAppearance(dark);
        controller->row(parent)->pressed();
        ASSERT_NE(controller->menuWindow(), nullptr);
        ASSERT_NE(controller->menuWindow()->contentView(), nullptr);
        EXPECT_EQ(controller->menuWindow()->contentView()->effectiveAppearance(),
                  dark ? ui::Appearance::dark : ui::Appearance::light);
    }
}

// Another client's pointer and keys, as a user's.
struct Input {
    // The pointer is null when the display cannot be opened; each test asserts on it before the
    // first request.
    explicit Input(const std::string& display) : d(XOpenDisplay(display.c_str())) {}
    ~Input() {
        if (d) XCloseDisplay(d);
    }
    // Owned and closed by the destructor, so an Input must not be copied.
    Display* d;
};

TEST_F(PanelRowTest, ThePopUpMenuOpensAtThePointerAndAClickOrEscapeEndsIt) {
    model(8);
    controller->show();
    events.clear();
    Input input(xvfb_->display);
    ASSERT_NE(input.d, nullptr);
    // Placed by absolute root coordinates before the press, because the menu takes the pointer's
    // position at the moment it opens.
    XWarpPointer(input.d, None, DefaultRootWindow(input.d), 0, 0, 0, 0, 300, 200);
    XSync(input.d, False);

    PanelEntry pick = item("Pick");
    pick.action = 21;
    PanelEntry parent = item("Menu");
    parent.type = "submenu";
    parent.entries = std::vector<PanelEntry>{item("First"), pick};
    const auto button = controller->row(parent);
    // Drives the menu's own connection through the main executor until `done`.
    const auto pump = [&](auto done) {
        // Ends as soon as the condition holds, or after 100 rounds. With a wait of at most 50 ms
        // in each, a failing condition takes about five seconds and not forever.
        for (int i = 0; i < 100 && !done(); ++i) {
            // Makes the server take in the faked input sent so far, so the menu's events are on
            // their way before the executor runs.
            XSync(input.d, False);
            // An io_context that ran out of work stays stopped, and poll() would then return at
            // once without running a handler.
            io.restart();
            io.poll();
            if (done()) break;
            // Asked for again in each round, because the handlers just run may have closed the
            // menu and let its window go.
            if (PopupMenuWindow* menu = controller->menuWindow()) {
                fd_set readable;
                FD_ZERO(&readable);
                FD_SET(menu->connectionFd(), &readable);
                timeval wait{0, 50'000};
                select(menu->connectionFd() + 1, &readable, nullptr, nullptr, &wait);
            }
        }
        return done();
    };

    button->pressed();
    PopupMenuWindow* menu = controller->menuWindow();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->visible());
    EXPECT_EQ(menu->frame().x, 300);
    EXPECT_EQ(menu->frame().y, 200);
    // The menu is a window of its own. The controller has to count it as one of its own, or a
    // click in the menu would look like a click somewhere else.
    EXPECT_TRUE(controller->ownsWindow(menu->windowNumber()));
    const ui::Rect target = menu->itemScreenRect(0, 1);
    // The position is in root coordinates, and -1 stands for the screen the pointer is on. The
    // spot is 40 in from the left and halfway down the second item, clear of its edges.
    XTestFakeMotionEvent(input.d, -1, static_cast<int>(target.x + 40), static_cast<int>(target.y + target.height / 2), CurrentTime);
    XTestFakeButtonEvent(input.d, 1, True, CurrentTime);
    XTestFakeButtonEvent(input.d, 1, False, CurrentTime);
    EXPECT_TRUE(pump([&] { return !events.empty(); }));
    EXPECT_EQ(events, (std::vector<PanelEvent>{activated(21, 8)}));
    // A second wait, because the event can arrive before the window is released. The count
    // afterwards shows that closing adds no second activation.
    EXPECT_TRUE(pump([&] { return controller->menuWindow() == nullptr; })) << "let go once closed";
    EXPECT_EQ(events.size(), 1u);

    // The choice has hidden the panel, so it is shown again, and what that reports is dropped.
    controller->show();
    events.clear();
    button->pressed();
    ASSERT_NE(controller->menuWindow(), nullptr);
    // XTest wants key codes, which depend on the server's keyboard mapping, so they are looked up
    // from the key symbols.
    const KeyCode escape = XKeysymToKeycode(input.d, XK_Escape);
    XTestFakeKeyEvent(input.d, escape, True, CurrentTime);
    XTestFakeKeyEvent(input.d, escape, False, CurrentTime);
    EXPECT_TRUE(pump([&] { return controller->menuWindow() == nullptr; }));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(window().visible()) << "Escape closes only the menu";

    button->pressed();
    ASSERT_NE(controller->menuWindow(), nullptr);
    // With nothing highlighted at first, one Down reaches the first item and the next the second,
    // which Return then chooses: action 21 again.
    for (const KeySym key : {XK_Down, XK_Down, XK_Return}) {
        XTestFakeKeyEvent(input.d, XKeysymToKeycode(input.d, key), True, CurrentTime);
        XTestFakeKeyEvent(input.d, XKeysymToKeycode(input.d, key), False, CurrentTime);
    }
    EXPECT_TRUE(pump([&] { return !events.empty(); }));
    EXPECT_EQ(events, (std::vector<PanelEvent>{activated(21, 8)})) << "the second item by the keys";
    // The menu has to be gone before the last part opens another, or the check after that press
    // could pass with the old window.
    ASSERT_TRUE(pump([&] { return controller->menuWindow() == nullptr; }));

    controller->show();
    events.clear();
    button->pressed();
    ASSERT_NE(controller->menuWindow(), nullptr);
    // A point away from the menu, which opened where the pointer was left, near the item clicked
    // earlier.
    XTestFakeMotionEvent(input.d, -1, 1000, 700, CurrentTime);
    XTestFakeButtonEvent(input.d, 1, True, CurrentTime);
    XTestFakeButtonEvent(input.d, 1, False, CurrentTime);
    EXPECT_TRUE(pump([&] { return controller->menuWindow() == nullptr; })) << "a click outside dismisses it";
    EXPECT_TRUE(events.empty());
}

// The screen as the user sees it (no compositor: the topmost window's own pixels), without alpha.
std::vector<std::uint32_t> screenPixels(Display* display, ui::Rect part) {
    XSync(display, False);
    // Reads the root window, so the part is in screen coordinates and takes in whichever windows
    // lie there, the panel and its menu alike.
    XImage* picture = XGetImage(display, DefaultRootWindow(display), static_cast<int>(part.x), static_cast<int>(part.y),
                                static_cast<unsigned>(part.width), static_cast<unsigned>(part.height), AllPlanes, ZPixmap);
    // Filled row by row from the top left: pixel (x, y) of the part is at y * width + x, the same
    // index the test below works out.
    std::vector<std::uint32_t> out;
    if (!picture) return out;
    for (int y = 0; y < static_cast<int>(part.height); ++y)
        for (int x = 0; x < static_cast<int>(part.width); ++x)
            out.push_back(static_cast<std::uint32_t>(XGetPixel(picture, x, y)) & 0xFFFFFFu);
    XDestroyImage(picture);
    return out;
}

TEST_F(PanelRowTest, AnOpenSubmenuShowsThePanelAroundItsColumnsAndAClickThereDismissesIt) {
    model(8);
    controller->show();
    // Gives the opening two seconds on the manual clock. From here the clock stands still, so the
    // panel's picture can serve as a reference.
    advance(2);
    events.clear();
    Input input(xvfb_->display);
    ASSERT_NE(input.d, nullptr);
    // The pointer goes back where it was: the other tests open their menus at it.
    const PutBack putBack{input.d, window().pointerOnScreen().value_or(ui::Point{})};
    PanelEntry exportAs = item("Export as");
    exportAs.type = "submenu";
    exportAs.entries = std::vector<PanelEntry>{item("PDF"), item("PNG")};
    PanelEntry tools = item("More tools");
    tools.type = "submenu";
    // The submenu is the third of four items, so its column starts well below the top of the menu
    // and leaves a part of the window's span uncovered above it.
    tools.entries = std::vector<PanelEntry>{item("Copy"), item("Rename"), exportAs, item("Delete")};
    const auto button = controller->row(tools);
    const auto pump = [&](auto done) {
        for (int i = 0; i < 100 && !done(); ++i) {
            XSync(input.d, False);
            io.restart();
            io.poll();
            if (done()) break;
            if (PopupMenuWindow* menu = controller->menuWindow()) {
                fd_set readable;
                FD_ZERO(&readable);
                FD_SET(menu->connectionFd(), &readable);
                timeval wait{0, 50'000};
                select(menu->connectionFd() + 1, &readable, nullptr, nullptr, &wait);
            }
        }
        return done();
    };
    const ui::Rect panel = window().frame();
    const ui::Rect field = controller->search()->rectInRoot(controller->search()->bounds());
    // The panel's part of the screen below its stage card, where nothing moves while the clock stands.
    const ui::Rect below{panel.x, panel.y + field.y, panel.width, panel.height - field.y};
    window().display();
    window().pointerOnScreen();  // a round trip on the panel's connection: the server has drawn what it sent
    // The reference, read before any menu is open. Both passes compare with it, which also
    // requires the first pass to leave the panel as it was.
    const std::vector<std::uint32_t> panelAlone = screenPixels(input.d, below);
    ASSERT_EQ(panelAlone.size(), static_cast<std::size_t>(below.width * below.height));

    // Opened near the panel's left edge the submenu goes right; near its right edge (and the screen's), left.
    for (const bool right : {true, false}) {
        SCOPED_TRACE(right ? "to the right" : "to the left");
        XWarpPointer(input.d, None, DefaultRootWindow(input.d), 0, 0, 0, 0, static_cast<int>(below.x + (right ? 10 : 170)),
                     static_cast<int>(below.y));
        XSync(input.d, False);
        button->pressed();
        PopupMenuWindow* menu = controller->menuWindow();
        ASSERT_NE(menu, nullptr);
        menu->highlight(0, 2);
        ASSERT_EQ(menu->columnCount(), 2u);
        // itemScreenRect() covers items alone, so the column is the span from the first to the
        // last, grown by the padding at both ends. Items from y 100 to 172 with a padding P give a
        // top of 100 - P and a height of 72 + 2P.
        const auto column = [&](std::size_t c) {
            const ui::Rect first = menu->itemScreenRect(c, 0);
            const ui::Rect last = menu->itemScreenRect(c, menu->columnMenu(c).items.size() - 1);
            return ui::Rect{first.x, first.y - PopupMenuWindow::kPadding, first.width,
                            last.y + last.height + 2 * PopupMenuWindow::kPadding - first.y};
        };
        const ui::Rect outer = column(0), inner = column(1);
        EXPECT_EQ(inner.x > outer.x, right);
        // The click further down goes 20 above the submenu and must still land inside the window's
        // rectangle, so the room is checked first.
        ASSERT_GT(inner.y, menu->frame().y + 40) << "room above the submenu, within the window's span";
        // A round trip on the menu's own connection: what the menu has drawn is on the server
        // before another client reads the screen.
        menu->pointerOnScreen();
        const std::vector<std::uint32_t> shown = screenPixels(input.d, below);
        ASSERT_EQ(shown.size(), panelAlone.size());
        // Around and between the columns (their rounded corners too) the panel shows as it was.
        int changed = 0;
        for (int y = 0; y < static_cast<int>(below.height); ++y)
            for (int x = 0; x < static_cast<int>(below.width); ++x) {
                // The centre of the pixel, so a pixel on a column's border is counted clearly to
                // one side.
                const ui::Point at{below.x + x + 0.5, below.y + y + 0.5};
                // Pixels within the columns are the menu's and are expected to differ; just those
                // outside have to match the reference.
                if (outer.contains(at) || inner.contains(at)) continue;
                if (shown[static_cast<std::size_t>(y * below.width + x)] != panelAlone[static_cast<std::size_t>(y * below.width + x)]) ++changed;
            }
        EXPECT_EQ(changed, 0) << "pixels of the panel hidden outside the menu's columns";
        const auto index = [&](double x, double y) {
            return static_cast<std::size_t>((y - below.y) * below.width + (x - below.x));
        };
        // The top corners away from the other column, outside the rounding.
        const ui::Point corners[] = {{outer.x, outer.y}, {right ? inner.x + inner.width - 1 : inner.x, inner.y}};
        for (const ui::Point& corner : corners)
            EXPECT_EQ(shown[index(corner.x, corner.y)], panelAlone[index(corner.x, corner.y)]) << "a corner outside the rounding";
        for (const ui::Rect& c : {outer, inner}) {
            const ui::Rgba background = ui::systemColor(ui::SystemColor::windowBackground, ui::Appearance::light);
            // 3 across and 2 down from the column's corner, in the strip above the first item. Red
            // is in bits 16 to 23 and blue in the lowest 8, and each may be off by 2 of 255.
            const std::uint32_t inside = shown[index(c.x + 3, c.y + 2)];
            EXPECT_NEAR((inside >> 16) & 0xFF, background.red * 255, 2) << "the column's own background";
            EXPECT_NEAR(inside & 0xFF, background.blue * 255, 2);
        }

        // A click in the window's span above the submenu: a click outside the menu.
        const ui::Point gap{inner.x + inner.width / 2, inner.y - 20};
        // The spot must not be on the outer menu, where the click would hit an item and prove
        // nothing about the empty span.
        ASSERT_FALSE(outer.contains(gap));
        XTestFakeMotionEvent(input.d, -1, static_cast<int>(gap.x), static_cast<int>(gap.y), CurrentTime);
        XTestFakeButtonEvent(input.d, 1, True, CurrentTime);
        XTestFakeButtonEvent(input.d, 1, False, CurrentTime);
        EXPECT_TRUE(pump([&] { return controller->menuWindow() == nullptr; })) << "dismissed";
        // Dismissing must not activate anything, and the click must not reach the panel that shows
        // through at that spot.
        EXPECT_TRUE(events.empty());
        EXPECT_TRUE(window().visible());
    }
}

TEST_F(PanelRowTest, APopUpMenuAndItsSubmenuStayWithinTheScreenTheyOpenOn) {
    model(3);
    controller->show();
    Input input(xvfb_->display);
    ASSERT_NE(input.d, nullptr);
    const PutBack putBack{input.d, window().pointerOnScreen().value_or(ui::Point{})};
    // Where the submenu has to end up: beside its menu on either side, or pushed over it when
    // neither side has the room.
    enum class Side { right, left, over };
    struct Case {
        const char* name;
        std::vector<PlatformRect> screens;
        ui::Point at;
        // Long titles make a column wide: copy sets the length of a title in the menu itself and
        // pdf of one in its submenu, so each column can be the one that does not fit.
        std::size_t copy, pdf;  // the titles' lengths
        ui::Rect screen;        // the one the menu opens on
        Side side;
    };
    const std::vector<Case> cases{
        {"short titles", {{0, 0, 1440, 875}}, {300, 200}, 4, 3, {0, 0, 1440, 875}, Side::right},
        {"short titles by the screen's right edge", {{0, 0, 1280, 800}}, {1200, 200}, 4, 3, {0, 0, 1280, 800}, Side::left},
        {"368 characters on a 1280 screen", {{0, 0, 1280, 800}}, {900, 300}, 368, 3, {0, 0, 1280, 800}, Side::over},
        {"100,000 characters on an 800 screen", {{0, 0, 800, 600}}, {500, 300}, 100'000, 3, {0, 0, 800, 600}, Side::over},
        {"368 characters in the submenu", {{0, 0, 1280, 800}}, {300, 200}, 4, 368, {0, 0, 1280, 800}, Side::over},
        {"the second of two screens", {{0, 0, 700, 875}, {700, 0, 740, 875}}, {1000, 300}, 368, 3, {700, 0, 740, 875},
         Side::over},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Set before the press, since the menu takes its limits from the screens known when it
        // opens.
        desktop.screens = each.screens;
        warp(input.d, each.at);
        controller->row(tray::testing::toolsMenuEntry(std::string(each.copy, 'X'), std::string(each.pdf, 'X')))->pressed();
        PopupMenuWindow* menu = controller->menuWindow();
        ASSERT_NE(menu, nullptr);
        const auto column = [&](std::size_t c) {
            const ui::Rect first = menu->itemScreenRect(c, 0);
            const ui::Rect last = menu->itemScreenRect(c, menu->columnMenu(c).items.size() - 1);
            return ui::Rect{first.x, first.y - PopupMenuWindow::kPadding, first.width,
                            last.y + last.height + 2 * PopupMenuWindow::kPadding - first.y};
        };
        // Touching an edge counts as inside, which the submenu needs when it is pushed flush
        // against the right one.
        const auto inside = [&](ui::Rect rect) {
            return rect.x >= each.screen.x && rect.y >= each.screen.y &&
                   rect.x + rect.width <= each.screen.x + each.screen.width &&
                   rect.y + rect.height <= each.screen.y + each.screen.height;
        };
        // Checked before the submenu opens, so that a menu too wide for the screen is not hidden
        // by what opening the second column does.
        EXPECT_TRUE(inside(column(0))) << "the menu";
        menu->highlight(0, 2);
        ASSERT_EQ(menu->columnCount(), 2u);
        const ui::Rect outer = column(0), inner = column(1);
        EXPECT_TRUE(inside(inner)) << "the submenu";
        EXPECT_TRUE(inside(menu->frame())) << "the window";
        switch (each.side) {
            // The usual overlap of 2 with the menu. On the left it is mirrored: the submenu's
            // right edge lies 2 past the menu's left one.
            case Side::right: EXPECT_EQ(inner.x, outer.x + outer.width - 2); break;
            case Side::left: EXPECT_EQ(inner.x + inner.width, outer.x + 2); break;
            case Side::over:
                // Slid over its menu from the right, as far as the screen needs.
                EXPECT_EQ(inner.x + inner.width, each.screen.x + each.screen.width);
                // Further left than the place beside the menu, which shows that the submenu really
                // was moved and did not just happen to end at the screen's edge.
                EXPECT_LT(inner.x, outer.x + outer.width - 2);
                break;
        }
        menu->dismissMenu();
        // The controller lets the window go from a handler, so the executor has to run once before
        // the pointer is null. Each case then starts with no menu open.
        io.restart();
        io.poll();
        EXPECT_EQ(controller->menuWindow(), nullptr);
    }
}

TEST_F(PanelRowTest, AnOpenMenuTakesEachSchemeAtOnceAndKeepsItsColumnsAndHighlights) {
    model(3);
    controller->show();
    controller->row(tray::testing::toolsMenuEntry("Copy", "PDF"))->pressed();
    PopupMenuWindow* menu = controller->menuWindow();
    ASSERT_NE(menu, nullptr);
    // Opens the submenu, and the next call highlights its first item, so there are two columns and
    // a highlight in each that a change of scheme could lose.
    menu->highlight(0, 2);
    menu->highlight(1, 0);
    // Kept to compare after each change: redrawing in another scheme must not move the items under
    // the user's pointer.
    const ui::Rect pdf = menu->itemScreenRect(1, 0);
    // Dark comes twice, so the menu is also taken back to a scheme it has already had.
    for (const bool dark : {true, false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const ui::Appearance appearance = dark ? ui::Appearance::dark : ui::Appearance::light;
        platform::TrayDesktopSettings settings = desktop.settings();
        settings.darkAppearance = dark;
        desktop.change(settings);
        // The same pointer, so the open menu was recoloured and not closed and replaced by a new
        // one.
        ASSERT_EQ(controller->menuWindow(), menu) << "the same menu, still open";
        EXPECT_TRUE(menu->isOpen());
        EXPECT_EQ(menu->contentView()->effectiveAppearance(), appearance);
        EXPECT_EQ(menu->columnCount(), 2u);
        EXPECT_EQ(menu->highlighted(0), 2u);
        EXPECT_EQ(menu->highlighted(1), 0u);
        EXPECT_EQ(menu->itemScreenRect(1, 0), pdf);
        // The pointer moving on lays the columns out again, in the new scheme.
        menu->highlight(1, 1);
        EXPECT_EQ(menu->contentView()->effectiveAppearance(), appearance);
        // Puts the highlight back on the first item, which the checks of the next pass expect.
        menu->highlight(1, 0);
    }
}

}  // namespace
}  // namespace lumorra::tray
