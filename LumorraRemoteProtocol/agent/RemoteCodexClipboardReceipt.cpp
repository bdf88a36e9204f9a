/*
 * Follows clipboard revisions after a copy press and resolves to a session id once the same link
 * has held for stableSeconds. Each call to observe feeds in one reading: the first valid link
 * becomes the candidate, and later readings must repeat it. The first rejection is final, and its
 * reason is kept in rejectionReason_.
 */
#include "LumorraRemoteProtocol/agent/RemoteCodexClipboardReceipt.h"

#include "LumorraRemoteProtocol/agent/RemoteCodexCopyPolicy.h"

#include "LumorraCore/text/EnumTexts.h"

#include <limits>

namespace lumorra::protocol {

namespace {

using Reason = RemoteCodexClipboardReceipt::Reason;
constexpr core::EnumTexts<Reason, 5> reasonTexts{{
    {Reason::revisionReverted, "revision_reverted"},
    {Reason::revisionJump, "revision_jump"},
    {Reason::missingText, "missing_text"},
    {Reason::invalidLink, "invalid_link"},
    {Reason::replyChanged, "reply_changed"},
}};

}  // namespace

std::string_view RemoteCodexClipboardReceipt::text(Reason reason) noexcept { return core::textOf(reasonTexts, reason); }

RemoteCodexClipboardReceipt::Observation RemoteCodexClipboardReceipt::reject(Reason reason) {
    rejectionReason_ = reason;
    return Rejected{};
}

RemoteCodexClipboardReceipt::Observation RemoteCodexClipboardReceipt::observe(std::int64_t revision,
                                                                             const std::optional<std::string>& text,
                                                                             double elapsed) {
    if (rejectionReason_) return Rejected{};
    if (revision == initialRevision_) {
        if (!candidate_) return Waiting{};
        return reject(Reason::revisionReverted);
    }
    // The first change after the press is the only one the app's reply can be.
    if (initialRevision_ == std::numeric_limits<std::int64_t>::max() || revision != initialRevision_ + 1) {
        // Starting from revision 7, a jump to 9 with a valid link permits a fresh attempt; a drop
        // to 6, or a jump after a candidate was held, does not.
        permitsFreshAttempt_ = !candidate_ && revision > initialRevision_ && text &&
                               RemoteCodexCopyPolicy::sessionId(*text).has_value();
        return reject(Reason::revisionJump);
    }
    if (!text) return reject(Reason::missingText);
    auto id = RemoteCodexCopyPolicy::sessionId(*text);
    if (!id) return reject(Reason::invalidLink);
    if (!candidate_) {
        candidate_ = Candidate{revision, *text, elapsed};
        return Waiting{};
    }
    // The whole text is compared, so the same id in another letter case still counts as a changed
    // reply.
    if (revision != candidate_->revision || *text != candidate_->text) return reject(Reason::replyChanged);
    // The reading that sets the candidate returns Waiting, so at least two readings are needed to
    // resolve.
    if (elapsed - candidate_->since >= stableSeconds) return Resolved{std::move(*id)};
    return Waiting{};
}

}  // namespace lumorra::protocol
