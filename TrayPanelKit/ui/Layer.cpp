/*
 * Keeps a tree of layers with key frame and spring animations, and paints it as it looks at a
 * given time. drawTree gets a layer's state from presentation, which starts from the stored
 * properties and lets the animations that have a value at that time replace them; it then turns
 * the state into cairo transforms and recurses into the sublayers. The caller supplies the time,
 * and running animations leave the stored properties unchanged. boxTree makes the same walk on a
 * matrix to find the covered area, so the transform steps of the two must stay in the same order.
 */
#include "TrayPanelKit/ui/Layer.h"

#include "TrayPanelKit/ui/Drawing.h"

#include <algorithm>
#include <cmath>

namespace lumorra::tray::ui {

std::string_view keyPathOf(LayerProperty property) noexcept {
    switch (property) {
        case LayerProperty::opacity: return "opacity";
        case LayerProperty::positionX: return "position.x";
        case LayerProperty::positionY: return "position.y";
        case LayerProperty::scale: return "transform.scale";
        case LayerProperty::rotation: return "transform.rotation.z";
        case LayerProperty::translateX: return "transform.translation.x";
        case LayerProperty::translateY: return "transform.translation.y";
        case LayerProperty::scaleX: return "transform.scale.x";
        case LayerProperty::scaleY: return "transform.scale.y";
        case LayerProperty::transform: return "transform";
    }
    return "";
}

// A cubic Bézier curve from (0, 0) to (1, 1): finds the parameter at which x equals t and returns
// y there. With control points (0.42, 0) and (0.58, 1), t = 0.5 has parameter 0.5 and gives 0.5.
double TimingCurve::operator()(double t) const noexcept {
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    if (*this == linear()) return t;
    const auto bezier = [](double a, double b, double s) {
        const double u = 1 - s;
        return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
    };
    // The curve's parameter for x = t, by bisection (x grows monotonically with the parameter for control
    // points inside the unit square).
    double low = 0, high = 1, s = t;
    // Each step halves the interval; after 60 it is narrower than a double can resolve near 1.
    for (int i = 0; i < 60; ++i) {
        s = (low + high) / 2;
        if (bezier(x1, x2, s) < t) low = s;
        else high = s;
    }
    return bezier(y1, y2, s);
}

namespace {

struct SpringShape {
    double omega0;
    double zeta;
};

// Natural angular frequency and damping ratio: mass 1, stiffness 100 and damping 10 give 10 and
// 0.5. The replaced mass and the floor under the stiffness keep the divisions away from zero.
SpringShape shapeOf(const Spring& spring) noexcept {
    const double mass = spring.mass > 0 ? spring.mass : 1;
    const double stiffness = std::max(spring.stiffness, 1e-9);
    return {std::sqrt(stiffness / mass), spring.damping / (2 * std::sqrt(stiffness * mass))};
}

}  // namespace

// The share of the distance covered after this many seconds. Below a damping ratio of 1 the spring
// swings around its target, so the result can exceed 1.
double Spring::fraction(double seconds) const noexcept {
    if (seconds <= 0) return 0;
    const auto [w0, zeta] = shapeOf(*this);
    double remaining = 0;  // of the distance, released from rest
    if (zeta < 1) {
        const double wd = w0 * std::sqrt(1 - zeta * zeta);
        remaining = std::exp(-zeta * w0 * seconds) * (std::cos(wd * seconds) + zeta * w0 / wd * std::sin(wd * seconds));
    } else if (zeta == 1) {
        remaining = (1 + w0 * seconds) * std::exp(-w0 * seconds);
    } else {
        const double root = std::sqrt(zeta * zeta - 1);
        const double r1 = -w0 * (zeta - root), r2 = -w0 * (zeta + root);
        remaining = (r2 * std::exp(r1 * seconds) - r1 * std::exp(r2 * seconds)) / (r2 - r1);
    }
    return 1 - remaining;
}

core::Duration Spring::settlingDuration() const noexcept {
    const auto [w0, zeta] = shapeOf(*this);
    // The slowest exponential decay sets the time. At a rate of 5 it falls to a thousandth after
    // ln(1000) / 5, about 1.38 seconds. Without damping it never decays, and the result is zero.
    const double rate = zeta < 1 ? zeta * w0 : w0 * (zeta - std::sqrt(zeta * zeta - 1));
    if (!(rate > 0)) return core::Duration::zero();
    return std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(std::log(1000.0) / rate));
}

