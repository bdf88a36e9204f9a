#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumorra::protocol {

// Judges the clipboard after the Codex app's copy shortcut was pressed: the reply must be the first
// change after the press, carry a conversation link and stay unchanged for `stableSeconds`. A rejection
// is final.
class RemoteCodexClipboardReceipt {
public:
    struct Resolved {
        std::string sessionId;
        bool operator==(const Resolved&) const = default;
    };
    struct Waiting {
        bool operator==(const Waiting&) const = default;
    };
    struct Rejected {
        bool operator==(const Rejected&) const = default;
    };
    using Observation = std::variant<Resolved, Waiting, Rejected>;

    enum class Reason { revisionReverted, revisionJump, missingText, invalidLink, replyChanged };
    // "revision_reverted", "revision_jump", "missing_text", "invalid_link", "reply_changed".
    static std::string_view text(Reason reason) noexcept;

    static constexpr double stableSeconds = 0.1;

    // `initialRevision`: the pasteboard's change count before the shortcut was posted.
    explicit RemoteCodexClipboardReceipt(std::int64_t initialRevision) noexcept : initialRevision_(initialRevision) {}

    // `revision`: the change count now; `text`: the board's plain text (none when there is none or the
    // count has not moved); `elapsed`: seconds since the press.
    Observation observe(std::int64_t revision, const std::optional<std::string>& text, double elapsed);

    std::optional<Reason> rejectionReason() const noexcept { return rejectionReason_; }
    // Set with "revision_jump" only: the app seems to have written more than once before the first
    // look, each time a valid link, so a second press may be tried.
    bool permitsFreshAttempt() const noexcept { return permitsFreshAttempt_; }

private:
    struct Candidate {
        std::int64_t revision = 0;
        std::string text;
        double since = 0;
    };

    Observation reject(Reason reason);

    std::int64_t initialRevision_;
    std::optional<Candidate> candidate_;
    std::optional<Reason> rejectionReason_;
    bool permitsFreshAttempt_ = false;
};

}  // namespace lumorra::protocol
