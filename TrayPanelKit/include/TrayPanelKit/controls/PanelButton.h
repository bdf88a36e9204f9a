#pragma once

#include "TrayPanelKit/ui/View.h"

#include <functional>
#include <string>

namespace lumorra::tray {

// Every clickable thing of the panel: a borderless button that draws only a rounded background tinted by
// press, selection, hover, focus, fill and the privacy style. Its label is its accessibility label only; its
// content (glyphs, texts) are subviews, which never take clicks.
class PanelButton : public ui::View {
public:
    static constexpr double kCornerRadius = 8;

    PanelButton(std::string label, std::function<void()> onPress);

    bool hover = false;  // changed only by the button: pointer inside while enabled
    bool selectedRow = false;
    bool filledRow = false;
    bool privacy = false;
    std::function<void()> onPress;
    std::function<void(bool down)> onMove;

    // The row's content, placed `kContentInset` inside both side edges and centred vertically. A compact
    // button is as wide as the content's fitting width plus both insets; the height is fixed.
    static constexpr double kContentInset = 9;
    void setContent(std::shared_ptr<ui::View> content, bool compact, double height);
    const std::shared_ptr<ui::View>& content() const noexcept { return content_; }
    bool compact() const noexcept { return compact_; }

    bool enabled() const noexcept { return enabled_; }
    void setEnabled(bool enabled);
    bool highlighted() const noexcept { return highlighted_; }

    // The action: runs onPress when enabled.
    void pressed();
    // A click from the keyboard: paints the press at once (displayNow), then runs the action.
    void performClick();

    // Background colour of the current state (alpha 0: nothing drawn).
    ui::Rgba backgroundColour() const;

    ui::Size fittingSize() const override;
    void layout() override;
    View* hitTest(ui::Point point) override;
    bool acceptsFirstResponder() const override { return enabled_; }
    bool keyDown(int keyCode) override;
    void mouseDown() override;
    void mouseUp(bool inside) override;
    std::optional<ui::Rect> trackingRect() const override;
    std::optional<ui::Rect> cursorRect() const override;
    void mouseEntered() override;
    void mouseExited() override;
    void updateTrackingAreas() override;
    void draw(cairo_t* context, ui::Rect dirty) override;

private:
    std::shared_ptr<ui::View> content_;
    bool compact_ = false;
    bool enabled_ = true;
    bool highlighted_ = false;
    bool tracking_ = true;
};

}  // namespace lumorra::tray
