/*
 * Keeps a tree of views and paints it with Cairo. A change marks the view and sends the damaged
 * rectangle, turned into root coordinates, to the window attached to the root; painting later
 * comes back down through render, which lays a view out, draws it and then its subviews. Parents
 * own their subviews through shared pointers, while superview_ is a plain back pointer that
 * removal and the destructor must clear. Window and display handler are looked up at the root, so
 * a tree without them still lays out and renders but tells nobody of its damage.
 */
#include "TrayPanelKit/ui/View.h"

#include "TrayPanelKit/ui/Drawing.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace lumorra::tray::ui {

// A child held elsewhere can outlive this view, so its back pointer is cleared before it could
// dangle.
View::~View() {
    for (const auto& child : subviews_) child->superview_ = nullptr;
}

void View::setFrame(Rect frame) noexcept {
    if (frame == frame_) return;
    const Rect before = frame_;
    frame_ = frame;
    // Only a new size moves what is inside; a move alone keeps the layout.
    if (before.size() != frame.size()) needsLayout_ = true;
    needsDisplay_ = true;
    if (superview_) {
        superview_->setNeedsDisplay(before);
        superview_->setNeedsDisplay(frame);
    }
}

void View::setHidden(bool hidden) noexcept {
    if (hidden == hidden_) return;
    hidden_ = hidden;
    // The damage goes through the parent, since a hidden view's own rectInRoot is empty and would
    // report nothing.
    if (superview_) {
        superview_->setNeedsDisplay(frame_);
        superview_->setNeedsLayout();
    }
}

void View::setAlpha(double alpha) noexcept {
    // Before and after: a view at alpha 0 shows nothing, so it damages nothing.
    setNeedsDisplay();
    alpha_ = std::clamp(alpha, 0.0, 1.0);
    setNeedsDisplay();
}

void View::setNeedsDisplay() noexcept { setNeedsDisplay(bounds()); }

void View::setNeedsDisplay(Rect rect) noexcept {
    needsDisplay_ = true;
    const View* root = this;
    while (root->superview_) root = root->superview_;
    if (!root->window_) return;
    const Rect shown = rectInRoot(rect);
    if (!shown.empty()) root->window_->viewNeedsDisplay(shown);
}

// Carries a rectangle from this view's coordinates to the root's, cutting it at each view that
// clips and giving up at a hidden or fully transparent one. For a view at (10, 20) in a parent at
// (5, 5) under the root, {0, 0, 4, 4} becomes {10, 20, 4, 4}, then {15, 25, 4, 4}. The root's own
// origin is not added.
Rect View::rectInRoot(Rect rect) const noexcept {
    for (const View* view = this;; view = view->superview_) {
        if (view->hidden_ || view->alpha_ <= 0) return {};
        if (view->clipsToBounds() || (view->layer_ && view->layer_->masksToBounds)) rect = rect.intersection(view->bounds());
        if (rect.empty()) return {};
        if (!view->superview_) return rect;
        rect = rect.offsetBy(view->frame_.x, view->frame_.y);
    }
}

void View::setNeedsLayout() noexcept {
    for (View* view = this; view; view = view->superview_) view->needsLayout_ = true;
}

void View::layoutIfNeeded() {
    if (!needsLayout_) return;
    // Cleared first, so that a request made during layout() stays marked for the next pass instead
    // of being lost.
    needsLayout_ = false;
    layout();
}

void View::addSubview(std::shared_ptr<View> view) {
    if (!view || view.get() == this) return;
    // Leaving the old parent first keeps a view in one list at a time, and moves it to the end
    // when it is already here.
    view->removeFromSuperview();
    const Appearance before = view->effectiveAppearance();
    view->superview_ = this;
    subviews_.push_back(view);
    view->appearanceChanged(before);
    setNeedsDisplay(view->frame_);
    setNeedsLayout();
}

void View::removeFromSuperview() {
    if (!superview_) return;
    View* parent = superview_;
    // Read while still attached: once superview_ is cleared, an inherited appearance can no longer
    // be found.
    const Appearance before = effectiveAppearance();
    auto& siblings = parent->subviews_;
    // Keep ourselves alive while we leave the list that owns us.
    std::shared_ptr<View> self;
    for (auto it = siblings.begin(); it != siblings.end(); ++it) {
        if (it->get() == this) {
            self = *it;
            siblings.erase(it);
            break;
        }
    }
    superview_ = nullptr;
    parent->setNeedsDisplay(frame_);
    parent->setNeedsLayout();
    appearanceChanged(before);
}

