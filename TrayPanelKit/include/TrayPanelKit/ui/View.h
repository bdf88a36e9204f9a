#pragma once

#include "TrayPanelKit/ui/Geometry.h"
#include "TrayPanelKit/ui/Image.h"
#include "TrayPanelKit/ui/Layer.h"
#include "TrayPanelKit/ui/SystemColors.h"

#include <cairo.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::tray::ui {

struct Accessibility {
    std::string label;
    std::string value;
    std::string role;  // empty: not an accessibility element
    std::string help;
    bool operator==(const Accessibility&) const = default;
};

class View;

// What a view tree knows of the window that shows it; the window sets itself on the tree's root.
class ViewWindow {
public:
    virtual bool isVisible() const = 0;
    // `view`'s layers changed their picture or started an animation: the window repaints what they cover
    // in its next frame and keeps painting frames while an animation of them runs.
    virtual void viewNeedsFrames(const View& view) = 0;
    // A part of the window (its coordinates) shows something else now and is painted again with the next
    // frame. Called often, also while the tree is laid out: it must not allocate or throw.
    virtual void viewNeedsDisplay(Rect rect) noexcept {}

protected:
    ~ViewWindow() = default;
};

// A node of the retained view tree. A view's frame is in its parent's coordinates; it draws in its own
// (origin at its top left). The appearance is inherited from the parent unless set on the view.
class View : public std::enable_shared_from_this<View> {
public:
    View() = default;
    explicit View(Rect frame) : frame_(frame) {}
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    Rect frame() const noexcept { return frame_; }
    void setFrame(Rect frame) noexcept;
    Rect bounds() const noexcept { return {0, 0, frame_.width, frame_.height}; }

    bool hidden() const noexcept { return hidden_; }
    void setHidden(bool hidden) noexcept;
    double alpha() const noexcept { return alpha_; }
    void setAlpha(double alpha) noexcept;
    const std::string& tooltip() const noexcept { return tooltip_; }
    void setTooltip(std::string tooltip) { tooltip_ = std::move(tooltip); }
    const Accessibility& accessibility() const noexcept { return accessibility_; }
    void setAccessibility(Accessibility accessibility) { accessibility_ = std::move(accessibility); }

    View* superview() const noexcept { return superview_; }
    const std::vector<std::shared_ptr<View>>& subviews() const noexcept { return subviews_; }
    void addSubview(std::shared_ptr<View> view);
    void removeFromSuperview();

    // The appearance set on this view, else its parent's, else light.
    Appearance effectiveAppearance() const noexcept;
    // Sets (or with none clears) this view's own appearance; every view whose effective appearance changes
    // hears of it.
    void setAppearance(std::optional<Appearance> appearance);

    bool needsDisplay() const noexcept { return needsDisplay_; }
    // The view (or a part of it, in its own coordinates) shows something else now: its window paints that
    // part again with its next frame.
    void setNeedsDisplay() noexcept;
    void setNeedsDisplay(Rect rect) noexcept;
    // Something that decides where this view's subviews go, or what it fits, changed (a subview came, went,
    // was hidden; a text changed): this view and every view above it lay out again before they are next
    // drawn. A view also lays out again when its size changes; otherwise drawing keeps the last layout.
    void setNeedsLayout() noexcept;
    bool needsLayout() const noexcept { return needsLayout_; }
    // Runs layout() when it is needed (see setNeedsLayout).
    void layoutIfNeeded();
    // Paints the tree at once through its root's display handler (the window's), for a state that shows
    // only for a moment, such as a press from the keyboard. Without a handler nothing is painted.
    void displayNow();
    // Set on the root by the window that shows the tree; cleared when the window lets it go.
    void setDisplayHandler(std::function<void()> handler) { displayHandler_ = std::move(handler); }

    // The window of the tree's root, or none.
    ViewWindow* window() const noexcept;
    void setWindow(ViewWindow* window) noexcept { window_ = window; }
    // Asks the window (when there is one) for frames: see ViewWindow::viewNeedsFrames.
    void requestFrames() const;
    // `rect` (this view's coordinates) in the coordinates of its tree's root, cut to every view above it that
    // clips; empty when nothing of it can show (a hidden view on the way, or clipped away).
    Rect rectInRoot(Rect rect) const noexcept;
    // The box that this view's layer tree (contents and sublayers, as presented at `now`) paints, in this
    // view's coordinates and within its bounds; none without a layer or when the layers paint nothing.
    std::optional<Rect> layerPaintBox(core::UptimePoint now) const;

    // A view with a layer draws through it: its decoration (background, corner radius, border, clipping of
    // everything inside), contents, sublayers, opacity, transform and animations.
    Layer* layer() const noexcept { return layer_.get(); }
    Layer& makeLayer();
    // Whether a layer of this view or of a visible subview has an animation active at `now`.
    bool animating(core::UptimePoint now) const;
    // Whether this view's own layer (or one of its sublayers) has an animation active at `now`.
    bool layerAnimating(core::UptimePoint now) const;

