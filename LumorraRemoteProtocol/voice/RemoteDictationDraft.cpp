#include "LumorraRemoteProtocol/voice/RemoteDictationDraft.h"

#include "LumorraRemoteProtocol/voice/RemoteDictationText.h"

#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/Utf8.h"

#include "text/UserCharacters.h"

#include <vector>

namespace lumorra::protocol {

void RemoteDictationDraft::reset() { *this = RemoteDictationDraft{}; }

void RemoteDictationDraft::applyPartial(std::string_view text) { hypothesis_ = core::trimmedWhiteSpaceByGrapheme(text); }

void RemoteDictationDraft::applySentence(std::int64_t index, std::string_view text) {
    if (index < 0) return;
    const std::string_view trimmed = core::trimmedWhiteSpaceByGrapheme(text);
    if (trimmed.empty())
        sentences_.erase(index);
    else
        sentences_[index] = std::string(trimmed);
}

std::string RemoteDictationDraft::committedText() const {
    std::vector<std::string> pieces;
    pieces.reserve(sentences_.size());
    for (const auto& [index, sentence] : sentences_) pieces.push_back(sentence);
    return RemoteDictationText::join(pieces);
}

std::string RemoteDictationDraft::displayText() const {
    std::string committed = committedText();
    if (core::graphemeCount(hypothesis_) < core::graphemeCount(committed)) return committed;
    return hypothesis_;
}

}  // namespace lumorra::protocol
