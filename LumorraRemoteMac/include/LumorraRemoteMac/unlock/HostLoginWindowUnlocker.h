#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/crypto/SecretMemory.h"
#include "LumorraPlatform/capture/WindowServer.h"
#include "LumorraPlatform/input/InputEventSink.h"
#include "LumorraRemoteMac/unlock/HostLoginWindowUnlocking.h"

#include <memory>
#include <memory_resource>

namespace lumorra::host {

// Types the password into the login window's process only: command-A and delete clear the field, the
// text goes as Unicode keyboard events of at most 20 UTF-16 units, then Return; then it watches the
// session's lock for up to 8 s (80 waits of 100 ms on continuous time). Its events come from no event
// source and carry no mark, and none goes to the system's event stream. It never answers
// credentialRejected: a wrong password shows as timedOut.
//
// Where the system has no login-window process (Linux: an X screen locker is no login window and is
// never typed into), it answers unavailable before anything is posted.
class HostLoginWindowUnlocker final : public HostLoginWindowUnlocking {
public:
    static constexpr std::size_t maxSecretBytes = 4096;
    static constexpr std::uint64_t commandMask = 0x100000;
    static constexpr int lockChecks = 80;

    struct Services {
        std::shared_ptr<platform::InputEventSink> sink;
        std::shared_ptr<platform::WindowServer> windowServer;  // its calls run on `blocking`
        core::asio::any_io_executor blocking;
        core::Clock* clock = &core::defaultClock();
        // Where the copies of the password live; they are wiped before this memory gets them back.
        std::pmr::memory_resource* secretUpstream = std::pmr::new_delete_resource();
    };

    explicit HostLoginWindowUnlocker(Services services);

    core::asio::awaitable<HostAutoUnlockAttempt> attempt(std::span<const std::uint8_t> secret) override;

private:
    core::asio::awaitable<HostAutoUnlockAttempt> type(std::span<const std::uint8_t> secret);
    core::asio::awaitable<bool> isLocked() const;

    Services services_;
};

}  // namespace lumorra::host
