/*
 * Finds the term a user corrected inside dictated text by comparing the field before and after the
 * edit. Texts are split into user-perceived characters, and all ranges here count those, not bytes
 * or UTF-16 units. insertedRange locates the dictated stretch, and correctedTerm takes such a
 * range with the later text, narrows the change by common affixes, widens it to a word and then
 * filters it. Token distance is the last filter and refuses edits that amount to a rewrite.
 */
#include "dictation/MacDictationEditLearning.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace lumorra::mackit {

namespace {

using Characters = MacDictationEditLearning::Characters;
using L = MacDictationEditLearning;

// Counted in characters; bounds both the learned term and the stretch of baseline that was
// replaced.
constexpr std::int64_t longestTerm = 24;
// Exclusive: five changed tokens still pass, six do not.
constexpr std::int64_t tokensChangedLimit = 6;

// Scalars of one character; bad bytes read as U+FFFD.
std::vector<UChar32> scalars(const std::string& character) {
    std::vector<UChar32> result;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(character.data());
    const auto length = static_cast<std::int32_t>(character.size());
    std::int32_t offset = 0;
    while (offset < length) {
        UChar32 scalar = 0;
        // Moves offset forward even on a malformed sequence, so the loop ends; the scalar is then
        // negative.
        U8_NEXT(bytes, offset, length, scalar);
        result.push_back(scalar < 0 ? 0xFFFD : scalar);
    }
    return result;
}

UChar32 firstScalar(const std::string& character) {
    // No scalar is negative, so -1 marks an empty character; the classifiers below then answer
    // false.
    if (character.empty()) return -1;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(character.data());
    const auto length = static_cast<std::int32_t>(character.size());
    std::int32_t offset = 0;
    UChar32 scalar = 0;
    U8_NEXT(bytes, offset, length, scalar);
    return scalar < 0 ? 0xFFFD : scalar;
}

bool isWhiteSpaceOrLineEnd(const std::string& character) {
    const auto all = scalars(character);
    // Every scalar must be white space: a CR LF pair passes as one character, a space carrying a
    // combining mark does not.
    return !all.empty() && std::all_of(all.begin(), all.end(), [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

std::string joined(const Characters& characters, std::int64_t start, std::int64_t end) {
    std::string text;
    for (std::int64_t i = start; i < end; ++i) text += characters[static_cast<std::size_t>(i)];
    return text;
}

// The characters of [start, end) without white space or line ends at either side.
Characters trimmed(const Characters& characters, std::int64_t start, std::int64_t end) {
    while (start < end && isWhiteSpaceOrLineEnd(characters[static_cast<std::size_t>(start)])) ++start;
    while (end > start && isWhiteSpaceOrLineEnd(characters[static_cast<std::size_t>(end - 1)])) --end;
    return Characters(characters.begin() + start, characters.begin() + end);
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    const auto first = icu::UnicodeString::fromUTF8(a);
    const auto second = icu::UnicodeString::fromUTF8(b);
    // Full case folding, not a byte comparison: "STRASSE" equals "straße".
    return first.caseCompare(second, U_FOLD_CASE_DEFAULT) == 0;
}

std::string concatenated(const Characters& characters) {
    return joined(characters, 0, static_cast<std::int64_t>(characters.size()));
}

icu::BreakIterator& graphemeIterator() {
    // One per thread: creating an iterator loads the break rules.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !made) throw std::runtime_error("grapheme rules unavailable");
        return made;
    }();
    return *iterator;
}

}  // namespace

Characters MacDictationEditLearning::characters(std::string_view text) {
    const auto utf16 = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    icu::BreakIterator& iterator = graphemeIterator();
    // The iterator refers to utf16 without copying it, so the string must stay alive and unchanged
    // during the loop. The iterator is shared by all calls on this thread, so each use has to set
    // its own text first.
    iterator.setText(utf16);
    Characters result;
    std::int32_t start = iterator.first();
    for (std::int32_t end = iterator.next(); end != icu::BreakIterator::DONE; start = end, end = iterator.next()) {
        std::string character;
        utf16.tempSubStringBetween(start, end).toUTF8String(character);
        result.push_back(std::move(character));
    }
    return result;
}

bool MacDictationEditLearning::isLetter(const std::string& character) {
    // The first scalar decides, so "e" with a combining accent is a letter. Ideographs are
    // alphabetic in Unicode and count as letters too.
    const UChar32 scalar = firstScalar(character);
    return scalar >= 0 && u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC) != 0;
}

bool MacDictationEditLearning::isNumber(const std::string& character) {
    const UChar32 scalar = firstScalar(character);
    // Wider than the decimal digits: "½" has a numeric type and counts as well.
    return scalar >= 0 && u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool MacDictationEditLearning::isLatinWordCharacter(const std::string& character) {
    if (!isLetter(character) && !isNumber(character) && character != "-") return false;
    // Each byte must be ASCII, so "é" is a letter but not a word character here. This keeps a word
    // from running on into neighbouring ideographs.
    return std::all_of(character.begin(), character.end(), [](char byte) {
        return static_cast<unsigned char>(byte) <= 127;
    });
}

bool MacDictationEditLearning::isLineBreak(const std::string& character) {
    switch (firstScalar(character)) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029: return true;
    default: return false;
    }
}

// Collects runs of ASCII letters and digits as lower-case words and makes every other letter or
// number a token of its own. Spaces, punctuation and hyphens only separate: "Fix Co-op 你好" gives
// fix, co, op, 你, 好.
std::vector<std::string> MacDictationEditLearning::tokens(std::string_view text) {
    std::vector<std::string> result;
    std::string word;
    const auto endWord = [&] {
        if (word.empty()) return;
        // ASCII folding is enough, since a word holds nothing else.
        std::transform(word.begin(), word.end(), word.begin(), [](char byte) {
            return (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : byte;
        });
        result.push_back(std::move(word));
        // A moved-from string has no specified content, so it is cleared before the next word.
        word.clear();
    };
    for (const auto& character : characters(text)) {
        if (character == "-" || !isLatinWordCharacter(character)) {
            endWord();
            if (isLetter(character) || isNumber(character)) result.push_back(character);
        } else {
            word += character;
        }
    }
    endWord();
    return result;
}

// Computes the edit distance between the two token lists, where inserting, deleting or replacing a
// token costs 1. "use git hub" against "use GitHub" gives 2: one token replaced, one deleted.
std::int64_t MacDictationEditLearning::changedTokenCount(std::string_view before, std::string_view after) {
    const auto a = tokens(before);
    const auto b = tokens(after);
    if (a.empty() || b.empty()) return static_cast<std::int64_t>(a.size() + b.size());
    // Two rows suffice, because each cell needs only its left neighbour and the row above. The
    // first row is the cost of building b from nothing.
    std::vector<std::int64_t> previous(b.size() + 1);
    std::vector<std::int64_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = static_cast<std::int64_t>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = static_cast<std::int64_t>(i);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::int64_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1, substitution});
        }
        std::swap(previous, row);
    }
    // The swap after each round leaves the finished row in previous.
    return previous[b.size()];
}

