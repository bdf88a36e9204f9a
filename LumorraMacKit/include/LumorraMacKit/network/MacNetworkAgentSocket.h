#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/errors/CaseError.h"
#include "LumorraPlatform/app/PeerIdentity.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace lumorra::mackit {

enum class MacNetworkAgentSocketFault {
    unavailable,    // no agent to reach, or no whole reply line from it
    invalidAnswer,  // a reply over the size cap, or one that is no JSON object
};

// code() "MacNetworkAgentSocketError.<case>"; equal when the cases are.
class MacNetworkAgentSocketError : public core::CaseError<MacNetworkAgentSocketError, MacNetworkAgentSocketFault> {
public:
    using Kind = MacNetworkAgentSocketFault;
    static constexpr std::string_view kTypeName = "MacNetworkAgentSocketError";
    static std::string_view caseName(Kind kind) noexcept;

    static MacNetworkAgentSocketError unavailable() { return MacNetworkAgentSocketError(Kind::unavailable); }
    static MacNetworkAgentSocketError invalidAnswer() { return MacNetworkAgentSocketError(Kind::invalidAnswer); }

    friend bool operator==(const MacNetworkAgentSocketError& a, const MacNetworkAgentSocketError& b) {
        return a.kind() == b.kind();
    }

private:
    explicit MacNetworkAgentSocketError(Kind kind) : CaseError(kind, std::string()) {}
};

// One request to the running network agent and its reply.
class MacNetworkAgentSocket {
public:
    virtual ~MacNetworkAgentSocket() = default;
    virtual core::asio::awaitable<nlohmann::json> request(nlohmann::json body) = 0;
};

// The client of the agent's Unix socket: one connection per exchange, one compact JSON line out, the first
// line back. Before a byte is sent both ends are checked as every local client checks them: the socket's
// folder must be this user's own folder (not a link, mode 0700) and the listening process this user's.
// The socket work runs on the blocking pool; the caller's context only waits.
class MacUnixNetworkAgentSocket final : public MacNetworkAgentSocket {
public:
    // The address holds 104 bytes with the terminating zero.
    static constexpr std::size_t maxPathBytes = 103;
    static constexpr std::size_t readBytes = 16'384;
    // Counted over everything received, the line feed and what follows it included.
    static constexpr std::size_t maxReplyBytes = 1'048'576;
    static constexpr std::chrono::seconds receiveTimeout{10};

    // `peers` tells who listens; none: the kernel's word (SO_PEERCRED).
    MacUnixNetworkAgentSocket(std::string path, core::asio::any_io_executor blocking,
                              std::shared_ptr<const platform::PeerIdentity> peers = nullptr);

    const std::string& path() const { return path_; }

    // A body the serialiser refuses throws its error; then MacNetworkAgentSocketError.
    core::asio::awaitable<nlohmann::json> request(nlohmann::json body) override;

    // Blocking: connects, writes the line and returns the reply line without its line feed.
    static std::string exchange(const std::string& path, std::string_view line,
                                const platform::PeerIdentity& peers = systemPeers(), uid_t self = thisUser());
    // A connected descriptor; unavailable when the path is too long, its folder is no private folder of `self`
    // (this user but in tests), nobody listens, or the listener is another user's.
    static int dial(const std::string& path, const platform::PeerIdentity& peers = systemPeers(),
                    uid_t self = thisUser());
    static void writeAll(int fd, std::string_view data);
    // Up to readBytes; nothing at the end of the stream, on the time-out or another failure.
    static std::optional<std::string> readSome(int fd);

    static const platform::PeerIdentity& systemPeers();
    // The effective user.
    static uid_t thisUser();

private:
    std::string path_;
    core::asio::any_io_executor blocking_;
    std::shared_ptr<const platform::PeerIdentity> peers_;
};

}  // namespace lumorra::mackit
