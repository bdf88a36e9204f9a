#pragma once

#include <cstdint>
#include <optional>

namespace lumorra::protocol {

// Whether the current frame must be submitted for presentation again because it has not been shown:
// at most three submissions of one version, at least 0.1 s apart; a new version at once.
class RemotePresentationRetry {
public:
    static constexpr std::int64_t maximumSubmissions = 3;
    static constexpr double minimumInterval = 0.1;  // seconds between submissions of one version

    // False for a negative or non-finite time.
    bool needsSubmission(std::uint64_t version, double at) const noexcept;
    // Ignored for a negative or non-finite time.
    void submitted(std::uint64_t version, double at) noexcept;
    // Keeps the highest version known to be presented.
    void presented(std::uint64_t version) noexcept;

    const std::optional<std::uint64_t>& version() const noexcept { return version_; }
    std::int64_t submissions() const noexcept { return submissions_; }
    const std::optional<std::uint64_t>& presentedVersion() const noexcept { return presentedVersion_; }

    bool operator==(const RemotePresentationRetry&) const = default;

private:
    std::optional<std::uint64_t> version_;
    double submittedAt_ = 0;
    std::int64_t submissions_ = 0;
    std::optional<std::uint64_t> presentedVersion_;
};

}  // namespace lumorra::protocol
