/*
 * Pins down the text and state rules of dictation: how recognised pieces are joined and cleaned,
 * how a draft collects sentences beside a running hypothesis, when polishing is asked for and
 * accepted, when the original can be restored, and how long a phase stays on screen. Lengths are
 * counted in characters as a reader sees them, so a base letter with its combining mark counts as
 * one. The tests are independent of each other and mostly run tables of cases.
 */
#include "LumorraRemoteProtocol/voice/RemoteDictationDraft.h"
#include "LumorraRemoteProtocol/voice/RemoteDictationLimits.h"
#include "LumorraRemoteProtocol/voice/RemoteDictationPhase.h"
#include "LumorraRemoteProtocol/voice/RemoteDictationPolish.h"
#include "LumorraRemoteProtocol/voice/RemoteDictationRestore.h"
#include "LumorraRemoteProtocol/voice/RemoteDictationText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

// Takes a string because one visible character can span several code points, such as "e" followed
// by U+0301.
std::string repeated(const std::string& character, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += character;
    return text;
}

TEST(RemoteDictationText, JoinSpacesOnlyBetweenNonCJKNonWhitespace) {
    struct Case {
        std::vector<std::string> pieces;
        std::string joined;
    };
    // A space goes in only where neither neighbouring character is whitespace or CJK; Hangul and
    // full-width forms count as CJK here. Empty pieces are skipped, so five pieces with two
    // letters give "a b". The last row shows that pieces are treated as separate words: "caf" and
    // an accented "e" are not glued together.
    const Case cases[] = {
        {{"hello", "world"}, "hello world"},
        {{"hello ", "world"}, "hello world"},
        {{"hello", "\tworld"}, "hello\tworld"},
        {{"你好", "世界"}, "你好世界"},
        {{"hello", "世界"}, "hello世界"},
        {{"こんにちは", "world"}, "こんにちはworld"},
        {{"안녕", "hi"}, "안녕hi"},
        {{"full", "\uFF01"}, "full\uFF01"},  // full-width form
        {{"rare", "\U00020000"}, "rare\U00020000"},
        {{"", "a", "", "b", ""}, "a b"},
        {{}, ""},
        {{"caf", "e\u0301"}, "caf e\u0301"},
    };
    for (const Case& c : cases) EXPECT_EQ(RemoteDictationText::join(c.pieces), c.joined) << c.joined;

    EXPECT_TRUE(RemoteDictationText::isCJK("\u3000"));
    // U+2FA1F is the last code point of its range and U+2FA20 is just outside. Both lie beyond 16
    // bits, so the check has to work on whole code points.
    EXPECT_TRUE(RemoteDictationText::isCJK("\U0002FA1F"));
    EXPECT_FALSE(RemoteDictationText::isCJK("\U0002FA20"));
    EXPECT_FALSE(RemoteDictationText::isCJK("a"));
    EXPECT_FALSE(RemoteDictationText::isCJK(""));
}

TEST(RemoteDictationText, TypedTextHasNoLineBreaks) {
    // A break and the blanks around it shrink to one space, and trailing breaks vanish. Typed text
    // must not contain a break, because the receiving side could take it as Enter.
    EXPECT_EQ(RemoteDictationText::typedText("first line\n   second line\n\n"), "first line second line");
    // CR LF counts as one break, and the Unicode line and paragraph separators are breaks as well.
    // The four lines are trimmed, the last one of an ideographic space, and joined with single
    // spaces.
    EXPECT_EQ(RemoteDictationText::typedText("a\r\n\tb \u2028c\u2029\u3000d"), "a b c d");
    // Lines are joined by the same spacing rule as pieces, so no space appears between two CJK
    // characters.
    EXPECT_EQ(RemoteDictationText::typedText("第一\n第二"), "第一第二");
    EXPECT_EQ(RemoteDictationText::typedText("\n \n"), "");
}

TEST(RemoteDictationDraft, SentencesAndHypothesis) {
    RemoteDictationDraft draft;
    // Sentences may arrive out of order: index 2 comes before 0, and the committed text still
    // follows the index. The missing index 1 leaves no gap, and the negative index is ignored,
    // hence a size of 2.
    draft.applySentence(2, "  world \n");
    draft.applySentence(0, "hello");
    draft.applySentence(-1, "ignored");
    EXPECT_EQ(draft.sentences().size(), 2u);
    EXPECT_EQ(draft.committedText(), "hello world");
    // A blank text for a known index takes that sentence back out of the committed text.
    draft.applySentence(2, "   ");
    EXPECT_EQ(draft.committedText(), "hello");
    // Applying an index a second time replaces its text instead of appending to it.
    draft.applySentence(0, "你好");
    draft.applySentence(1, "世界");
    EXPECT_EQ(draft.committedText(), "你好世界");

    draft.applyPartial("  hyp\n");
    EXPECT_EQ(draft.hypothesis(), "hyp");
    draft.reset();
    EXPECT_EQ(draft, RemoteDictationDraft{});
}

TEST(RemoteDictationDraft, DisplayTextPrefersTheHypothesisOnATie) {
    RemoteDictationDraft draft;
    draft.applySentence(0, "abcde");
    // Five characters against five is a tie, which goes to the hypothesis. With "abcdef" the
    // committed text leads by six to five and is shown instead.
    draft.applyPartial("vwxyz");
    EXPECT_EQ(draft.displayText(), "vwxyz");
    draft.applySentence(0, "abcdef");
    EXPECT_EQ(draft.displayText(), "abcdef");
    draft.applyPartial("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301");  // six characters, twelve scalars
    EXPECT_EQ(draft.displayText(), draft.hypothesis());
}

