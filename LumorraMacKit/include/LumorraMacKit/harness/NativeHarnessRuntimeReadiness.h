#pragma once

#include "LumorraMacKit/harness/ComputerHarnessLocalAuthRetry.h"
#include "LumorraMacKit/harness/LumorraComputerUnixHTTP.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit {

// Asks the computer runtime whether it is up, connected and of the expected release.
class NativeHarnessRuntimeReadiness {
public:
    using TokenSource = std::function<std::optional<std::string>()>;
    using Refresh = ComputerHarnessLocalAuthRetry::Refresh;
    struct Answer {
        std::vector<std::uint8_t> body;
        ComputerUnixHTTPResponse response;
    };
    // Sends one request to the runtime; fails with LumorraAgentTransportError or the cancellation.
    using Perform = std::function<boost::asio::awaitable<Answer>(ComputerUnixHTTPRequest)>;
    using HomeDirectory = std::function<std::filesystem::path()>;

    static constexpr std::string_view releaseHeader = "X-Lumorra-Runtime-Release";
    static constexpr std::string_view tokenHeader = "X-Lumorra-Local-Token";

    // Absent operations take the process's local token source and performOverSocket().
    explicit NativeHarnessRuntimeReadiness(std::optional<std::string> expectedRelease, TokenSource token = {},
                                           Refresh refresh = {}, Perform perform = {});

    // Over `<home>/.lumorra/computer-harness/control.sock`, the path built anew for every request
    // (the current user's home by default).
    static Perform performOverSocket(HomeDirectory home = {});

    // True only for a 2xx answer of "/v2/runtime" whose object has "ok" true, "protocolVersion" 2 and
    // "observation" "connected" (after a "/health" 200 that echoes a 64-character expected release,
    // when one is expected). Everything else, the caller's cancellation included, is false.
    boost::asio::awaitable<bool> check() const;

private:
    std::optional<std::string> expectedRelease_;
    TokenSource token_;
    Refresh refresh_;
    Perform perform_;
};

}  // namespace lumorra::mackit