// Returns nothing when the animation has no effect at this time, so that the layer's stored value
// stands. With a spring the progress may lie outside 0 to 1.
std::optional<double> LayerAnimation::progressAt(core::UptimePoint now) const {
    if (values.empty() && transformValues.empty()) return std::nullopt;
    const double length = std::chrono::duration<double>(duration).count();
    const double elapsed = std::chrono::duration<double>(now - begin).count();
    const bool backwards = fill == FillMode::backwards || fill == FillMode::both;
    // Holding the end value takes both a forward fill and an animation that is not removed on
    // completion.
    const bool forwards = !removedOnCompletion && (fill == FillMode::forwards || fill == FillMode::both);
    if (elapsed < 0) {
        if (!backwards) return std::nullopt;
        return spring ? 0.0 : timing(0);
    }
    const double pass = autoreverses ? 2 * length : length;
    // A repeat count below 1 still plays one full pass. One second, autoreversed and repeated 3
    // times, lasts 6 seconds.
    const double total = pass * std::max(1.0, repeatCount);
    double local = 0;
    if (length <= 0 || elapsed >= total) {
        if (!forwards) return std::nullopt;
        // The end of the last pass: back at the start when it autoreversed.
        local = autoreverses ? 0 : length;
    } else {
        local = std::fmod(elapsed, pass);
        // The second half of an autoreversed pass runs backwards: with a length of 1 second, 1.3
        // seconds into the pass becomes 0.7.
        if (local > length) local = pass - local;
    }
    // A spring takes seconds and is not stretched to the duration; a timing curve takes the
    // fraction of it.
    if (spring) return spring->fraction(local);
    return timing(length > 0 ? local / length : 1);
}

namespace {

template <class T>
T interpolate(const T& a, const T& b, double f) {
    if constexpr (std::is_same_v<T, double>) {
        return a + (b - a) * f;
    } else {
        // Each component is interpolated separately. The rotation follows the plain numbers, not
        // the shorter way round.
        return {interpolate(a.scaleX, b.scaleX, f), interpolate(a.scaleY, b.scaleY, f),
                interpolate(a.rotation, b.rotation, f), interpolate(a.translateX, b.translateX, f),
                interpolate(a.translateY, b.translateY, f)};
    }
}

template <class T>
std::optional<T> keyFrameValue(const std::vector<T>& values, const std::vector<double>& keyTimes,
                               CalculationMode calculation, bool isSpring, double progress) {
    if (values.empty()) return std::nullopt;
    if (values.size() == 1) return values.front();
    // A spring runs from the first value to the second, overshooting as it goes.
    if (isSpring) return interpolate(values[0], values[1], progress);
    const auto timeOf = [&](std::size_t i) {
        // Key times count only if there is one for each value. Otherwise the values are spaced
        // evenly: five of them lie at 0, 0.25, 0.5, 0.75 and 1.
        if (keyTimes.size() == values.size()) return keyTimes[i];
        return static_cast<double>(i) / static_cast<double>(values.size() - 1);
    };
    if (calculation == CalculationMode::discrete) {
        std::size_t index = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Holds the last value whose time has come: of three evenly spaced values, progress
            // 0.6 gives the second.
            if (progress >= timeOf(i)) index = i;
        }
        return values[index];
    }
    if (progress <= timeOf(0)) return values.front();
    for (std::size_t i = 1; i < values.size(); ++i) {
        const double t0 = timeOf(i - 1), t1 = timeOf(i);
        // Earlier rounds have ruled out progress up to t0, so the first t1 not yet passed closes
        // the right segment. Progress 0.6 between 0.5 and 1 is 0.2 of the way.
        if (progress <= t1) return interpolate(values[i - 1], values[i], t1 > t0 ? (progress - t0) / (t1 - t0) : 1);
    }
    return values.back();
}

}  // namespace

std::optional<double> LayerAnimation::valueAt(core::UptimePoint now) const {
    const std::optional<double> progress = progressAt(now);
    if (!progress) return std::nullopt;
    return keyFrameValue(values, keyTimes, calculation, spring.has_value(), *progress);
}

std::optional<LayerTransform> LayerAnimation::transformAt(core::UptimePoint now) const {
    const std::optional<double> progress = progressAt(now);
    if (!progress) return std::nullopt;
    return keyFrameValue(transformValues, keyTimes, calculation, spring.has_value(), *progress);
}

// Tells whether more frames are needed, not whether the animation has a value. One that has yet to
// begin counts as active; one that only holds its end value does not.
bool LayerAnimation::activeAt(core::UptimePoint now) const {
    if (repeatCount >= kRepeatForever) return true;
    const double pass = std::chrono::duration<double>(duration).count() * (autoreverses ? 2 : 1);
    return std::chrono::duration<double>(now - begin).count() < pass * std::max(1.0, repeatCount);
}

void Layer::setFrame(Rect frame) {
    size = frame.size();
    // The position is where the anchor lies in the parent: a frame at (10, 20) of 100 by 40 with
    // anchor (0.5, 0.5) gives (60, 40).
    position = Point{frame.x + anchor.x * frame.width, frame.y + anchor.y * frame.height};
}