TEST(RemoteDictationPolish, RequestFromTwentyCharacters) {
    // Blanks at the ends do not count: the string has 23 characters, but 19 after trimming, one
    // short of the threshold of 20.
    EXPECT_FALSE(RemoteDictationPolish::shouldRequest("  " + repeated("a", 19) + " \n"));
    EXPECT_TRUE(RemoteDictationPolish::shouldRequest(repeated("a", 20)));
    EXPECT_FALSE(RemoteDictationPolish::shouldRequest(repeated("e\u0301", 19)));  // 38 scalars
    EXPECT_TRUE(RemoteDictationPolish::shouldRequest(repeated("字", 20)));
}

TEST(RemoteDictationPolish, ResolveKeepsTheOriginalUnlessChanged) {
    using Resolution = RemoteDictationPolish::Resolution;
    struct Case {
        const char* name;
        std::optional<std::string> response;
        std::optional<bool> changed;
        Resolution result;
    };
    // The reply wins only if it is non-blank after trimming, differs from the original and is not
    // flagged as unchanged. A missing flag does not block it, while an explicit false does, even
    // though the text differs.
    const Case cases[] = {
        {"polished", " Polished text. \n", std::nullopt, {"Polished text.", true}},
        {"changed true", "Polished", true, {"Polished", true}},
        {"changed false", "Polished", false, {"raw text", false}},
        {"equal after trimming", "  raw text ", true, {"raw text", false}},
        {"absent", std::nullopt, true, {"raw text", false}},
        {"blank", " \n\t", std::nullopt, {"raw text", false}},
    };
    for (const Case& c : cases) EXPECT_EQ(RemoteDictationPolish::resolve("raw text", c.response, c.changed), c.result) << c.name;
    // The precomposed and the decomposed accent are canonically equivalent, so the reply counts as
    // unchanged and the original spelling is kept.
    EXPECT_EQ(RemoteDictationPolish::resolve("caf\u00e9", "cafe\u0301", true), (Resolution{"caf\u00e9", false}));
}

TEST(RemoteDictationRestore, OfferedUpToAThousandCharacters) {
    // Counts a, b, the precomposed é, the decomposed é and the joined emoji as one each, which
    // makes 5. Counting code points would delete too much.
    EXPECT_EQ(RemoteDictationRestore::deleteCount("ab\u00e9e\u0301\U0001F468\u200D\U0001F469"), 5);
    EXPECT_EQ(RemoteDictationRestore::deleteCount(""), 0);
    // Nothing is offered without an original to go back to, or when original and typed text are
    // equal, canonical equivalence included.
    EXPECT_FALSE(RemoteDictationRestore::canOffer("", "typed"));
    EXPECT_FALSE(RemoteDictationRestore::canOffer("same", "same"));
    EXPECT_FALSE(RemoteDictationRestore::canOffer("caf\u00e9", "cafe\u0301"));
    // The limit of 1000 is inclusive and counts characters: these are 2000 code points and still
    // pass, while 1001 single letters do not.
    EXPECT_TRUE(RemoteDictationRestore::canOffer("original", repeated("e\u0301", 1000)));
    EXPECT_FALSE(RemoteDictationRestore::canOffer("original", repeated("x", 1001)));
}

TEST(RemoteDictationPhase, PressesAndDismissal) {
    using Phase = RemoteDictationPhase;
    using Failure = RemoteDictationFailure;
    struct Case {
        Phase phase;
        bool acceptsPress;
        std::optional<double> seconds;
    };
    // Phases with work in progress refuse a press and have no dismissal time. Finished ones accept
    // a press and mostly dismiss themselves; the undelivered failure has no time, so it does not
    // go away by itself.
    const Case cases[] = {
        {{Phase::Idle{}}, true, std::nullopt},
        {{Phase::Listening{}}, false, std::nullopt},
        {{Phase::Recognizing{}}, false, std::nullopt},
        {{Phase::Polishing{}}, false, std::nullopt},
        {{Phase::Restoring{}}, false, std::nullopt},
        {{Phase::Restored{}}, true, 1.5},
        {{Phase::Inserted{true}}, true, 4.0},
        {{Phase::Inserted{false}}, true, 1.5},
        {{Phase::Failed{Failure::microphoneDenied}}, true, 6.0},
        {{Phase::Failed{Failure::microphoneUnavailable}}, true, 3.0},
        {{Phase::Failed{Failure::noSpeech}}, true, 3.0},
        {{Phase::Failed{Failure::network}}, true, 4.0},
        {{Phase::Failed{Failure::auth}}, true, 4.0},
        {{Phase::Failed{Failure::service}}, true, 4.0},
        {{Phase::Failed{Failure::restoreFailed}}, true, 4.0},
        {{Phase::Failed{Failure::notDelivered}}, true, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The rows carry no names, so the index is printed to find the failing one, counting from
        // 0.
        EXPECT_EQ(cases[i].phase.acceptsPress(), cases[i].acceptsPress) << i;
        EXPECT_EQ(cases[i].phase.autoDismissSeconds(), cases[i].seconds) << i;
    }
    EXPECT_NE(Phase{Phase::Inserted{true}}, Phase{Phase::Inserted{false}});
}

}  // namespace
}  // namespace lumorra::protocol
