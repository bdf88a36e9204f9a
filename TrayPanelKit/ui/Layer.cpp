#include "TrayPanelKit/ui/Layer.h"

#include <algorithm>
#include <cmath>

namespace lumorra::tray::ui {

std::optional<double> LayerAnimation::valueAt(core::UptimePoint now) const {
    if (values.empty() || now < begin) return std::nullopt;
    const double length = std::chrono::duration<double>(duration).count();
    const double elapsed = std::chrono::duration<double>(now - begin).count();
    const double cycles = std::max(1.0, repeatCount);
    double progress = 1;
    if (length > 0) {
        if (elapsed >= length * cycles) {
            if (!holdsAtEnd) return std::nullopt;
        } else {
            progress = std::fmod(elapsed, length) / length;
        }
    } else if (!holdsAtEnd) {
        return std::nullopt;
    }
    if (values.size() == 1) return values.front();
    const auto timeOf = [&](std::size_t i) {
        if (keyTimes.size() == values.size()) return keyTimes[i];
        return static_cast<double>(i) / static_cast<double>(values.size() - 1);
    };
    if (progress <= timeOf(0)) return values.front();
    for (std::size_t i = 1; i < values.size(); ++i) {
        const double t0 = timeOf(i - 1), t1 = timeOf(i);
        if (progress <= t1) {
            const double f = t1 > t0 ? (progress - t0) / (t1 - t0) : 1;
            return values[i - 1] + (values[i] - values[i - 1]) * f;
        }
    }
    return values.back();
}

void Layer::addAnimation(const std::string& key, LayerAnimation animation) { animations_[key] = std::move(animation); }

void Layer::removeAnimation(const std::string& key) { animations_.erase(key); }

void Layer::removeAllAnimations() { animations_.clear(); }

const LayerAnimation* Layer::animation(const std::string& key) const {
    const auto found = animations_.find(key);
    return found == animations_.end() ? nullptr : &found->second;
}

std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> keys;
    for (const auto& [key, _] : animations_) keys.push_back(key);
    return keys;
}

LayerState Layer::presentation(Rect bounds, core::UptimePoint now) const {
    LayerState state{opacity, transform, position.value_or(Point{bounds.x + bounds.width / 2, bounds.y + bounds.height / 2})};
    for (const auto& [key, animation] : animations_) {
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
        }
    }
    return state;
}

void Layer::draw(cairo_t* context, Rect bounds, core::UptimePoint now) const {
    if (!contents) return;
    const LayerState state = presentation(bounds, now);
    if (state.opacity <= 0) return;
    cairo_save(context);
    cairo_translate(context, state.position.x + state.transform.translateX, state.position.y + state.transform.translateY);
    cairo_rotate(context, state.transform.rotation);
    cairo_scale(context, state.transform.scaleX, state.transform.scaleY);
    const Rect local{-anchor.x * bounds.width, -anchor.y * bounds.height, bounds.width, bounds.height};
    cairo_push_group(context);
    drawImage(context, *contents, local);
    cairo_pop_group_to_source(context);
    cairo_paint_with_alpha(context, std::clamp(state.opacity, 0.0, 1.0));
    cairo_restore(context);
}

}  // namespace lumorra::tray::ui
