#pragma once

#include <cstdint>
#include <optional>

namespace lumorra::tray {

// Whether a decoded model replaces the held one. Only revisions are compared, never contents.
struct PanelRevisionRule {
    // An older revision than the held one is dropped, and so is a negative one while nothing is held;
    // an equal revision replaces the held model.
    static bool accepts(std::optional<std::int64_t> held, std::int64_t incoming) noexcept;
};

}  // namespace lumorra::tray
