#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraRemoteWebRTC/datachannel/DataChannelEngineEvent.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace lumorra::webrtc {

// Carries a data-channel engine's events from the threads that report them to the user's handler: one
// at a time in emit order, each handler call awaited before the next event is taken, and the emitter
// never waits. With bounds, at most that many events and message bytes wait; an emit that would pass
// either ends the relay (the newest event is refused, those waiting stay) and the handler gets
// state(failed) once, from a task of its own, which may run while the delivery task's call is still
// busy. An event taken while no handler is set is dropped; the handler is read when the event is taken.
// Ending by the engine lets what waits drain and reports nothing. Destruction ends the stream and
// cancels delivery.
class DataChannelEventRelay {
public:
    using Handler = std::function<core::asio::awaitable<void>(DataChannelEngineEvent)>;

    // Delivery runs on `executor` (a strand of its own, or a test's context).
    DataChannelEventRelay(core::asio::any_io_executor executor, std::optional<std::size_t> maximumPendingEvents,
                          std::optional<std::uint64_t> maximumPendingBytes);
    ~DataChannelEventRelay();
    DataChannelEventRelay(const DataChannelEventRelay&) = delete;
    DataChannelEventRelay& operator=(const DataChannelEventRelay&) = delete;

    // Any thread; replaces the handler for every event taken from now on.
    void setHandler(Handler handler);
    // Any thread; never throws and never waits for the handler.
    void emit(DataChannelEngineEvent event) noexcept;
    // The engine's close: no more events are accepted, no state(failed) follows.
    void end();

private:
    struct State;
    static core::asio::awaitable<void> deliver(std::shared_ptr<State> state);
    static core::asio::awaitable<void> notifyFailure(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    core::TaskGroup tasks_;  // the delivery task and the failure notice
};

}  // namespace lumorra::webrtc
