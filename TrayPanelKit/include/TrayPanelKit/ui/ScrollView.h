#pragma once

#include "TrayPanelKit/ui/View.h"

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"

#include <memory>

namespace lumorra::tray::ui {

class DelayedCall;

// A clipped window onto a taller (or wider) document view; the clip origin is the document point at the
// top left, kept within the document. The document spans the clip's width unless it scrolls horizontally.
// The wheel and the touchpad scroll it while the pointer is over it, `lineScroll` points a click.
// A document taller than the clip has an overlay scroller: a knob over the right edge that shows while the
// clip moves (the wheel, or a part scrolled into view) and hides once it has rested kScrollerIdle; clicks
// go through it to the document.
class ScrollView : public View {
public:
    // About three lines of text, as far as a desktop scroll view moves for one click of a mouse wheel.
    static constexpr double kDefaultLineScroll = 40;
    static constexpr core::Duration kScrollerIdle = std::chrono::milliseconds(1000);
    static constexpr double kKnobWidth = 6;
    static constexpr double kKnobInset = 2;
    static constexpr double kKnobMinimumHeight = 20;

    ScrollView();
    ~ScrollView() override;

    std::optional<double> fixedHeight;
    double lineScroll = kDefaultLineScroll;
    // The document keeps its own width (at least the clip's), and the clip moves along it too.
    bool scrollsHorizontally = false;

    void setDocumentView(std::shared_ptr<View> document);
    const std::shared_ptr<View>& documentView() const noexcept { return document_; }
    Point clipOrigin() const noexcept { return origin_; }
    void scrollTo(Point origin);
    // Scrolls as little as needed to show `rect` (in the document's coordinates).
    void scrollToVisible(Rect rect);

    // What the scroller's rest is timed on; without it the scroller never shows.
    void setScrollerClock(core::asio::any_io_executor executor, core::Clock& clock);
    bool scrollerShown() const noexcept;
    // The knob in the scroll view's coordinates: the clip's share of the document, at its place; none when
    // the document fits.
    std::optional<Rect> knobRect() const noexcept;

    Size fittingSize() const override;
    void layout() override;
    bool clipsToBounds() const override { return true; }
    // Moves the clip by the clicks along each axis the document is longer than the clip on; false
    // (passed on) when it is longer on neither axis that moved.
    bool scrollWheel(double deltaX, double deltaY) override;

private:
    class Scroller;
    // The document at the clip origin, from the size measured by the last layout.
    void place();
    // The clip moved: the scroller shows, and hides once the clip has rested.
    void flashScroller();

    std::shared_ptr<View> document_;
    Point origin_;
    Size content_;
    std::shared_ptr<Scroller> scroller_;
    std::optional<core::asio::any_io_executor> executor_;
    core::Clock* clock_ = nullptr;
    std::unique_ptr<DelayedCall> rest_;
};

// The small indeterminate progress wheel: twelve spokes, the brightest turning once a second while animating.
class ProgressSpinner : public View {
public:
    bool animating = false;
    core::UptimePoint startedAt{};

    Size fittingSize() const override { return {12, 12}; }
    void draw(cairo_t* context, Rect dirty) override;
    void setTime(core::UptimePoint now) noexcept { now_ = now; }

private:
    core::UptimePoint now_{};
};

}  // namespace lumorra::tray::ui