std::pair<std::int64_t, std::int64_t> MacDictationEditLearning::commonAffixes(std::span<const std::string> a,
                                                                              std::span<const std::string> b) {
    const std::size_t shorter = std::min(a.size(), b.size());
    std::size_t prefix = 0;
    while (prefix < shorter && a[prefix] == b[prefix]) ++prefix;
    // The suffix may use only what the prefix left over, so the two never overlap: "aa" against
    // "aaa" gives 2 and 0.
    const std::size_t room = std::min(a.size() - prefix, b.size() - prefix);
    std::size_t suffix = 0;
    while (suffix < room && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) ++suffix;
    return {static_cast<std::int64_t>(prefix), static_cast<std::int64_t>(suffix)};
}

std::optional<MacDictationEditLearning::CharacterRange> MacDictationEditLearning::insertedRange(
    std::string_view before, std::string_view after) {
    const auto first = characters(before);
    const auto second = characters(after);
    const auto [prefix, suffix] = commonAffixes(first, second);
    const auto beforeCount = static_cast<std::int64_t>(first.size());
    const auto afterCount = static_cast<std::int64_t>(second.size());
    // Accepts a pure insertion only: something new lies between the affixes, and they cover all of
    // before. "ab" to "aXb" gives [1, 2), while a replaced selection gives nothing. Among repeated
    // characters the latest place is taken: "aa" to "aaa" gives [2, 3).
    if (prefix < afterCount - suffix && beforeCount - suffix == prefix) {
        return CharacterRange{prefix, afterCount - suffix};
    }
    return std::nullopt;
}

