/*
 * Tests the decisions around a host's cover image: whether bytes are acceptable as a JPEG, when to
 * capture a new cover, when to fetch a reported one and which card supplies the home cover.
 * Fingerprints are compared as plain texts, and an empty one counts as no fingerprint at all. The
 * functions keep no state, so the caller passes in the last known value each time.
 */
#include "LumorraRemoteProtocol/host/RemoteHostCoverPolicy.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumorra::protocol {
namespace {

// Writes as much of the three-byte magic as fits and fills the rest with 0x11. The min keeps sizes
// below 3 from writing past the end of the vector.
std::vector<std::uint8_t> jpegOfSize(std::size_t size) {
    std::vector<std::uint8_t> bytes(size, 0x11);
    for (std::size_t i = 0; i < std::min<std::size_t>(3, size); ++i) bytes[i] = RemoteHostCoverPolicy::jpegMagic[i];
    return bytes;
}

// The limit is inclusive: 96000 bytes pass and 96001 do not. Three bytes, the bare magic, are
// enough, since the image itself is not decoded.
TEST(RemoteHostCoverPolicy, AcceptsOnlyMagicWithinTheSizeLimit) {
    EXPECT_TRUE(RemoteHostCoverPolicy::isAcceptableJpeg(jpegOfSize(3)));
    EXPECT_FALSE(RemoteHostCoverPolicy::isAcceptableJpeg(jpegOfSize(2)));
    EXPECT_TRUE(RemoteHostCoverPolicy::isAcceptableJpeg(jpegOfSize(96000)));
    EXPECT_FALSE(RemoteHostCoverPolicy::isAcceptableJpeg(jpegOfSize(96001)));
    const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', 0x0D, 0x0A};
    EXPECT_FALSE(RemoteHostCoverPolicy::isAcceptableJpeg(png));
    EXPECT_FALSE(RemoteHostCoverPolicy::isAcceptableJpeg({}));
}

// A capture needs a non-empty current fingerprint that differs from the last one, and the event
// must not be a session end. The comparison is case sensitive, so "fp-1" and "FP-1" count as
// different.
TEST(RemoteHostCoverPolicy, CapturesOnlyForANewNonEmptyFingerprintOutsideSessionEnds) {
    using Event = RemoteHostCoverEvent;
    struct Row {
        Event event;
        std::optional<std::string_view> last;
        std::optional<std::string_view> current;
        bool capture;
    };
    const Row rows[] = {
        {Event::bound, std::nullopt, "", false},
        {Event::bound, std::nullopt, std::nullopt, false},
        {Event::bound, std::nullopt, "fp-1", true},
        {Event::idleTick, "fp-1", "fp-1", false},
        {Event::idleTick, "fp-1", "FP-1", true},
        {Event::bound, "fp-1", "fp-2", true},
        {Event::sessionEnded, std::nullopt, "fp-1", false},
        {Event::sessionEnded, "fp-1", "fp-2", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(RemoteHostCoverPolicy::shouldCapture(row.event, row.last, row.current), row.capture)
            << static_cast<int>(row.event) << " " << row.last.value_or("-") << " " << row.current.value_or("-");
    }
}

// What matters is the second argument, the reported cover: without one there is nothing to fetch,
// even if another cover is cached.
TEST(RemoteHostCoverPolicy, FetchesAReportedCoverThatIsNotCached) {
    EXPECT_FALSE(RemoteHostCoverPolicy::shouldFetchCover(std::nullopt, std::nullopt));
    EXPECT_FALSE(RemoteHostCoverPolicy::shouldFetchCover("abc", ""));
    EXPECT_TRUE(RemoteHostCoverPolicy::shouldFetchCover(std::nullopt, "abc"));
    EXPECT_TRUE(RemoteHostCoverPolicy::shouldFetchCover("abd", "abc"));
    EXPECT_FALSE(RemoteHostCoverPolicy::shouldFetchCover("abc", "abc"));
}

// If no card is connectable the first card is used, so only an empty list gives no index.
TEST(RemoteHostCoverPolicy, HomeCoverIsTheFirstConnectableCard) {
    EXPECT_EQ(RemoteHostCoverPolicy::preferredHomeCoverIndex({}), std::nullopt);
    EXPECT_EQ(RemoteHostCoverPolicy::preferredHomeCoverIndex({false, false}), 0u);
    EXPECT_EQ(RemoteHostCoverPolicy::preferredHomeCoverIndex({false, false, true, true}), 2u);
    EXPECT_EQ(RemoteHostCoverPolicy::preferredHomeCoverIndex({true}), 0u);
}

}  // namespace
}  // namespace lumorra::protocol
