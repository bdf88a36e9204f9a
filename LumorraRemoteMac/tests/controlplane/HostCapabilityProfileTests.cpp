/*
 * Pins the digest of the host's capability record to the SHA-256, in hex, of its JSON with sorted
 * keys and no spaces, so that a change to the record or to how it is written shows up here as a
 * new digest.
 */
#include "LumorraRemoteMac/controlplane/HostCapabilityProfile.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraCore/text/Utf8.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

TEST(HostCapabilityProfileTest, DigestIsTheHashOfTheSortedCompactRecord) {
    EXPECT_EQ(HostCapabilityProfile::capabilities(), (HostCapabilities{{"h264"}, true}));
    const std::string sorted = core::writeCanonicalJson(HostCapabilityProfile::capabilities().toJson());
    EXPECT_EQ(sorted, R"({"input":true,"video":["h264"]})");
    EXPECT_EQ(sorted.size(), 31u);
    EXPECT_EQ(HostCapabilityProfile::digest(), "89cc8fcf180f96b25e9e2d3230606302d79fb26e8d4339f06426fd9ff3e57868");
    EXPECT_EQ(HostCapabilityProfile::digest(), HostCapabilityProfile::digest());

    // Written in field order the record would name another digest.
    const std::string unsorted = R"({"video":["h264"],"input":true})";
    // The same members and the same 31 bytes in another order give another hash, so whoever
    // recomputes the digest has to sort the keys first.
    EXPECT_NE(core::hexEncode(core::Sha256::hash(core::asBytes(unsorted))), HostCapabilityProfile::digest());
}

}  // namespace
}  // namespace lumorra::host
