#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lumorra::protocol {

// The moments at which the host considers a new cover picture.
enum class RemoteHostCoverEvent {
    bound,         // the host has just been bound
    sessionEnded,  // a remote session has just ended
    idleTick,      // a periodic tick while no session runs
};

// Shared rules for the small JPEG of a computer's desktop picture shown on its card.
struct RemoteHostCoverPolicy {
    static constexpr int maxEdge = 1280;
    // 96,000 bytes, not 96 KiB.
    static constexpr std::size_t maxBytes = 96000;
    static constexpr std::array<std::uint8_t, 3> jpegMagic{0xFF, 0xD8, 0xFF};

    // How the controller lays covers out; lengths in points.
    static constexpr bool statusBadgeOverlaysCard = true;
    static constexpr double statusBadgeInset = 20;
    static constexpr double listCornerRadius = 12;
    static constexpr double listHeroHeight = 176;
    static constexpr bool homeUsesLeadingThumb = true;
    static constexpr double homeThumbWidth = 112;
    static constexpr double homeThumbHeight = 100;
    static constexpr double compactRowHeight = 50;
    static constexpr bool homePlaceholderUsesAccentRed = false;

    // 3 to maxBytes bytes that begin with the JPEG magic; nothing else is inspected.
    static bool isAcceptableJpeg(std::span<const std::uint8_t> bytes) noexcept;

    // Never without a current fingerprint or at the end of a session (the desktop picture has not
    // changed for it); otherwise when nothing was uploaded yet or the fingerprint changed.
    static bool shouldCapture(RemoteHostCoverEvent event, std::optional<std::string_view> lastUploadedFingerprint,
                              std::optional<std::string_view> currentFingerprint) noexcept;

    // Whether the controller downloads the cover again: only when the control plane reports one and it
    // differs from the cached one (or nothing is cached).
    static bool shouldFetchCover(std::optional<std::string_view> cachedSha,
                                 std::optional<std::string_view> remoteSha) noexcept;

    // The card whose cover the home screen shows: the first connectable one, else the first card;
    // none for no cards.
    static std::optional<std::size_t> preferredHomeCoverIndex(const std::vector<bool>& connectable) noexcept;
};

}  // namespace lumorra::protocol
