#include "LumorraRemoteMac/identity/HostMachineIdentity.h"

#include "LumorraPlatform/system/PlatformUUID.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace lumorra::host {
namespace {

TEST(HostMachineIdentity, HashesTheIdentifierTextUnchanged) {
    // SHA-256 of "abc".
    EXPECT_EQ(HostMachineIdentity::hashOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_NE(HostMachineIdentity::hashOf("ABC"), HostMachineIdentity::hashOf("abc"));
}

TEST(HostMachineIdentity, AsksItsSourceOnceAndKeepsTheAnswer) {
    const struct {
        std::vector<std::optional<std::string>> answers;  // the source's answers in turn
        std::optional<std::string> expected;
    } cases[] = {
        {{"abc", "other"}, HostMachineIdentity::hashOf("abc")},
        {{std::nullopt, "abc"}, std::nullopt},  // a machine without an identifier keeps none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.value_or("none"));
        std::size_t asked = 0;
        const MachineIdProvider provider = HostMachineIdentity::hashingOnce(
            [&] { return c.answers[std::min(asked++, c.answers.size() - 1)]; });
        EXPECT_EQ(asked, 0u);  // nothing is read before the first call
        EXPECT_EQ(provider(), c.expected);
        EXPECT_EQ(provider(), c.expected);
        EXPECT_EQ(asked, 1u);
    }
}

TEST(HostMachineIdentity, IsStableWithinTheProcess) {
    const auto identifier = platform::platformUUID();
    const auto first = HostMachineIdentity::hashedId();
    EXPECT_EQ(first, identifier ? std::optional(HostMachineIdentity::hashOf(*identifier)) : std::nullopt);
    EXPECT_EQ(HostMachineIdentity::hashedId(), first);
}

}  // namespace
}  // namespace lumorra::host
