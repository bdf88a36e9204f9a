#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumorra::mackit {

// Finds where a dictated text went into a field's value and which term the user corrected in it since.
// Characters are extended grapheme clusters (UTF-8 texts); positions and lengths count them.
class MacDictationEditLearning {
public:
    using Characters = std::vector<std::string>;

    // Half-open, in characters.
    struct CharacterRange {
        std::int64_t lowerBound = 0;
        std::int64_t upperBound = 0;
        bool operator==(const CharacterRange&) const = default;
    };

    MacDictationEditLearning() = delete;

    static Characters characters(std::string_view text);
    // First scalar Alphabetic.
    static bool isLetter(const std::string& character);
    // First scalar of a decimal, digit or numeric type.
    static bool isNumber(const std::string& character);
    // A letter, number or "-" made of ASCII scalars only.
    static bool isLatinWordCharacter(const std::string& character);
    static bool isLineBreak(const std::string& character);

    // ASCII words lower-cased; every other letter or number alone, as written; the rest only separates.
    static std::vector<std::string> tokens(std::string_view text);
    // Token edit distance.
    static std::int64_t changedTokenCount(std::string_view before, std::string_view after);
    // (prefix, suffix) lengths that never overlap.
    static std::pair<std::int64_t, std::int64_t> commonAffixes(std::span<const std::string> a,
                                                               std::span<const std::string> b);
    // The one run `after` adds to `before` with nothing removed.
    static std::optional<CharacterRange> insertedRange(std::string_view before, std::string_view after);
    // The word the user put in place of part of the dictated text `inserted` of `baseline`, when the change is
    // a small correction.
    static std::optional<std::string> correctedTerm(std::string_view baseline, CharacterRange inserted,
                                                    std::string_view current);
};

}  // namespace lumorra::mackit
