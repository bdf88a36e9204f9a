#pragma once

#include "TrayPanelKit/menu/PanelMenu.h"
#include "TrayPanelKit/ui/SystemColors.h"

#include "window/TrayWindow.h"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace lumorra::tray {

// A pop-up menu on X: an override-redirect window of its own at a screen point, holding the pointer, in
// which the menu and its open submenus are columns drawn by the view layer. Every column stays within the
// screen's area it is given, at most as wide as that area, a title too long for it cut with "…"; a
// submenu opens beside its item, to the right where the area has room, else to the left, and with room
// on neither side over its menu, slid in from the right, as the desktop's menus do.
// The window spans the columns and is shaped to them: around and between them the panel below shows.
// An item is chosen by a click or by Return on the highlighted item; Escape or a click outside the columns
// (also one within the window's span, since the menu holds the pointer) dismisses it. Either way it hides
// and runs `closed` once (after `pick` for a choice); its owner lets it go later, never from inside
// `closed`. Main thread only; its X events are read on the main executor.
class PopupMenuWindow final : public TrayWindow {
public:
    static constexpr double kItemHeight = 22;
    static constexpr double kSeparatorHeight = 9;
    static constexpr double kPadding = 5;
    static constexpr double kMinimumWidth = 160;
    static constexpr double kImageSize = 16;
    static constexpr double kFontSize = 13;

    using Pick = std::function<void(const PanelMenuItem&)>;

    PopupMenuWindow(const std::string& displayName, core::asio::any_io_executor mainExecutor, core::Clock& clock,
                    PanelMenu menu, ui::Point at, ui::Rect screen, ui::Appearance appearance, Pick pick,
                    std::function<void()> closed);
    ~PopupMenuWindow() override;

    bool isOpen() const noexcept { return open_; }
    // A new appearance repaints the open columns at once; what is highlighted stays.
    void setAppearance(ui::Appearance appearance);
    ui::Appearance appearance() const noexcept { return appearance_; }
    // The open columns: the menu first, then each open submenu.
    std::size_t columnCount() const noexcept { return columns_.size(); }
    const PanelMenu& columnMenu(std::size_t column) const { return *columns_.at(column).menu; }
    std::optional<std::size_t> highlighted(std::size_t column) const { return columns_.at(column).highlighted; }
    // An item's place on the screen.
    ui::Rect itemScreenRect(std::size_t column, std::size_t index) const;

    // Highlights an item (none: no item) and opens its submenu beside it, closing deeper columns.
    void highlight(std::size_t column, std::optional<std::size_t> index);
    // Chooses an item: an enabled item without a submenu closes the menu and is picked; others do nothing.
    void choose(std::size_t column, std::size_t index);
    void dismissMenu();

    bool keyDown(int keyCode) override;
    void buttonPressed(ui::Point point) override;
    void buttonReleased(ui::Point point) override;

private:
    struct Column {
        std::shared_ptr<const PanelMenu> menu;
        ui::Rect screen;
        std::optional<std::size_t> highlighted;
    };
    Column columnFor(std::shared_ptr<const PanelMenu> menu, ui::Point at, std::optional<ui::Rect> beside) const;
    // The item under a point of the window (a column's padding and the room between columns are none).
    std::optional<std::pair<std::size_t, std::size_t>> itemAt(ui::Point point) const;
    void relayout();
    void close();
    void watch();

    ui::Rect screen_;
    ui::Appearance appearance_;
    Pick pick_;
    std::function<void()> closed_;
    std::vector<Column> columns_;
    bool open_ = false;
    // Picked on release over the item pressed, found by place: the views may be rebuilt in between.
    std::optional<std::pair<std::size_t, std::size_t>> pressed_;
    boost::asio::posix::stream_descriptor connection_;
    std::shared_ptr<bool> watching_ = std::make_shared<bool>(true);
};

}  // namespace lumorra::tray
