/*
 * Chooses the text a schedule reminder shows. A prompt in the older agent-check wording is
 * replaced by a catalogue text, since it is an instruction to an agent; other prompts are shown
 * trimmed. The normalised form serves only for recognition and is never displayed.
 */
#include "notifications/LumorraAgentSchedulePolicy.h"

#include "LumorraCore/text/Text.h"
#include "LumorraRemoteProtocol/text/MacL10nGenerated.h"
#include "LumorraRemoteProtocol/text/TextCase.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace lumorra::mackit {

namespace {

// Lower-cased, words split at runs of white space and joined by one space.
std::string normalised(std::string_view prompt) {
    const std::string lower = protocol::detail::lowercased(prompt);
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(lower.data(), static_cast<int32_t>(lower.size())));
    icu::UnicodeString joined;
    bool pendingSpace = false;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        if (u_isUWhiteSpace(c)) {
            // White space only marks a gap, written once the next word starts. Leading and
            // trailing runs therefore vanish: "  Do\n\tnot " becomes "do not".
            pendingSpace = !joined.isEmpty();
            continue;
        }
        if (pendingSpace) joined.append(static_cast<UChar>(u' '));
        pendingSpace = false;
        joined.append(c);
    }
    std::string out;
    joined.toUTF8String(out);
    return out;
}

}  // namespace

bool LumorraAgentSchedulePolicy::isLegacyAgentCheck(std::string_view prompt) {
    const std::string text = normalised(prompt);
    constexpr std::string_view end = "do not start new work.";
    // Only the opening and the ending are anchored; the phrases between may come in any order and
    // may share a space, so "listen to the session 4" passes the first two tests.
    return text.starts_with("listen to the ") && text.find(" session ") != std::string::npos &&
           text.find("call agent_listen with engine ") != std::string::npos &&
           text.find("report to ") != std::string::npos && text.ends_with(end);
}

std::string LumorraAgentSchedulePolicy::displayPrompt(std::string_view prompt, std::string_view language) {
    const auto& native = protocol::MacL10nGenerated::nativeCatalog();
    if (isLegacyAgentCheck(prompt)) return native.text("scheduleCheckReply", language);
    // A prompt of white space alone trims to empty and falls through to the generic reminder.
    const std::string_view trimmed = core::trimmedWhiteSpaceByCodePoint(prompt);
    if (!trimmed.empty()) return std::string(trimmed);
    return native.text("scheduleReminder", language);
}

}  // namespace lumorra::mackit
