#pragma once

#include "LumorraPlatform/input/CursorSource.h"

#include <map>
#include <optional>

namespace lumorra::testing {

// A cursor source whose current and standard images the test sets; it counts the reads of each.
// A standard cursor that was not set is one the system lacks.
class SettableCursorSource final : public platform::CursorSource {
public:
    platform::CursorImage current() override {
        ++currentReads;
        return currentImage;
    }
    std::optional<platform::CursorImage> standard(platform::StandardCursor cursor) override {
        ++standardReads;
        const auto found = standards.find(cursor);
        if (found == standards.end()) return std::nullopt;
        return found->second;
    }

    platform::CursorImage currentImage;
    std::map<platform::StandardCursor, platform::CursorImage> standards;
    int currentReads = 0;
    int standardReads = 0;
};

}  // namespace lumorra::testing