    // The size the view wants, for the stacks; the base answers the preferred size when one is set (a
    // stack's layout changes frames, never this), else its frame's size.
    virtual Size fittingSize() const { return preferredSize_.value_or(frame_.size()); }
    void setPreferredSize(std::optional<Size> size) noexcept {
        preferredSize_ = size;
        if (superview_) superview_->setNeedsLayout();
    }
    std::optional<Size> preferredSize() const noexcept { return preferredSize_; }
    // Places the subviews in the bounds; the base leaves them where they are.
    virtual void layout() {}
    virtual bool clipsToBounds() const { return false; }
    // Below the default, a view gives way first when its stack has too little room along its axis.
    static constexpr double kDefaultCompressionResistance = 750;
    double compressionResistance = kDefaultCompressionResistance;

    virtual bool isOpaque() const { return false; }

    // Events, as the window hands them on. Points are in the view's own coordinates.
    // The deepest visible view under the point (this one when no subview is), or null outside the bounds.
    virtual View* hitTest(Point point);
    // The visible subviews whose frames may hold the point (this view's coordinates), in subview order: a
    // few more at most, never fewer. A stack finds them by halving, so a long list costs what lies there.
    std::vector<View*> subviewsAt(Point point) const;
    virtual bool acceptsFirstResponder() const { return false; }
    bool isFirstResponder() const noexcept { return firstResponder_; }
    // Set by the window when it makes this view (or another) its first responder.
    void setFirstResponder(bool first);
    // Called when the view stops being the first responder.
    virtual void didResignFirstResponder() {}
    // Text typed while the view is the first responder: committed text, and an input method's text in
    // composition (empty: none), the Backspace key and the select-all command. Views that take no text
    // ignore them.
    virtual void insertTypedText(const std::string& text) {}
    virtual void setTypedMarkedText(const std::string& text) {}
    virtual void deleteTypedBackward() {}
    virtual void selectAllTyped() {}
    // The editing keys that no view used as a command: the caret one character left or right, or to the
    // text's start or end; with `extend` (Shift) the selection's moving end goes there instead. And the
    // forward delete.
    enum class CaretMove { left, right, start, end };
    virtual void moveTypedCaret(CaretMove move, bool extend) {}
    virtual void deleteTypedForward() {}
    // A press at `point` (the view's coordinates) in a view that takes text puts its caret there.
    virtual void placeTypedCaret(Point point) {}
    // A key by its Mac key code; false sends it on to the window's default handling.
    virtual bool keyDown(int keyCode) { return false; }
    virtual void mouseDown() {}
    virtual void mouseUp(bool inside) {}
    // A turn of the wheel (or a touchpad's scroll) over the view, in wheel clicks: positive moves the
    // content's view down and right. False passes it on to the superview.
    virtual bool scrollWheel(double deltaX, double deltaY) { return false; }
    // Where the view wants enter and exit notices, and where it shows the pointing-hand cursor.
    virtual std::optional<Rect> trackingRect() const { return std::nullopt; }
    virtual std::optional<Rect> cursorRect() const { return std::nullopt; }
    virtual void mouseEntered() {}
    virtual void mouseExited() {}
    // Called when the window rebuilds its tracking (a new content view, a new frame).
    virtual void updateTrackingAreas() {}
    // Paints this view (not its subviews) into `dirty`, in the view's own coordinates.
    virtual void draw(cairo_t* context, Rect dirty);
    // Called after the effective appearance changed; the base marks the view for display.
    virtual void viewDidChangeEffectiveAppearance();

    // Lays out where needed, then paints the view and its visible subviews (in z order), the context at this
    // view's origin; animations are evaluated at `now`. With `dirty` (this view's coordinates) only the
    // subviews whose frames meet it are visited: a view and its subviews paint within its frame.
    void render(cairo_t* context, core::UptimePoint now = {});
    void render(cairo_t* context, core::UptimePoint now, Rect dirty);
    // The view and its subviews alone, at `scale` pixels per point, over a transparent backdrop.
    ImagePtr snapshot(double scale = 1, core::UptimePoint now = {});

protected:
    // Takes these subviews out in one pass over the list (a long list is emptied in linear time).
    void removeSubviews(const std::vector<std::shared_ptr<View>>& leaving);
    // The visible subviews whose frames meet `dirty` (this view's coordinates), in subview order; the base
    // looks at every subview.
    virtual void subviewsMeeting(Rect dirty, std::vector<View*>& out) const;

private:
    void appearanceChanged(Appearance before);

    Rect frame_;
    bool hidden_ = false;
    double alpha_ = 1;
    std::string tooltip_;
    Accessibility accessibility_;
    View* superview_ = nullptr;
    std::vector<std::shared_ptr<View>> subviews_;
    std::optional<Appearance> appearance_;
    std::unique_ptr<Layer> layer_;
    std::optional<Size> preferredSize_;
    bool needsDisplay_ = true;
    bool needsLayout_ = true;
    bool firstResponder_ = false;
    std::function<void()> displayHandler_;
    ViewWindow* window_ = nullptr;
};

}  // namespace lumorra::tray::ui
