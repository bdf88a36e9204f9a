#pragma once

#include "TrayPanelKit/assets/PanelAssets.h"
#include "TrayPanelKit/menu/PanelMenu.h"
#include "TrayPanelKit/model/PanelModel.h"
#include "TrayPanelKit/panel/PanelEvent.h"
#include "TrayPanelKit/sessions/PanelSessionState.h"
#include "TrayPanelKit/ui/Geometry.h"
#include "TrayPanelKit/ui/Layer.h"

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/crypto/Random.h"
#include "LumorraPlatform/desktop/StatusItem.h"
#include "LumorraPlatform/desktop/TrayDesktop.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumorra::tray {

class TrayWindow;
class PanelButton;
class PanelStageView;
class PopupMenuWindow;
namespace ui {
class DelayedCall;
class ScrollView;
class SearchFieldView;
class StackView;
class View;
}  // namespace ui

// What the controller runs on and talks to: the main executor (required) and clock of its timers and animations, the
// random source of the stage, the desktop it follows (none: light, full motion, one 1280 x 800 screen),
// the X display of its window, the maker of its status item (called once at launch; none or an item
// without a button: no status button) and the mouse monitors (none: no outside clicks are seen).
struct PanelServices {
    core::asio::any_io_executor mainExecutor;
    core::Clock* clock = &core::defaultClock();
    core::Random* random = &core::systemRandom();
    platform::TrayDesktop* desktop = nullptr;
    std::string displayName;
    std::function<std::unique_ptr<platform::StatusItem>()> makeStatusItem;
    platform::MouseDownMonitors* monitors = nullptr;
};

// How a row differs from the default style: a filled background; sized to its content (footer and
// caption buttons); the remote-access style (status dot, the sublabel as title, "Manage"; also filled); a
// title and icon in place of the entry's; an empty lead-in; a leading open/closed chevron; and an action
// in place of what a press does.
struct PanelRowStyle {
    bool filled = false;
    bool compact = false;
    bool remote = false;
    std::optional<std::string> title;
    std::optional<std::string> icon;
    double indent = 0;
    std::optional<bool> disclosure;
    std::function<void()> onPress;
};

// The tray panel's one controller: the status item, the panel window under it, the last accepted model and
// the session state; it shows, places, animates and hides the panel and emits every event through `output`.
// Main thread only. Made only by create(), since its hooks hold it weakly.
class PanelController : public std::enable_shared_from_this<PanelController> {
public:
    static constexpr double kWidth = 340;
    static constexpr double kStatusSquare = 18;
    static constexpr double kMargin = 8;
    static constexpr double kButtonGap = 5;
    static constexpr double kPreviewTop = 40;
    static constexpr ui::Rect kNoScreen{0, 0, 1280, 800};
    static constexpr double kOpenFadeSeconds = 0.16;
    static constexpr double kOpenFlightSeconds = 0.42;
    static constexpr double kCloseFadeSeconds = 0.22;
    static constexpr double kCloseFlightSeconds = 0.3;
    static constexpr ui::TimingCurve kOpenFlightTiming{0.45, 0, 0.25, 1};
    static constexpr ui::TimingCurve kCloseFlightTiming{0.5, 0, 0.2, 1};
    static constexpr double kButtonDimmed = 0.3;

    // Loads nothing yet: makes the assets of the root and the window (throws core::Error
    // "tray_display_unavailable" without a display); emits nothing and makes no status item.
    static std::shared_ptr<PanelController> create(std::filesystem::path assetRoot, PanelServices services);
    ~PanelController();
    PanelController(const PanelController&) = delete;
    PanelController& operator=(const PanelController&) = delete;

    PanelEventHook output;
    bool previewMotion = false;

    // Launch, once: the status item, both mouse monitors, the desktop observer, then "ready".
    void applicationDidFinishLaunching();
    // One model line.
    void receive(std::span<const std::uint8_t> line);
    void receive(std::string_view line);
    void showPreview();
    // Forces the dark or the light appearance (preview mode); otherwise the panel follows the desktop's.
    void setAppearance(bool dark);
    std::uint64_t windowNumber() const noexcept;
    PanelEvent inspect() const;
    // The content view drawn at the window's scale (1 under X) and written to `path` as PNG, in place;
    // nothing is written (and nothing said) when there is no content or the write fails.
    void snapshot(const std::filesystem::path& path) const;
    // For the main loop: readable when the window's X events wait; then call processWindowEvents().
    int windowConnection() const noexcept;
    void processWindowEvents();

    // The status button's action.
    void toggle();
    void show();
    void hide(bool animated);
    void finishHide();
    // Emits "activate", after closing the panel at once when `close` is set.
    void activate(std::int64_t id, std::int64_t revision, bool close);
    // Places the window under the status button (or as preview mode wants it); the size is kept.
    void position();
    // Where the status button lies in `view`'s coordinates, as an 18-point square.
    ui::Rect statusRect(const ui::View& view) const;
    // Flies the brand mark in `view` from one rectangle to the other; `done` runs when it lands, and at once
    // when there is nothing to fly.
    void fly(ui::View& view, ui::Rect from, ui::Rect to, double seconds, ui::TimingCurve timing,
             std::function<void(const std::shared_ptr<ui::Layer>&)> done);
    static constexpr double kEdgeInset = 10;
    static constexpr double kRowWidth = kWidth - 2 * kEdgeInset;
    static constexpr double kMinimumHeight = 90;
    static constexpr double kScreenGap = 24;
    static constexpr double kNoScreenHeight = 876;
    static constexpr double kCornerRadius = 18;

