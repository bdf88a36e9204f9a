#pragma once

#include "TrayPanelKit/ui/Geometry.h"
#include "TrayPanelKit/ui/Layer.h"
#include "TrayPanelKit/ui/View.h"

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/TaskGroup.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

union _XEvent;  // Xlib's, without its header here

namespace lumorra::tray {

// The panel's one window: borderless, ARGB, override-redirect, so it has no frame or title bar, cannot be
// moved, stays above normal windows and shows on every desktop and over full-screen windows (no window
// manager places or stacks it). It is created once, shown and hidden, never closed. Main thread only.
// Frames are drawn into an image of the window's size and copied onto the window whole, and only the parts
// that changed are drawn again: what views marked for display, and the boxes their animated layers cover.
// Given the main executor, it paints frames at about 60 Hz while an animation of its views runs (their
// layers' recorded animations evaluated at the clock's uptime), and stops when none does.
class TrayWindow : public ui::ViewWindow {
public:
    static constexpr std::string_view kAccessibilityLabel = "Lumorra";
    static constexpr core::Duration kFrameInterval = std::chrono::microseconds(16667);
    // The exit status of the process when its X connection breaks.
    static constexpr int kLostDisplayStatus = 69;

    // Opens its own connection to `displayName` (empty: $DISPLAY); throws core::Error
    // ("tray_display_unavailable") when there is no display or no 32-bit visual. Without an executor the
    // window paints only when asked to or exposed. The first window sets the process's Xlib error
    // handler: an X error is logged on standard error (and passed to a handler set before) and the panel
    // carries on. The window's own connection breaking ends the process with kLostDisplayStatus and one
    // line on standard error.
    explicit TrayWindow(const std::string& displayName = {});
    TrayWindow(const std::string& displayName, core::asio::any_io_executor mainExecutor, core::Clock& clock);
    virtual ~TrayWindow();
    TrayWindow(const TrayWindow&) = delete;
    TrayWindow& operator=(const TrayWindow&) = delete;

    // Set once by the controller; run by Escape when no view used the key.
    std::function<void()> dismiss;

    // The panel takes the keyboard focus although it is borderless, but is never the main window.
    bool canBecomeKey() const noexcept { return true; }
    bool canBecomeMain() const noexcept { return false; }
    // Escape: runs `dismiss` when set; never passed on.
    void cancelOperation();

    // A key by its Mac key code: the first responder first, then the default handling, which only knows
    // Escape. Returns whether the key was used.
    virtual bool keyDown(int keyCode);

    // Makes `view` (in the content view's tree) the first responder when it accepts; none resigns.
    bool makeFirstResponder(const std::shared_ptr<ui::View>& view);
    std::shared_ptr<ui::View> firstResponder() const { return firstResponder_.lock(); }

    // Pointer input in window coordinates (the X events arrive here too): enter and exit notices to the
    // views whose tracking rectangles the pointer crosses, the hand cursor over cursor rectangles, and
    // presses to the view under the pointer.
    void pointerMoved(ui::Point point);
    void pointerLeft();
    virtual void buttonPressed(ui::Point point);
    virtual void buttonReleased(ui::Point point);
    // Wheel clicks at a point (X buttons 4 and 5 up and down, 6 and 7 left and right): to the innermost
    // view under the pointer that scrolls along that axis; what lies under the pointer then is hovered.
    void scrollWheel(ui::Point point, double deltaX, double deltaY);
    // Rebuilds every view's tracking (as after a new content view or frame); the pointer state is forgotten.
    void updateTrackingAreas();
    bool showsHandCursor() const noexcept { return handCursor_; }

    ui::Rect frame() const noexcept { return frame_; }
    void setFrame(ui::Rect frame);
    void setContentView(std::shared_ptr<ui::View> view);
    const std::shared_ptr<ui::View>& contentView() const noexcept { return content_; }

    // Maps the window above the others and, since it can become key, gives it the input focus.
    void show();
    void hide();
    bool visible() const noexcept { return visible_; }
    bool isVisible() const override { return visible_; }
    // Paints what `view`'s layers cover now, and keeps painting frames while an animation of them runs.
    void viewNeedsFrames(const ui::View& view) override;
    void viewNeedsDisplay(ui::Rect rect) noexcept override;
    bool paintingFrames() const noexcept { return framing_; }

