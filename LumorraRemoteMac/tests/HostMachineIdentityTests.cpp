#include "LumorraRemoteMac/HostMachineIdentity.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/PlatformUUID.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lumorra::host {
namespace {

TEST(HostMachineIdentity, HashesTheIdentifierTextUnchanged) {
    // SHA-256 of "abc".
    EXPECT_EQ(HostMachineIdentity::hashOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_NE(HostMachineIdentity::hashOf("ABC"), HostMachineIdentity::hashOf("abc"));
}

TEST(HostMachineIdentity, IsStableWithinTheProcess) {
    const auto first = HostMachineIdentity::hashedId();
    EXPECT_EQ(HostMachineIdentity::hashedId(), first);
    if (first) {
        EXPECT_EQ(first->size(), 64u);
        EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

TEST(PlatformUUID, TakesTheFirstNonEmptySource) {
    lumorra::testing::TemporaryHome home;
    const auto empty = home.path() / "empty";
    const auto full = home.path() / "full";
    std::ofstream(empty) << "\n";
    std::ofstream(full) << "0123abcd\n";
    EXPECT_EQ(platform::platformUUID({home.path() / "missing", empty, full}), "0123abcd");
    EXPECT_EQ(platform::platformUUID({home.path() / "missing", empty}), std::nullopt);
}

}  // namespace
}  // namespace lumorra::host
