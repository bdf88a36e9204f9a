#include "TrayPanelKit/ui/ScrollView.h"

#include "TrayPanelKit/ui/DelayedCall.h"
#include "TrayPanelKit/ui/Drawing.h"

#include <algorithm>
#include <cmath>

namespace lumorra::tray::ui {

// The knob, above the document; it takes no clicks. Shown or not, it stays in the tree, so showing it
// lays nothing out again.
class ScrollView::Scroller : public View {
public:
    bool shown = false;

    View* hitTest(Point) override { return nullptr; }
    void draw(cairo_t* context, Rect) override {
        if (!shown) return;
        // Dark on the light appearance, light on the dark one, half covering what lies under it.
        const bool dark = effectiveAppearance() == Appearance::dark;
        setSourceColour(context, dark ? Rgba{1, 1, 1, 0.5} : Rgba{0, 0, 0, 0.5});
        roundedRectPath(context, bounds(), kKnobWidth / 2);
        cairo_fill(context);
    }
};

ScrollView::ScrollView() : scroller_(std::make_shared<Scroller>()) { addSubview(scroller_); }

ScrollView::~ScrollView() = default;

void ScrollView::setDocumentView(std::shared_ptr<View> document) {
    if (document_) document_->removeFromSuperview();
    document_ = std::move(document);
    origin_ = {};
    if (document_) addSubview(document_);
    // The knob stays on top.
    addSubview(scroller_);
}

void ScrollView::setScrollerClock(core::asio::any_io_executor executor, core::Clock& clock) {
    executor_ = std::move(executor);
    clock_ = &clock;
}

bool ScrollView::scrollerShown() const noexcept { return scroller_->shown; }

std::optional<Rect> ScrollView::knobRect() const noexcept {
    const double visible = frame().height;
    if (!document_ || content_.height <= visible) return std::nullopt;
    const double track = std::max(0.0, visible - 2 * kKnobInset);
    const double height = std::min(track, std::max(kKnobMinimumHeight, track * visible / content_.height));
    const double travel = content_.height - visible;
    const double y = kKnobInset + (track - height) * std::clamp(origin_.y / travel, 0.0, 1.0);
    return Rect{frame().width - kKnobInset - kKnobWidth, y, kKnobWidth, height};
}

void ScrollView::flashScroller() {
    if (!clock_ || !knobRect()) return;
    if (!scroller_->shown) {
        scroller_->shown = true;
        scroller_->setNeedsDisplay();
    }
    // Each move starts the rest anew; the call goes with this view.
    rest_ = std::make_unique<DelayedCall>(*executor_, *clock_, kScrollerIdle, [this] {
        scroller_->shown = false;
        scroller_->setNeedsDisplay();
        // Nothing else paints a list at rest.
        displayNow();
    });
}

void ScrollView::scrollTo(Point origin) {
    origin_ = origin;
    // The document's height is measured only when it may have changed.
    if (needsLayout()) {
        layoutIfNeeded();
    } else {
        place();
    }
    setNeedsDisplay();
}

bool ScrollView::scrollWheel(double deltaX, double deltaY) {
    if (!document_) return false;
    // The document's size as it is now, not as the last drawing found it.
    layoutIfNeeded();
    const bool vertical = deltaY != 0 && content_.height > frame().height;
    const bool horizontal = deltaX != 0 && scrollsHorizontally && content_.width > frame().width;
    if (!vertical && !horizontal) return false;
    scrollTo({origin_.x + (horizontal ? deltaX * lineScroll : 0), origin_.y + (vertical ? deltaY * lineScroll : 0)});
    // Also at an end, where the clip cannot move: the knob shows where the list stands.
    if (vertical) flashScroller();
    return true;
}

void ScrollView::scrollToVisible(Rect rect) {
    Point origin = origin_;
    if (rect.y < origin.y) origin.y = rect.y;
    else if (rect.y + rect.height > origin.y + frame().height) origin.y = rect.y + rect.height - frame().height;
    const Point before = origin_;
    scrollTo(origin);
    if (origin_ != before) flashScroller();
}

Size ScrollView::fittingSize() const {
    Size size = document_ ? document_->fittingSize() : Size{};
    if (fixedHeight) size.height = *fixedHeight;
    return size;
}

void ScrollView::layout() {
    if (!document_) return;
    content_ = document_->fittingSize();
    place();
}

void ScrollView::place() {
    if (!document_) return;
    const double height = std::max(content_.height, frame().height);
    const double width = scrollsHorizontally ? std::max(content_.width, frame().width) : frame().width;
    origin_.y = std::clamp(origin_.y, 0.0, std::max(0.0, height - frame().height));
    origin_.x = std::clamp(origin_.x, 0.0, std::max(0.0, width - frame().width));
    document_->setFrame({-origin_.x, -origin_.y, width, height});
    const std::optional<Rect> knob = knobRect();
    scroller_->setFrame(knob.value_or(Rect{}));
    if (!knob) scroller_->shown = false;
}

void ProgressSpinner::draw(cairo_t* context, Rect) {
    if (!animating) return;
    const Rgba rgba = systemColor(SystemColor::secondaryLabel, effectiveAppearance());
    const double turns = std::chrono::duration<double>(now_ - startedAt).count();
    const int lead = static_cast<int>(std::floor(std::fmod(std::max(0.0, turns), 1.0) * 12));
    const double cx = frame().width / 2, cy = frame().height / 2, radius = std::min(cx, cy);
    cairo_set_line_width(context, std::max(1.0, radius / 4));
    cairo_set_line_cap(context, CAIRO_LINE_CAP_ROUND);
    for (int i = 0; i < 12; ++i) {
        const double angle = i * M_PI / 6 - M_PI / 2;
        const int behind = (lead - i + 12) % 12;
        cairo_set_source_rgba(context, rgba.red, rgba.green, rgba.blue, rgba.alpha * (1 - behind / 13.0));
        cairo_move_to(context, cx + std::cos(angle) * radius * 0.45, cy + std::sin(angle) * radius * 0.45);
        cairo_line_to(context, cx + std::cos(angle) * radius * 0.9, cy + std::sin(angle) * radius * 0.9);
        cairo_stroke(context);
    }
}

}  // namespace lumorra::tray::ui
