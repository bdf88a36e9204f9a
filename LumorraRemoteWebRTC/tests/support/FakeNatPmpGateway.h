/*
 * Answers a NAT-PMP client in memory, without a socket. The client is given the function from
 * exchange(); each request passes through one coroutine that records it, waits if it is a slow
 * deletion, and then fails, stays silent or builds a reply from the public fields. A test sets
 * those fields before the request is made and reads the recorded requests afterwards.
 */
#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/errors/PosixError.h"
#include "LumorraCore/testing/ManualClock.h"
#include "nat/RemoteNatPmpClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::webrtc::testing {

using Bytes = std::vector<std::uint8_t>;
using lumorra::testing::ManualClock;

// Network byte order, high byte first: 61000 (0xEE48) becomes EE 48.
inline void put16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// Twelve bytes: version 0, the request's opcode 0 plus 128, the result code, four bytes of gateway
// uptime and the address. inet_pton already leaves the address in network order, so its bytes are
// copied as they lie.
inline Bytes addressResponse(const std::string& address, std::uint16_t result = 0) {
    Bytes out{0, 128};
    put16(out, result);
    out.insert(out.end(), {0, 0, 0, 1});
    in_addr parsed{};
    EXPECT_EQ(::inet_pton(AF_INET, address.c_str(), &parsed), 1);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&parsed.s_addr);
    out.insert(out.end(), bytes, bytes + 4);
    return out;
}

// Sixteen bytes, with the lifetime written as two 16-bit halves: 120 ends the message as 00 00 00
// 78.
inline Bytes mapResponse(std::uint16_t internal, std::uint16_t external, std::uint32_t lifetime, std::uint16_t result = 0) {
    Bytes out{0, 129};
    put16(out, result);
    out.insert(out.end(), {0, 0, 0, 1});
    put16(out, internal);
    put16(out, external);
    put16(out, static_cast<std::uint16_t>(lifetime >> 16));
    put16(out, static_cast<std::uint16_t>(lifetime));
    return out;
}

// A gateway stand-in behind the client's exchange: it keeps every request and answers at once, the
// way the test sets it up. Deletions (lifetime 0) may take a while on the manual clock.
class FakeNatPmpGateway {
public:
    enum class Mode { answer, silent, fail };
    struct Request {
        Bytes bytes;
        std::string gateway;
    };

    explicit FakeNatPmpGateway(ManualClock& clock) : clock_(&clock) {}

    RemoteNatPmpClient::Exchange exchange() {
        // The function keeps a bare pointer to this object, so the gateway must outlive the client
        // that holds it.
        return [this](Bytes request, std::string gateway) { return answer(this, std::move(request), std::move(gateway)); };
    }

    static bool isDeletion(const Bytes& request) {
        // A mapping request has 12 bytes and its lifetime in the last four; the size check comes
        // first and keeps the indexes in range.
        return request.size() == 12 && request[8] == 0 && request[9] == 0 && request[10] == 0 && request[11] == 0;
    }
    std::size_t deletions() const {
        return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [](const Request& r) {
            return isDeletion(r.bytes);
        }));
    }

    std::vector<Request> requests;
    Mode mode = Mode::answer;
    std::string publicAddress = "203.0.113.7";
    std::uint16_t externalPort = 61000;
    std::uint32_t lifetime = 120;
    // Replaces the normal answer when set.
    std::function<std::optional<Bytes>(const Bytes&)> reply;
    core::Duration deletionTime{0};

private:
    // A static coroutine with its arguments by value: they live in its frame and so survive the
    // wait below.
    static core::asio::awaitable<std::optional<Bytes>> answer(FakeNatPmpGateway* self, Bytes request, std::string gateway) {
        // Recorded before any wait or failure, so unanswered requests count too.
        self->requests.push_back({request, gateway});
        if (isDeletion(request) && self->deletionTime > core::Duration::zero())
            co_await core::sleep(*self->clock_, self->deletionTime);
        if (self->mode == Mode::fail) throw core::PosixError(EHOSTUNREACH, "sendto");
        if (self->mode == Mode::silent) co_return std::nullopt;
        // A custom reply comes after the modes, so fail and silent win over it.
        if (self->reply) co_return self->reply(request);
        if (request.size() == 2) co_return addressResponse(self->publicAddress);
        // The internal port is echoed from bytes 4 and 5: 0x13 0x88 gives 5000.
        const auto internal = static_cast<std::uint16_t>(request[4] << 8 | request[5]);
        co_return mapResponse(internal, self->externalPort, self->lifetime);
    }

    ManualClock* clock_;
};

}  // namespace lumorra::webrtc::testing