// The inverse of setFrame, from stored values only: transform and animations are left out. Without
// a position the anchor is placed at half the size.
Rect Layer::frame() const {
    const Point at = position.value_or(Point{size.width / 2, size.height / 2});
    return {at.x - anchor.x * size.width, at.y - anchor.y * size.height, size.width, size.height};
}

void Layer::addSublayer(std::shared_ptr<Layer> layer) {
    // A layer inside itself would make the recursive walks endless.
    if (layer && layer.get() != this) sublayers_.push_back(std::move(layer));
}

void Layer::removeSublayer(const Layer* layer) {
    std::erase_if(sublayers_, [layer](const auto& sublayer) { return sublayer.get() == layer; });
}

void Layer::addAnimation(const std::string& key, LayerAnimation animation) {
    // A replaced animation moves to the end of the list. The order matters: in presentation a
    // later animation overrides an earlier one on the same property.
    removeAnimation(key);
    animations_.emplace_back(key, std::move(animation));
}

void Layer::removeAnimation(const std::string& key) {
    std::erase_if(animations_, [&](const auto& entry) { return entry.first == key; });
}

void Layer::removeAllAnimations() { animations_.clear(); }

// The pointer leads into the layer's own list, so adding or removing animations can invalidate it.
const LayerAnimation* Layer::animation(const std::string& key) const {
    for (const auto& [name, animation] : animations_) {
        if (name == key) return &animation;
    }
    return nullptr;
}

std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> keys;
    for (const auto& [key, _] : animations_) keys.push_back(key);
    // Sorted by name, which is not the order in which the animations apply.
    std::sort(keys.begin(), keys.end());
    return keys;
}

bool Layer::animating(core::UptimePoint now) const {
    for (const auto& [_, animation] : animations_) {
        if (animation.activeAt(now)) return true;
    }
    return std::any_of(sublayers_.begin(), sublayers_.end(), [&](const auto& layer) { return layer->animating(now); });
}

// Values replace the stored ones and are not added to them. A layer without a position has its
// anchor at the centre of the given bounds.
LayerState Layer::presentation(Rect bounds, core::UptimePoint now) const {
    LayerState state{opacity, transform, position.value_or(Point{bounds.x + bounds.width / 2, bounds.y + bounds.height / 2})};
    for (const auto& [key, animation] : animations_) {
        if (animation.property == LayerProperty::transform) {
            // Replaces all components, including those set by earlier animations; a later
            // animation of a single component still changes its part.
            if (const auto whole = animation.transformAt(now)) state.transform = *whole;
            continue;
        }
        const std::optional<double> value = animation.valueAt(now);
        if (!value) continue;
        switch (animation.property) {
            case LayerProperty::opacity: state.opacity = *value; break;
            case LayerProperty::positionX: state.position.x = *value; break;
            case LayerProperty::positionY: state.position.y = *value; break;
            case LayerProperty::scale: state.transform.scaleX = state.transform.scaleY = *value; break;
            case LayerProperty::rotation: state.transform.rotation = *value; break;
            case LayerProperty::translateX: state.transform.translateX = *value; break;
            case LayerProperty::translateY: state.transform.translateY = *value; break;
            case LayerProperty::scaleX: state.transform.scaleX = *value; break;
            case LayerProperty::scaleY: state.transform.scaleY = *value; break;
            case LayerProperty::transform: break;
        }
    }
    return state;
}

void Layer::draw(cairo_t* context, Rect bounds, core::UptimePoint now) const { drawTree(context, bounds, now, false); }

void Layer::draw(cairo_t* context, Rect bounds, core::UptimePoint now, Pass pass) const {
    drawTree(context, bounds, now, false, pass);
}

