/*
 * Copies the clipboard so that it can be put back after a reply text has been on it.
 * snapshotClipboard returns a full copy or declines and logs the reason; the one gap it accepts is
 * a plain-text alias without data, if the same item has valid UTF-8 text. restoreIfUnchanged
 * writes the copy back only while the clipboard still shows the reply. Both rely on the change
 * count to notice that someone else has written in between.
 */
#include "LumorraRemoteMac/agent/ClipboardBackup.h"

#include "LumorraCore/text/Utf8.h"

#include <algorithm>
#include <array>
#include <string>

namespace lumorra::host {

namespace {

// Plain-text types a board may list without data; UTF-8 text of the same item stands for them.
constexpr std::array<std::string_view, 3> textAliases{
    "com.apple.traditional-mac-plain-text", "public.utf16-plain-text", "com.trolltech.anymime.text--plain"};

bool isTextAlias(std::string_view type) {
    return std::find(textAliases.begin(), textAliases.end(), type) != textAliases.end();
}

// A repeated type keeps the later data.
void record(platform::PasteboardItem& item, const std::string& type, std::vector<std::uint8_t> data) {
    auto same = std::find_if(item.begin(), item.end(), [&](const platform::PasteboardForm& f) { return f.type == type; });
    if (same != item.end()) {
        same->data = std::move(data);
    } else {
        item.push_back({type, std::move(data)});
    }
}

bool hasUtf8Text(const platform::PasteboardItem& item) {
    return std::any_of(item.begin(), item.end(), [](const platform::PasteboardForm& f) {
        return f.type == platform::PasteboardType::string && core::isValidUtf8(std::span<const std::uint8_t>(f.data));
    });
}

std::nullopt_t declined(HostDiagLog& log, std::string_view reason) {
    log.log("agent resolution codex clipboard backup outcome=declined reason=" + std::string(reason));
    return std::nullopt;
}

}  // namespace

std::optional<ClipboardBackup> snapshotClipboard(const platform::Pasteboard& pasteboard, HostDiagLog& log) {
    ClipboardBackup backup{.changeCount = pasteboard.changeCount(), .items = {}};
    // When no list of types is available, the board is treated as empty, and the backup then has
    // no items.
    const std::vector<std::vector<std::string>> items = pasteboard.itemTypes().value_or(std::vector<std::vector<std::string>>{});
    // The smaller limit applies, so a backup never has more items than the board says it can take
    // back.
    if (items.size() > std::min(ClipboardBackup::maximumItems, pasteboard.itemCapacity())) {
        return declined(log, "item_limit");
    }
    std::size_t totalBytes = 0;
    std::size_t missingAliases = 0;
    for (std::size_t index = 0; index < items.size(); ++index) {
        const std::vector<std::string>& types = items[index];
        if (types.empty() || types.size() > ClipboardBackup::maximumTypesPerItem) return declined(log, "format_limit");
        platform::PasteboardItem item;
        std::size_t missing = 0;
        for (const std::string& type : types) {
            auto data = pasteboard.itemData(index, type);
            if (data) {
                totalBytes += data->size();
                // The limit covers all items together, and a total exactly at the maximum still
                // passes.
                if (totalBytes > ClipboardBackup::maximumBytes) return declined(log, "byte_limit");
                record(item, type, std::move(*data));
            } else if (isTextAlias(type)) {
                ++missing;
            } else {
                return declined(log, "unreadable_format");
            }
        }
        // Tested after the whole item has been read, since the UTF-8 text may be listed after the
        // alias it stands for.
        if (missing > 0 && !hasUtf8Text(item)) return declined(log, "missing_utf8_fallback");
        missingAliases += missing;
        backup.items.push_back(std::move(item));
    }
    // The data was read piece by piece. A count equal to the one taken before the first read shows
    // that the pieces belong to the same contents.
    if (pasteboard.changeCount() != backup.changeCount) return declined(log, "clipboard_changed");
    if (missingAliases > 0) {
        log.log("agent resolution codex clipboard backup outcome=preserved missingTextAliases=" +
                std::to_string(missingAliases) + " items=" + std::to_string(backup.items.size()) +
                " bytes=" + std::to_string(totalBytes));
    }
    return backup;
}

void restoreIfUnchanged(const ClipboardBackup& backup, std::int64_t replyRevision, std::string_view replyText,
                        platform::Pasteboard& pasteboard) {
    // replyRevision is the change count that belongs to the reply; a different count means the
    // clipboard has newer contents, which must stay.
    if (pasteboard.changeCount() != replyRevision) return;
    const auto shown = pasteboard.string(platform::PasteboardType::string);
    if (!shown || *shown != replyText) return;
    // Compared again because the clipboard may have changed while its text was being read.
    if (pasteboard.changeCount() != replyRevision) return;
    pasteboard.clearContents();
    // A backup without items leaves the clipboard cleared, as there is nothing to write.
    if (!backup.items.empty()) pasteboard.writeItems(backup.items);
}

}  // namespace lumorra::host