    // Rebuilds the whole content from the model (nothing without one): the legacy or sectioned order, the
    // bounded height, the material; the stage view is the one view kept. The list's scroll point is kept
    // unless `resetScroll`, and a search field being edited keeps the focus and its selection.
    void rebuild(bool resetScroll);
    // One view per entry: separators, captions and default rows.
    void addEntries(const std::vector<PanelEntry>& entries, ui::StackView& stack);
    void divider(ui::StackView& stack);
    // Moves the stage view into the stack with the stage's texts and the switches.
    void addStage(const std::optional<PanelStage>& stage, const std::vector<PanelEntry>& switches, ui::StackView& stack);

    // One clickable row for an entry. A press runs the style's action, else pops up the entry's children as
    // a menu when it has no action, else activates its action with the revision the row was built at.
    std::shared_ptr<PanelButton> row(const PanelEntry& entry, const PanelRowStyle& style = {});
    // The entries as a menu whose items activate (closing the panel) with `revision`.
    PanelMenu prefixMenu(const std::vector<PanelEntry>& entries, std::int64_t revision);
    // A menu item's action: activates the item's {"id", "revision"}; anything else does nothing.
    void pickPrefixAction(const PanelMenuItem& item);
    // Pops the menu up at the pointer; the panel stays open.
    void popUpMenu(PanelMenu menu);
    // The pop-up menu shown now, if any.
    PopupMenuWindow* menuWindow() const noexcept { return menu_.get(); }
    // The panel's window or an open menu's.
    bool ownsWindow(std::uint64_t window) const noexcept;

    // The session block. The caption line: the text's first and last phrase (split at double spaces) and
    // the new-session entry as a compact row.
    std::shared_ptr<ui::View> sessionCaption(const std::string& text, const std::optional<PanelEntry>& newSession);
    // A new search field showing the query, reporting to the controller.
    std::shared_ptr<ui::SearchFieldView> makeSearchField();
    // Refills the list from the whole "sessions" section (its first entry is never listed); nothing
    // without a list.
    void renderSessions(const std::vector<PanelEntry>& sessions);
    void appendSession(const PanelEntry& entry, double indent, ui::StackView& stack);
    // Re-fits the window to its content's height (more than 50), without a rebuild.
    void resizeList();
    // What the search field reports.
    enum class TextCommand { moveDown, cancel, other };
    void controlTextDidChange();
    void controlTextDidEndEditing();
    bool doCommandBy(TextCommand command);

    // The outside clicks, as the monitors hand them on.
    void globalMouseDown(platform::MouseDownMonitors::ScreenPoint point);
    void localMouseDown(std::optional<std::uint64_t> window);

    // Fields the layout works on.
    PanelAssets& assets() noexcept { return assets_; }
    TrayWindow& panel() noexcept { return *panel_; }
    const TrayWindow& panel() const noexcept { return *panel_; }
    platform::StatusItem* statusItem() const noexcept { return statusItem_.get(); }
    const std::optional<PanelModel>& model() const noexcept { return model_; }
    std::optional<std::int64_t> renderedRevision() const noexcept { return renderedRevision_; }
    PanelSessionState& state() noexcept { return state_; }
    const std::shared_ptr<ui::SearchFieldView>& search() const noexcept { return search_; }
    const std::shared_ptr<ui::ScrollView>& listScroll() const noexcept { return listScroll_; }
    const std::shared_ptr<ui::StackView>& sessionStack() const noexcept { return sessionStack_; }
    const std::vector<std::shared_ptr<PanelButton>>& sessionButtons() const noexcept { return sessionButtons_; }
    const std::string& material() const noexcept { return material_; }
    bool preview() const noexcept { return preview_; }
    bool closing() const noexcept { return closing_; }
    const std::shared_ptr<PanelStageView>& stage() const noexcept { return stage_; }
    const std::shared_ptr<ui::Layer>& flight() const noexcept { return flight_; }

    // Use create().
    PanelController(std::filesystem::path assetRoot, PanelServices services);

private:
    void emit(PanelEvent event) const;
    void updateStatusImage();
    // The forced appearance, else the desktop's scheme.
    ui::Appearance appearance() const;
    bool reduceMotion() const;
    std::optional<ui::Rect> statusButtonScreenRect() const;
    std::shared_ptr<PanelStageView> ensureStage();
    void legacyLayout(ui::StackView& stack);
    void sectionedLayout(const PanelSections& panel, ui::StackView& stack);
    void toggleFolder(const PanelEntry& entry, std::optional<std::int64_t> builtAt,
                      const std::shared_ptr<const std::vector<PanelEntry>>& sessions);
    void moveFocus(const PanelButton* from, bool down);
    ui::Rect emblemIn(const ui::View& view) const;

    PanelServices services_;
    PanelAssets assets_;
    std::unique_ptr<platform::StatusItem> statusItem_;
    std::unique_ptr<TrayWindow> panel_;
    std::optional<PanelModel> model_;
    std::optional<std::int64_t> renderedRevision_;
    PanelSessionState state_;
    std::shared_ptr<ui::SearchFieldView> search_;
    std::shared_ptr<ui::StackView> sessionStack_;
    std::shared_ptr<ui::ScrollView> listScroll_;
    std::vector<std::shared_ptr<PanelButton>> sessionButtons_;
    bool monitorsInstalled_ = false;
    bool launched_ = false;
    std::string material_;
    bool preview_ = false;
    std::shared_ptr<PanelStageView> stage_;
    std::shared_ptr<ui::Layer> flight_;
    bool closing_ = false;
    std::optional<bool> dark_;
    // The completions of the running fade and flight; each holds the controller weakly.
    std::unique_ptr<ui::DelayedCall> fadeDone_;
    std::unique_ptr<ui::DelayedCall> flightDone_;
    std::unique_ptr<PopupMenuWindow> menu_;
};

}  // namespace lumorra::tray
