/*
 * Lays out, draws and drives a menu and its nested submenus inside one X window. columns_ is the
 * central state: the first column is the menu, each further one the submenu of the item
 * highlighted in the column before it. Hover, keys and clicks end in highlight, choose or
 * dismissMenu; highlight cuts and extends columns_, and relayout then rebuilds the window's frame
 * and views from it. Columns are kept in screen coordinates, so points in the window are shifted
 * by the frame's origin before they are compared. Once open_ is false, input has no effect.
 */
#include "menu/PopupMenuWindow.h"

#include "TrayPanelKit/controls/PanelImage.h"
#include "TrayPanelKit/ui/Drawing.h"
#include "TrayPanelKit/ui/ImageView.h"
#include "TrayPanelKit/ui/Label.h"

#include "window/MacKeyCodes.h"

#include <boost/asio/post.hpp>

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace lumorra::tray {

namespace {

constexpr double kColumnRadius = 6;
constexpr double kTextInset = 8;
constexpr double kGap = 6;
// Kept free at the right of each item, with or without a submenu, so that all titles in a column
// end at the same place.
constexpr double kChevronSlot = 12;
constexpr double kSubmenuOverlap = 2;

double itemHeight(const PanelMenuItem& item) {
    return item.separator ? PopupMenuWindow::kSeparatorHeight : PopupMenuWindow::kItemHeight;
}

// Hover drawing, keys and choose share this test. An item with a submenu passes it; choose turns
// that one away itself.
bool selectable(const PanelMenuItem& item) { return !item.separator && item.enabled; }

// One item line: highlight, image, title and, with a submenu, a chevron.
class MenuItemView : public ui::View {
public:
    // Hovering a disabled item does record it as highlighted in its column, so the flag is
    // narrowed here to keep it from being drawn that way.
    MenuItemView(const PanelMenuItem& item, bool highlighted, std::function<void()> entered)
        : item_(item), highlighted_(highlighted && selectable(item)), entered_(std::move(entered)) {
        setAccessibility({item.title, "", item.separator ? "" : "menuItem", ""});
    }

    // Without a tracking area a separator reports no entry, so the pointer crossing it leaves the
    // highlight and an open submenu as they are.
    std::optional<ui::Rect> trackingRect() const override {
        if (item_.separator) return std::nullopt;
        return bounds();
    }
    void mouseEntered() override { entered_(); }

    void draw(cairo_t* context, ui::Rect) override {
        const ui::Appearance appearance = effectiveAppearance();
        if (item_.separator) {
            ui::Rgba line = ui::systemColor(ui::SystemColor::tertiaryLabel, appearance);
            ui::setSourceColour(context, line);
            cairo_rectangle(context, kTextInset, std::floor(frame().height / 2), frame().width - 2 * kTextInset, 1);
            cairo_fill(context);
            return;
        }
        if (highlighted_) {
            ui::setSourceColour(context, ui::systemColor(ui::SystemColor::keyboardFocus, appearance));
            ui::roundedRectPath(context, {4, 0, frame().width - 8, frame().height}, 4);
            cairo_fill(context);
        }
        if (item_.submenu) {
            ui::Rgba ink = ui::systemColor(highlighted_ ? ui::SystemColor::label : ui::SystemColor::secondaryLabel, appearance);
            // White on the highlight bar in either appearance, matching what textColour gives the
            // title.
            if (highlighted_) ink = {1, 1, 1, 1};
            ui::setSourceColour(context, ink);
            // The middle of the chevron slot: in a column 160 wide, 160 - 8 - 6 = 146, and the
            // stroke runs from 144 to 148 and back.
            const double x = frame().width - kTextInset - kChevronSlot / 2;
            const double y = frame().height / 2;
            cairo_move_to(context, x - 2, y - 4);
            cairo_line_to(context, x + 2, y);
            cairo_line_to(context, x - 2, y + 4);
            cairo_set_line_width(context, 1.5);
            cairo_stroke(context);
        }
    }

    // relayout asks for this when it adds the image and title as subviews, so both follow the
    // highlight.
    ui::Color textColour() const {
        if (highlighted_) return ui::Color::fixed({1, 1, 1, 1});
        return ui::Color::system(item_.enabled ? ui::SystemColor::label : ui::SystemColor::disabledText);
    }

private:
    PanelMenuItem item_;
    bool highlighted_;
    std::function<void()> entered_;
};

// columnFor measures with this label and relayout shows one made the same way; a font size set in
// only one place would make the measured width wrong.
std::shared_ptr<ui::Label> titleLabel(const PanelMenuItem& item) {
    auto label = std::make_shared<ui::Label>(item.title);
    label->fontSize = PopupMenuWindow::kFontSize;
    return label;
}

}  // namespace

// connection_ waits on a duplicate of the window's descriptor, so closing it in the destructor
// leaves the base class's own descriptor open.
PopupMenuWindow::PopupMenuWindow(const std::string& displayName, core::asio::any_io_executor mainExecutor,
                                 core::Clock& clock, PanelMenu menu, ui::Point at, ui::Rect screen,
                                 ui::Appearance appearance, Pick pick, std::function<void()> closed)
    : TrayWindow(displayName, mainExecutor, clock), screen_(screen), appearance_(appearance), pick_(std::move(pick)),
      closed_(std::move(closed)),
      connection_(mainExecutor, ::dup(connectionFd())) {
    dismiss = [this] { dismissMenu(); };
    // The window spans every open column; what lies between and around them is not part of it.
    setShapedToContent(true);
    // The first column's upper left corner goes to the given point, unless columnFor has to move
    // it to stay on the screen.
    columns_.push_back(columnFor(std::make_shared<const PanelMenu>(std::move(menu)), at, std::nullopt));
    relayout();
    show();
    open_ = true;
    // Without the pointer a click elsewhere is never seen; Escape still closes the menu.
    grabPointer();
    // Events the X client library has already read into its own queue do not make the descriptor
    // readable again, so they are handled before the first wait.
    processPendingEvents();
    watch();
}

// The flag is cleared first: a wait handler already queued on the executor holds its own reference
// to it and checks it before touching the window.
PopupMenuWindow::~PopupMenuWindow() {
    *watching_ = false;
    // The overload with an error code keeps a failing close from throwing out of the destructor.
    boost::system::error_code ignored;
    connection_.close(ignored);
}

// One wait covers one wake-up, so the handler starts the next while the menu is open. The flag is
// tested again after the events, because handling them runs callbacks and may close the menu,
// which ends the chain.
void PopupMenuWindow::watch() {
    connection_.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                           [this, watching = watching_](const boost::system::error_code& error) {
                               if (error || !*watching) return;
                               processPendingEvents();
                               if (*watching && open_) watch();
                           });
}

