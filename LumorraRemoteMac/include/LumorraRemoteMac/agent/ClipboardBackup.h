#pragma once

#include "LumorraPlatform/clipboard/Pasteboard.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lumorra::host {

// A whole copy of the pasteboard, taken before the Codex resolver presses the app's copy shortcut (which
// overwrites the board) so that it can be put back. Both calls run on the resolver's actor and talk to
// the board synchronously; the board is shared with every other program, so each reads the change count
// on both sides of its work.
struct ClipboardBackup {
    std::int64_t changeCount = 0;
    // Every readable form of every item, in the board's order.
    std::vector<platform::PasteboardItem> items;

    bool operator==(const ClipboardBackup&) const = default;

    static constexpr std::size_t maximumItems = 32;
    static constexpr std::size_t maximumTypesPerItem = 64;
    static constexpr std::size_t maximumBytes = 16'777'216;
};

// The copy, all or nothing: none (and one "declined" trace line with the reason) when an item, type or
// byte limit is passed, a form cannot be read or the board changed meanwhile. Plain-text aliases the
// board lists without data are left out when the item has UTF-8 text, which then stands for them.
std::optional<ClipboardBackup> snapshotClipboard(const platform::Pasteboard& pasteboard, HostDiagLog& log);

// Puts the copy back, exactly the types and bytes read, only while the board still shows the app's reply
// (that change count and that text); anything written since is left alone.
void restoreIfUnchanged(const ClipboardBackup& backup, std::int64_t replyRevision, std::string_view replyText,
                        platform::Pasteboard& pasteboard);

}  // namespace lumorra::host
