/*
 * Answers whether the local harness runtime is up, of the expected release and connected. check()
 * first compares the release through /health when one is expected, then asks /v2/runtime with the
 * local token, repeating that request once if the token was rejected and a fresh one is at hand.
 * Requests go through the replaceable perform_, by default an HTTP exchange over the control
 * socket under the home directory. A standard exception on the way counts as not ready.
 */
#include "LumorraMacKit/harness/NativeHarnessRuntimeReadiness.h"

#include "LumorraCore/json/StrictJson.h"
#include "LumorraMacKit/harness/ComputerHarnessLocalTokenSource.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <chrono>
#include <utility>

namespace lumorra::mackit {

namespace {

// Applied by the exchange to its steps one by one, so a whole check may take longer than this.
constexpr auto requestTimeout = std::chrono::seconds(3);

// Ready takes a 2xx status and a JSON object with `ok` true, `protocolVersion` equal to 2 and
// `observation` "connected". The types count too: 2 and 2.0 pass, while the text "2" or an `ok` of
// 1 does not.
bool isReadyAnswer(const NativeHarnessRuntimeReadiness::Answer& answer) {
    if (answer.response.status < 200 || answer.response.status > 299) return false;
    try {
        const nlohmann::json body = core::parseStrictJson(std::span<const std::uint8_t>(answer.body));
        if (!body.is_object()) return false;
        const auto ok = body.find("ok"), version = body.find("protocolVersion"), observation = body.find("observation");
        return ok != body.end() && ok->is_boolean() && ok->get<bool>() && version != body.end() &&
               version->is_number() && version->get<double>() == 2.0 && observation != body.end() &&
               observation->is_string() && observation->get_ref<const std::string&>() == "connected";
    } catch (const std::exception&) {
        return false;
    }
}

ComputerUnixHTTPRequest getRequest(std::string path) {
    ComputerUnixHTTPRequest request;
    request.path = std::move(path);
    request.timeout = requestTimeout;
    return request;
}

}  // namespace

// An empty callable selects the default: the shared token source for `token` and `refresh`, the
// control socket for `perform`.
NativeHarnessRuntimeReadiness::NativeHarnessRuntimeReadiness(std::optional<std::string> expectedRelease,
                                                             TokenSource token, Refresh refresh, Perform perform)
    : expectedRelease_(std::move(expectedRelease)),
      token_(token ? std::move(token) : TokenSource([] { return ComputerHarnessLocalTokenSource::shared().token(); })),
      refresh_(refresh ? std::move(refresh) : Refresh([](const std::string& rejected) {
          return ComputerHarnessLocalTokenSource::shared().refreshAfterRejection(rejected);
      })),
      perform_(perform ? std::move(perform) : performOverSocket()) {}

NativeHarnessRuntimeReadiness::Perform NativeHarnessRuntimeReadiness::performOverSocket(HomeDirectory home) {
    if (!home) home = [] { return platform::PlatformPaths::fromEnvironment().home(); };
    // The captured `home` lives in the closure, not in the coroutine frame, so the Perform must
    // still exist when the awaited call runs.
    return [home](ComputerUnixHTTPRequest request) -> boost::asio::awaitable<Answer> {
        const std::string socket = (home() / ".lumorra" / "computer-harness" / "control.sock").string();
        // Read before the request is moved into the exchange.
        const core::Duration timeout = request.timeout;
        LumorraComputerUnixHTTP::Parsed parsed =
            co_await LumorraComputerUnixHTTP::exchange(socket, std::move(request), timeout, false);
        co_return Answer{std::move(parsed.body), std::move(parsed.response)};
    };
}

boost::asio::awaitable<bool> NativeHarnessRuntimeReadiness::check() const {
    try {
        if (expectedRelease_) {
            ComputerUnixHTTPRequest health = getRequest("/health");
            health.headers.emplace_back(releaseHeader, *expectedRelease_);
            const Answer answer = co_await perform_(std::move(health));
            // The runtime must echo the same release, and that release must have 64 characters: an
            // expected text of 40 fails even when echoed exactly.
            if (answer.response.status != 200 || expectedRelease_->size() != 64 ||
                answer.response.header(releaseHeader) != expectedRelease_) {
                co_return false;
            }
        }
        ComputerUnixHTTPRequest runtime = getRequest("/v2/runtime");
        if (expectedRelease_) runtime.headers.emplace_back(releaseHeader, *expectedRelease_);
        std::optional<std::string> sent = token_();
        // An empty token is treated as none, so no blank token header is sent.
        if (sent && sent->empty()) sent.reset();
        if (sent) runtime.headers.emplace_back(tokenHeader, *sent);
        // Copied before the move, as the first attempt consumes the request and a retry needs its
        // path and headers.
        ComputerUnixHTTPRequest again = runtime;
        Answer answer = co_await perform_(std::move(runtime));
        if (const std::optional<std::string> fresh =
                ComputerHarnessLocalAuthRetry::retryToken(answer.response.status, sent, refresh_)) {
            // The fresh token replaces the rejected one in place; appending it would send the
            // header twice.
            for (auto& [name, value] : again.headers) {
                if (name == tokenHeader) value = *fresh;
            }
            answer = co_await perform_(std::move(again));
        }
        co_return isReadyAnswer(answer);
    } catch (const std::exception&) {
        // Unreachable, broken, cancelled: not ready.
    }
    co_return false;
}

}  // namespace lumorra::mackit
