#include "LumorraRemoteProtocol/files/RemoteFileNaming.h"

#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/text/Utf8.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <vector>

namespace lumorra::protocol {
namespace {

namespace Naming = RemoteFileNaming;

std::string repeated(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text.append(piece);
    return text;
}

// A folder's names as the search predicate, counting how often it is asked.
struct TakenNames {
    std::set<std::string> names;
    int calls = 0;

    Naming::ExistsPredicate predicate() {
        return [this](const std::string& candidate) {
            ++calls;
            return names.contains(candidate);
        };
    }
};

TEST(RemoteFileNamingTest, WireNameValidity) {
    const std::string threeByte = repeated("\xE2\x82\xAC", 85);  // 85 euro signs, 255 bytes
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {repeated("a", 256), false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {std::string("a\0b", 3), false},
        {"a\xFF" "b", false},
        {"caf\xC3", false},  // a sequence cut short
        {repeated("a", 255), true},
        {threeByte, true},
        {threeByte + "a", false},
        {".hidden", true},
        {"a:b", true},
        {"...", true},
        {"tab\there", true},
    };
    for (const auto& [name, valid] : cases) EXPECT_EQ(Naming::isValidWireName(name), valid) << name;
}

TEST(RemoteFileNamingTest, PathValidity) {
    EXPECT_TRUE(Naming::isValidPath(std::vector<std::string>{}));
    EXPECT_TRUE(Naming::isValidPath(std::vector<std::string>(32, "dir")));
    EXPECT_FALSE(Naming::isValidPath(std::vector<std::string>(33, "dir")));
    EXPECT_FALSE(Naming::isValidPath(std::vector<std::string>{"dir", "..", "file"}));
}

TEST(RemoteFileNamingTest, SplitTakesOnlyAShortExtensionAfterAnInnerDot) {
    const std::string ext16 = repeated("e", 16), ext17 = repeated("e", 17);
    const std::pair<std::string, Naming::Split> cases[] = {
        {"archive.tar.gz", {"archive.tar", "gz"}},
        {".profile", {".profile", ""}},
        {"notes.", {"notes.", ""}},
        {"README", {"README", ""}},
        {"a." + ext16, {"a", ext16}},
        {"a." + ext17, {"a." + ext17, ""}},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(Naming::split(name), expected) << name;
}

TEST(RemoteFileNamingTest, SanitizedCleansAPeerName) {
    const std::pair<std::string, std::string> cases[] = {
        {".", "file"},
        {"..", "file"},
        {"...", "file"},
        {"", "file"},
        {" .hidden ", "hidden"},
        {"a/b:c\\d", "a_b_c_d"},
        {"\tname", "_name"},
        {"line\nbreak\r", "line_break_"},
        {"\xE2\x80\xAE" "fdp.exe", "_fdp.exe"},                           // right-to-left override
        {"a\xE2\x80\x8D" "b", "a_b"},                                     // zero-width joiner
        {std::string("nul\0.txt", 8), "nul_.txt"},
        {"e\xCC\x81t\xC3\xA9", "e\xCC\x81t\xC3\xA9"},                     // combining mark and precomposed
        {"\xE3\x80\x80 name\xE2\x80\xA8", "name"},                        // ideographic space, line separator
        // No mix of white space and dots leaves a hidden name.
        {"\xC2\xA0.x", "x"},                                             // no-break space
        {"\xC2\xA0. .x", "x"},
        {"\xE2\x80\x83..x", "x"},                                         // em space
        {" .x", "x"},
        {".x", "x"},
        {". \xE3\x80\x80. .x ", "x"},
        {"a.x", "a.x"},
        {".\xCC\x81" "bashrc", "bashrc"},                                 // a dot carrying a mark goes whole
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
    };
    for (const auto& [name, expected] : cases) {
        const std::string clean = Naming::sanitized(name, "file");
        EXPECT_EQ(clean, expected) << name;
        EXPECT_TRUE(Naming::isValidWireName(clean)) << name;
    }
    // The fallback is taken as it is.
    EXPECT_EQ(Naming::sanitized(" . ", " Volume:"), " Volume:");
    EXPECT_EQ(Naming::sanitized("Data", "Volume"), "Data");
}

TEST(RemoteFileNamingTest, TruncatedKeepsWholeCharactersAndTheExtension) {
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D"
                               "\xF0\x9F\x91\xA6";                  // 25 bytes, one character
    const std::string thumb = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // with skin tone: 8 bytes, one character
    const std::string smile = "\xF0\x9F\x98\x80";                  // 4 bytes
    const std::string pattern = family + thumb + smile;
    const std::string stem = repeated(pattern, 8);
    ASSERT_EQ(stem.size() + 4, 300u);

    const std::string cut = Naming::truncated(stem + ".pdf", 255);
    ASSERT_LE(cut.size(), 255u);
    ASSERT_TRUE(cut.ends_with(".pdf"));
    const std::string cutStem = cut.substr(0, cut.size() - 4);
    EXPECT_TRUE(stem.starts_with(cutStem));
    const auto whole = core::graphemeClusters(stem), kept = core::graphemeClusters(cutStem);
    ASSERT_LE(kept.size(), whole.size());
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], whole[i]);
    // The thumb after the seventh family does not fit; the smile behind it would, but is not tried.
    EXPECT_EQ(cut, repeated(pattern, 6) + family + ".pdf");

