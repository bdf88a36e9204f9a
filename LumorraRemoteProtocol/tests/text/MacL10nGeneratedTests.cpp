/*
 * Checks the generated Mac string catalogues against one another and against a few known texts. A
 * table describes each catalogue by its name, accessor and expected key count, and two
 * parameterised suites run over it: one compares the language tables of a catalogue, the other
 * ties a key enumeration to the rows of its catalogue. Enumerations of different types share the
 * second suite because their conversions are wrapped as functions on plain indices. The remaining
 * tests look up single keys and texts, some with placeholder values filled in.
 */
#include "LumorraRemoteProtocol/text/MacL10nGenerated.h"

#include "LumorraRemoteProtocol/text/LumorraLocale.h"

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


// Collects the distinct identifiers found in braces, so neither order nor repetition counts: "{a}
// of {b}, {a}" gives a and b. Braces around anything else, such as "{0}" or "{}", are ignored.
std::set<std::string> placeholderNames(std::string_view text) {
    static const std::regex pattern(R"(\{([A-Za-z_][A-Za-z0-9_]*)\})");
    std::set<std::string> names;
    // The regex iterator keeps iterators into the string it walks, so the copy needs a name and
    // has to outlive the loop.
    const std::string s(text);
    for (std::sregex_iterator it(s.begin(), s.end(), pattern), end; it != end; ++it) names.insert((*it)[1]);
    return names;
}

struct CatalogueCase {
    const char* name;
    const LumorraStringCatalog& (*catalogue)();
    std::size_t keyCount;
    // The key enumeration seen through case indices.
    std::size_t caseCount;
    // Both functions stay empty for a catalogue without an enumeration. Calling an empty
    // std::function throws, so such a case must not reach the suite that uses them.
    std::function<std::string_view(std::size_t)> rawValueOfCase;
    std::function<std::optional<std::size_t>(std::string_view)> caseOfRawValue;
};

// GoogleTest finds this through the argument's namespace and prints the name instead of the raw
// bytes of the struct.
void PrintTo(const CatalogueCase& c, std::ostream* os) { *os << c.name; }

template <class Enum>
std::function<std::string_view(std::size_t)> rawValueOf() {
    // The cast presumes that the cases are numbered from 0 without gaps, so that an index below
    // the case count names a case.
    return [](std::size_t i) { return gen::rawValue(static_cast<Enum>(i)); };
}

// Enum is deduced from the return type of the parser passed in. The lambda copies that function
// pointer, so it stays valid after this function returns.
template <class Enum>
std::function<std::optional<std::size_t>(std::string_view)> caseOf(std::optional<Enum> (*fromString)(std::string_view)) {
    return [fromString](std::string_view raw) -> std::optional<std::size_t> {
        const auto value = fromString(raw);
        if (!value) return std::nullopt;
        return static_cast<std::size_t>(*value);
    };
}

// The catalogues with a key enumeration come first; the last two have none.
const CatalogueCase kCatalogues[] = {
    {"textCatalog", gen::textCatalog, 790, gen::keyCaseCount, rawValueOf<gen::Key>(), caseOf(gen::keyFromString)},
    {"lxCatalog", gen::lxCatalog, 304, gen::networkCaseCount, rawValueOf<gen::Network>(),
     caseOf(gen::networkFromString)},
    {"nativeCatalog", gen::nativeCatalog, 39, gen::nativeCaseCount, rawValueOf<gen::Native>(),
     caseOf(gen::nativeFromString)},
    {"authCatalog", gen::authCatalog, 31, 0, {}, {}},
    {"remoteMacCatalog", gen::remoteMacCatalog, 18, 0, {}, {}},
};

using GeneratedCatalogueTest = ::testing::TestWithParam<CatalogueCase>;
using KeyEnumerationTest = ::testing::TestWithParam<CatalogueCase>;

