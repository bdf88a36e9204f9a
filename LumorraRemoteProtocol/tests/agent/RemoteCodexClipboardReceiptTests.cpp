/*
 * Follows the clipboard after a copy has been requested and decides whether the link that turns up
 * can be taken as the reply. A receipt starts from a known revision and is fed looks made of
 * revision, text and elapsed seconds. The next revision with a valid link becomes a candidate,
 * which resolves once it has stayed the same for a tenth of a second. Any rejection is final and
 * keeps its first reason.
 */
#include "LumorraRemoteProtocol/agent/RemoteCodexClipboardReceipt.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using Receipt = RemoteCodexClipboardReceipt;
using Reason = Receipt::Reason;
using Observation = Receipt::Observation;

// Must stay above link and resolved, which are built from it: globals in one file are initialised
// from top to bottom.
const std::string id = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
const std::string link = "codex://threads/" + id;
const std::string otherLink = "codex://threads/00000000-0000-4000-8000-000000000001";

const Observation waiting = Receipt::Waiting{};
const Observation rejected = Receipt::Rejected{};
const Observation resolved = Receipt::Resolved{id};

// One reading of the clipboard together with the answer expected for it. The order of looks
// matters, because the receipt remembers earlier ones.
struct Look {
    std::int64_t revision;
    std::optional<std::string> text;
    double elapsed;
    Observation expected;
};

TEST(RemoteCodexClipboardReceipt, AReplyResolvesOnceItHeldStillForATenthOfASecond) {
    Receipt receipt(10);
    // Revision 10 is the starting one, so nothing has arrived yet. The link is first seen at 0.25,
    // which makes the look at 0.36 the first one at least 0.1 s later (0.11 s).
    for (const Look& look : std::vector<Look>{
             {10, std::nullopt, 0.2, waiting},
             {11, link, 0.25, waiting},
             {11, link, 0.32, waiting},  // 0.07 s since it was first seen
             {11, link, 0.36, resolved},
             {11, link, 0.5, resolved},
         }) {
        EXPECT_EQ(receipt.observe(look.revision, look.text, look.elapsed), look.expected) << look.elapsed;
    }
    EXPECT_EQ(receipt.rejectionReason(), std::nullopt);
    EXPECT_FALSE(receipt.permitsFreshAttempt());

    // The time runs from the first sight of the link and not from zero: at 0.12 it has been there
    // for only 0.07 s, at 0.16 for 0.11 s.
    Receipt quick(10);
    EXPECT_EQ(quick.observe(11, link, 0.05), waiting);
    EXPECT_EQ(quick.observe(11, link, 0.12), waiting);
    EXPECT_EQ(quick.observe(11, link, 0.16), resolved);
}

TEST(RemoteCodexClipboardReceipt, RejectionsNameTheirReasonAndAreFinal) {
    // A fresh attempt is allowed only for the jump from 10 to 12 that shows a valid link before
    // any candidate was seen. The same jump after a candidate, or without a link, does not allow
    // one.
    const struct {
        std::string name;
        std::int64_t initial;
        std::vector<Look> looks;  // the last one is rejected
        Reason reason;
        bool freshAttempt;
    } cases[] = {
        {"jump with a link", 10, {{12, link, 0.3, rejected}}, Reason::revisionJump, true},
        {"jump without text", 10, {{12, std::nullopt, 0.3, rejected}}, Reason::revisionJump, false},
        {"jump to a plain word", 10, {{12, "word", 0.3, rejected}}, Reason::revisionJump, false},
        {"jump backwards", 10, {{9, link, 0.3, rejected}}, Reason::revisionJump, false},
        {"jump after a candidate", 10, {{11, link, 0.1, waiting}, {12, link, 0.3, rejected}}, Reason::revisionJump,
         false},
        {"the largest initial revision", std::numeric_limits<std::int64_t>::max(),
         {{std::numeric_limits<std::int64_t>::min(), link, 0.1, rejected}}, Reason::revisionJump, false},
        {"reverted", 10, {{11, link, 0.1, waiting}, {10, std::nullopt, 0.2, rejected}}, Reason::revisionReverted, false},
        {"no text", 10, {{11, std::nullopt, 0.1, rejected}}, Reason::missingText, false},
        {"a plain word", 10, {{11, "hello", 0.1, rejected}}, Reason::invalidLink, false},
        {"a link with a newline", 10, {{11, link + "\n", 0.1, rejected}}, Reason::invalidLink, false},
        {"another text after a candidate", 10, {{11, link, 0.1, waiting}, {11, otherLink, 0.3, rejected}},
         Reason::replyChanged, false},
    };
    for (const auto& c : cases) {
        Receipt receipt(c.initial);
        for (const Look& look : c.looks) {
            EXPECT_EQ(receipt.observe(look.revision, look.text, look.elapsed), look.expected) << c.name;
        }
        EXPECT_EQ(receipt.rejectionReason(), c.reason) << c.name;
        EXPECT_EQ(receipt.permitsFreshAttempt(), c.freshAttempt) << c.name;
        // Even a look that would have resolved stays rejected.
        EXPECT_EQ(receipt.observe(c.initial == 10 ? 11 : 0, link, 5), rejected) << c.name;
        EXPECT_EQ(receipt.rejectionReason(), c.reason) << c.name;
    }
}

TEST(RemoteCodexClipboardReceipt, ReasonsHaveTheirTraceTexts) {
    EXPECT_EQ(Receipt::text(Reason::revisionReverted), "revision_reverted");
    EXPECT_EQ(Receipt::text(Reason::revisionJump), "revision_jump");
    EXPECT_EQ(Receipt::text(Reason::missingText), "missing_text");
    EXPECT_EQ(Receipt::text(Reason::invalidLink), "invalid_link");
    EXPECT_EQ(Receipt::text(Reason::replyChanged), "reply_changed");
}

}  // namespace
}  // namespace lumorra::protocol
