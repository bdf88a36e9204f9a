/*
 * Checks version agreement and the JSON form of a version. Compatibility hangs on the major number
 * alone, and a refusal has to carry the offending major in its code, detail and description.
 * Reading needs both integers but tolerates extra members.
 */
#include "LumorraRemoteProtocol/wire/RemoteProtocolVersion.h"

#include "LumorraRemoteProtocol/wire/RemoteProtocolError.h"
#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using testing::thrownCode;

TEST(RemoteProtocolVersion, OnlyAnEqualMajorIsCompatible) {
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_NO_THROW((RemoteProtocolVersion{1, 99}.validate(1)));
    for (std::int64_t major : {0, 2}) {
        // Caught by hand rather than with EXPECT_THROW, because the fields of the error are
        // checked too.
        try {
            RemoteProtocolVersion{major, 5}.validate(1);
            ADD_FAILURE() << major;
        } catch (const RemoteProtocolError& error) {
            EXPECT_EQ(error.code(), "unsupported_protocol_major");
            EXPECT_EQ(error.integerDetail(), major);
            EXPECT_EQ(error.description(), "unsupportedMajor(" + std::to_string(major) + ")");
        }
    }
    // Same code, but one error has the major as its detail and the other has none, so they differ.
    EXPECT_FALSE(RemoteProtocolError::unsupportedMajor(2) == RemoteProtocolError("unsupported_protocol_major", std::nullopt));
}

TEST(RemoteProtocolVersion, JsonNeedsBothIntegers) {
    const auto read = [](const char* text) {
        const nlohmann::json value = nlohmann::json::parse(text);
        return RemoteProtocolVersion::fromJson(core::JsonReader(value));
    };
    EXPECT_EQ(read(R"({"major":1,"minor":0,"extra":true})"), (RemoteProtocolVersion{1, 0}));
    EXPECT_EQ(thrownCode([&] { read(R"({"major":1})"); }), "DecodingError.keyNotFound");
    EXPECT_EQ(thrownCode([&] { read(R"({"major":1.5,"minor":0})"); }), "DecodingError.dataCorrupted");
    EXPECT_EQ(RemoteProtocolVersion::current().toJson(), nlohmann::json::parse(R"({"major":1,"minor":0})"));
}

}  // namespace
}  // namespace lumorra::protocol