// The pass selects among this layer's direct sublayers and is not handed on, so a chosen sublayer
// draws with the default pass. Sublayers with a zPosition above 0 belong to aboveSubviews; the
// layer's own contents never do.
void Layer::drawTree(cairo_t* context, Rect bounds, core::UptimePoint now, bool yUp, Pass pass) const {
    const auto inPass = [pass](const Layer& layer) {
        return pass == Pass::all || (pass == Pass::aboveSubviews) == (layer.zPosition > 0);
    };
    const bool drawsContents = contents && pass != Pass::aboveSubviews;
    if (!drawsContents && std::none_of(sublayers_.begin(), sublayers_.end(), [&](const auto& layer) { return inPass(*layer); }))
        return;
    const LayerState state = presentation(bounds, now);
    if (state.opacity <= 0) return;
    cairo_save(context);
    // Cairo applies these calls to a point in reverse: the anchor moves to the origin, then come
    // scale, rotation and the move to the position. That makes the layer scale and turn about its
    // anchor.
    cairo_translate(context, state.position.x + state.transform.translateX, state.position.y + state.transform.translateY);
    cairo_rotate(context, state.transform.rotation);
    cairo_scale(context, state.transform.scaleX, state.transform.scaleY);
    // The layer's own space: origin at its bounds' corner (top left, or bottom left in y-up space).
    cairo_translate(context, -anchor.x * bounds.width, -anchor.y * bounds.height);
    const Rect local{0, 0, bounds.width, bounds.height};
    // A layer at full opacity draws straight through; only a translucent one needs a group of its own.
    const double opacity = std::clamp(state.opacity, 0.0, 1.0);
    const bool group = opacity < 1;
    // The group fades contents and sublayers as one picture. Fading them one by one would let
    // overlapping parts show through each other.
    if (group) cairo_push_group(context);
    if (masksToBounds) {
        // Stays in force for both the contents and the sublayers below.
        roundedRectPath(context, local, cornerRadius);
        cairo_clip(context);
    }
    if (drawsContents) {
        cairo_save(context);
        // Undoes the flip inherited from the y-up parent, so that the picture stands upright. The
        // inner save keeps this from reaching the sublayers.
        if (yUp) {
            cairo_translate(context, 0, local.height);
            cairo_scale(context, 1, -1);
        }
        drawImage(context, *contents, local, std::nullopt, magnification);
        cairo_restore(context);
    }
    if (!sublayers_.empty()) {
        const bool childrenYUp = yUp || sublayersYUp;
        // Flips only where y-up space begins. Deeper layers inherit it through the context, and a
        // second flip would cancel the first.
        if (childrenYUp && !yUp) {
            cairo_translate(context, 0, local.height);
            cairo_scale(context, 1, -1);
        }
        std::vector<const Layer*> order;
        for (const auto& layer : sublayers_)
            if (inPass(*layer)) order.push_back(layer.get());
        // Stable, so among equal zPosition values the layer added later is drawn on top. Sorting a
        // copy leaves the stored order alone.
        std::stable_sort(order.begin(), order.end(), [](const Layer* a, const Layer* b) { return a->zPosition < b->zPosition; });
        for (const Layer* layer : order) layer->drawTree(context, {0, 0, layer->size.width, layer->size.height}, now, childrenYUp);
    }
    if (group) {
        cairo_pop_group_to_source(context);
        cairo_paint_with_alpha(context, opacity);
    }
    cairo_restore(context);
}

// The smallest upright rectangle around the contents of this layer and its sublayers, in the space
// in which bounds is given. Empty when no visible layer has contents. Clipping by masksToBounds is
// not considered, so the box can be larger than what is painted.
std::optional<Rect> Layer::paintBox(Rect bounds, core::UptimePoint now) const {
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    std::optional<Rect> box;
    boxTree(identity, bounds, now, false, box);
    return box;
}

// The same steps as drawTree, on a matrix in place of a context.
void Layer::boxTree(cairo_matrix_t matrix, Rect bounds, core::UptimePoint now, bool yUp, std::optional<Rect>& box) const {
    const LayerState state = presentation(bounds, now);
    // Hides the sublayers too, as in drawTree.
    if (state.opacity <= 0) return;
    cairo_matrix_translate(&matrix, state.position.x + state.transform.translateX, state.position.y + state.transform.translateY);
    cairo_matrix_rotate(&matrix, state.transform.rotation);
    cairo_matrix_scale(&matrix, state.transform.scaleX, state.transform.scaleY);
    cairo_matrix_translate(&matrix, -anchor.x * bounds.width, -anchor.y * bounds.height);
    if (contents) {
        // A flip of y in the layer's own space maps its rectangle onto itself.
        const double corners[4][2] = {{0, 0}, {bounds.width, 0}, {0, bounds.height}, {bounds.width, bounds.height}};
        // All four corners are needed because a rotation can make any of them the outermost: a 10
        // by 10 square turned by 45 degrees covers about 14.1 by 14.1.
        double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
        for (const auto& corner : corners) {
            double x = corner[0], y = corner[1];
            cairo_matrix_transform_point(&matrix, &x, &y);
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x);
            bottom = std::max(bottom, y);
        }
        const Rect covered{left, top, right - left, bottom - top};
        box = box ? box->united(covered) : covered;
    }
    if (sublayers_.empty()) return;
    const bool childrenYUp = yUp || sublayersYUp;
    if (childrenYUp && !yUp) {
        cairo_matrix_translate(&matrix, 0, bounds.height);
        cairo_matrix_scale(&matrix, 1, -1);
    }
    // The matrix is passed by value, so a sublayer's transforms don't reach its siblings, while
    // box is shared and grows through the whole walk.
    for (const auto& layer : sublayers_) layer->boxTree(matrix, {0, 0, layer->size.width, layer->size.height}, now, childrenYUp, box);
}

}  // namespace lumorra::tray::ui
