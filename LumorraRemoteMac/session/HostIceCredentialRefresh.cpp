/*
 * Works out when TURN credentials expire, decides whether they need renewing before a restart, and
 * runs an operation that yields new ones under a time limit. The expiry is read from the number
 * that leads a server's user name, and the earliest one counts. run races the operation against a
 * timer, and a cancelled caller takes precedence over both a result and a failure. Nothing is
 * shared between calls.
 */
#include "LumorraRemoteMac/session/HostIceCredentialRefresh.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/async/Timer.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <charconv>
#include <exception>
#include <string_view>
#include <system_error>

namespace lumorra::host {

namespace asio = core::asio;
using Credentials = HostSessionSignalCredentials;

namespace {

// An optional "+" or "-", then at least one ASCII digit and nothing else, within int64.
std::optional<std::int64_t> parseSignedDecimal(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // from_chars takes a leading "-" but not "+".
    const std::string_view number = text.front() == '+' ? digits : text;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

// The first non-empty piece of the user name split at ":".
std::optional<std::string_view> firstPiece(std::string_view username) {
    // Empty pieces are skipped, so "::1700000000:bob" gives "1700000000"; a name made only of
    // colons gives nothing.
    while (!username.empty()) {
        const auto colon = username.find(':');
        const auto piece = username.substr(0, colon);
        if (!piece.empty()) return piece;
        if (colon == std::string_view::npos) break;
        username.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// One URL starting with "turn", which includes "turns:", is enough. The user name "1700000000:u"
// yields 1700000000, while "u:1700000000" yields nothing because only the first piece is tried.
std::optional<std::int64_t> expiryOf(const protocol::RemoteICEServer& server) {
    if (server.urls.empty()) return std::nullopt;
    const bool turn = std::any_of(server.urls.begin(), server.urls.end(),
                                  [](const std::string& url) { return std::string_view(url).starts_with("turn"); });
    if (!turn || !server.username) return std::nullopt;
    const auto piece = firstPiece(*server.username);
    if (!piece) return std::nullopt;
    return parseSignedDecimal(*piece);
}

asio::awaitable<bool> callerCancelled() {
    // Reads the state without throwing, so callers choose when to report the cancellation.
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

asio::awaitable<Credentials> operationChild(HostIceCredentialRefresh::Operation operation) {
    auto value = co_await operation();
    // An operation that finishes in spite of its cancellation still counts as cancelled.
    const bool cancelled = co_await callerCancelled();
    if (cancelled) std::rethrow_exception(core::cancellationError());
    co_return value;
}

asio::awaitable<Credentials> timerChild(core::Duration timeout, core::Clock& clock) {
    // This side of the race has no value to give: it ends by throwing, either timedOut or the
    // error of its interrupted sleep.
    co_await core::sleep(clock, timeout, core::TimeBase::continuous);
    throw HostIceCredentialRefresh::Failure::timedOut();
}

}  // namespace

std::optional<std::int64_t> HostIceCredentialRefresh::turnCredentialsExpireAt(
    const std::vector<protocol::RemoteICEServer>& servers) {
    std::optional<std::int64_t> earliest;
    for (const auto& server : servers) {
        const auto expiry = expiryOf(server);
        // Servers without a readable expiry are passed over, so the result is empty only when none
        // has one.
        if (expiry && (!earliest || *expiry < *earliest)) earliest = expiry;
    }
    return earliest;
}

bool HostIceCredentialRefresh::shouldRefreshBeforeRestart(std::optional<std::int64_t> expiresAt, std::int64_t now,
                                                          std::int64_t margin) {
    // An unknown expiry counts as due.
    if (!expiresAt) return true;
    // Expiries come from outside and may sit anywhere in the 64-bit range: a difference beyond it
    // is far past or far ahead, never a crash.
    std::int64_t difference = 0;
    // Overflow needs operands of opposite sign, so comparing them settles it: a hugely negative
    // expiry with a positive now is due.
    if (__builtin_sub_overflow(*expiresAt, now, &difference)) return *expiresAt < now;
    // With now 1000 and margin 60, an expiry of 1059 is due (59 < 60) and 1060 is not; an expiry
    // of 900 gives -100 and is due.
    return difference < margin;
}

asio::awaitable<Credentials> HostIceCredentialRefresh::run(core::Duration timeout, Operation operation,
                                                           core::Clock& clock) {
    // Checked before the race, so a caller already cancelled never starts the operation.
    const bool cancelledBefore = co_await callerCancelled();
    if (cancelledBefore) std::rethrow_exception(core::cancellationError());
    std::exception_ptr failure;
    std::optional<Credentials> value;
    try {
        auto raced = core::race(operationChild(std::move(operation)), timerChild(timeout, clock));
        value = co_await std::move(raced);
    } catch (...) {
        // Kept for later because a handler cannot co_await, and the caller's cancellation has to
        // be checked before this failure is reported.
        failure = std::current_exception();
    }
    const bool cancelledAfter = co_await callerCancelled();
    if (cancelledAfter) std::rethrow_exception(core::cancellationError());
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*value);
}

}  // namespace lumorra::host
