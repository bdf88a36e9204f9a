#include "LumorraMacKit/tunnel/SystemTunnelHTTPProbe.h"

#include "LumorraMacKit/tunnel/TunnelHTTPError.h"

#include "LumorraCore/net/HttpClient.h"
#include "LumorraCore/net/URLError.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <cmath>
#include <limits>

namespace lumorra::mackit {
namespace {

using Kind = TunnelHTTPErrorKind;

constexpr double kSessionLimitSeconds = 30;

core::HttpClient::Options clientOptions(core::Clock* clock) {
    core::HttpClient::Options options;
    options.network.clock = clock;
    options.timeout = std::chrono::seconds(30);
    return options;
}

// The request's own limit within the client's 30 s; a limit that is not a positive number leaves the 30 s.
core::Duration exchangeLimit(double seconds) {
    if (!(seconds > 0) || seconds > kSessionLimitSeconds) seconds = kSessionLimitSeconds;
    return std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(seconds));
}

struct Exchange {
    std::vector<std::uint8_t> body;
    bool answered = false;  // the head arrived: what fails from now on failed while the body streamed
};

core::asio::awaitable<TunnelHTTPResponse> probe(std::shared_ptr<core::HttpClient> client, std::size_t cap,
                                                std::string url, std::optional<std::string> bearerToken,
                                                double timeoutSeconds) {
    core::HttpRequest request;
    request.method = "GET";
    request.url = std::move(url);
    request.timeout = exchangeLimit(timeoutSeconds);
    // The cap is kept by the body handler below, one byte past it at most.
    request.maxResponseBytes = std::numeric_limits<std::size_t>::max();
    if (bearerToken) request.headers.emplace_back("Authorization", "Bearer " + *bearerToken);

    auto exchange = std::make_shared<Exchange>();
    core::HttpBodyStream stream;
    stream.head = [exchange](const core::HttpResponse&) { exchange->answered = true; };
    stream.body = [exchange, cap](std::span<const std::uint8_t> piece) {
        if (piece.size() > cap - exchange->body.size()) throw TunnelHTTPError(Kind::tooLarge);
        exchange->body.insert(exchange->body.end(), piece.begin(), piece.end());
    };
    try {
        core::HttpResponse head = co_await client->send(std::move(request), std::move(stream));
        co_return TunnelHTTPResponse{head.status, std::move(exchange->body)};
    } catch (const TunnelHTTPError&) {
        throw;
    } catch (const core::URLError& error) {
        if (exchange->answered) throw TunnelHTTPError(Kind::unreachable, error.code());
        switch (error.urlCode()) {
            case core::URLErrorCode::timedOut: throw TunnelHTTPError(Kind::timedOut);
            case core::URLErrorCode::badServerResponse:
            case core::URLErrorCode::cannotParseResponse: throw TunnelHTTPError(Kind::invalidResponse, error.code());
            default: throw TunnelHTTPError(Kind::unreachable, error.code());
        }
    } catch (const boost::system::system_error& error) {
        // A probe cancelled before its answer counts as one that ran out of time.
        if (!exchange->answered && error.code() == boost::asio::error::operation_aborted) {
            throw TunnelHTTPError(Kind::timedOut);
        }
        throw TunnelHTTPError(Kind::unreachable, error.code().message());
    } catch (const std::exception& error) {
        throw TunnelHTTPError(Kind::unreachable, error.what());
    }
}

}  // namespace

SystemTunnelHTTPProbe::SystemTunnelHTTPProbe(std::int64_t maximumBodyBytes, core::Clock* clock)
    : maximumBodyBytes_(maximumBodyBytes), client_(std::make_shared<core::HttpClient>(clientOptions(clock))) {}

// The client is shared with the request, so a probe may end after this object.
core::asio::awaitable<TunnelHTTPResponse> SystemTunnelHTTPProbe::get(std::string url,
                                                                     std::optional<std::string> bearerToken,
                                                                     double timeoutSeconds) const {
    const auto cap = static_cast<std::size_t>(maximumBodyBytes_ < 0 ? 0 : maximumBodyBytes_);
    return probe(client_, cap, std::move(url), std::move(bearerToken), timeoutSeconds);
}

}  // namespace lumorra::mackit