// Measures and places a column without adding it to columns_. For a submenu, beside is the parent
// item's screen rectangle and only the y of the given point counts; for the first column beside is
// empty.
PopupMenuWindow::Column PopupMenuWindow::columnFor(std::shared_ptr<const PanelMenu> menu, ui::Point at,
                                                   std::optional<ui::Rect> beside) const {
    // The widest title decides, disabled items included. A title of 120 gives 8 + 16 + 6 + 120 + 6
    // + 12 + 8 = 176; one of 50 gives 106, which is raised to the minimum of 160.
    double textWidth = 0;
    // Padding above and below: three items and a separator make 10 + 66 + 9 = 85.
    double height = 2 * kPadding;
    for (const PanelMenuItem& item : menu->items) {
        height += itemHeight(item);
        if (!item.separator) textWidth = std::max(textWidth, titleLabel(item)->fittingSize().width);
    }
    // No wider than the screen: the titles' labels cut what does not fit.
    const double width = std::min(screen_.width, std::max(kMinimumWidth, kTextInset + kImageSize + kGap + textWidth + kGap +
                                                                          kChevronSlot + kTextInset));
    const double screenRight = screen_.x + screen_.width;
    const double screenBottom = screen_.y + screen_.height;
    ui::Rect rect{at.x, at.y, width, height};
    if (beside) {
        // Take a parent from 100 to 260 and a submenu 160 wide on a screen from 0 to 400. right is
        // 258 and would end at 418, left is -58 and does not fit either, so right is kept and the
        // limit below moves it to 240.
        const double right = beside->x + beside->width - kSubmenuOverlap;
        const double left = beside->x - width + kSubmenuOverlap;
        // Left only where it fits; otherwise right, slid over the menu below as far as the screen needs.
        rect.x = right + width > screenRight && left >= screen_.x ? left : right;
    }
    // Kept on the screen where it can be: a menu taller than the screen starts at its top.
    rect.x = std::max(screen_.x, std::min(rect.x, screenRight - width));
    rect.y = std::max(screen_.y, std::min(rect.y, screenBottom - height));
    return {std::move(menu), rect, std::nullopt};
}

// Adds up the heights above the item just as relayout stacks its lines, so hit testing and drawing
// agree; a change to one needs the same change in the other. An index outside the menu throws.
ui::Rect PopupMenuWindow::itemScreenRect(std::size_t column, std::size_t index) const {
    const Column& at = columns_.at(column);
    double y = at.screen.y + kPadding;
    for (std::size_t i = 0; i < index; ++i) y += itemHeight(at.menu->items.at(i));
    return {at.screen.x, y, at.screen.width, itemHeight(at.menu->items.at(index))};
}

