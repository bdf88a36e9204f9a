/*
 * Compares the generated text catalogues across languages and with the enumerations built from
 * their keys. One table of cases feeds two parameterised suites: the text checks run on every row,
 * the enumeration checks on the rows that have an enumeration. The enumerations are distinct
 * types, so small adapters turn them into functions over plain indices and one test body can serve
 * them. When a catalogue holds no English entries, the checks that need texts are skipped, while
 * the checks on the enumeration itself still run.
 */
#include "LumorraRemoteProtocol/MacL10nGenerated.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <ostream>
#include <regex>
#include <set>
#include <string>

namespace lumorra::protocol {
namespace {

namespace gen = MacL10nGenerated;

// Collects the names in braces as a set, so order and repetition do not count: "{a} of {b}, {a}"
// gives a and b. A name must begin with a letter or underscore, so "{0}" is not seen as a
// placeholder.
std::set<std::string> placeholderNames(std::string_view text) {
    static const std::regex pattern(R"(\{([A-Za-z_][A-Za-z0-9_]*)\})");
    std::set<std::string> names;
    // The regex iterators need std::string iterators, and the string has to outlive the loop that
    // walks them.
    const std::string s(text);
    for (std::sregex_iterator it(s.begin(), s.end(), pattern), end; it != end; ++it) names.insert((*it)[1]);
    return names;
}

struct CatalogueCase {
    const char* name;
    std::function<const gen::CatalogueSource&()> source;
    std::size_t keyCount;
    // The key enumeration seen through case indices; empty for a catalogue without one.
    std::size_t caseCount;
    // Both functions are empty for a catalogue without an enumeration, and calling an empty
    // std::function throws, so such a row must stay out of KeyEnumerationTest.
    std::function<std::string_view(std::size_t)> rawValueOfCase;
    std::function<std::optional<std::size_t>(std::string_view)> caseOfRawValue;
};

// Casts an index straight to the enumerator, which relies on the enumerators being numbered from 0
// without gaps.
template <class Enum>
std::function<std::string_view(std::size_t)> rawValueOf() {
    return [](std::size_t i) { return gen::rawValue(static_cast<Enum>(i)); };
}

// Undoes rawValueOf: the text is looked up and the enumerator cast back to its index, with an
// unknown text staying nullopt.
template <class Enum>
std::function<std::optional<std::size_t>(std::string_view)> caseOf(std::optional<Enum> (*fromString)(std::string_view)) {
    return [fromString](std::string_view raw) -> std::optional<std::size_t> {
        const auto value = fromString(raw);
        if (!value) return std::nullopt;
        return static_cast<std::size_t>(*value);
    };
}

// GoogleTest finds this by argument-dependent lookup and prints the catalogue name for a parameter
// instead of its raw bytes.
void PrintTo(const CatalogueCase& c, std::ostream* os) { *os << c.name; }

// The catalogues with a key enumeration come first; `authCatalog` has none.
const CatalogueCase kCatalogues[] = {
    {"textCatalog", gen::textCatalogSource, 790, gen::keyCaseCount, rawValueOf<gen::Key>(), caseOf(gen::keyFromString)},
    {"lxCatalog", gen::lxCatalogSource, 304, gen::networkCaseCount, rawValueOf<gen::Network>(),
     caseOf(gen::networkFromString)},
    {"nativeCatalog", gen::nativeCatalogSource, 39, gen::nativeCaseCount, rawValueOf<gen::Native>(),
     caseOf(gen::nativeFromString)},
    {"authCatalog", gen::authCatalogSource, 31, 0, {}, {}},
};

using GeneratedCatalogueTest = ::testing::TestWithParam<CatalogueCase>;
using KeyEnumerationTest = ::testing::TestWithParam<CatalogueCase>;

constexpr const char* kAbsent = "catalogue source not present";

TEST_P(GeneratedCatalogueTest, EveryLanguageHoldsTheSameKeysInByteOrder) {
    const auto& source = GetParam().source();
    if (source.languages[0].empty()) GTEST_SKIP() << kAbsent;
    EXPECT_EQ(source.name, GetParam().name);
    const auto english = source.languages[0];
    ASSERT_EQ(english.size(), GetParam().keyCount);
    for (std::size_t l = 0; l < gen::languages.size(); ++l) {
        SCOPED_TRACE(gen::languages[l]);
        const auto entries = source.languages[l];
        // Stops the test on a size mismatch, because the loop below indexes the English entries
        // with the same i.
        ASSERT_EQ(entries.size(), english.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].key, english[i].key);
            if (i > 0) {
                // Strictly less, so a duplicate key fails as well as a misplaced one.
                EXPECT_LT(entries[i - 1].key, entries[i].key);
            }
            EXPECT_FALSE(entries[i].text.empty()) << entries[i].key;
        }
    }
}

