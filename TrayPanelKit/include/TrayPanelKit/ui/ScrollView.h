#pragma once

#include "TrayPanelKit/ui/View.h"

namespace lumorra::tray::ui {

// A clipped window onto a taller document view; the clip origin is the document point at the top left,
// kept within the document.
class ScrollView : public View {
public:
    std::optional<double> fixedHeight;

    void setDocumentView(std::shared_ptr<View> document);
    const std::shared_ptr<View>& documentView() const noexcept { return document_; }
    Point clipOrigin() const noexcept { return origin_; }
    void scrollTo(Point origin);
    // Scrolls as little as needed to show `rect` (in the document's coordinates).
    void scrollToVisible(Rect rect);

    Size fittingSize() const override;
    void layout() override;
    bool clipsToBounds() const override { return true; }

private:
    // The document at the clip origin, from the height measured by the last layout.
    void place();

    std::shared_ptr<View> document_;
    Point origin_;
    double contentHeight_ = 0;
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