std::optional<std::string> MacDictationEditLearning::correctedTerm(std::string_view baseline, CharacterRange inserted,
                                                                   std::string_view current) {
    const auto base = characters(baseline);
    const auto cur = characters(current);
    const auto baseCount = static_cast<std::int64_t>(base.size());
    const auto curCount = static_cast<std::int64_t>(cur.size());
    if (inserted.lowerBound < 0 || inserted.upperBound > baseCount || inserted.lowerBound > inserted.upperBound) {
        return std::nullopt;
    }

    // Take "ask jon now", dictated as a whole, edited to "ask John now". The prefix is 4 and the
    // suffix 5, so "jo" at [4, 6) became "Joh" at [4, 7).
    const auto [p, s] = commonAffixes(base, cur);
    const std::int64_t baseEnd = baseCount - s;
    const std::int64_t curEnd = curCount - s;
    // Something was replaced, by something, and only inside the dictated text.
    if (!(p < baseEnd && p < curEnd && p >= inserted.lowerBound && baseEnd <= inserted.upperBound)) {
        return std::nullopt;
    }

    std::int64_t start = p;
    std::int64_t end = curEnd;
    const auto at = [&cur](std::int64_t i) -> const std::string& { return cur[static_cast<std::size_t>(i)]; };
    // Only a change made purely of letters and numbers grows to its whole word; one that includes
    // a space or punctuation stays as it is. In the example the end moves from 7 to 8 and the term
    // becomes "John". Growth takes in ASCII word characters only, so it stops at ideographs.
    bool wordLike = true;
    for (std::int64_t i = p; i < curEnd; ++i) wordLike = wordLike && (isLetter(at(i)) || isNumber(at(i)));
    if (wordLike) {
        while (start > 0 && isLatinWordCharacter(at(start - 1))) --start;
        while (end < curCount && isLatinWordCharacter(at(end))) ++end;
    }

    const Characters term = trimmed(cur, start, end);
    // Both texts agree before p and after the change, so start serves for both and end shifts by
    // the difference in length: 8 + 6 - 7 = 7, which gives "jon".
    const Characters replaced = trimmed(base, start, end + baseEnd - curEnd);
    const auto termCount = static_cast<std::int64_t>(term.size());
    // Checked after trimming, so a change that leaves only white space also ends here.
    if (termCount < 2 || termCount > longestTerm) return std::nullopt;
    if (std::any_of(term.begin(), term.end(), isLineBreak)) return std::nullopt;
    if (std::none_of(term.begin(), term.end(), isLetter)) return std::nullopt;
    const std::string termText = concatenated(term);
    // A change of case alone teaches nothing: "github" to "GitHub" is refused.
    if (sameIgnoringCase(termText, concatenated(replaced))) return std::nullopt;
    // Measures the replaced stretch before it was widened, as a short term may stand in for a long
    // passage.
    if (baseEnd - p > longestTerm) return std::nullopt;

    // The end of the dictated stretch moves with the change in length, here 11 + 12 - 11 = 12.
    // Text outside the stretch then stays out of the token count, which is 1 in the example, so
    // "John" is returned.
    const std::int64_t editedEnd = inserted.upperBound + curCount - baseCount;
    if (editedEnd < inserted.lowerBound || editedEnd > curCount) return std::nullopt;
    const std::string dictated = joined(base, inserted.lowerBound, inserted.upperBound);
    const std::string edited = joined(cur, inserted.lowerBound, editedEnd);
    if (changedTokenCount(dictated, edited) >= tokensChangedLimit) return std::nullopt;
    return termText;
}

}  // namespace lumorra::mackit