// Pairs texts by index and not by key, so it depends on the equal sizes and key order checked in
// the test above.
TEST_P(GeneratedCatalogueTest, EveryTextUsesThePlaceholdersOfItsEnglishText) {
    const auto& source = GetParam().source();
    if (source.languages[0].empty()) GTEST_SKIP() << kAbsent;
    for (std::size_t i = 0; i < source.languages[0].size(); ++i) {
        const auto& english = source.languages[0][i];
        const auto expected = placeholderNames(english.text);
        for (std::size_t l = 1; l < gen::languages.size(); ++l) {
            const auto names = placeholderNames(source.languages[l][i].text);
            // The one exception to the rule: this Chinese text must have no placeholders at all,
            // so it fails here if one is added.
            if (source.name == "lxCatalog" && english.key == "scrFooterPaused" && gen::languages[l] == "zh-Hans") {
                EXPECT_TRUE(names.empty());
                continue;
            }
            EXPECT_EQ(names, expected) << english.key << " in " << gen::languages[l];
        }
    }
}

TEST_P(KeyEnumerationTest, HasOneCasePerKeyInKeyOrder) {
    const auto& param = GetParam();
    EXPECT_EQ(param.caseCount, param.keyCount);
    for (std::size_t i = 0; i < param.caseCount; ++i) {
        const auto raw = param.rawValueOfCase(i);
        // Text and index must lead back to each other, so two enumerators cannot share a raw
        // value.
        EXPECT_EQ(param.caseOfRawValue(raw), i) << raw;
        if (i > 0) {
            EXPECT_LT(param.rawValueOfCase(i - 1), raw);
        }
    }
    const auto& source = param.source();
    // The skip comes this late so that the count, round trip and order above are checked even
    // without catalogue texts.
    if (source.languages[0].empty()) GTEST_SKIP() << kAbsent;
    ASSERT_EQ(source.languages[0].size(), param.caseCount);
    for (std::size_t i = 0; i < param.caseCount; ++i) EXPECT_EQ(param.rawValueOfCase(i), source.languages[0][i].key);
}

// GoogleTest accepts only letters, digits and underscores in these suffixes, so catalogue names
// have to keep to them.
const auto kCaseName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(AllCatalogues, GeneratedCatalogueTest, ::testing::ValuesIn(kCatalogues), kCaseName);
// The range stops one short of the end to leave out authCatalog, so that row must remain the last
// one in the table.
INSTANTIATE_TEST_SUITE_P(EnumeratedCatalogues, KeyEnumerationTest,
                         ::testing::ValuesIn(std::begin(kCatalogues), std::end(kCatalogues) - 1), kCaseName);

TEST(MacL10nGeneratedKeys, CaseFromExactKeyStringOnly) {
    EXPECT_EQ(gen::nativeFromString("fileTransferReveal"), gen::Native::fileTransferReveal);
    EXPECT_EQ(gen::rawValue(gen::Native::fileTransferReveal), "fileTransferReveal");
    // Near misses: wrong case, a space at either end, nothing, and a mere prefix must not be
    // matched.
    for (std::string_view near : {"FileTransferReveal", "fileTransferReveal ", " fileTransferReveal", "", "fileTransfer"}) {
        EXPECT_EQ(gen::nativeFromString(near), std::nullopt) << '"' << near << '"';
    }
    // A key that is a reserved word keeps its raw value.
    EXPECT_EQ(gen::keyFromString("or"), gen::Key::or_);
    EXPECT_EQ(gen::rawValue(gen::Key::or_), "or");
    EXPECT_EQ(gen::networkFromString("scrFooterPaused"), gen::Network::scrFooterPaused);
    EXPECT_EQ(gen::networkFromString("signOutLocalFailure"), std::nullopt);  // a key of another catalogue
}

}  // namespace
}  // namespace lumorra::protocol
