/*
 * Appends connection records to a journal file in the background, so the caller does not wait for
 * the disk. enqueue() takes a slot under the lock, stamps the record and posts it to a strand,
 * whose task writes it and gives the slot back. At kMaximumPending new records are silently
 * dropped.
 */
#include "LumorraRemoteWebRTC/diagnostics/InputDiagnosticWriter.h"

#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticJournal.h"

#include <chrono>
#include <mutex>
#include <utility>

namespace lumorra::webrtc {

// Held by shared pointer and captured by each queued task, so writes still in the queue can finish
// after the writer is destroyed.
struct InputDiagnosticWriter::State {
    State(std::filesystem::path url, const core::Clock& time, core::asio::any_io_executor executor)
        : journalURL(std::move(url)), clock(time), strand(core::asio::make_strand(std::move(executor))) {}

    const std::filesystem::path journalURL;
    // A reference only: the clock must outlive every enqueue() call.
    const core::Clock& clock;
    // Runs one append at a time, so tasks do not write to the journal concurrently.
    const core::asio::strand<core::asio::any_io_executor> strand;
    mutable std::mutex lock;
    // Counts records queued or being written; each accepted one is subtracted once, by its task or
    // by the handler for a failed post.
    std::int64_t pending = 0;
};

InputDiagnosticWriter::InputDiagnosticWriter(std::filesystem::path journalURL, const core::Clock& clock,
                                             core::asio::any_io_executor executor)
    : state_(std::make_shared<State>(std::move(journalURL), clock, std::move(executor))) {}

void InputDiagnosticWriter::enqueue(std::map<std::string, std::string> fields, std::string peer,
                                    std::string generation) noexcept {
    {
        const std::scoped_lock lock(state_->lock);
        if (state_->pending >= kMaximumPending) return;
        ++state_->pending;
    }
    try {
        // The record carries the time of the call, not of the write.
        const double timestamp = std::chrono::duration<double>(state_->clock.wall().time_since_epoch()).count();
        const double uptime = std::chrono::duration<double>(state_->clock.uptime().time_since_epoch()).count();
        core::asio::post(state_->strand, [state = state_,
                                          record = WebRTCIceDiagnosticRecord{"connection", std::move(fields)},
                                          peer = std::move(peer), generation = std::move(generation), timestamp,
                                          uptime] {
            try {
                WebRTCIceDiagnosticJournal(state->journalURL, WebRTCIceDiagnosticJournal::kMaximumBytes)
                    .append(record, peer, generation, timestamp, uptime);
            } catch (...) {
                // The record is lost; the slot is still given back.
            }
            const std::scoped_lock lock(state->lock);
            --state->pending;
        });
    } catch (...) {
        // Nothing was queued: give the slot back.
        const std::scoped_lock lock(state_->lock);
        --state_->pending;
    }
}

std::int64_t InputDiagnosticWriter::pending() const {
    const std::scoped_lock lock(state_->lock);
    return state_->pending;
}

}  // namespace lumorra::webrtc
