#pragma once

#include <functional>
#include <optional>
#include <string>

namespace lumorra::mackit {

// The one retry after the runtime answered 401: with a token that was sent, and only for a fresh one.
struct ComputerHarnessLocalAuthRetry {
    ComputerHarnessLocalAuthRetry() = delete;

    // The rejected token to a fresh one, or none.
    using Refresh = std::function<std::optional<std::string>(const std::string& rejected)>;

    // After `status`, the token to send again: only after 401, for a non-empty sent token, when `refresh`
    // gives a non-empty token other than it. `refresh` is not called otherwise.
    static std::optional<std::string> retryToken(int status, const std::optional<std::string>& sent,
                                                 const Refresh& refresh);

    // `send(token)`, and once more with the fresh token retryToken gives; never more than one retry. A
    // failure of `send` passes on. `Send` returns (result, HTTP status).
    template <class Send>
    static auto perform(const std::optional<std::string>& token, const Refresh& refresh, Send&& send) {
        auto first = send(token);
        if (const std::optional<std::string> fresh = retryToken(first.second, token, refresh)) {
            return send(std::optional<std::string>(*fresh)).first;
        }
        return first.first;
    }
};

}  // namespace lumorra::mackit