    // The window's opacity, applied to everything it paints. Setting it ends a running fade; a fade moves
    // the shown opacity from where it is to `to` (which is the value at once) over `duration`, in frames.
    double alphaValue() const noexcept { return alpha_; }
    void setAlphaValue(double alpha);
    void fadeAlpha(double to, core::Duration duration);
    // The opacity shown at the clock's present.
    double presentedAlpha() const;

    // Where the pointer is on the screen, and the screen's size; none when the server does not say.
    std::optional<ui::Point> pointerOnScreen() const;
    ui::Size screenSize() const;
    // Sends every pointer event to this (visible) window until it is hidden, also those outside it;
    // false when another client holds the pointer.
    bool grabPointer();

    // The X window id.
    std::uint64_t windowNumber() const noexcept;
    // For the main loop: readable when events wait; then call processPendingEvents(). Events that Xlib
    // read into its queue while the window talked to the server outside that call (a frame, a show) leave
    // nothing to read on the connection: with an executor the window handles them itself, from a post.
    int connectionFd() const noexcept;
    void processPendingEvents();
    // Paints what changed of the content view into the window (everything after a new content view, size
    // or opacity, or when the window is shown).
    void display();
    // The parts painted by the last display(), in window pixels (for tests and benchmarks).
    const std::vector<ui::Rect>& lastPainted() const noexcept { return lastPainted_; }
    // Shaped, the window is only where its content paints: a pixel the content leaves more than half
    // transparent is no part of it, neither shown (nothing dark stands over what lies below when no
    // compositor blends it) nor hit by the pointer. Without the server's shape extension nothing changes.
    void setShapedToContent(bool shaped);
    bool shapedToContent() const noexcept { return shapedToContent_; }

private:
    struct X;
    struct Preedit;
    std::unique_ptr<X> x_;
    void openInputMethod();
    void typedKey(_XEvent& event);
    void typedMarkedText(const std::string& text);
    void setHandCursor(bool hand);
    static core::asio::awaitable<void> paintFrames(TrayWindow* window, std::shared_ptr<bool> alive);
    bool animating() const;
    void startFrames();
    void damageAll() noexcept;
    void collectAnimationDamage(core::UptimePoint now);
    void watchAnimated(const ui::View& view);
    // Watches every view of the content whose layers animate now.
    void watchRunningAnimations();
    // Draws what is damaged into the image of the window's size (lastPainted_: the parts drawn).
    void paint();
    // Copies parts of the drawn image onto the window.
    void present(const std::vector<ui::Rect>& parts);
    // Gives the server the outline of what the image covers, when it changed.
    void applyShape();
    // After talking to the server: events Xlib queued meanwhile are handled from a post.
    void drainLater();

    core::Clock* clock_ = &core::defaultClock();
    std::optional<core::asio::any_io_executor> executor_;
    bool drainPosted_ = false;
    std::unique_ptr<core::TaskGroup> frames_;
    bool framing_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    ui::Rect frame_;
    std::shared_ptr<ui::View> content_;
    bool visible_ = false;
    double alpha_ = 1;
    std::optional<ui::LayerAnimation> fade_;
    std::weak_ptr<ui::View> firstResponder_;
    std::vector<std::weak_ptr<ui::View>> inside_;
    std::weak_ptr<ui::View> pressTarget_;
    bool handCursor_ = false;
    bool shapedToContent_ = false;

    // What is still to be painted, in window pixels: a few rectangles, gathered into one when there are more.
    static constexpr std::size_t kDamageSlots = 8;
    std::array<ui::Rect, kDamageSlots> damage_{};
    std::size_t damageCount_ = 0;
    std::vector<ui::Rect> lastPainted_;
    double paintedAlpha_ = -1;
    // Views whose layers asked for frames, with the box (window pixels) their layers covered when last painted.
    struct Animated {
        std::weak_ptr<const ui::View> view;
        const ui::View* key = nullptr;
        std::optional<ui::Rect> painted;
    };
    std::vector<Animated> animated_;
};

}  // namespace lumorra::tray
