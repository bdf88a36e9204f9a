#pragma once

#include "LumorraPlatform/input/CursorSource.h"

#include <memory>
#include <string>

namespace lumorra::platform {

// The cursors of an X server. The current one comes from XFixes; its ARGB pixels stand for the
// representation. The standard ones are read by name from the cursor theme at the server's cursor
// size ("xterm", "vertical-text", "hand2", ...); a name the theme lacks gives none. Main context only;
// a lost server is reconnected on the next call.
class XCursorSource final : public CursorSource {
public:
    explicit XCursorSource(std::string displayName);
    ~XCursorSource() override;
    XCursorSource(const XCursorSource&) = delete;
    XCursorSource& operator=(const XCursorSource&) = delete;

    CursorImage current() override;
    std::optional<CursorImage> standard(StandardCursor cursor) override;

    // The theme name of a standard cursor.
    static const char* themeName(StandardCursor cursor) noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace lumorra::platform