void View::removeSubviews(const std::vector<std::shared_ptr<View>>& leaving) {
    if (leaving.empty()) return;
    std::unordered_set<const View*> gone;
    for (const auto& view : leaving) {
        // Nulls and views of other parents are passed over; the set lets the list be swept once
        // however many leave.
        if (view && view->superview_ == this) gone.insert(view.get());
    }
    std::erase_if(subviews_, [&](const std::shared_ptr<View>& child) { return gone.contains(child.get()); });
    for (const auto& view : leaving) {
        if (!view || !gone.contains(view.get())) continue;
        setNeedsDisplay(view->frame_);
        const Appearance before = view->effectiveAppearance();
        view->superview_ = nullptr;
        view->appearanceChanged(before);
    }
    setNeedsLayout();
}

void View::subviewsMeeting(Rect dirty, std::vector<View*>& out) const {
    for (const auto& child : subviews_) {
        if (!child->hidden_ && child->frame_.intersects(dirty)) out.push_back(child.get());
    }
}

Appearance View::effectiveAppearance() const noexcept {
    for (const View* view = this; view; view = view->superview_) {
        if (view->appearance_) return *view->appearance_;
    }
    return Appearance::light;
}

void View::setAppearance(std::optional<Appearance> appearance) {
    const Appearance before = effectiveAppearance();
    appearance_ = appearance;
    appearanceChanged(before);
}

// The argument is what this view resolved to ahead of the change. When it still resolves to the
// same, the whole subtree is left alone; otherwise the news goes down to the children that
// inherit.
void View::appearanceChanged(Appearance before) {
    if (effectiveAppearance() == before) return;
    viewDidChangeEffectiveAppearance();
    for (const auto& child : subviews_) {
        // A child with its own appearance keeps it.
        if (!child->appearance_) child->appearanceChanged(before);
    }
}

void View::draw(cairo_t*, Rect) {}

std::vector<View*> View::subviewsAt(Point point) const {
    std::vector<View*> out;
    // A sliver at the point: every frame that holds the point meets it.
    subviewsMeeting({point.x, point.y, 1e-6, 1e-6}, out);
    return out;
}

View* View::hitTest(Point point) {
    if (hidden_ || !bounds().contains(point)) return nullptr;
    const std::vector<View*> under = subviewsAt(point);
    // Backwards, so of overlapping siblings the later one answers first; a child that gives no hit
    // lets the next one try, and with none the view itself is the hit.
    for (auto it = under.rbegin(); it != under.rend(); ++it) {
        View& child = **it;
        if (View* hit = child.hitTest({point.x - child.frame_.x, point.y - child.frame_.y})) return hit;
    }
    return this;
}

void View::displayNow() {
    View* root = this;
    while (root->superview_) root = root->superview_;
    if (root->displayHandler_) root->displayHandler_();
}

void View::setFirstResponder(bool first) {
    if (first == firstResponder_) return;
    firstResponder_ = first;
    setNeedsDisplay();
    if (!first) didResignFirstResponder();
}

void View::viewDidChangeEffectiveAppearance() { setNeedsDisplay(); }

ViewWindow* View::window() const noexcept {
    const View* root = this;
    while (root->superview_) root = root->superview_;
    return root->window_;
}

void View::requestFrames() const {
    if (ViewWindow* host = window()) host->viewNeedsFrames(*this);
}

bool View::animating(core::UptimePoint now) const {
    if (hidden_) return false;
    if (layer_ && layer_->animating(now)) return true;
    return std::any_of(subviews_.begin(), subviews_.end(), [&](const auto& child) { return child->animating(now); });
}

bool View::layerAnimating(core::UptimePoint now) const { return !hidden_ && layer_ && layer_->animating(now); }

std::optional<Rect> View::layerPaintBox(core::UptimePoint now) const {
    if (!layer_) return std::nullopt;
    const std::optional<Rect> box = layer_->paintBox(bounds(), now);
    if (!box) return std::nullopt;
    const Rect inside = box->intersection(bounds());
    if (inside.empty()) return std::nullopt;
    return inside;
}