TEST_P(GeneratedCatalogueTest, EveryLanguageHoldsTheSameKeysInByteOrder) {
    const auto tables = GetParam().catalogue().tables();
    // Fatal on a mismatch, because the loop below uses one index for both the tables and the
    // supported locales.
    ASSERT_EQ(tables.size(), LumorraLocale::supportedLocales.size());
    const auto english = tables[0].entries;
    ASSERT_EQ(english.size(), GetParam().keyCount);
    for (std::size_t l = 0; l < tables.size(); ++l) {
        SCOPED_TRACE(tables[l].locale);
        EXPECT_EQ(tables[l].locale, LumorraLocale::supportedLocales[l]);
        const auto entries = tables[l].entries;
        // Also fatal, since row i is read from this table and from the first one.
        ASSERT_EQ(entries.size(), english.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].key, english[i].key);
            if (i > 0) {
                // Strictly less, so a key that occurs twice fails here as well as one out of
                // order.
                EXPECT_LT(entries[i - 1].key, entries[i].key);
            }
            EXPECT_FALSE(entries[i].text.empty()) << entries[i].key;
        }
    }
}

// Rows are matched by position and not by key, so the comparison relies on the equal order and
// length that the test above checks.
TEST_P(GeneratedCatalogueTest, EveryTextUsesThePlaceholdersOfItsEnglishText) {
    const auto tables = GetParam().catalogue().tables();
    const std::string_view catalogue = GetParam().name;
    for (std::size_t i = 0; i < tables[0].entries.size(); ++i) {
        const auto& english = tables[0].entries[i];
        const auto expected = placeholderNames(english.text);
        for (std::size_t l = 1; l < tables.size(); ++l) {
            const auto names = placeholderNames(tables[l].entries[i].text);
            // The one text that leaves out the placeholders of its English counterpart. It is held
            // to having none at all, so adding one to it means changing this exception too.
            if (catalogue == "lxCatalog" && english.key == "scrFooterPaused" && tables[l].locale == "zh-Hans") {
                EXPECT_TRUE(names.empty());
                continue;
            }
            EXPECT_EQ(names, expected) << english.key << " in " << tables[l].locale;
        }
    }
}

// Goes from index to raw value and back, then compares with the first table row by row, so that
// case i and row i name the same key.
TEST_P(KeyEnumerationTest, HasOneCasePerKeyInKeyOrder) {
    const auto& param = GetParam();
    EXPECT_EQ(param.caseCount, param.keyCount);
    for (std::size_t i = 0; i < param.caseCount; ++i) {
        const auto raw = param.rawValueOfCase(i);
        // An empty optional is unequal to every index, so a raw value that the parser does not
        // recognise fails here too.
        EXPECT_EQ(param.caseOfRawValue(raw), i) << raw;
        if (i > 0) {
            EXPECT_LT(param.rawValueOfCase(i - 1), raw);
        }
    }
    const auto tables = param.catalogue().tables();
    ASSERT_EQ(tables[0].entries.size(), param.caseCount);
    for (std::size_t i = 0; i < param.caseCount; ++i) EXPECT_EQ(param.rawValueOfCase(i), tables[0].entries[i].key);
}

// The catalogue name becomes part of the test name, so it has to be unique within a suite and use
// characters GoogleTest accepts there.
const auto kCaseName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(AllCatalogues, GeneratedCatalogueTest, ::testing::ValuesIn(kCatalogues), kCaseName);
// Leaves out the last two rows, whose conversion functions are empty. A new catalogue with an
// enumeration goes before them; a new one without goes at the end and raises the 2.
INSTANTIATE_TEST_SUITE_P(EnumeratedCatalogues, KeyEnumerationTest,
                         ::testing::ValuesIn(std::begin(kCatalogues), std::end(kCatalogues) - 2), kCaseName);

