#pragma once

#include "LumorraRemoteMac/controlplane/HostSessionSignalCredentials.h"

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/errors/Error.h"
#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {

// When a session's TURN credentials run out, whether to fetch fresh signalling credentials before
// an ICE restart, and that fetch held to a time limit.
struct HostIceCredentialRefresh {
    HostIceCredentialRefresh() = delete;

    class Failure : public core::Error {
    public:
        enum class Kind { timedOut };

        // The refresh did not finish within its time limit.
        static Failure timedOut() { return Failure(Kind::timedOut, "timedOut"); }

        Kind kind() const noexcept { return kind_; }
        std::string typeName() const override { return "HostIceCredentialRefresh.Failure"; }
        bool operator==(const Failure& other) const noexcept { return kind_ == other.kind_; }

    private:
        Failure(Kind kind, std::string code) : core::Error(std::move(code)), kind_(kind) {}
        Kind kind_;
    };

    using Operation = std::function<core::asio::awaitable<HostSessionSignalCredentials>()>;

    // The earliest expiry (Unix seconds) among the TURN servers whose user name starts with a
    // time stamp ("<seconds>:<name>"); none when no server gives one.
    static std::optional<std::int64_t> turnCredentialsExpireAt(const std::vector<protocol::RemoteICEServer>& servers);

    // True without a known expiry, or when it is less than `margin` seconds away (or past).
    static bool shouldRefreshBeforeRestart(std::optional<std::int64_t> expiresAt, std::int64_t now,
                                           std::int64_t margin);

    // Runs `operation` against a wait of `timeout` on the clock's continuous time: the first outcome
    // wins and the other side is cancelled and has ended before this returns. Throws
    // Failure::timedOut(), the operation's error, or the cancellation error when the caller is (or
    // becomes) cancelled: a cancelled caller starts nothing, and a value that comes back after a
    // cancellation is dropped.
    static core::asio::awaitable<HostSessionSignalCredentials> run(core::Duration timeout, Operation operation,
                                                                   core::Clock& clock = core::defaultClock());
};

}  // namespace lumorra::host
