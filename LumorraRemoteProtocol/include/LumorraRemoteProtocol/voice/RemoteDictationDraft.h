#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace lumorra::protocol {

// What a streaming recognizer has delivered so far: its latest partial hypothesis and the finished
// sentences by index.
class RemoteDictationDraft {
public:
    RemoteDictationDraft() = default;

    const std::string& hypothesis() const noexcept { return hypothesis_; }
    const std::map<std::int64_t, std::string>& sentences() const noexcept { return sentences_; }

    void reset();
    void applyPartial(std::string_view text);
    // A negative index is ignored; an empty trimmed text removes the sentence of the index.
    void applySentence(std::int64_t index, std::string_view text);

    // The sentences in index order, joined as dictated text is.
    std::string committedText() const;
    // The committed text when the hypothesis has fewer characters; the hypothesis otherwise (ties too).
    std::string displayText() const;

    bool operator==(const RemoteDictationDraft&) const = default;

private:
    std::string hypothesis_;
    std::map<std::int64_t, std::string> sentences_;
};

}  // namespace lumorra::protocol
