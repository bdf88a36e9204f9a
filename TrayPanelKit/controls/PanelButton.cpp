/*
 * Turns mouse and keyboard input into guarded calls of onPress and paints the matching background.
 * A mouse click runs from mouseDown through mouseUp to pressed; Return and Space run from keyDown
 * through performClick to the same place. The handlers only change flags and ask for a redraw, and
 * draw derives the fill from those flags through backgroundColour.
 */
#include "TrayPanelKit/controls/PanelButton.h"

#include "TrayPanelKit/ui/Drawing.h"

#include "window/MacKeyCodes.h"

#include <algorithm>

namespace lumorra::tray {

PanelButton::PanelButton(std::string label, std::function<void()> press) : onPress(std::move(press)) {
    setAccessibility({std::move(label), "", "button", ""});
}

void PanelButton::setEnabled(bool enabled) {
    enabled_ = enabled;
    // A disabled button reports no tracking rectangle, so hover is cleared here and does not wait
    // for an exit event.
    if (!enabled_) hover = false;
    setNeedsDisplay();
}

void PanelButton::pressed() {
    if (!enabled_ || !onPress) return;
    // The action may rebuild the list that holds this button: it runs on a copy, with the button kept.
    const auto keep = weak_from_this().lock();
    // If the action assigns a new onPress, the function that is running stays alive through this
    // copy.
    const std::function<void()> action = onPress;
    action();
}

void PanelButton::performClick() {
    if (!enabled_) return;
    // Without displayNow both flag changes would fall into one later repaint and the press would
    // not show. The flag is cleared before the action, which may take the button out of the panel.
    highlighted_ = true;
    setNeedsDisplay();
    displayNow();
    highlighted_ = false;
    setNeedsDisplay();
    pressed();
}

ui::Rgba PanelButton::backgroundColour() const {
    const bool pressing = highlighted_ && enabled_;
    // The privacy style is black and gets lighter with interaction: 0.92 at rest, 0.82 under the
    // pointer, 0.72 pressed. It ignores selection, focus and fill.
    if (privacy) {
        double alpha = 0.38;
        if (enabled_) alpha = pressing ? 0.72 : hover ? 0.82 : 0.92;
        return {0, 0, 0, alpha};
    }
    double alpha = 0;
    // The first match wins, so the states do not add up: a selected row under the pointer stays at
    // 0.10, and a pressed one goes to 0.14.
    if (pressing) alpha = 0.14;
    else if (selectedRow) alpha = 0.10;
    else if (hover || isFirstResponder()) alpha = 0.065;
    else if (filledRow) alpha = 0.045;
    ui::Rgba colour = ui::systemColor(ui::SystemColor::label, effectiveAppearance());
    // The label colour's own alpha is its resting ink; the background takes the rule's alpha.
    colour.alpha = alpha;
    return colour;
}

void PanelButton::setContent(std::shared_ptr<ui::View> content, bool compact, double height) {
    if (content_) content_->removeFromSuperview();
    content_ = std::move(content);
    compact_ = compact;
    if (content_) addSubview(content_);
    // fittingSize reads content_ and compact_, so both must be set by now. Compact content 60 wide
    // gives 60 + 2 * 9 = 78; otherwise the current frame width is kept.
    const ui::Size fitting = fittingSize();
    setPreferredSize(ui::Size{compact ? fitting.width : frame().width, height});
    setFrame({frame().x, frame().y, preferredSize()->width, height});
}

ui::Size PanelButton::fittingSize() const {
    ui::Size size = View::fittingSize();
    if (compact_ && content_) size.width = content_->fittingSize().width + 2 * kContentInset;
    return size;
}

void PanelButton::layout() {
    if (!content_) return;
    const double height = content_->fittingSize().height;
    // The clamp keeps the width from going negative when the button is narrower than both insets,
    // 18 points.
    content_->setFrame({kContentInset, (frame().height - height) / 2, std::max(0.0, frame().width - 2 * kContentInset), height});
}

ui::View* PanelButton::hitTest(ui::Point point) {
    if (hidden() || !bounds().contains(point)) return nullptr;
    // Returning the button itself keeps subviews from receiving the click. A disabled button is
    // still hit, and mouseDown then ignores the press.
    return this;
}

bool PanelButton::keyDown(int keyCode) {
    switch (keyCode) {
        case kKeyCodeDown:
            // The arrow keys count as handled even when no onMove is set.
            if (onMove) onMove(true);
            return true;
        case kKeyCodeUp:
            if (onMove) onMove(false);
            return true;
        case kKeyCodeReturn:
        case kKeyCodeSpace:
            performClick();
            return true;
        default:
            return false;
    }
}

void PanelButton::mouseDown() {
    if (!enabled_) return;
    highlighted_ = true;
    setNeedsDisplay();
}

void PanelButton::mouseUp(bool inside) {
    // The flag shows that the press began on this button. Releasing outside clears it without
    // running the action.
    const bool wasPressed = highlighted_;
    highlighted_ = false;
    setNeedsDisplay();
    if (wasPressed && inside) pressed();
}

std::optional<ui::Rect> PanelButton::trackingRect() const {
    if (!enabled_ || !tracking_) return std::nullopt;
    return bounds();
}

std::optional<ui::Rect> PanelButton::cursorRect() const {
    if (!enabled_) return std::nullopt;
    return bounds();
}

void PanelButton::mouseEntered() {
    hover = enabled_;
    setNeedsDisplay();
}

void PanelButton::mouseExited() {
    hover = false;
    setNeedsDisplay();
}

void PanelButton::updateTrackingAreas() {
    hover = false;
    // Records the enabled state as of this call. trackingRect needs both flags, so a button that
    // was disabled here and is enabled later has no tracking rectangle until the next call.
    tracking_ = enabled_;
    setNeedsDisplay();
}

void PanelButton::draw(cairo_t* context, ui::Rect) {
    const ui::Rgba colour = backgroundColour();
    if (colour.alpha > 0) {
        ui::setSourceColour(context, colour);
        ui::roundedRectPath(context, bounds(), kCornerRadius);
        cairo_fill(context);
    }
    if (isFirstResponder()) {
        ui::Rgba focus = ui::systemColor(ui::SystemColor::keyboardFocus, effectiveAppearance());
        focus.alpha = 0.7;
        ui::setSourceColour(context, focus);
        // Radius 7 is the corner radius 8 less the inset of 1, so the ring runs parallel to the
        // background's corner. The line covers 0.5 to 1.5 points inside the bounds and is not cut
        // off.
        const ui::Rect b = bounds();
        // A 1-point line centred on the inset edge.
        ui::roundedRectPath(context, {b.x + 1, b.y + 1, b.width - 2, b.height - 2}, 7);
        cairo_set_line_width(context, 1);
        cairo_stroke(context);
    }
}

}  // namespace lumorra::tray
