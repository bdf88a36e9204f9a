#pragma once

#include "LumorraCore/net/HttpClient.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lumorra::mackit {

// Asks the computer runtime whether it is up, connected and of the expected release.
class NativeHarnessRuntimeReadiness {
public:
    using TokenSource = std::function<std::optional<std::string>()>;
    // Sends one request; `url` holds only the path ("/health"), the transport knows where the runtime is.
    using Transport = std::function<boost::asio::awaitable<core::HttpResponse>(core::HttpRequest)>;

    static constexpr std::string_view releaseHeader = "X-Lumorra-Runtime-Release";
    static constexpr std::string_view tokenHeader = "X-Lumorra-Local-Token";

    NativeHarnessRuntimeReadiness(std::optional<std::string> expectedRelease, TokenSource token, TokenSource refresh,
                                  Transport perform);

    // Plain HTTP over the runtime's socket, `<home>/.lumorra/computer-harness/control.sock`.
    static Transport localSocketTransport(const std::filesystem::path& homeDirectory);

    // True only for a 2xx answer of "/v2/runtime" whose object has "ok" true, "protocolVersion" 2 and
    // "observation" "connected" (after a matching "/health" when a release is expected). Any other
    // answer or transport failure is false; only the caller's cancellation is thrown.
    boost::asio::awaitable<bool> check() const;

private:
    std::optional<std::string> expectedRelease_;
    TokenSource token_;
    TokenSource refresh_;
    Transport perform_;
};

}  // namespace lumorra::mackit
