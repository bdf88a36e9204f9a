#include "TrayPanelKit/ui/View.h"

#include "TrayPanelKit/ui/Drawing.h"

#include <algorithm>
#include <cmath>

namespace lumorra::tray::ui {

View::~View() {
    for (const auto& child : subviews_) child->superview_ = nullptr;
}

void View::setFrame(Rect frame) noexcept {
    if (frame == frame_) return;
    frame_ = frame;
    setNeedsDisplay();
}

void View::setHidden(bool hidden) noexcept {
    hidden_ = hidden;
    if (superview_) superview_->setNeedsDisplay();
}

void View::setAlpha(double alpha) noexcept {
    alpha_ = std::clamp(alpha, 0.0, 1.0);
    setNeedsDisplay();
}

void View::addSubview(std::shared_ptr<View> view) {
    if (!view || view.get() == this) return;
    view->removeFromSuperview();
    const Appearance before = view->effectiveAppearance();
    view->superview_ = this;
    subviews_.push_back(view);
    view->appearanceChanged(before);
    setNeedsDisplay();
}

void View::removeFromSuperview() {
    if (!superview_) return;
    View* parent = superview_;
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
    parent->setNeedsDisplay();
    appearanceChanged(before);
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

void View::appearanceChanged(Appearance before) {
    if (effectiveAppearance() == before) return;
    viewDidChangeEffectiveAppearance();
    for (const auto& child : subviews_) {
        // A child with its own appearance keeps it.
        if (!child->appearance_) child->appearanceChanged(before);
    }
}

void View::draw(cairo_t*, Rect) {}

View* View::hitTest(Point point) {
    if (hidden_ || !bounds().contains(point)) return nullptr;
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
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
    if (ViewWindow* host = window()) host->viewNeedsFrames();
}

bool View::animating(core::UptimePoint now) const {
    if (hidden_) return false;
    if (layer_ && layer_->animating(now)) return true;
    return std::any_of(subviews_.begin(), subviews_.end(), [&](const auto& child) { return child->animating(now); });
}

Layer& View::makeLayer() {
    if (!layer_) layer_ = std::make_unique<Layer>();
    return *layer_;
}

void View::render(cairo_t* context, core::UptimePoint now) {
    if (hidden_ || alpha_ <= 0) return;
    layout();
    cairo_save(context);
    const bool translucent = alpha_ < 1;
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
    cairo_save(context);
    cairo_rectangle(context, 0, 0, frame_.width, frame_.height);
    cairo_clip(context);
    draw(context, bounds());
    cairo_restore(context);
    if (layer_) layer_->draw(context, bounds(), now, Layer::Pass::belowSubviews);
    std::vector<View*> order;
    for (const auto& child : subviews_) order.push_back(child.get());
    std::stable_sort(order.begin(), order.end(), [](const View* a, const View* b) {
        return (a->layer_ ? a->layer_->zPosition : 0) < (b->layer_ ? b->layer_->zPosition : 0);
    });
    for (View* child : order) {
        cairo_save(context);
        cairo_translate(context, child->frame_.x, child->frame_.y);
        child->render(context, now);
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
