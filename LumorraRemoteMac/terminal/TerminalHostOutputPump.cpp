#include "terminal/TerminalHostOutputPump.h"

#include "LumorraCore/async/Cancellation.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireError.h"

#include <string>
#include <utility>

namespace lumorra::host {

namespace {

using protocol::TerminalWireCodec;
using protocol::TerminalWireError;
using protocol::TerminalWireFault;

}  // namespace

TerminalHostOutputPump::TerminalHostOutputPump(std::shared_ptr<webrtc::DataChannelEngine> engine,
                                               FailureHandler onFailure, core::asio::any_io_executor pool,
                                               core::Clock& clock)
    : Actor(std::move(pool)),
      engine_(std::move(engine)),
      onFailure_(std::move(onFailure)),
      clock_(&clock),
      drains_(strand()) {}

TerminalHostOutputPump::~TerminalHostOutputPump() = default;

void TerminalHostOutputPump::enqueue(Bytes bytes, std::string_view label) {
    if (closed_) throw TerminalWireError(TerminalWireFault::closed, "the output pump is closed");
    const bool control = label == TerminalWireCodec::control;
    Queue& q = queue(control);
    const std::size_t messageLimit = control ? controlMessageLimit : outputMessageLimit;
    const std::size_t byteLimit = control ? controlByteLimit : outputByteLimit;
    if (q.messages.size() >= messageLimit || q.bytes + bytes.size() > byteLimit) {
        throw TerminalWireError(TerminalWireFault::backpressure, control ? "the control queue is full"
                                                                         : "the output queue is full");
    }
    q.bytes += bytes.size();
    q.messages.push_back(std::move(bytes));
    if (!q.draining) {
        q.draining = true;
        drains_.spawn([weak = weak_from_this(), control] { return drain(weak, control); });
    }
}

void TerminalHostOutputPump::clear(Queue& q) noexcept {
    q.messages.clear();
    q.bytes = 0;
}

void TerminalHostOutputPump::discardOutput() {
    ++outputRevision_;
    clear(output_);
}

void TerminalHostOutputPump::close() {
    if (closed_) return;
    closed_ = true;
    drains_.cancel();
    clear(control_);
    clear(output_);
    ++outputRevision_;
}

void TerminalHostOutputPump::fail(std::exception_ptr error) {
    close();
    if (onFailure_) onFailure_(std::move(error));
}

// Every step between waits runs on the strand with the pump locked; no wait holds it, so a pump its
// transport let go ends its drains at their next step.
core::asio::awaitable<void> TerminalHostOutputPump::drain(std::weak_ptr<TerminalHostOutputPump> weak, bool control) {
    std::shared_ptr<webrtc::DataChannelEngine> engine;
    core::Clock* clock = nullptr;
    if (auto pump = weak.lock()) {
        engine = pump->engine_;
        clock = pump->clock_;
    } else {
        co_return;
    }
    const std::string label(control ? TerminalWireCodec::control : TerminalWireCodec::output);
    const core::Timer timer(*clock, core::TimeBase::uptime);
    core::UptimePoint mark = clock->uptime();

    for (;;) {
        const bool cancelled = co_await core::isCancelled();
        std::size_t size = 0;
        std::uint64_t revision = 0;
        {
            auto pump = weak.lock();
            if (!pump) co_return;
            Queue& q = pump->queue(control);
            if (pump->closed_ || cancelled || q.messages.empty()) {
                q.draining = false;
                co_return;
            }
            size = q.messages.front().size();
            revision = pump->outputRevision_;
        }

        std::uint64_t buffered = 0;
        std::exception_ptr failure;
        try {
            auto asking = engine->bufferedAmount(label);
            buffered = co_await std::move(asking);
        } catch (...) {
            failure = std::current_exception();
        }

        Bytes message;
        bool hold = false;
        {
            auto pump = weak.lock();
            if (!pump) co_return;
            Queue& q = pump->queue(control);
            if (pump->closed_) {
                q.draining = false;
                co_return;
            }
            if (failure) {
                q.draining = false;
                pump->fail(failure);
                co_return;
            }
            if (!control && pump->outputRevision_ != revision) continue;  // the head was discarded
            if (buffered + size > highWaterMark) {
                if (clock->uptime() - mark >= stallLimit) {
                    q.draining = false;
                    pump->fail(std::make_exception_ptr(
                        TerminalWireError(TerminalWireFault::backpressure, "the channel took nothing for 10 s")));
                    co_return;
                }
                hold = true;
            } else {
                message = std::move(q.messages.front());
                q.messages.pop_front();
                q.bytes -= message.size();
            }
        }

        try {
            if (hold) {
                auto pause = timer.wait(recheckInterval);
                co_await std::move(pause);
            } else {
                auto sending = engine->send(std::move(message), label);
                co_await std::move(sending);
                mark = clock->uptime();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            auto pump = weak.lock();
            if (!pump) co_return;
            pump->queue(control).draining = false;
            // A pump closed by its owner reports nothing: the wait or send failed because of that close.
            if (!pump->closed_) pump->fail(failure);
            co_return;
        }
    }
}

}  // namespace lumorra::host