// Builds every view anew from columns_, which must hold at least one column. A change to the
// columns or a highlight shows only after this has run.
void PopupMenuWindow::relayout() {
    ui::Rect all = columns_.front().screen;
    for (const Column& column : columns_) {
        // The far edges are worked out before x and y move, since they depend on the old origin.
        // Columns from 100 to 260 and from 258 to 418 join to x 100, width 318.
        const double right = std::max(all.x + all.width, column.screen.x + column.screen.width);
        const double bottom = std::max(all.y + all.height, column.screen.y + column.screen.height);
        all.x = std::min(all.x, column.screen.x);
        all.y = std::min(all.y, column.screen.y);
        all.width = right - all.x;
        all.height = bottom - all.y;
    }
    const core::asio::any_io_executor executor = connection_.get_executor();
    // The views' closures hold the flag weakly; a call posted by one of them may run after the
    // window is gone and then finds it expired or false.
    const std::weak_ptr<bool> watching = watching_;
    auto backdrop = std::make_shared<ui::View>();
    // The menu belongs to the panel and takes its appearance.
    backdrop->setAppearance(appearance_);
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        const Column& column = columns_[c];
        auto view = std::make_shared<ui::View>(
            ui::Rect{column.screen.x - all.x, column.screen.y - all.y, column.screen.width, column.screen.height});
        ui::Layer& layer = view->makeLayer();
        layer.backgroundColour = ui::Color::system(ui::SystemColor::windowBackground);
        layer.cornerRadius = kColumnRadius;
        layer.borderWidth = 1;
        layer.borderColour = ui::Color::system(ui::SystemColor::tertiaryLabel);
        double y = kPadding;
        for (std::size_t i = 0; i < column.menu->items.size(); ++i) {
            const PanelMenuItem& item = column.menu->items[i];
            // Entering an item changes the columns, which must not happen while the window walks the views.
            auto entered = [this, executor, watching, c, i] {
                // These tests run when the posted call does, by which time column c may have
                // closed. An item already highlighted is skipped, because highlighting it again
                // would close the deeper columns; this lets the pointer cross a parent item
                // without losing the submenu's highlight.
                boost::asio::post(executor, [this, watching, c, i] {
                    if (const auto alive = watching.lock(); alive && *alive && open_ && c < columns_.size() &&
                                                            columns_[c].highlighted != i)
                        highlight(c, i);
                });
            };
            auto line = std::make_shared<MenuItemView>(item, column.highlighted == i, std::move(entered));
            line->setFrame({0, y, column.screen.width, itemHeight(item)});
            if (!item.separator) {
                line->addSubview(panelImage(item.image, kImageSize, line->textColour()));
                line->subviews().back()->setFrame({kTextInset, (kItemHeight - kImageSize) / 2, kImageSize, kImageSize});
                auto title = titleLabel(item);
                title->colour = line->textColour();
                const double height = title->fittingSize().height;
                // The title gets what the insets, image, gaps and chevron slot leave: 160 - 16 -
                // 16 - 12 - 12 = 104 in a column of minimum width.
                title->setFrame({kTextInset + kImageSize + kGap, (kItemHeight - height) / 2,
                                 column.screen.width - 2 * kTextInset - kImageSize - 2 * kGap - kChevronSlot, height});
                line->addSubview(title);
            }
            view->addSubview(line);
            y += itemHeight(item);
        }
        backdrop->addSubview(view);
    }
    // The column views above were placed relative to this rectangle's origin, so frame and content
    // have to change together.
    setFrame(all);
    setContentView(backdrop);
}

// The value is stored as well as applied, since the next relayout builds a new backdrop and gives
// it the stored appearance.
void PopupMenuWindow::setAppearance(ui::Appearance appearance) {
    if (appearance == appearance_) return;
    appearance_ = appearance;
    // The columns as they are, only drawn anew: their places, highlight and the pointer's hover stay.
    if (const auto& content = contentView()) content->setAppearance(appearance_);
    display();
}

// Deeper columns close whether or not the new item has a submenu. A disabled item is recorded too,
// but opens nothing.
void PopupMenuWindow::highlight(std::size_t column, std::optional<std::size_t> index) {
    if (!open_ || column >= columns_.size()) return;
    columns_.resize(column + 1);
    columns_[column].highlighted = index;
    if (index && *index < columns_[column].menu->items.size()) {
        const PanelMenuItem& item = columns_[column].menu->items[*index];
        if (item.submenu && selectable(item)) {
            const ui::Rect beside = itemScreenRect(column, *index);
            // Raised by the padding so that the submenu's first item is level with its parent: for
            // a parent item at y 105 the column starts at 100 and its first item at 100 + 5.
            columns_.push_back(columnFor(item.submenu, {beside.x, beside.y - kPadding}, beside));
        }
    }
    relayout();
}