Layer& View::makeLayer() {
    if (!layer_) layer_ = std::make_unique<Layer>();
    return *layer_;
}

void View::render(cairo_t* context, core::UptimePoint now) { render(context, now, bounds()); }

void View::render(cairo_t* context, core::UptimePoint now, Rect dirty) {
    if (hidden_ || alpha_ <= 0) return;
    // Layout comes before the subviews are picked by the dirty rectangle, because it may move
    // them.
    layoutIfNeeded();
    dirty = dirty.intersection(bounds());
    if (dirty.empty()) return;
    cairo_save(context);
    const bool translucent = alpha_ < 1;
    // The view and its subviews are painted into a group and blended once at the end. With each
    // piece blended alone at 0.5, a lower subview would show through one drawn over it.
    if (translucent) cairo_push_group(context);
    if (clipsToBounds()) {
        cairo_rectangle(context, 0, 0, frame_.width, frame_.height);
        cairo_clip(context);
    }
    if (layer_ && layer_->backgroundColour) {
        setSourceColour(context, layer_->backgroundColour->resolved(effectiveAppearance()));
        roundedRectPath(context, bounds(), layer_->cornerRadius);
        cairo_fill(context);
    }
    // Everything inside: clipped to the rounded bounds when the layer masks, the border drawn over it.
    cairo_save(context);
    if (layer_ && layer_->masksToBounds) {
        roundedRectPath(context, bounds(), layer_->cornerRadius);
        cairo_clip(context);
    }
    // This clip holds for draw alone: subviews may reach past the bounds unless the view or its
    // layer clips.
    cairo_save(context);
    cairo_rectangle(context, 0, 0, frame_.width, frame_.height);
    cairo_clip(context);
    draw(context, dirty);
    cairo_restore(context);
    if (layer_) layer_->draw(context, bounds(), now, Layer::Pass::belowSubviews);
    // Only the subviews in the dirty part: a long list costs what it shows.
    std::vector<View*> order;
    subviewsMeeting(dirty, order);
    const bool raised =
        std::any_of(order.begin(), order.end(), [](const View* child) { return child->layer_ && child->layer_->zPosition != 0; });
    if (raised) {
        // Stable, so subviews of equal zPosition keep their list order; one without a layer counts
        // as 0.
        std::stable_sort(order.begin(), order.end(), [](const View* a, const View* b) {
            return (a->layer_ ? a->layer_->zPosition : 0) < (b->layer_ ? b->layer_->zPosition : 0);
        });
    }
    for (View* child : order) {
        cairo_save(context);
        cairo_translate(context, child->frame_.x, child->frame_.y);
        child->render(context, now, dirty.offsetBy(-child->frame_.x, -child->frame_.y));
        cairo_restore(context);
    }
    if (layer_) layer_->draw(context, bounds(), now, Layer::Pass::aboveSubviews);
    cairo_restore(context);
    if (layer_ && layer_->borderWidth > 0) {
        // Inside the bounds, as a layer's border is.
        const double inset = layer_->borderWidth / 2;
        setSourceColour(context, layer_->borderColour.resolved(effectiveAppearance()));
        roundedRectPath(context, {inset, inset, frame_.width - 2 * inset, frame_.height - 2 * inset},
                        std::max(0.0, layer_->cornerRadius - inset));
        cairo_set_line_width(context, layer_->borderWidth);
        cairo_stroke(context);
    }
    if (translucent) {
        cairo_pop_group_to_source(context);
        cairo_paint_with_alpha(context, alpha_);
    }
    cairo_restore(context);
    needsDisplay_ = false;
}

ImagePtr View::snapshot(double scale, core::UptimePoint now) {
    // Rounded up so that a partial pixel still has room: a width of 10.2 at scale 2 is 20.4 and
    // gives 21 pixels.
    const int width = static_cast<int>(std::ceil(frame_.width * scale));
    const int height = static_cast<int>(std::ceil(frame_.height * scale));
    auto image = std::make_shared<Image>(width, height, frame_.size());
    cairo_t* context = cairo_create(image->surface());
    cairo_scale(context, scale, scale);
    render(context, now);
    cairo_destroy(context);
    cairo_surface_flush(image->surface());
    return image;
}

}  // namespace lumorra::tray::ui
