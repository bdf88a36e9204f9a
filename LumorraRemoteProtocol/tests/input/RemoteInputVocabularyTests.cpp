#include "LumorraRemoteProtocol/input/RemoteKeyModifiers.h"
#include "LumorraRemoteProtocol/input/RemoteMacKeyCode.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

TEST(RemoteMacKeyCode, FunctionKeyFallsBackToF1) {
    const struct {
        int n;
        std::uint16_t code;
    } cases[] = {{1, 122}, {2, 120}, {5, 96}, {10, 109}, {12, 111}, {13, 122}, {0, 122}, {-3, 122}, {1000, 122}};
    for (const auto& c : cases) EXPECT_EQ(RemoteMacKeyCode::functionKey(c.n), c.code) << c.n;
}

TEST(RemoteKeyModifiers, SetAlgebraOverRawBits) {
    using M = RemoteKeyModifiers;
    M chord{M::command(), M::shift()};
    EXPECT_EQ(chord.rawValue, 9);
    EXPECT_TRUE(chord.contains(M::command()));
    EXPECT_TRUE(M::shift().isSubset(chord));
    EXPECT_TRUE((chord.isDisjoint(M{M::option(), M::function()})));
    EXPECT_EQ(chord - M::shift(), M::command());
    EXPECT_EQ((chord ^ M{M::shift(), M::capsLock()}), (M{M::command(), M::capsLock()}));
    EXPECT_TRUE(chord.insert(M::control()));
    EXPECT_FALSE(chord.insert(M::control()));
    EXPECT_EQ((chord.update(M{M::control(), M::option()})), std::optional(M::control()));
    EXPECT_EQ(chord.remove(M::function()), std::nullopt);
    EXPECT_EQ((chord.remove(M{M::shift(), M::function()})), M::shift());
    EXPECT_EQ(chord, (M{M::command(), M::control(), M::option()}));
    // A bit outside the six members is kept as it is.
    EXPECT_EQ((M(std::uint16_t{65}) & M::shift()), M::shift());
    EXPECT_EQ((M(std::uint16_t{65}) - M::shift()).rawValue, 64);
}

}  // namespace
}  // namespace lumorra::protocol