void PopupMenuWindow::choose(std::size_t column, std::size_t index) {
    if (!open_ || column >= columns_.size() || index >= columns_[column].menu->items.size()) return;
    // Copied, like pick_ below, so that neither depends on the menu's state while the callbacks
    // run.
    const PanelMenuItem item = columns_[column].menu->items[index];
    if (!selectable(item) || item.submenu) return;
    const Pick pick = pick_;
    // Closing comes before pick, so a dismissMenu called from within pick returns at once and
    // closed_ still runs a single time.
    close();
    if (pick) pick(item);
    if (closed_) closed_();
}

void PopupMenuWindow::dismissMenu() {
    if (!open_) return;
    close();
    if (closed_) closed_();
}

void PopupMenuWindow::close() {
    open_ = false;
    hide();
}

// The pointer is held, so presses elsewhere on the screen arrive here too, with coordinates
// outside the window's frame.
void PopupMenuWindow::buttonPressed(ui::Point point) {
    if (!open_) return;
    if (point.x < 0 || point.y < 0 || point.x >= frame().width || point.y >= frame().height) {
        dismissMenu();
        return;
    }
    // Only remembered; the choice is made on release.
    pressed_ = itemAt(point);
    if (!pressed_) {
        // Inside the window but between the columns.
        bool inColumn = false;
        // A press on a column's padding hits no item but still lies in a column, so the menu stays
        // open.
        for (const Column& column : columns_)
            inColumn = inColumn || column.screen.contains({frame().x + point.x, frame().y + point.y});
        if (!inColumn) dismissMenu();
    }
}

// The press is cleared before choose runs its callbacks, and also when the release lands on
// another item, which chooses nothing.
void PopupMenuWindow::buttonReleased(ui::Point point) {
    const auto pressed = pressed_;
    pressed_.reset();
    if (open_ && pressed && itemAt(point) == pressed) choose(pressed->first, pressed->second);
}

std::optional<std::pair<std::size_t, std::size_t>> PopupMenuWindow::itemAt(ui::Point point) const {
    const ui::Point screen{frame().x + point.x, frame().y + point.y};
    // Deeper columns lie over their parents.
    for (std::size_t c = columns_.size(); c > 0; --c) {
        const Column& column = columns_[c - 1];
        if (!column.screen.contains(screen)) continue;
        for (std::size_t i = 0; i < column.menu->items.size(); ++i)
            if (itemScreenRect(c - 1, i).contains(screen)) return std::pair{c - 1, i};
        // The topmost column under the point decides: its padding covers the items of the column
        // beneath, so the search must not go on.
        return std::nullopt;
    }
    return std::nullopt;
}

// Returns true for each key the menu handles, even when the key changes nothing, such as Down on
// the last item.
bool PopupMenuWindow::keyDown(int keyCode) {
    if (!open_) return false;
    // The deepest column with a highlight is the active one. A submenu just opened has none, so
    // its parent stays active, and moving Up or Down there closes the submenu.
    std::size_t active = 0;
    for (std::size_t c = 0; c < columns_.size(); ++c)
        if (columns_[c].highlighted) active = c;
    const auto& items = columns_[active].menu->items;
    const std::optional<std::size_t> current = columns_[active].highlighted;
    switch (keyCode) {
        case kKeyCodeEscape: dismissMenu(); return true;
        case kKeyCodeDown:
        case kKeyCodeUp: {
            const bool down = keyCode == kKeyCodeDown;
            std::optional<std::size_t> next;
            if (down) {
                // With A, a separator, a disabled item and B, and A highlighted, i runs 1, 2, 3
                // and stops at B. There is no wrapping: past the end next stays empty.
                for (std::size_t i = current ? *current + 1 : 0; i < items.size() && !next; ++i)
                    if (selectable(items[i])) next = i;
            } else {
                // i is one more than the index tested, so the unsigned counter stops at zero
                // without wrapping. With no highlight the search starts at the last item.
                for (std::size_t i = current ? *current : items.size(); i > 0 && !next; --i)
                    if (selectable(items[i - 1])) next = i - 1;
            }
            if (next) highlight(active, next);
            return true;
        }
        case kKeyCodeRight:
            // Highlighting the parent item has already opened the submenu; Right only moves into
            // it, to the first item that can be selected.
            if (active + 1 < columns_.size()) {
                const auto& inner = columns_[active + 1].menu->items;
                for (std::size_t i = 0; i < inner.size(); ++i)
                    if (selectable(inner[i])) {
                        highlight(active + 1, i);
                        break;
                    }
            }
            return true;
        case kKeyCodeLeft:
            // Highlighting the parent's item again closes the submenu and opens it anew without a
            // highlight, so it stays in view while the parent becomes active.
            if (active > 0) highlight(active - 1, columns_[active - 1].highlighted);
            return true;
        case kKeyCodeReturn:
        case kKeyCodeSpace:
            if (current) choose(active, *current);
            return true;
        default: return false;
    }
}

}  // namespace lumorra::tray
