#pragma once

#include "TrayPanelKit/ui/View.h"

#include <map>

namespace lumorra::tray::ui {

struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    bool operator==(const EdgeInsets&) const = default;
};

// A row or column of arranged views: each at its fitting size along the axis, spaced, inside the insets;
// across the axis by the alignment (fill stretches). Hidden views take no room. Flexible spacers share
// what the fixed size leaves over. This is the whole layout system: the panel's few fixed sizes map onto
// fixed widths and heights of stacks.
class StackView : public View {
public:
    enum class Orientation { vertical, horizontal };
    enum class Alignment { leading, center, trailing, fill };

    explicit StackView(Orientation orientation = Orientation::vertical) : orientation_(orientation) {}

    Orientation orientation() const noexcept { return orientation_; }
    double spacing = 0;
    EdgeInsets insets;
    Alignment alignment = Alignment::fill;
    std::optional<double> fixedWidth;
    std::optional<double> fixedHeight;
    std::optional<double> minimumWidth;

    void addArrangedSubview(std::shared_ptr<View> view);
    // Takes every arranged view (spacers too) out of the stack and the view tree.
    void removeAllArrangedSubviews();
    // A view that takes an even share of the room left along the axis.
    void addFlexibleSpacer();
    // Spacing after `view` in place of `spacing`.
    void setCustomSpacing(double spacing, const View* after);
    const std::vector<std::shared_ptr<View>>& arrangedSubviews() const noexcept { return arranged_; }

    Size fittingSize() const override;
    void layout() override;

protected:
    // Found by halving the places of the last layout: a stack of 10,000 rows costs what lies in the part.
    void subviewsMeeting(Rect dirty, std::vector<View*>& out) const override;

private:
    struct Spacer;
    double spacingAfter(std::size_t index) const;
    std::vector<std::size_t> visibleIndices() const;

    // Where the last layout put each visible arranged view along the axis, in order.
    struct Placed {
        double start;
        double end;
        View* view;
    };

    Orientation orientation_;
    std::vector<std::shared_ptr<View>> arranged_;
    std::map<const View*, double> customSpacing_;
    std::vector<Placed> placed_;
    bool placedValid_ = false;
};

}  // namespace lumorra::tray::ui