    const std::string ext17 = "." + repeated("e", 17);
    const std::tuple<std::string, std::int64_t, std::string> cases[] = {
        {"short.txt", 9, "short.txt"},
        {"abcdef.txt", 8, "abcd.txt"},
        {family + ".txt", 10, "file.txt"},  // its only character is longer than the budget
        {"abc" + ext17, 5, "abc.e"},        // no extension: the cut runs into the dot part
        {"abc.txt", -1, "file.txt"},
        // The "e" would fit alone but carries its accent, which does not.
        {repeated("a", 250) + "e\xCC\x81" + repeated("b", 100'000) + ".txt", 255, repeated("a", 250) + ".txt"},
    };
    for (const auto& [name, budget, expected] : cases) EXPECT_EQ(Naming::truncated(name, budget), expected) << name;

    const std::string heavy = "e" + repeated("\xCC\x81", 300) + ".pdf";  // one character of 601 bytes
    EXPECT_EQ(Naming::sanitized(heavy, "file"), "file.pdf");
}

TEST(RemoteFileNamingTest, IndexedName) {
    const std::string longArchive = repeated("x", 248) + ".tar.gz";
    ASSERT_EQ(longArchive.size(), 255u);
    const std::tuple<std::string, std::int64_t, std::string> cases[] = {
        {"report.pdf", 2, "report (2).pdf"},
        {"README", 12, "README (12)"},
        {"report.pdf", 1, "report.pdf"},
        {"report.pdf", 0, "report.pdf"},
        {"report.pdf", -4, "report.pdf"},
        {".profile", 3, ".profile (3)"},
        {longArchive, 2, repeated("x", 244) + ".tar (2).gz"},
        {repeated("y", 255), 999, repeated("y", 249) + " (999)"},
    };
    for (const auto& [name, index, expected] : cases) {
        const std::string indexed = Naming::indexedName(name, index);
        EXPECT_EQ(indexed, expected) << name << " " << index;
        EXPECT_LE(indexed.size(), 255u);
    }
}

TEST(RemoteFileNamingTest, CollisionFreeNameCountsUpFromTwo) {
    core::SeededRandom random(1);
    const std::tuple<std::string, std::set<std::string>, std::string> cases[] = {
        {"photo.jpg", {}, "photo.jpg"},
        {"photo.jpg", {"photo.jpg", "photo (2).jpg"}, "photo (3).jpg"},
        {"a/b.txt", {"a/b.txt"}, "a_b.txt"},  // the clean name is what the folder is asked about
        {"a/b.txt", {"a_b.txt"}, "a_b (2).txt"},
        {"..", {}, "file"},
    };
    for (const auto& [name, taken, expected] : cases) {
        TakenNames folder{taken};
        EXPECT_EQ(Naming::collisionFreeName(name, folder.predicate(), random), expected) << name;
    }
}

TEST(RemoteFileNamingTest, CollisionFreeNameFallsBackToARandomMarkerUnasked) {
    TakenNames folder{{"photo.jpg"}};
    for (int index = 2; index <= 999; ++index) folder.names.insert("photo (" + std::to_string(index) + ").jpg");
    core::SeededRandom random(42), twin(42);

    const std::string name = Naming::collisionFreeName("photo.jpg", folder.predicate(), random);
    EXPECT_EQ(folder.calls, 999);
    EXPECT_TRUE(std::regex_match(name, std::regex("photo [0-9A-F]{8}\\.jpg"))) << name;
    EXPECT_EQ(name, "photo " + core::Uuid::random(twin).upperText().substr(0, 8) + ".jpg");

    TakenNames everything;
    const Naming::ExistsPredicate always = [&](const std::string&) {
        ++everything.calls;
        return true;
    };
    const std::string longName = Naming::collisionFreeName(repeated("z", 300) + ".jpg", always, random);
    EXPECT_EQ(everything.calls, 999);
    EXPECT_EQ(longName.size(), 255u);
    EXPECT_TRUE(std::regex_match(longName, std::regex("z{242} [0-9A-F]{8}\\.jpg")));
}

TEST(RemoteFileNamingTest, KeepBothNameLeavesTheNameAsGiven) {
    core::SeededRandom random(3);
    TakenNames empty;
    EXPECT_EQ(Naming::keepBothName("a:b", empty.predicate(), random), "a:b");
    EXPECT_EQ(empty.calls, 1);
    TakenNames taken{{"a:b"}};
    EXPECT_EQ(Naming::keepBothName("a:b", taken.predicate(), random), "a:b (2)");
}

TEST(RemoteFileNamingTest, KeepBothNameDrawsAnIndexWhenAllNumbersAreTaken) {
    TakenNames folder{{"notes.txt"}};
    for (int index = 2; index <= 9'999; ++index) folder.names.insert("notes (" + std::to_string(index) + ").txt");
    for (std::uint64_t seed = 0; seed < 5; ++seed) {
        core::SeededRandom random(seed);
        folder.calls = 0;
        const std::string name = Naming::keepBothName("notes.txt", folder.predicate(), random);
        EXPECT_EQ(folder.calls, 9'999);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(name, match, std::regex("notes \\(([0-9]+)\\)\\.txt"))) << name;
        const long index = std::stol(match[1]);
        EXPECT_GE(index, 10'000);
        EXPECT_LE(index, 999'999);
    }
}

}  // namespace
}  // namespace lumorra::protocol