TEST(MacL10nGeneratedKeys, CaseFromExactKeyStringOnly) {
    EXPECT_EQ(gen::nativeFromString("fileTransferReveal"), gen::Native::fileTransferReveal);
    EXPECT_EQ(gen::rawValue(gen::Native::fileTransferReveal), "fileTransferReveal");
    // Near misses: another case, a space after, a space before, nothing at all, and a mere prefix.
    // Matching neither trims nor folds case.
    for (std::string_view near : {"FileTransferReveal", "fileTransferReveal ", " fileTransferReveal", "", "fileTransfer"}) {
        EXPECT_EQ(gen::nativeFromString(near), std::nullopt) << '"' << near << '"';
    }
    // A key that is a reserved word keeps its raw value.
    EXPECT_EQ(gen::keyFromString("or"), gen::Key::or_);
    EXPECT_EQ(gen::rawValue(gen::Key::or_), "or");
    EXPECT_EQ(gen::networkFromString("scrFooterPaused"), gen::Network::scrFooterPaused);
    EXPECT_EQ(gen::networkFromString("signOutLocalFailure"), std::nullopt);  // a key of another catalogue
}

TEST(MacL10nGeneratedLookup, AuthAndNativeTexts) {
    EXPECT_EQ(gen::authCatalog().text("passwordMismatch", "en"), "The new passwords don't match.");
    EXPECT_EQ(gen::nativeCatalog().text(gen::rawValue(gen::Native::fileTransferReceiveBody), "en",
                                        {{"deviceName", "Studio Mac"}, {"path", "/Users/a/Downloads"}}),
              "From: Studio Mac\nSaved to: /Users/a/Downloads");
    // The text under this key is a locale identifier rather than wording, and it need not follow
    // the language asked for: pt-BR gets en_US.
    const auto locale = gen::rawValue(gen::Native::dateFormatterLocale);
    EXPECT_EQ(gen::nativeCatalog().text(locale, "zh-Hant"), "zh_TW");
    EXPECT_EQ(gen::nativeCatalog().text(locale, "pt-BR"), "en_US");
    // The single quotes belong to the text; in a date pattern they mark "de" as literal letters.
    EXPECT_EQ(gen::nativeCatalog().text(gen::rawValue(gen::Native::securityEventDateFormat), "es"), "d 'de' MMM, HH:mm");
    // The three typographic characters of this text survive generation.
    EXPECT_EQ(gen::nativeCatalog().text("securityNamedDevice", "en", {{"device", "Mac"}, {"name", "Ana"}}),
              "Mac \u201cAna\u201d");
}

TEST(MacL10nGeneratedLookup, GeneralTexts) {
    const auto& catalogue = gen::textCatalog();
    // The same key in another catalogue keeps that catalogue's text.
    EXPECT_NE(catalogue.text("passwordMismatch", "en"), gen::authCatalog().text("passwordMismatch", "en"));
    EXPECT_EQ(catalogue.text(gen::rawValue(gen::Key::updateSuccessDetail), "en", {{"version", "2.4.1"}}),
              "Lumorra 2.4.1 is installed and ready to use.");
    // Just the date is given a value, so the other two placeholders must stay in the result as
    // written instead of turning into nothing.
    EXPECT_EQ(catalogue.text(gen::rawValue(gen::Key::usageHeatDetail), "en", {{"date", "May 3"}}),
              "May 3 \u00b7 {voiceCount} words \u00b7 {turnCount} turns");
}

TEST(MacL10nGeneratedLookup, NetworkTexts) {
    const auto& catalogue = gen::lxCatalog();
    EXPECT_TRUE(catalogue.text(gen::rawValue(gen::Network::firstUseTitle), "en", {{"sourceName", "Ana's iPhone"}})
                    .starts_with("Ana's iPhone"));
    const auto paused = gen::rawValue(gen::Network::scrFooterPaused);
    // This language's text has no placeholder, so passing a value for computerName must change
    // nothing.
    EXPECT_EQ(catalogue.text(paused, "zh-Hans", {{"computerName", "Studio"}}), catalogue.text(paused, "zh-Hans"));
}

}  // namespace
}  // namespace lumorra::protocol
