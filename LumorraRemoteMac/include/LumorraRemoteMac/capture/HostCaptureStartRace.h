#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Promise.h"

#include <exception>
#include <mutex>
#include <optional>
#include <variant>

namespace lumorra::host {

// The race of one stream start: its start call returning against its first sample arriving.
// Whichever comes first settles the start; the loser is classified afterwards. The sample comes from
// the delivery queue, the completion from a platform thread and the one wait() from the capture's
// executor, so every operation is atomic under one lock, and the waiter is resumed after it is
// released.
class HostCaptureStartRace {
public:
    enum class Outcome {
        startReturned,  // the start call succeeded before any sample
        firstSample,    // a sample arrived before the start call returned
    };

    struct StartCompletion {
        enum class Kind {
            failedLate,     // the call failed after a first sample had settled the race (`error` is set)
            settled,        // the call settled the race itself, with success or its error
            confirmedLate,  // the call succeeded after a first sample had settled the race
            ignored,        // a completion had already been recorded
        };
        Kind kind = Kind::ignored;
        std::exception_ptr error;

        bool operator==(const StartCompletion&) const = default;
    };

    // True exactly when this call settled the race with `firstSample`.
    bool recordFirstSample();
    // `error` is the start call's error, null for success.
    StartCompletion recordStartCompletion(std::exception_ptr error);
    // The outcome once settled, or the start call's error when a failed start settled the race. One
    // waiter per race; a wait after settling answers at once.
    core::asio::awaitable<Outcome> wait();

private:
    std::mutex lock_;
    std::optional<std::variant<Outcome, std::exception_ptr>> outcome_;
    bool sampleSeen_ = false;
    bool startSettled_ = false;
    core::Promise<Outcome> waiter_;
};

}  // namespace lumorra::host
