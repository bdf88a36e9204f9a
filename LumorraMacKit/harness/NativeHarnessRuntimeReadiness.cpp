#include "LumorraMacKit/harness/NativeHarnessRuntimeReadiness.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/json/StrictJson.h"

#include <chrono>
#include <memory>

namespace lumorra::mackit {

namespace {

bool isReadyAnswer(const core::HttpResponse& response) {
    if (response.status < 200 || response.status > 299) return false;
    try {
        const nlohmann::json body = core::parseStrictJson(std::span<const std::uint8_t>(response.body));
        if (!body.is_object()) return false;
        const auto ok = body.find("ok"), version = body.find("protocolVersion"), observation = body.find("observation");
        return ok != body.end() && ok->is_boolean() && ok->get<bool>() && version != body.end() &&
               version->is_number() && version->get<double>() == 2.0 && observation != body.end() &&
               observation->is_string() && observation->get_ref<const std::string&>() == "connected";
    } catch (const std::exception&) {
        return false;
    }
}

bool isAuthenticationRefusal(int status) { return status == 401 || status == 403; }

}  // namespace

NativeHarnessRuntimeReadiness::NativeHarnessRuntimeReadiness(std::optional<std::string> expectedRelease,
                                                             TokenSource token, TokenSource refresh, Transport perform)
    : expectedRelease_(std::move(expectedRelease)),
      token_(std::move(token)),
      refresh_(std::move(refresh)),
      perform_(std::move(perform)) {}

NativeHarnessRuntimeReadiness::Transport NativeHarnessRuntimeReadiness::localSocketTransport(
    const std::filesystem::path& homeDirectory) {
    auto client = std::make_shared<core::HttpClient>(core::HttpClient::Options{});
    const std::string socket = (homeDirectory / ".lumorra" / "computer-harness" / "control.sock").string();
    return [client, socket](core::HttpRequest request) -> boost::asio::awaitable<core::HttpResponse> {
        request.url = "http://localhost" + request.url;
        request.unixSocketPath = socket;
        co_return co_await client->send(std::move(request));
    };
}

boost::asio::awaitable<bool> NativeHarnessRuntimeReadiness::check() const {
    try {
        if (expectedRelease_) {
            core::HttpRequest health;
            health.url = "/health";
            health.headers.emplace_back(releaseHeader, *expectedRelease_);
            health.timeout = std::chrono::seconds(3);
            const core::HttpResponse answer = co_await perform_(std::move(health));
            if (answer.status != 200 || expectedRelease_->size() != 64 ||
                answer.header(releaseHeader) != expectedRelease_) {
                co_return false;
            }
        }
        std::optional<std::string> token = token_ ? token_() : std::nullopt;
        for (int attempt = 0;; ++attempt) {
            core::HttpRequest runtime;
            runtime.url = "/v2/runtime";
            if (expectedRelease_) runtime.headers.emplace_back(releaseHeader, *expectedRelease_);
            if (token && !token->empty()) runtime.headers.emplace_back(tokenHeader, *token);
            const core::HttpResponse answer = co_await perform_(std::move(runtime));
            if (attempt == 0 && isAuthenticationRefusal(answer.status)) {
                token = refresh_ ? refresh_() : std::nullopt;
                continue;
            }
            co_return isReadyAnswer(answer);
        }
    } catch (const std::exception& e) {
        if (core::isCancellation(e)) throw;
    }
    co_return false;
}

}  // namespace lumorra::mackit
