#include "LumorraRemoteProtocol/voice/RemoteDictationText.h"

#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/Utf8.h"

#include "text/UserCharacters.h"

namespace lumorra::protocol::RemoteDictationText {

namespace {

bool isSeamCharacter(std::string_view character) {
    return isCJK(character) || core::isWhiteSpaceGrapheme(character);
}

}  // namespace

bool isCJK(std::string_view character) noexcept {
    const char32_t c = detail::firstScalar(character);
    return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
           (c >= 0x20000 && c <= 0x2FA1F);
}

std::string join(const std::vector<std::string>& pieces) {
    std::string result;
    std::string last;  // the last character of the result
    for (const std::string& piece : pieces) {
        if (piece.empty()) continue;
        if (!result.empty() && !isSeamCharacter(last) && !isSeamCharacter(core::graphemeClusters(piece).front()))
            result += ' ';
        result += piece;
        // A piece that begins with a combining mark extends the character before it.
        last = std::string(core::graphemeClusters(last + piece).back());
    }
    return result;
}

std::string typedText(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t lineStart = 0;
    auto takeLine = [&](std::size_t end) {
        const std::string_view line = core::trimmedGraphemes(text.substr(lineStart, end - lineStart),
                                                             detail::isSpaceOrTabCharacter);
        if (!line.empty()) lines.emplace_back(line);
    };
    for (std::string_view character : core::graphemeClusters(text)) {
        if (!detail::isLineBreakCharacter(character)) continue;
        const std::size_t at = static_cast<std::size_t>(character.data() - text.data());
        takeLine(at);
        lineStart = at + character.size();
    }
    takeLine(text.size());
    return join(lines);
}

}  // namespace lumorra::protocol::RemoteDictationText
