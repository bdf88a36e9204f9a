/*
 * Pastes text by borrowing the clipboard: it saves the contents, writes the text, posts the
 * shortcut and schedules the contents to be put back. The board's change count, read right after
 * the write, identifies that write, and a restore goes ahead only while the count is unchanged.
 * pending_ links successive pastes, carrying the saved contents from one to the next when the
 * second comes before the restore has run.
 */
#include "dictation/MacDictationPasteboard.h"

#include "LumorraCore/async/Timer.h"
#include "dictation/MacDictationFailure.h"

#include <span>
#include <utility>

namespace lumorra::mackit {

namespace asio = core::asio;

std::shared_ptr<MacDictationPasteboard> MacDictationPasteboard::make(asio::any_io_executor main, Services services,
                                                                   core::Clock& clock) {
    return std::shared_ptr<MacDictationPasteboard>(new MacDictationPasteboard(std::move(main), services, clock));
}

MacDictationPasteboard::MacDictationPasteboard(asio::any_io_executor main, Services services, core::Clock& clock)
    : main_(std::move(main)), services_(services), clock_(clock) {}

MacDictationPasteboard::~MacDictationPasteboard() {
    if (pending_) cancel(pending_->restore);
}

void MacDictationPasteboard::cancel(const std::shared_ptr<core::DelayedAction>& task) {
    if (task) task->cancel();
}

asio::awaitable<void> MacDictationPasteboard::paste(std::string text, std::optional<std::int32_t> expectedPid) {
    if (services_.secureInput.secureInputEnabled()) throw MacDictationError(MacDictationFailure::secureInput);

    auto& board = services_.board;
    Snapshot snapshot;
    // The restore is due after 1.5 s but paste returns after about 0.5 s, so a second paste can
    // easily find the first text still on the board. Taking a new snapshot then would save that
    // dictated text as if it were the user's.
    if (pending_ && pending_->ours == board.changeCount()) {
        // The board still holds the previous dictated text: the user's contents are the ones saved then.
        cancel(pending_->restore);
        snapshot = std::move(pending_->snapshot);
    } else {
        // The count has moved on, so something else was copied since; the old snapshot is out of
        // date and the current contents are saved instead.
        if (pending_) cancel(pending_->restore);
        snapshot = takeSnapshot();
    }
    pending_.reset();

    board.clearContents();
    const platform::PasteboardItem item{
        {std::string(platform::PasteboardType::string), std::vector<std::uint8_t>(text.begin(), text.end())},
        {std::string(transient), {}},
        {std::string(concealed), {}},
        {std::string(marker), {}},
    };
    board.writeItems(std::span(&item, 1));
    // Must be read after both the clear and the write, since a count taken earlier could differ
    // from the board's and make restore give up.
    const std::int64_t ours = board.changeCount();

    if (expectedPid) {
        // Checked as late as possible, just before the keys are posted, because the shortcut goes
        // to whichever program is in front. With no frontmost program, an expected pid counts as
        // not matched.
        const auto front = services_.applications.frontmostApplication();
        if (!front || front->pid != *expectedPid) {
            restore(snapshot, ours);
            throw MacDictationError(MacDictationFailure::targetChanged);
        }
    }

    postPasteShortcut();
    // The delayed action gets its own copy of the snapshot; the original moves into pending_,
    // where the next paste can take it over.
    auto task = scheduleRestore(snapshot, ours);
    pending_ = Pending{std::move(snapshot), ours, std::move(task)};

    try {
        const core::Timer timer(clock_, core::TimeBase::uptime);
        co_await timer.wait(returnDelay);
    } catch (const boost::system::system_error&) {
        // A cancelled wait just ends the paste early; the restore stays scheduled.
    }
}

MacDictationPasteboard::Snapshot MacDictationPasteboard::takeSnapshot() const {
    Snapshot snapshot;
    const auto items = services_.board.itemTypes();
    if (!items) return snapshot;
    for (std::size_t index = 0; index < items->size(); ++index) {
        platform::PasteboardItem saved;
        for (const auto& type : (*items)[index]) {
            // A type whose data cannot be read is left out while the item's other types are still
            // saved.
            auto data = services_.board.itemData(index, type);
            if (data) saved.push_back({type, std::move(*data)});
        }
        // An item none of whose types could be read would come back as an empty item: it stays out.
        if (!saved.empty()) snapshot.push_back(std::move(saved));
    }
    return snapshot;
}

void MacDictationPasteboard::restore(const Snapshot& snapshot, std::int64_t ifStill) {
    // Cleared before the count is compared, so restorePending turns false even when newer contents
    // keep the board from being rewritten. After a targetChanged failure there is nothing to
    // clear, as paste has already emptied pending_.
    if (pending_ && pending_->ours == ifStill) pending_.reset();
    auto& board = services_.board;
    // Whatever was copied after the dictated text wins.
    if (board.changeCount() != ifStill) return;
    board.clearContents();
    if (!snapshot.empty()) board.writeItems(snapshot);
}

void MacDictationPasteboard::postPasteShortcut() {
    const std::uint16_t key = services_.keys.vKeyCode();
    const auto source = services_.sink.makeSource();
    if (!source) return;
    for (const bool down : {true, false}) {
        auto event = source->create(platform::KeyInputEvent{key, down, pasteShortcutFlags});
        if (!event) continue;
        // The source may carry flags of its own; the shortcut has exactly its one modifier.
        if (auto* keyEvent = std::get_if<platform::KeyInputEvent>(&event->body)) keyEvent->flags = pasteShortcutFlags;
        services_.sink.post(*event, platform::InputEventRoute::hidTap());
    }
}

// The action holds only a weak reference, so a waiting restore does not keep this object alive and
// does nothing once it is gone.
std::shared_ptr<core::DelayedAction> MacDictationPasteboard::scheduleRestore(Snapshot snapshot, std::int64_t ours) {
    return core::DelayedAction::start(main_, clock_, core::TimeBase::uptime, restoreDelay,
                                      [owner = weak_from_this(), snapshot = std::move(snapshot), ours] {
                                          if (const auto pasteboard = owner.lock()) pasteboard->restore(snapshot, ours);
                                      });
}

}  // namespace lumorra::mackit
