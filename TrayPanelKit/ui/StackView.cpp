/*
 * Lays views out one after another along one axis, with insets, spacing, flexible spacers and
 * shrinking texts. fittingSize() adds up what the visible views ask for, and layout() measures
 * them again to share out the room the frame really gives. Hidden views take neither length nor
 * spacing. layout() also records each view's stretch along the axis in placed_, which
 * subviewsMeeting() searches to find the views to paint; adding or removing arranged views makes
 * that record invalid until the next layout.
 */
#include "TrayPanelKit/ui/StackView.h"

#include <algorithm>

namespace lumorra::tray::ui {

// Asks for no length of its own; layout() recognises the type and gives it a share of the spare
// room.
struct StackView::Spacer : View {
    Size fittingSize() const override { return {0, 0}; }
};

void StackView::addArrangedSubview(std::shared_ptr<View> view) {
    if (!view) return;
    addSubview(view);
    arranged_.push_back(std::move(view));
    placedValid_ = false;
}

void StackView::removeAllArrangedSubviews() {
    // The local list keeps the views alive while the stack's own records are emptied, before they
    // leave the tree.
    const std::vector<std::shared_ptr<View>> leaving = std::move(arranged_);
    arranged_.clear();
    // The keys are plain pointers; a later view at a reused address would otherwise inherit an old
    // spacing.
    customSpacing_.clear();
    placedValid_ = false;
    removeSubviews(leaving);
}

void StackView::subviewsMeeting(Rect dirty, std::vector<View*>& out) const {
    // Only while the subviews are exactly the arranged views as last laid out.
    if (!placedValid_ || subviews().size() != arranged_.size()) {
        // A subview added or removed directly, without the arranged list, changes the count and
        // leads here too, where the base class does the search.
        View::subviewsMeeting(dirty, out);
        return;
    }
    const bool vertical = orientation_ == Orientation::vertical;
    const double from = vertical ? dirty.y : dirty.x;
    const double to = from + (vertical ? dirty.height : dirty.width);
    // The binary search needs ends in ascending order, which holds while lengths and spacings are
    // not negative. With ends at 20, 40 and 60 and a dirty stretch from 25 to 45, it starts at the
    // second view and the loop stops after the third.
    auto at = std::partition_point(placed_.begin(), placed_.end(), [from](const Placed& place) { return place.end <= from; });
    for (; at != placed_.end() && at->start < to; ++at) {
        // Visibility and frame are read afresh, as a view may have been hidden since the layout or
        // lie beside the dirty area across the axis.
        if (!at->view->hidden() && at->view->frame().intersects(dirty)) out.push_back(at->view);
    }
}

void StackView::addFlexibleSpacer() { addArrangedSubview(std::make_shared<Spacer>()); }

// Tied to the view, not its position; it counts only while another visible view follows.
void StackView::setCustomSpacing(double value, const View* after) {
    customSpacing_[after] = value;
    setNeedsLayout();
}

double StackView::spacingAfter(std::size_t index) const {
    const auto custom = customSpacing_.find(arranged_[index].get());
    return custom == customSpacing_.end() ? spacing : custom->second;
}

std::vector<std::size_t> StackView::visibleIndices() const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < arranged_.size(); ++i) {
        if (!arranged_[i]->hidden()) out.push_back(i);
    }
    return out;
}

Size StackView::fittingSize() const {
    const bool vertical = orientation_ == Orientation::vertical;
    double along = 0, across = 0;
    const std::vector<std::size_t> visible = visibleIndices();
    for (std::size_t k = 0; k < visible.size(); ++k) {
        const Size size = arranged_[visible[k]]->fittingSize();
        along += vertical ? size.height : size.width;
        across = std::max(across, vertical ? size.width : size.height);
        // Spacing lies between visible views only. Heights 20 and 30 with spacing 8 and insets of
        // 4 above and below give 66.
        if (k + 1 < visible.size()) along += spacingAfter(visible[k]);
    }
    Size out = vertical ? Size{across, along} : Size{along, across};
    out.width += insets.left + insets.right;
    out.height += insets.top + insets.bottom;
    if (minimumWidth) out.width = std::max(out.width, *minimumWidth);
    // Fixed sizes are applied last, so they override the minimum width as well as the content and
    // insets.
    if (fixedWidth) out.width = *fixedWidth;
    if (fixedHeight) out.height = *fixedHeight;
    return out;
}

void StackView::layout() {
    placed_.clear();
    placedValid_ = true;
    const bool vertical = orientation_ == Orientation::vertical;
    const Rect inner{insets.left, insets.top, std::max(0.0, frame().width - insets.left - insets.right),
                     std::max(0.0, frame().height - insets.top - insets.bottom)};
    const std::vector<std::size_t> visible = visibleIndices();
    double used = 0;
    std::size_t spacers = 0;
    for (std::size_t k = 0; k < visible.size(); ++k) {
        const View& view = *arranged_[visible[k]];
        if (dynamic_cast<const Spacer*>(&view)) ++spacers;
        const Size size = view.fittingSize();
        used += vertical ? size.height : size.width;
        if (k + 1 < visible.size()) used += spacingAfter(visible[k]);
    }
    const double room = vertical ? inner.height : inner.width;
    // With a room of 200, 140 used and two spacers, each gets 30; when nothing is left over they
    // get 0.
    const double share = spacers ? std::max(0.0, room - used) / static_cast<double>(spacers) : 0;
    // Too little room: the views of low compression resistance (texts) shrink, in proportion to their length.
    double compressible = 0;
    for (const std::size_t index : visible) {
        const View& view = *arranged_[index];
        if (view.compressionResistance < kDefaultCompressionResistance) {
            const Size size = view.fittingSize();
            compressible += vertical ? size.height : size.width;
        }
    }
    const double overflow = std::max(0.0, used - room);
    // With a room of 100, 120 used and 80 of it compressible, keep is 0.75, so a text of 40 gets
    // 30. If the overflow exceeds what can shrink, keep stops at 0 and the remaining views run
    // past the room.
    const double keep = compressible > 0 ? std::max(0.0, 1 - overflow / compressible) : 1;
    double cursor = vertical ? inner.y : inner.x;
    const double acrossRoom = vertical ? inner.width : inner.height;
    for (std::size_t k = 0; k < visible.size(); ++k) {
        View& view = *arranged_[visible[k]];
        const Size size = view.fittingSize();
        double length = vertical ? size.height : size.width;
        if (dynamic_cast<const Spacer*>(&view)) length = share;
        else if (view.compressionResistance < kDefaultCompressionResistance) length *= keep;
        // No view gets wider across the axis than the room there, whatever the alignment.
        double thickness = std::min(vertical ? size.width : size.height, acrossRoom);
        double offset = 0;
        switch (alignment) {
            case Alignment::fill: thickness = acrossRoom; break;
            case Alignment::leading: break;
            case Alignment::center: offset = (acrossRoom - thickness) / 2; break;
            case Alignment::trailing: offset = acrossRoom - thickness; break;
        }
        if (vertical) {
            view.setFrame({inner.x + offset, cursor, thickness, length});
        } else {
            view.setFrame({cursor, inner.y + offset, length, thickness});
        }
        // Recorded in visible order with the same cursor that set the frame; subviewsMeeting()
        // relies on that order.
        placed_.push_back({cursor, cursor + length, &view});
        cursor += length;
        if (k + 1 < visible.size()) cursor += spacingAfter(visible[k]);
    }
}

}  // namespace lumorra::tray::ui
