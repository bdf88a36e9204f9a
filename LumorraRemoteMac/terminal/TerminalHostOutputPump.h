#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraRemoteWebRTC/datachannel/DataChannelEngine.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace lumorra::host {

// Sends the frames the terminal manager addresses to one controller without letting either data
// channel's send buffer grow: one bounded queue per channel, each drained in order by its own task, a
// message held back while the channel's buffered amount plus its size is above the high-water mark, and
// the whole pump failed when a channel takes nothing for 10 s. The control queue never waits behind
// output, so control frames may overtake earlier output.
//
// An actor: enqueue, discardOutput and close run on its strand (callers hop there first). Make it with
// std::make_shared; the drains hold it weakly.
class TerminalHostOutputPump final : public core::Actor, public std::enable_shared_from_this<TerminalHostOutputPump> {
public:
    using Bytes = std::vector<std::uint8_t>;
    // Called on the pump's strand once the pump has closed itself; it must not block.
    using FailureHandler = std::function<void(std::exception_ptr)>;

    static constexpr std::size_t controlMessageLimit = 128;
    static constexpr std::size_t controlByteLimit = 65'536;
    static constexpr std::size_t outputMessageLimit = 2'304;
    static constexpr std::size_t outputByteLimit = 18'874'368;
    static constexpr std::uint64_t highWaterMark = 262'144;
    static constexpr std::chrono::milliseconds recheckInterval{2};
    static constexpr std::chrono::seconds stallLimit{10};

    // The engine is the transport's; the pump only sends on it and reads its buffered amounts.
    TerminalHostOutputPump(std::shared_ptr<webrtc::DataChannelEngine> engine, FailureHandler onFailure,
                           core::asio::any_io_executor pool, core::Clock& clock = core::defaultClock());
    ~TerminalHostOutputPump() override;

    // Queues one encoded message for the channel of `label` ("terminal-control-v1" the control queue, any
    // other label the output queue). TerminalWireError closed after close, backpressure when the queue
    // would pass its message or byte limit (nothing is queued then).
    void enqueue(Bytes bytes, std::string_view label);
    // Drops every queued output message, also the one a drain is looking at; control is untouched.
    void discardOutput();
    // Stops both drains and drops everything queued. Idempotent; no failure is reported.
    void close();

    bool closed() const noexcept { return closed_; }
    std::size_t queuedMessages(bool control) const noexcept { return queue(control).messages.size(); }
    std::size_t queuedBytes(bool control) const noexcept { return queue(control).bytes; }
    bool draining(bool control) const noexcept { return queue(control).draining; }

private:
    struct Queue {
        std::deque<Bytes> messages;
        std::size_t bytes = 0;
        bool draining = false;  // a drain task runs for this queue
    };

    Queue& queue(bool control) noexcept { return control ? control_ : output_; }
    const Queue& queue(bool control) const noexcept { return control ? control_ : output_; }
    void clear(Queue& q) noexcept;
    void fail(std::exception_ptr error);

    static core::asio::awaitable<void> drain(std::weak_ptr<TerminalHostOutputPump> weak, bool control);

    std::shared_ptr<webrtc::DataChannelEngine> engine_;
    FailureHandler onFailure_;
    core::Clock* clock_;
    bool closed_ = false;
    Queue control_;
    Queue output_;
    std::uint64_t outputRevision_ = 0;
    core::TaskGroup drains_;
};

}  // namespace lumorra::host
