#include "files/RemoteFileListingRules.h"

#include <gtest/gtest.h>

#include <limits>

namespace lumorra::protocol::RemoteFileListingRules {
namespace {

TEST(RemoteFileListingRulesTest, ModifiedMillisecondsTruncateTowardZero) {
    const std::pair<std::optional<Timestamp>, std::int64_t> cases[] = {
        {std::nullopt, 0},
        {Timestamp{0, 0}, 0},
        {Timestamp{1'700'000'000, 987'654'321}, 1'700'000'000'987},
        {Timestamp{1, 999'999}, 1000},
        {Timestamp{-2, 500'000'000}, -1500},  // -1.5 s
        {Timestamp{-1, 999'999'999}, 0},      // -1 ns
        {Timestamp{-1, 0}, -1000},
        {Timestamp{std::numeric_limits<std::int64_t>::max(), 0}, std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& [time, expected] : cases) EXPECT_EQ(modifiedMs(time), expected);
}

TEST(RemoteFileListingRulesTest, OnlyNamedFoldersAndRegularFilesWithReadableFactsAreEntries) {
    const ChildFacts file{ChildType::regularFile, 12, std::nullopt};
    EXPECT_EQ(entry("a.txt", file), (RemoteFileEntry{"a.txt", false, 12, 0}));  // no time: 0
    EXPECT_EQ(entry("a.txt", ChildFacts{ChildType::regularFile, -5, Timestamp{2, 0}}),
              (RemoteFileEntry{"a.txt", false, 0, 2000}));
    EXPECT_EQ(entry("a.txt", ChildFacts{ChildType::regularFile, std::nullopt, std::nullopt}),
              (RemoteFileEntry{"a.txt", false, 0, 0}));
    EXPECT_EQ(entry("Pkg.app", ChildFacts{ChildType::folder, 4096, Timestamp{1, 0}}),
              (RemoteFileEntry{"Pkg.app", true, 0, 1000}));

    EXPECT_EQ(entry("link", ChildFacts{ChildType::other, 4, std::nullopt}), std::nullopt);
    EXPECT_EQ(entry("unreadable", std::nullopt), std::nullopt);
    for (const std::string& name : {std::string(".profile"), std::string(256, 'n'), std::string("bad\xff"), std::string("a/b")})
        EXPECT_EQ(entry(name, file), std::nullopt) << name.size();
    EXPECT_TRUE(entry(std::string(255, 'n'), file).has_value());
}

}  // namespace
}  // namespace lumorra::protocol::RemoteFileListingRules
