#pragma once

#include "LumorraPlatform/input/CursorSource.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {

// Which shape the system cursor has, as a cursor kind text ("arrow", "ibeam", "pointingHand", ...),
// found by comparing the current cursor with the standard ones. The answer is cached while the
// current image and hot spot stay the same, so a cache hit reads only the current cursor. Main
// context only: nothing here is locked.
class HostCursorAppearance {
public:
    explicit HostCursorAppearance(std::shared_ptr<platform::CursorSource> source);

    std::string kind();

    // The kind of the first standard cursor that matches, in a fixed order; "arrow" when none does.
    static std::string classify(const platform::CursorImage& cursor, platform::CursorSource& source);
    // Equal hot spots, then equal representations when both have one, else equal sizes.
    static bool matches(const platform::CursorImage& a, const platform::CursorImage& b) noexcept;

private:
    std::shared_ptr<platform::CursorSource> source_;
    std::string cachedKind_ = "arrow";
    std::optional<std::vector<std::uint8_t>> cachedRepresentation_;
    double cachedHotspotX_ = 0;
    double cachedHotspotY_ = 0;
    bool hasCache_ = false;
};

}  // namespace lumorra::host
