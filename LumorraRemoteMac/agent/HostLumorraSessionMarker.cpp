#include "LumorraRemoteMac/agent/HostLumorraSessionMarker.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace lumorra::host {
namespace {

// Which marker owns each window's identifier; both sides weak, so windows and markers that go are
// forgotten.
class Owners {
public:
    std::shared_ptr<HostLumorraSessionMarker> of(const std::shared_ptr<MarkableWindow>& window) {
        forgetGone();
        for (const auto& [w, marker] : entries_) {
            if (w.lock() == window) return marker.lock();
        }
        return nullptr;
    }
    void set(const std::shared_ptr<MarkableWindow>& window, const std::shared_ptr<HostLumorraSessionMarker>& marker) {
        remove(window);
        entries_.emplace_back(window, marker);
    }
    void remove(const std::shared_ptr<MarkableWindow>& window) {
        forgetGone();
        std::erase_if(entries_, [&window](const auto& entry) { return entry.first.lock() == window; });
    }

private:
    void forgetGone() {
        std::erase_if(entries_, [](const auto& entry) { return entry.first.expired() || entry.second.expired(); });
    }
    std::vector<std::pair<std::weak_ptr<MarkableWindow>, std::weak_ptr<HostLumorraSessionMarker>>> entries_;
};

Owners& owners() {
    static Owners table;
    return table;
}

}  // namespace

std::shared_ptr<HostLumorraSessionMarker> HostLumorraSessionMarker::make() {
    return std::shared_ptr<HostLumorraSessionMarker>(new HostLumorraSessionMarker());
}

void HostLumorraSessionMarker::setSessionIdentifier(std::optional<std::string> identifier) {
    sessionIdentifier_ = std::move(identifier);
    publish();
}

void HostLumorraSessionMarker::viewWillMove(const std::shared_ptr<MarkableWindow>& toWindow) {
    clear();
    arriving_ = toWindow;
}

void HostLumorraSessionMarker::viewDidMoveToWindow() {
    window_ = std::exchange(arriving_, {});
    publish();
}

void HostLumorraSessionMarker::publish() {
    const auto window = window_.lock();
    if (!window || !sessionIdentifier_) {
        clear();
        return;
    }
    auto self = shared_from_this();
    if (markedWindow_.lock() != window || owners().of(window) != self) {
        clear();
        markedWindow_ = window;
        // A marker that held the window first knows the window's own identifier.
        if (const auto previousOwner = owners().of(window)) {
            previousIdentifier_ = previousOwner->previousIdentifier_;
        } else {
            previousIdentifier_ = window->accessibilityIdentifier();
        }
        owners().set(window, self);
    }
    publishedIdentifier_ = sessionIdentifier_;
    window->setAccessibilityIdentifier(publishedIdentifier_);
}

void HostLumorraSessionMarker::clear() {
    if (const auto marked = markedWindow_.lock()) {
        if (owners().of(marked).get() == this) {
            if (publishedIdentifier_ && marked->accessibilityIdentifier() == publishedIdentifier_) {
                marked->setAccessibilityIdentifier(previousIdentifier_);
            }
            owners().remove(marked);
        }
    }
    markedWindow_.reset();
    previousIdentifier_.reset();
    publishedIdentifier_.reset();
}

}  // namespace lumorra::host
