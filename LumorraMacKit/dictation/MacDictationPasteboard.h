#pragma once

#include "LumorraCore/async/DelayedAction.h"
#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/app/RunningApplications.h"
#include "LumorraPlatform/clipboard/Pasteboard.h"
#include "LumorraPlatform/input/InputEventSink.h"
#include "LumorraPlatform/input/SecureInputProbe.h"
#include "dictation/MacDictationHotkey.h"
#include "dictation/MacDictationKeys.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// Dictated text pasted through the clipboard: the text goes on the board marked transient, concealed and
// ours, the paste shortcut is posted, and the user's contents come back shortly after, but only while
// the board still holds the dictated text. Main context only; `pending` is the one state.
class MacDictationPasteboard : public std::enable_shared_from_this<MacDictationPasteboard> {
public:
    // Items in the board's order, each with its (type, bytes) pairs in the item's order.
    using Snapshot = std::vector<platform::PasteboardItem>;

    static constexpr std::string_view transient = platform::PasteboardType::transient;
    static constexpr std::string_view concealed = platform::PasteboardType::concealed;
    static constexpr std::string_view marker = "ai.lumorra.dictation.paste";
    // X11 programs paste on Control+V.
    static constexpr std::uint64_t pasteShortcutFlags = MacModifierFlags::control;
    static constexpr core::Duration restoreDelay = std::chrono::milliseconds(1500);
    static constexpr core::Duration returnDelay = std::chrono::milliseconds(500);

    struct Services {
        platform::Pasteboard& board;
        platform::SecureInputProbe& secureInput;
        const platform::RunningApplications& applications;
        platform::InputEventSink& sink;
        const MacDictationKeys& keys;
    };

    static std::shared_ptr<MacDictationPasteboard> make(core::asio::any_io_executor main, Services services,
                                                       core::Clock& clock = core::defaultClock());
    ~MacDictationPasteboard();

    MacDictationPasteboard(const MacDictationPasteboard&) = delete;
    MacDictationPasteboard& operator=(const MacDictationPasteboard&) = delete;

    // Pastes the text into the frontmost program, which must be `expectedPid` when one is given. Throws
    // MacDictationError secureInput (nothing touched) or targetChanged (contents put back at once, no key
    // posted). Returns about 0.5 s after the keys; cancelling only shortens that wait.
    core::asio::awaitable<void> paste(std::string text, std::optional<std::int32_t> expectedPid);

    bool restorePending() const noexcept { return pending_.has_value(); }

private:
    struct Pending {
        Snapshot snapshot;
        std::int64_t ours = 0;
        std::shared_ptr<core::DelayedAction> restore;
    };

    MacDictationPasteboard(core::asio::any_io_executor main, Services services, core::Clock& clock);

    Snapshot takeSnapshot() const;
    void restore(const Snapshot& snapshot, std::int64_t ifStill);
    void postPasteShortcut();
    std::shared_ptr<core::DelayedAction> scheduleRestore(Snapshot snapshot, std::int64_t ours);
    static void cancel(const std::shared_ptr<core::DelayedAction>& task);

    core::asio::any_io_executor main_;
    Services services_;
    core::Clock& clock_;
    std::optional<Pending> pending_;
};

}  // namespace lumorra::mackit
