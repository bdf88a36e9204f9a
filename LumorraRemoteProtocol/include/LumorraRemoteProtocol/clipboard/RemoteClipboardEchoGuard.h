#pragma once

#include <optional>
#include <string>

namespace lumorra::protocol {

// Keeps a payload that just crossed the channel, in either direction, from being sent straight back,
// and a clipboard that has not really changed from being sent again. Digests in their 64-character
// lower-case form.
struct RemoteClipboardEchoGuard {
    // The last payload that crossed the channel.
    std::optional<std::string> syncedDigest;
    // The last local clipboard state this side has seen.
    std::optional<std::string> observedDigest;

    explicit RemoteClipboardEchoGuard(std::optional<std::string> baseline = std::nullopt)
        : observedDigest(std::move(baseline)) {}

    // False when the digest was already observed or just synced; records it as observed either way.
    bool shouldSendObserved(const std::string& digest);
    void noteObserved(std::optional<std::string> digest) { observedDigest = std::move(digest); }
    void noteSynced(const std::string& digest) { syncedDigest = observedDigest = digest; }

    bool operator==(const RemoteClipboardEchoGuard&) const = default;
};

}  // namespace lumorra::protocol
