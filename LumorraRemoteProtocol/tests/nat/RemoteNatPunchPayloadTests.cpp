#include "LumorraRemoteProtocol/nat/RemoteNatPunchPayload.h"

#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using json = nlohmann::json;
using testing::thrownCode;

constexpr auto read = testing::readJson<RemoteNatPunchPayload>;

std::string payload(const std::string& kind, const std::string& extra = "") {
    return R"({"generation":"g","extraMappedPorts":[7],"token":"t","profile":{"kind":")" + kind +
           R"(","mappedAddress":"a","mappedPorts":[1,2],"localPort":3})" + extra + "}";
}

TEST(RemoteNatPunchPayload, CodesEveryFieldAndOmitsAbsentOnes) {
    const RemoteNatPunchPayload decoded = read(payload("linearSymmetric", R"(,"observedHost":"h","observedPort":9)"));
    const RemoteNatPunchPayload expected{
        "g", {RemoteNatKind::linearSymmetric, "a", {1, 2}, 3, std::nullopt}, {7}, "t", "h", 9};
    EXPECT_EQ(decoded, expected);
    EXPECT_EQ(read(decoded.toJson().dump()), decoded);

    RemoteNatPunchPayload bare = expected;
    bare.observedHost.reset();
    bare.observedPort.reset();
    bare.profile.step = -2;
    const json written = bare.toJson();
    EXPECT_FALSE(written.contains("observedHost"));
    EXPECT_FALSE(written.contains("observedPort"));
    EXPECT_EQ(written["profile"]["step"], -2);
    EXPECT_EQ(read(written.dump()), bare);
}

TEST(RemoteNatPunchPayload, KindsAndPortsAreTypeChecked) {
    for (const char* kind : {"cone", "linearSymmetric", "randomSymmetric", "unknown"})
        EXPECT_EQ(toWireText(read(payload(kind)).profile.kind), kind);
    EXPECT_EQ(thrownCode([] { read(payload("Cone")); }), "DecodingError.dataCorrupted");
    EXPECT_EQ(thrownCode([] { read(payload("cone", R"(,"observedPort":65536)")); }), "DecodingError.dataCorrupted");
    EXPECT_EQ(thrownCode([] { read(R"({"generation":"g","extraMappedPorts":[],"token":"t"})"); }),
              "DecodingError.keyNotFound");
}

}  // namespace
}  // namespace lumorra::protocol
