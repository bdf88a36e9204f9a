#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/app/ProcessTable.h"
#include "LumorraPlatform/input/KeyboardLayout.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lumorra::host {

// What the Codex resolver makes sure of before it presses the app's copy-link chord for the user: the
// installed app still binds it by default, the user has not rebound it, and the keyboard layout makes
// the posted key an L. It belongs to the resolver and runs on its actor, which the archive and
// key-binding reads block (bounded by the byte budget and the deadline); it is not safe to call from two
// threads at once.
class HostCodexCopyShortcut {
public:
    // The last settled answer about an app's archive, kept while the file is the same.
    struct CopyRouteCache {
        std::string path;
        std::uint64_t inode = 0;
        std::int64_t mtimeSeconds = 0;
        std::int64_t mtimeNanoseconds = 0;
        std::int64_t size = 0;
        bool ok = false;
        bool operator==(const CopyRouteCache&) const = default;
    };

    struct Services {
        const core::Clock& clock;
        HostDiagLog& log;
        const platform::ProcessTable& processes;
        const platform::KeyboardLayout& layout;
        // The user's home folder, holding ".codex" unless the app names another.
        std::filesystem::path home;
    };

    static constexpr std::size_t maximumArgumentBytes = 262'144;
    static constexpr std::int32_t maximumArgumentCount = 4'095;
    static constexpr std::size_t maximumCodexHomeBytes = 4'096;
    static constexpr std::size_t maximumKeymapBytes = 65'536;

    explicit HostCodexCopyShortcut(Services services);

    // Whether the app at `bundle` binds its copy-link command to the default chord, from its resource
    // archive, or from the cache while the archive is the same file; none when that cannot be told before
    // `deadline` (continuous clock) or before `cancelled` answers true. Writes one trace line each call.
    std::optional<bool> supportsCopyRoute(const std::filesystem::path& bundle, core::ContinuousPoint deadline,
                                          const std::function<bool()>& cancelled = {});
    // Whether the user's key bindings, found through the running app's own environment, leave the
    // default chord to the app.
    bool defaultShortcutIsAvailable(std::int32_t pid) const;
    // Whether the current layout puts L where the posted key code is.
    bool supportedKeyboardLayout() const;

    const std::optional<CopyRouteCache>& copyRouteCache() const noexcept { return copyRouteCache_; }

private:
    std::optional<std::filesystem::path> keybindingsFolder(std::int32_t pid) const;

    Services services_;
    std::optional<CopyRouteCache> copyRouteCache_;
};

}  // namespace lumorra::host
