#pragma once

#include "LumorraCore/errors/CaseError.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lumorra::network {

enum class NetworkLocalFault {
    socket,        // a system call failed; errnoValue() says which error
    pathTooLong,   // the socket path does not fit a Unix socket address
    closed,        // a write on a connection that is closed
    writeStalled,  // the peer took no data within the write limit
};

// The error of the agent's local socket: code() "NetworkLocalError.<case>".
class NetworkLocalError : public core::CaseError<NetworkLocalError, NetworkLocalFault> {
public:
    using Kind = NetworkLocalFault;
    static constexpr std::string_view kTypeName = "NetworkLocalError";
    static std::string_view caseName(Kind kind) noexcept;

    static NetworkLocalError socket(int errnoValue) { return NetworkLocalError(Kind::socket, errnoValue); }
    static NetworkLocalError pathTooLong() { return NetworkLocalError(Kind::pathTooLong, 0); }
    static NetworkLocalError closed() { return NetworkLocalError(Kind::closed, 0); }
    static NetworkLocalError writeStalled() { return NetworkLocalError(Kind::writeStalled, 0); }

    int errnoValue() const noexcept { return errno_; }

    friend bool operator==(const NetworkLocalError& a, const NetworkLocalError& b) {
        return a.kind() == b.kind() && a.errno_ == b.errno_;
    }

private:
    NetworkLocalError(Kind kind, int errnoValue)
        : CaseError(kind, kind == Kind::socket ? std::to_string(errnoValue) : std::string()), errno_(errnoValue) {}

    int errno_;
};

}  // namespace lumorra::network
